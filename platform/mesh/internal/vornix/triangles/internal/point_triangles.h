#pragma once

// Each point's triangles from a store's corners, as the compact store keeps them: per point
// where its list starts and how long it is, and all lists in one array, each in triangle order
// and without repeats (a triangle that uses a point twice is listed once).
//
// The points are cut into `parts` ranges of about equal size, and each part reads all
// corners in triangle order and takes only those of its own points: no two parts write the same
// place, so no counter is shared between threads, and each list comes out in triangle order
// with no sorting. Any number of parts gives the same arrays; more parts read the corners more
// often but spread the work over more threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles::detail {

struct PointTriangles {
    std::vector<std::uint32_t> first;      // per point: where its list starts in `triangles`
    std::vector<std::uint32_t> count;      // per point: how many triangles it has
    std::vector<std::uint32_t> triangles;  // the lists, one after the other in point order
};

// Fills `out` from the 3 * numTriangles corners (each below numPoints). runParts(n, body)
// must call body(p) once for each p in [0, n), in any order and at once if it likes, and
// return when all are done. Throws std::length_error when the lists would not fit 32-bit
// places, and what allocation or runParts throws; `out` is then unchanged.
template <class RunParts>
void BuildPointTriangles(std::uint32_t const* corners, std::size_t numTriangles, std::size_t numPoints,
                         std::size_t parts, RunParts&& runParts, PointTriangles& out) {
    parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(numPoints, 1));
    auto bound = [&](std::size_t p) { return numPoints / parts * p + std::min(p, numPoints % parts); };
    // Calls f(t, v) for each distinct corner v of each triangle t with v in [low, high), in
    // triangle order.
    auto forEachCornerIn = [corners, numTriangles](std::uint32_t low, std::uint32_t high, auto&& f) {
        std::uint32_t const span = high - low;
        for (std::size_t t = 0; t < numTriangles; ++t) {
            std::uint32_t const* c = &corners[3 * t];
            auto const triangle = static_cast<std::uint32_t>(t);
            if (c[0] - low < span) f(triangle, c[0]);
            if (c[1] - low < span && c[1] != c[0]) f(triangle, c[1]);
            if (c[2] - low < span && c[2] != c[0] && c[2] != c[1]) f(triangle, c[2]);
        }
    };

    // Fresh arrays on huge pages: first touching hundreds of megabytes in 4 KiB pages costs
    // more than the work.
    auto fresh = [](std::vector<std::uint32_t>& v, std::size_t n) {
        ReserveOnHugePages(v, n);
        v.resize(n);
    };
    PointTriangles built;
    fresh(built.count, numPoints);
    runParts(parts, [&](std::size_t p) {
        std::uint32_t* const count = built.count.data();
        forEachCornerIn(static_cast<std::uint32_t>(bound(p)), static_cast<std::uint32_t>(bound(p + 1)),
                        [count](std::uint32_t, std::uint32_t v) { ++count[v]; });
    });
    fresh(built.first, numPoints);
    std::size_t total = 0;
    for (std::size_t v = 0; v < numPoints; ++v) {
        built.first[v] = static_cast<std::uint32_t>(total);
        total += built.count[v];
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("KStlCompact: too many entries for the point neighbour lists");
        }
    }
    fresh(built.triangles, total);
    runParts(parts, [&](std::size_t p) {
        auto const low = static_cast<std::uint32_t>(bound(p));
        auto const high = static_cast<std::uint32_t>(bound(p + 1));
        std::uint32_t* const first = built.first.data();
        std::uint32_t* const triangles = built.triangles.data();
        // `first` is each list's next free place while the part deals, then its start again.
        forEachCornerIn(low, high, [first, triangles](std::uint32_t t, std::uint32_t v) { triangles[first[v]++] = t; });
        for (std::uint32_t v = low; v < high; ++v) first[v] -= built.count[v];
    });
    out = std::move(built);
}

}  // namespace Vornix::Triangles::detail

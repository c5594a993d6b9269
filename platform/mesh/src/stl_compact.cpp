// The compact store: triangle normals, neighbour information and shared normals.

#include "vornix/triangles/stl_base.h"

#include "detail/compact_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vornix/common/parallel.h"
#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles {
namespace {

// Runs body(first, last) over blocks of [0, count), in parallel when there is enough work.
template <class Body>
void ForEachBlock(std::size_t count, Body const& body) {
    constexpr std::size_t Grain = 16384;
    if (count < 2 * Grain) {
        body(std::size_t{0}, count);
        return;
    }
    Vornix::Common::ForEachBlockInParallel(count, Grain, body);
}

// A vector of n zeros in fresh storage on huge pages where the system gives them: first
// touching the hundreds of megabytes of a large store's neighbour information then faults a
// few hundred pages instead of tens of thousands, which cost more than the work itself.
template <class T>
std::vector<T> Fresh(std::size_t n) {
    std::vector<T> fresh;
    detail::ReserveOnHugePages(fresh, n);
    fresh.resize(n);
    return fresh;
}

Vornix::Math::point<float, 3> UnitNormal(KStlCompact::KVertex const& a, KStlCompact::KVertex const& b,
                                         KStlCompact::KVertex const& c) noexcept {
    auto d = [](Coordinate from, Coordinate to) { return static_cast<double>(to) - static_cast<double>(from); };
    double const ux = d(a.GetX(), b.GetX()), uy = d(a.GetY(), b.GetY()), uz = d(a.GetZ(), b.GetZ());
    double const vx = d(a.GetX(), c.GetX()), vy = d(a.GetY(), c.GetY()), vz = d(a.GetZ(), c.GetZ());
    double const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double const length = std::hypot(nx, ny, nz);
    if (length == 0.0) return {0.0f, 0.0f, 0.0f};
    return {static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
}

}  // namespace

Vornix::Math::point<float, 3> KStlCompact::KTriangle::ComputeNormal() const noexcept {
    return UnitNormal(GetVertex(0), GetVertex(1), GetVertex(2));
}

void KStlCompact::EnableNeighbourInfo(bool enable) {
    if (!enable) {
        m_hasNeighbourInfo = false;
        m_neighbourInfoKept = false;
        std::vector<std::uint32_t>().swap(m_vertexFirst);
        std::vector<std::uint32_t>().swap(m_vertexCount);
        std::vector<std::uint32_t>().swap(m_vertexTriangles);
        std::vector<float>().swap(m_normals);
        Store().ResetNeighbourLists(0);
        return;
    }
    if (m_hasNeighbourInfo) {  // on, or kept in step since the last lease
        m_neighbourInfoKept = false;
        return;
    }
    if (m_corners.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlCompact::EnableNeighbourInfo: too many triangles");
    }
    std::size_t const numTriangles = GetNumTriangles();
    std::size_t const numVertices = m_vertices.size();
    auto forEachDistinctCorner = [&](std::size_t t, auto&& f) {
        std::uint32_t const* c = &m_corners[3 * t];
        f(c[0]);
        if (c[1] != c[0]) f(c[1]);
        if (c[2] != c[0] && c[2] != c[1]) f(c[2]);
    };
    // In parallel over the triangles: count each vertex's triangles, then deal each triangle
    // into its vertices' lists, both with atomic counters; the lists, which then hold their
    // triangles in the order the threads came by, are sorted one by one (mostly already in
    // order, as the threads take long runs of triangles).
    std::vector<std::uint32_t> counts = Fresh<std::uint32_t>(numVertices);
    ForEachBlock(numTriangles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            forEachDistinctCorner(t, [&](std::uint32_t v) {
                std::atomic_ref<std::uint32_t>(counts[v]).fetch_add(1, std::memory_order_relaxed);
            });
        }
    });
    // Each list's start, first used as the place where its next triangle goes.
    std::vector<std::uint32_t> start = Fresh<std::uint32_t>(numVertices);
    std::size_t total = 0;
    for (std::size_t v = 0; v < numVertices; ++v) {
        start[v] = static_cast<std::uint32_t>(total);
        total += counts[v];
    }
    std::vector<std::uint32_t> triangles = Fresh<std::uint32_t>(total);
    std::vector<float> normals = Fresh<float>(3 * numTriangles);
    ForEachBlock(numTriangles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            forEachDistinctCorner(t, [&](std::uint32_t v) {
                std::uint32_t const at =
                    std::atomic_ref<std::uint32_t>(start[v]).fetch_add(1, std::memory_order_relaxed);
                triangles[at] = static_cast<std::uint32_t>(t);
            });
            auto const n = UnitNormal(m_vertices[m_corners[3 * t]], m_vertices[m_corners[3 * t + 1]],
                                      m_vertices[m_corners[3 * t + 2]]);
            normals[3 * t] = n.x;
            normals[3 * t + 1] = n.y;
            normals[3 * t + 2] = n.z;
        }
    });
    ForEachBlock(numVertices, [&](std::size_t first, std::size_t last) {
        for (std::size_t v = first; v < last; ++v) {
            start[v] -= counts[v];  // back from the end of the list to its start
            std::uint32_t* const begin = triangles.data() + start[v];
            std::uint32_t* const end = begin + counts[v];
            if (!std::is_sorted(begin, end)) std::sort(begin, end);
        }
    });
    Store().ResetNeighbourLists(static_cast<std::uint32_t>(triangles.size()));
    m_vertexFirst = std::move(start);
    m_vertexCount = std::move(counts);
    m_vertexTriangles = std::move(triangles);
    m_normals = std::move(normals);
    m_hasNeighbourInfo = true;
}

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, float* normal) const {
    static double const cosCrease = std::cos(SharedNormalCreaseDegrees * 3.14159265358979323846 / 180.0);
    CalculateSharedNormal(triangle, vertex, cosCrease, normal);
}

}  // namespace Vornix::Triangles

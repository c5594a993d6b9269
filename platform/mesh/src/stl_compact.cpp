// The compact store: triangle normals, neighbour information and shared normals.

#include "vornix/triangles/stl_base.h"

#include "detail/compact_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vornix/common/parallel.h"
#include "vornix/triangles/internal/huge_pages.h"
#include "vornix/triangles/internal/point_triangles.h"

namespace Vornix::Triangles {
namespace {

// Runs body(first, last) over blocks of [0, count), in parallel when there is enough work.
constexpr std::size_t ParallelGrain = 16384;

template <class Body>
void ForEachBlock(std::size_t count, Body const& body) {
    constexpr std::size_t Grain = ParallelGrain;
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
    // Each point's triangles, in parts over the points that read all corners each (no shared
    // counters, lists in order as dealt), one part per thread where there is enough work.
    std::size_t parts = 1;
    if (numTriangles >= 2 * ParallelGrain) parts = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    detail::PointTriangles lists;
    detail::BuildPointTriangles(
        m_corners.data(), numTriangles, numVertices, parts,
        [](std::size_t n, auto const& part) {
            if (n == 1) return part(std::size_t{0});
            Vornix::Common::ForEachBlockInParallel(n, 1, [&part](std::size_t first, std::size_t last) {
                for (std::size_t p = first; p < last; ++p) part(p);
            });
        },
        lists);
    std::vector<float> normals = Fresh<float>(3 * numTriangles);
    ForEachBlock(numTriangles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            auto const n = UnitNormal(m_vertices[m_corners[3 * t]], m_vertices[m_corners[3 * t + 1]],
                                      m_vertices[m_corners[3 * t + 2]]);
            normals[3 * t] = n.x;
            normals[3 * t + 1] = n.y;
            normals[3 * t + 2] = n.z;
        }
    });
    Store().ResetNeighbourLists(static_cast<std::uint32_t>(lists.triangles.size()));
    m_vertexFirst = std::move(lists.first);
    m_vertexCount = std::move(lists.count);
    m_vertexTriangles = std::move(lists.triangles);
    m_normals = std::move(normals);
    m_hasNeighbourInfo = true;
}

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, float* normal) const {
    static double const cosCrease = std::cos(SharedNormalCreaseDegrees * 3.14159265358979323846 / 180.0);
    CalculateSharedNormal(triangle, vertex, cosCrease, normal);
}

}  // namespace Vornix::Triangles

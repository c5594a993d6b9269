// The compact store: triangle normals, neighbour information and shared normals.

#include "vornix/triangles/stl_base.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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
#if defined(__SANITIZE_THREAD__)
    // oneTBB from the distribution is not built for the thread sanitizer, which then reports
    // its task hand-offs: under the sanitizer the same bodies run on plain threads.
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            for (std::size_t first; (first = next.fetch_add(Grain)) < count;)
                body(first, std::min(first + Grain, count));
        });
    }
    for (auto& worker : workers) worker.join();
#else
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, Grain),
        [&body](tbb::blocked_range<std::size_t> const& range) { body(range.begin(), range.end()); },
        tbb::auto_partitioner());
#endif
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

void KStlCompact::AcquireNeighbourInfo() {
    std::lock_guard const lock(m_neighbourLeaseMutex);
    if (m_neighbourLeases == 0 && !HasNeighbourInfo()) {
        EnableNeighbourInfo(true);
        m_neighbourInfoLeased = true;
    }
    ++m_neighbourLeases;
}

void KStlCompact::ReleaseNeighbourInfo() noexcept {
    std::lock_guard const lock(m_neighbourLeaseMutex);
    if (m_neighbourLeases == 0 || --m_neighbourLeases > 0) return;
    if (m_neighbourInfoLeased) m_neighbourInfoKept = true;
    m_neighbourInfoLeased = false;
}

void KStlCompact::EnableNeighbourInfo(bool enable) {
    if (!enable) {
        m_hasNeighbourInfo = false;
        m_neighbourInfoKept = false;
        std::vector<std::uint32_t>().swap(m_vertexFirst);
        std::vector<std::uint32_t>().swap(m_vertexCount);
        std::vector<std::uint32_t>().swap(m_vertexTriangles);
        std::vector<float>().swap(m_normals);
        m_vertexPackedEnd = 0;
        m_vertexGarbage = 0;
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
    std::vector<std::uint32_t> counts(numVertices, 0);
    ForEachBlock(numTriangles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            forEachDistinctCorner(t, [&](std::uint32_t v) {
                std::atomic_ref<std::uint32_t>(counts[v]).fetch_add(1, std::memory_order_relaxed);
            });
        }
    });
    std::vector<std::uint32_t> start(numVertices);
    std::size_t total = 0;
    for (std::size_t v = 0; v < numVertices; ++v) {
        start[v] = static_cast<std::uint32_t>(total);
        total += counts[v];
    }
    std::vector<std::uint32_t> triangles(total);
    std::vector<std::uint32_t> fill(start);
    std::vector<float> normals(3 * numTriangles);
    ForEachBlock(numTriangles, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            forEachDistinctCorner(t, [&](std::uint32_t v) {
                std::uint32_t const at =
                    std::atomic_ref<std::uint32_t>(fill[v]).fetch_add(1, std::memory_order_relaxed);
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
            std::uint32_t* const begin = triangles.data() + start[v];
            std::uint32_t* const end = begin + counts[v];
            if (!std::is_sorted(begin, end)) std::sort(begin, end);
        }
    });
    m_vertexPackedEnd = static_cast<std::uint32_t>(triangles.size());
    m_vertexGarbage = 0;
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

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, double cosThreshold,
                                        float* normal) const {
    std::uint32_t const first = m_vertexFirst[vertex];
    std::uint32_t const count = m_vertexCount[vertex];
    std::uint32_t const* fan = &m_vertexTriangles[first];
    auto normalOf = [&](std::uint32_t t) { return &m_normals[3 * std::size_t{t}]; };
    // The vertex that follows `from` in triangle t's corner order, and the one before it.
    auto nextAfter = [&](std::uint32_t t, std::uint32_t from) {
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        return c[0] == from ? c[1] : c[1] == from ? c[2] : c[0];
    };
    auto previousBefore = [&](std::uint32_t t, std::uint32_t from) {
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        return c[0] == from ? c[2] : c[1] == from ? c[0] : c[1];
    };

    // The fan's edges at the vertex, as (far vertex, position in the fan), sorted, so that the
    // triangles across an edge are found by a binary search: the walk costs O(n log n) for a
    // fan of n triangles. Fans of up to SmallFan triangles stay on the stack.
    struct FanEdge {
        std::uint32_t far;
        std::uint32_t position;
        bool operator<(FanEdge const& o) const noexcept {
            return far < o.far || (far == o.far && position < o.position);
        }
    };
    constexpr std::uint32_t SmallFan = 64;
    FanEdge smallEdges[2 * SmallFan];
    std::uint32_t smallReached[SmallFan];
    std::uint8_t smallSeen[SmallFan];
    std::vector<FanEdge> largeEdges;
    std::vector<std::uint32_t> largeReached;
    std::vector<std::uint8_t> largeSeen;
    FanEdge* edges = smallEdges;
    std::uint32_t* reached = smallReached;
    std::uint8_t* seen = smallSeen;
    if (count > SmallFan) {
        largeEdges.resize(2 * std::size_t{count});
        largeReached.resize(count);
        largeSeen.assign(count, 0);
        edges = largeEdges.data();
        reached = largeReached.data();
        seen = largeSeen.data();
    }
    std::uint32_t numEdges = 0;
    std::uint32_t start = count;
    for (std::uint32_t j = 0; j < count; ++j) {
        seen[j] = 0;
        std::uint32_t const t = fan[j];
        if (t == triangle) start = j;
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        for (int k = 0; k < 3; ++k) {
            // Each distinct far corner once per triangle.
            if (c[k] == vertex || (k > 0 && c[k] == c[0]) || (k == 2 && c[2] == c[1])) continue;
            edges[numEdges++] = {c[k], j};
        }
    }
    std::sort(edges, edges + numEdges);

    float const* own = normalOf(static_cast<std::uint32_t>(triangle));
    float sum[3] = {own[0], own[1], own[2]};
    if (start == count) {  // not a triangle of this vertex: its own normal alone
        for (int k = 0; k < 3; ++k) normal[k] = sum[k];
        return;
    }
    std::uint32_t numReached = 0;
    reached[numReached++] = start;
    seen[start] = 1;
    for (std::uint32_t r = 0; r < numReached; ++r) {
        std::uint32_t const t = fan[reached[r]];
        // The two edges of t at the vertex: to the next corner and to the previous one.
        for (std::uint32_t const other : {nextAfter(t, vertex), previousBefore(t, vertex)}) {
            if (other == vertex) continue;  // degenerate corner
            FanEdge const* const low = std::lower_bound(edges, edges + numEdges, FanEdge{other, 0});
            // The edge must have exactly two triangles: t and one across (found without
            // counting all of them, which copies of one triangle would make quadratic).
            auto const onEdge = [&](std::ptrdiff_t k) { return edges + numEdges - low > k && low[k].far == other; };
            if (!onEdge(0) || !onEdge(1) || onEdge(2)) continue;  // open or non-manifold edge
            std::uint32_t const acrossPosition = low->position == reached[r] ? (low + 1)->position : low->position;
            std::uint32_t const across = fan[acrossPosition];
            // Consistent orientation: the neighbour runs the edge the other way.
            bool const tForward = nextAfter(t, vertex) == other;
            bool const acrossForward = nextAfter(across, vertex) == other;
            if (tForward == acrossForward) continue;
            float const* a = normalOf(t);
            float const* b = normalOf(across);
            if (double{a[0] * b[0] + a[1] * b[1] + a[2] * b[2]} <= cosThreshold) continue;
            if (seen[acrossPosition] != 0) continue;
            seen[acrossPosition] = 1;
            reached[numReached++] = acrossPosition;
            for (int k = 0; k < 3; ++k) sum[k] += b[k];
        }
    }
    if (count > ExactFanLimit) {
        // The triangles reached, in the order of the list, in double: what the all-corners
        // road gives for every corner of this group.
        double exact[3] = {0.0, 0.0, 0.0};
        for (std::uint32_t j = 0; j < count; ++j) {
            if (seen[j] == 0) continue;
            float const* n = normalOf(fan[j]);
            for (int k = 0; k < 3; ++k) exact[k] += n[k];
        }
        for (int k = 0; k < 3; ++k) sum[k] = static_cast<float>(exact[k]);
    }
    for (int k = 0; k < 3; ++k) normal[k] = sum[k];
}

}  // namespace Vornix::Triangles

// Shared normals of the compact store, all corners of one vertex at a time.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

namespace {

constexpr std::uint32_t None = 0xffffffffu;

}  // namespace

// Most fans are a ring or a strip of triangles, each at the vertex once, that run every
// shared edge in opposite directions: the vertices that follow the vertex in the triangles'
// corner order are distinct, and so are those that precede it. Then the triangle across the
// edge to a triangle's next vertex is the one whose previous vertex that is, the smooth
// edges link each triangle to at most one triangle on either side, and the breadth-first
// walk of the general case reaches, from a start, its neighbours on the two sides in turn:
// one step along the side of the next vertex, one along the other, and so on until a side
// ends or the two meet. This gives the same sums, in the same order, without the walk's
// bookkeeping. Returns false, having written nothing, for any other fan.
bool KStlCompact::CalculateRingSharedNormals(std::uint32_t vertex, double cosThreshold, float* normals) const {
    constexpr std::uint32_t MaxRing = 16;
    std::uint32_t const count = m_vertexCount[vertex];
    if (count > MaxRing) return false;
    std::uint32_t const* fan = &m_vertexTriangles[m_vertexFirst[vertex]];
    std::uint32_t next[MaxRing];
    std::uint32_t previous[MaxRing];
    float normal[MaxRing][3];
    bool clean = true;
    for (std::uint32_t j = 0; j < count; ++j) {
        std::size_t const t = fan[j];
        std::uint32_t const* c = &m_corners[3 * t];
        next[j] = c[0] == vertex ? c[1] : c[1] == vertex ? c[2] : c[0];
        previous[j] = c[0] == vertex ? c[2] : c[1] == vertex ? c[0] : c[1];
        clean &= (next[j] != vertex) & (previous[j] != vertex) & (next[j] != previous[j]);
        for (int k = 0; k < 3; ++k) normal[j][k] = m_normals[3 * t + static_cast<std::size_t>(k)];
    }
    // Along each side: the triangle across the smooth edge, or None.
    std::uint32_t forward[MaxRing];
    std::uint32_t backward[MaxRing];
    for (std::uint32_t j = 0; j < count; ++j) {
        std::uint32_t sameNext = 0, samePrevious = 0;
        std::uint32_t across = None, behind = None;
        for (std::uint32_t l = 0; l < count; ++l) {
            sameNext += next[l] == next[j] ? 1u : 0u;
            samePrevious += previous[l] == previous[j] ? 1u : 0u;
            across = previous[l] == next[j] ? l : across;
            behind = next[l] == previous[j] ? l : behind;
        }
        clean &= (sameNext == 1) & (samePrevious == 1);
        forward[j] = across;
        backward[j] = behind;
    }
    if (!clean) return false;
    auto smooth = [&](std::uint32_t j, std::uint32_t l) {
        float const* n = normal[j];
        float const* m = normal[l];
        return double{n[0] * m[0] + n[1] * m[1] + n[2] * m[2]} > cosThreshold;
    };
    for (std::uint32_t j = 0; j < count; ++j) {
        if (forward[j] != None && !smooth(j, forward[j])) forward[j] = None;
        if (backward[j] != None && !smooth(j, backward[j])) backward[j] = None;
    }
    for (std::uint32_t start = 0; start < count; ++start) {
        // In a closed ring of smooth edges the two sides meet after all its other triangles.
        // (Each triangle is across from at most one, so the way forward either ends or
        // comes back to the start.)
        std::uint32_t ring = 1;
        std::uint32_t t = forward[start];
        for (; t != None && t != start; t = forward[t]) ++ring;
        std::uint32_t const limit = t == start ? ring - 1 : count;
        float sum[3] = {normal[start][0], normal[start][1], normal[start][2]};
        std::uint32_t added = 0;
        std::uint32_t a = forward[start];
        std::uint32_t b = backward[start];
        while (added < limit && (a != None || b != None)) {
            if (a != None) {
                for (int k = 0; k < 3; ++k) sum[k] += normal[a][k];
                if (++added == limit) break;
                a = forward[a];
            }
            if (b != None) {
                for (int k = 0; k < 3; ++k) sum[k] += normal[b][k];
                ++added;
                b = backward[b];
            }
        }
        for (int k = 0; k < 3; ++k) normals[3 * std::size_t{start} + static_cast<std::size_t>(k)] = sum[k];
    }
    return true;
}

void KStlCompact::CalculateSharedNormals(std::uint32_t vertex, double cosThreshold, float* normals) const {
    if (CalculateRingSharedNormals(vertex, cosThreshold, normals)) return;
    std::uint32_t const first = m_vertexFirst[vertex];
    std::uint32_t const count = m_vertexCount[vertex];
    std::uint32_t const* fan = &m_vertexTriangles[first];

    // What the walk needs of each triangle, gathered once: its normal and the vertices that
    // follow and precede the vertex in its corner order. A triangle that uses the vertex
    // once has exactly those two as its other corners; one that uses it twice has the vertex
    // itself as one of them; so "the triangle has corner x" (x not the vertex) is "x is its
    // next or its previous".
    struct Around {
        float normal[3];
        std::uint32_t next;
        std::uint32_t previous;
        std::uint32_t across[2];  // the triangles across its edges to next and previous, or None
    };
    // Fans of up to SmallFan triangles live on the stack and find the triangles on an edge by
    // looking at all of them; larger ones sort their edges.
    constexpr std::uint32_t SmallFan = 32;
    Around smallAround[SmallFan];
    std::uint32_t smallReached[SmallFan];
    std::uint8_t smallSeen[SmallFan];
    std::vector<Around> largeAround;
    std::vector<std::uint32_t> largeReached;
    std::vector<std::uint8_t> largeSeen;
    Around* around = smallAround;
    std::uint32_t* reached = smallReached;
    std::uint8_t* seen = smallSeen;
    if (count > SmallFan) {
        largeAround.resize(count);
        largeReached.resize(count);
        largeSeen.resize(count);
        around = largeAround.data();
        reached = largeReached.data();
        seen = largeSeen.data();
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        std::size_t const t = fan[j];
        std::uint32_t const* c = &m_corners[3 * t];
        Around& a = around[j];
        a.next = c[0] == vertex ? c[1] : c[1] == vertex ? c[2] : c[0];
        a.previous = c[0] == vertex ? c[2] : c[1] == vertex ? c[0] : c[1];
        for (int k = 0; k < 3; ++k) a.normal[k] = m_normals[3 * t + static_cast<std::size_t>(k)];
        seen[j] = 0;
    }

    struct FanEdge {
        std::uint32_t far;
        std::uint32_t position;
        bool operator<(FanEdge const& o) const noexcept {
            return far < o.far || (far == o.far && position < o.position);
        }
    };
    std::vector<FanEdge> edges;
    if (count > SmallFan) {
        edges.reserve(2 * std::size_t{count});
        for (std::uint32_t j = 0; j < count; ++j) {
            if (around[j].next != vertex) edges.push_back({around[j].next, j});
            if (around[j].previous != vertex && around[j].previous != around[j].next) {
                edges.push_back({around[j].previous, j});
            }
        }
        std::sort(edges.begin(), edges.end());
    }
    // The one other triangle on the edge from the vertex to `far`, or None when the edge has
    // not exactly two triangles.
    auto otherOnEdge = [&](std::uint32_t position, std::uint32_t far) {
        if (count > SmallFan) {
            auto const low = std::lower_bound(edges.begin(), edges.end(), FanEdge{far, 0});
            // Exactly two: without counting them all, which copies of one triangle would make
            // quadratic in the fan.
            auto const onEdge = [&](std::ptrdiff_t k) { return edges.end() - low > k && low[k].far == far; };
            if (!onEdge(0) || !onEdge(1) || onEdge(2)) return None;
            return low->position == position ? (low + 1)->position : low->position;
        }
        // Without branches: which triangles hold `far` is as good as random to a predictor.
        std::uint32_t onEdge = 0;
        std::uint32_t other = None;
        for (std::uint32_t l = 0; l < count; ++l) {
            bool const holds = (around[l].next == far) | (around[l].previous == far);
            onEdge += holds ? 1u : 0u;
            other = holds && l != position ? l : other;
        }
        return onEdge == 2 ? other : None;
    };

    // An edge is smooth when its two triangles run it in opposite directions and their normals
    // lie within the threshold.
    for (std::uint32_t j = 0; j < count; ++j) {
        Around& a = around[j];
        std::uint32_t const sides[2] = {a.next, a.previous};
        for (int side = 0; side < 2; ++side) {
            std::uint32_t const far = sides[side];
            a.across[side] = None;
            if (far == vertex) continue;  // degenerate corner
            std::uint32_t const across = otherOnEdge(j, far);
            if (across == None) continue;  // open or non-manifold edge
            if ((a.next == far) == (around[across].next == far)) continue;
            float const* n = a.normal;
            float const* m = around[across].normal;
            if (double{n[0] * m[0] + n[1] * m[1] + n[2] * m[2]} <= cosThreshold) continue;
            a.across[side] = across;
        }
    }

    if (count > ExactFanLimit) {
        // Each group of triangles linked by smooth edges shares one sum, in double in the
        // order of the list (as CalculateSharedNormal adds it): found by one walk per group,
        // so O(n) after the edges' sorting, not a walk per corner.
        std::vector<std::uint32_t> group(count, None);
        std::vector<double> groupSums;
        for (std::uint32_t start = 0; start < count; ++start) {
            if (group[start] != None) continue;
            auto const label = static_cast<std::uint32_t>(groupSums.size() / 3);
            groupSums.insert(groupSums.end(), {0.0, 0.0, 0.0});
            std::uint32_t numReached = 0;
            reached[numReached++] = start;
            group[start] = label;
            for (std::uint32_t r = 0; r < numReached; ++r) {
                for (std::uint32_t const across : around[reached[r]].across) {
                    if (across == None || group[across] != None) continue;
                    group[across] = label;
                    reached[numReached++] = across;
                }
            }
        }
        for (std::uint32_t j = 0; j < count; ++j) {
            for (int k = 0; k < 3; ++k)
                groupSums[3 * std::size_t{group[j]} + static_cast<std::size_t>(k)] += around[j].normal[k];
        }
        for (std::uint32_t j = 0; j < count; ++j) {
            for (int k = 0; k < 3; ++k) {
                normals[3 * std::size_t{j} + static_cast<std::size_t>(k)] =
                    static_cast<float>(groupSums[3 * std::size_t{group[j]} + static_cast<std::size_t>(k)]);
            }
        }
        return;
    }

    // Each corner's sum: its own normal, then the triangles in the order a breadth-first walk
    // across smooth edges reaches them (the order of the single-corner walk, so that the float
    // sums agree to the last bit).
    for (std::uint32_t start = 0; start < count; ++start) {
        float const* own = around[start].normal;
        float sum[3] = {own[0], own[1], own[2]};
        std::uint32_t numReached = 0;
        reached[numReached++] = start;
        seen[start] = 1;
        for (std::uint32_t r = 0; r < numReached; ++r) {
            for (std::uint32_t const across : around[reached[r]].across) {
                if (across == None || seen[across] != 0) continue;
                seen[across] = 1;
                reached[numReached++] = across;
                float const* m = around[across].normal;
                for (int k = 0; k < 3; ++k) sum[k] += m[k];
            }
        }
        for (std::uint32_t r = 0; r < numReached; ++r) seen[reached[r]] = 0;
        for (int k = 0; k < 3; ++k) normals[3 * std::size_t{start} + static_cast<std::size_t>(k)] = sum[k];
    }
}

}  // namespace Vornix::Triangles

// Shared normals of the compact store: the walk around a vertex across smooth edges, for one
// corner or for all corners of the vertex at once.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

namespace {

constexpr std::uint32_t None = 0xffffffffu;

// What the walk needs of each triangle around the vertex: its normal, the vertices that
// follow and precede the vertex in its corner order, and the triangles across its two edges
// at the vertex (to next, to previous) where those edges are smooth. A triangle that uses the
// vertex once has exactly next and previous as its other corners; one that uses it twice has
// the vertex itself as one of them; so "the triangle has corner x" (x not the vertex) is "x
// is its next or its previous".
struct Around {
    float normal[3];
    std::uint32_t next;
    std::uint32_t previous;
    std::uint32_t across[2];
};

struct FanEdge {
    std::uint32_t far;
    std::uint32_t position;
    bool operator<(FanEdge const& o) const noexcept { return far < o.far || (far == o.far && position < o.position); }
};

// Fans of up to SmallFan triangles live on the stack and find the triangles on an edge by
// looking at all of them; larger ones sort their edges, so that a fan of n costs O(n log n).
constexpr std::uint32_t SmallFan = 32;

// Room for one walk: on the stack for small fans, allocated (std::bad_alloc) for large ones.
class FanScratch {
public:
    explicit FanScratch(std::uint32_t count) {
        if (count <= SmallFan) return;
        m_largeAround.resize(count);
        m_largeReached.resize(count);
        m_largeSeen.resize(count);
        around = m_largeAround.data();
        reached = m_largeReached.data();
        seen = m_largeSeen.data();
    }
    FanScratch(FanScratch const&) = delete;
    FanScratch& operator=(FanScratch const&) = delete;

    Around* around = m_smallAround;
    std::uint32_t* reached = m_smallReached;
    std::uint8_t* seen = m_smallSeen;
    std::vector<FanEdge> edges;

private:
    Around m_smallAround[SmallFan];
    std::uint32_t m_smallReached[SmallFan];
    std::uint8_t m_smallSeen[SmallFan];
    std::vector<Around> m_largeAround;
    std::vector<std::uint32_t> m_largeReached;
    std::vector<std::uint8_t> m_largeSeen;
};

// An edge is smooth when it has exactly two triangles, they run it in opposite directions and
// their normals make a cosine above the threshold.
void GatherFan(std::uint32_t const* corners, float const* normals, std::uint32_t const* fan, std::uint32_t count,
               std::uint32_t vertex, double cosThreshold, FanScratch& scratch) {
    Around* const around = scratch.around;
    for (std::uint32_t j = 0; j < count; ++j) {
        std::size_t const t = fan[j];
        std::uint32_t const* c = &corners[3 * t];
        Around& a = around[j];
        a.next = c[0] == vertex ? c[1] : c[1] == vertex ? c[2] : c[0];
        a.previous = c[0] == vertex ? c[2] : c[1] == vertex ? c[0] : c[1];
        for (int k = 0; k < 3; ++k) a.normal[k] = normals[3 * t + static_cast<std::size_t>(k)];
        scratch.seen[j] = 0;
    }
    std::vector<FanEdge>& edges = scratch.edges;
    if (count > SmallFan) {
        edges.clear();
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
}

// The walk from the fan's triangle `start` across smooth edges, breadth first, each
// triangle's edge to its next vertex before the one to its previous: the sum of the normals
// it reaches, the start's own first, in float in the order reached. Leaves the triangles
// reached in scratch.reached (their number returned in `numReached`) and marked in
// scratch.seen.
void Walk(FanScratch& scratch, std::uint32_t start, float* sum, std::uint32_t& numReached) {
    Around const* const around = scratch.around;
    std::uint32_t* const reached = scratch.reached;
    std::uint8_t* const seen = scratch.seen;
    float const* own = around[start].normal;
    for (int k = 0; k < 3; ++k) sum[k] = own[k];
    numReached = 0;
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
}

// Most fans are a ring or a strip of triangles, each at the vertex once, that run every
// shared edge in opposite directions: the vertices that follow the vertex in the triangles'
// corner order are distinct, and so are those that precede it. Then the triangle across the
// edge to a triangle's next vertex is the one whose previous vertex that is, the smooth
// edges link each triangle to at most one triangle on either side, and the breadth-first
// walk of the general case reaches, from a start, its neighbours on the two sides in turn:
// one step along the side of the next vertex, one along the other, and so on until a side
// ends or the two meet. This gives the sums of Walk, in the same order, without its
// bookkeeping. Returns false, having written nothing, for any other fan.
bool RingSharedNormals(std::uint32_t const* corners, float const* triangleNormals, std::uint32_t const* fan,
                       std::uint32_t count, std::uint32_t vertex, double cosThreshold, float* normals) {
    constexpr std::uint32_t MaxRing = 16;
    if (count > MaxRing) return false;
    std::uint32_t next[MaxRing];
    std::uint32_t previous[MaxRing];
    float normal[MaxRing][3];
    bool clean = true;
    for (std::uint32_t j = 0; j < count; ++j) {
        std::size_t const t = fan[j];
        std::uint32_t const* c = &corners[3 * t];
        next[j] = c[0] == vertex ? c[1] : c[1] == vertex ? c[2] : c[0];
        previous[j] = c[0] == vertex ? c[2] : c[1] == vertex ? c[0] : c[1];
        clean &= (next[j] != vertex) & (previous[j] != vertex) & (next[j] != previous[j]);
        for (int k = 0; k < 3; ++k) normal[j][k] = triangleNormals[3 * t + static_cast<std::size_t>(k)];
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
    // In a closed ring of smooth edges the two sides meet after all its other triangles.
    // Each triangle is across from at most one, so the way forward from a triangle either ends
    // or comes back to it, and all triangles of one closed ring share its length: each way is
    // followed once, for the first triangle met on it. `limit`: how many others a start adds.
    std::uint32_t limit[MaxRing];
    for (std::uint32_t j = 0; j < count; ++j) limit[j] = None;
    for (std::uint32_t first = 0; first < count; ++first) {
        if (limit[first] != None) continue;
        std::uint32_t ring = 1;
        std::uint32_t t = forward[first];
        for (; t != None && t != first; t = forward[t]) ++ring;
        std::uint32_t const others = t == first ? ring - 1 : count;
        limit[first] = others;
        for (t = forward[first]; t != None && t != first; t = forward[t]) limit[t] = others;
    }
    for (std::uint32_t start = 0; start < count; ++start) {
        float sum[3] = {normal[start][0], normal[start][1], normal[start][2]};
        std::uint32_t added = 0;
        std::uint32_t a = forward[start];
        std::uint32_t b = backward[start];
        while (added < limit[start] && (a != None || b != None)) {
            if (a != None) {
                for (int k = 0; k < 3; ++k) sum[k] += normal[a][k];
                if (++added == limit[start]) break;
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

}  // namespace

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, double cosThreshold,
                                        float* normal) const {
    std::uint32_t const count = m_vertexCount[vertex];
    std::uint32_t const* fan = &m_vertexTriangles[m_vertexFirst[vertex]];
    // The triangle's place in the vertex's list, which is sorted.
    std::uint32_t const* const found = std::lower_bound(fan, fan + count, triangle);
    if (found == fan + count || *found != triangle) {  // not a triangle of this vertex: its own normal alone
        for (int k = 0; k < 3; ++k) normal[k] = m_normals[3 * triangle + static_cast<std::size_t>(k)];
        return;
    }
    FanScratch scratch(count);
    GatherFan(m_corners.data(), m_normals.data(), fan, count, vertex, cosThreshold, scratch);
    std::uint32_t numReached = 0;
    Walk(scratch, static_cast<std::uint32_t>(found - fan), normal, numReached);
    if (count > ExactFanLimit) {
        // The triangles reached, in the order of the list, in double: what CalculateSharedNormals
        // gives for every corner of this group.
        double exact[3] = {0.0, 0.0, 0.0};
        for (std::uint32_t j = 0; j < count; ++j) {
            if (scratch.seen[j] == 0) continue;
            for (int k = 0; k < 3; ++k) exact[k] += scratch.around[j].normal[k];
        }
        for (int k = 0; k < 3; ++k) normal[k] = static_cast<float>(exact[k]);
    }
}

void KStlCompact::CalculateSharedNormals(std::uint32_t vertex, double cosThreshold, float* normals) const {
    std::uint32_t const count = m_vertexCount[vertex];
    std::uint32_t const* fan = &m_vertexTriangles[m_vertexFirst[vertex]];
    if (RingSharedNormals(m_corners.data(), m_normals.data(), fan, count, vertex, cosThreshold, normals)) return;
    FanScratch scratch(count);
    GatherFan(m_corners.data(), m_normals.data(), fan, count, vertex, cosThreshold, scratch);
    Around const* const around = scratch.around;

    if (count > ExactFanLimit) {
        // Each group of triangles linked by smooth edges shares one sum, in double in the
        // order of the list (as CalculateSharedNormal adds it): one walk per group, so O(n)
        // after the edges' sorting, not a walk per corner.
        std::vector<std::uint32_t> group(count, None);
        std::vector<double> groupSums;
        for (std::uint32_t start = 0; start < count; ++start) {
            if (group[start] != None) continue;
            auto const label = static_cast<std::uint32_t>(groupSums.size() / 3);
            groupSums.insert(groupSums.end(), {0.0, 0.0, 0.0});
            float unused[3];
            std::uint32_t numReached = 0;
            Walk(scratch, start, unused, numReached);
            for (std::uint32_t r = 0; r < numReached; ++r) group[scratch.reached[r]] = label;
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

    // Each corner: its own walk. The marks are cleared after each, for the next.
    for (std::uint32_t start = 0; start < count; ++start) {
        std::uint32_t numReached = 0;
        Walk(scratch, start, &normals[3 * std::size_t{start}], numReached);
        for (std::uint32_t r = 0; r < numReached; ++r) scratch.seen[scratch.reached[r]] = 0;
    }
}

}  // namespace Vornix::Triangles

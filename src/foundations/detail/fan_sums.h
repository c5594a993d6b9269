#pragma once

// The smoothing rule: a corner's smooth normal is the sum of the normals of the triangles
// around its point that lie within the smoothing angle of a reference normal (the corner's
// own triangle's), made unit length. Every road that smooths by angle (triangle objects
// streamed, the cache of either state, the exported helper) adds up its fans here: small fans
// one by one in float, in the fan's order; large fans through a LargeFan, whose sums are the
// same bits up to ExactFanLimit triangles and above it are the same normals summed in double.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundations/detail/normals.h"
#include "vornix/math/point.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

// Fans of more triangles than this sum their normals in double precision through a
// NormalCapTree, rounded to float once; smaller fans add them one by one in float, in the
// fan's order. The same limit as the compact store's for its shared normals.
inline constexpr std::uint32_t ExactFanLimit = Vornix::Triangles::KStlCompact::ExactFanLimit;

// The one test of the rule: n lies within the angle of `reference`.
inline bool WithinAngle(point<float, 3> const& n, point<float, 3> const& reference, double cosAngle) noexcept {
    return static_cast<double>(Dot(n, reference)) > cosAngle;
}

inline void Add(point<float, 3>& sum, point<float, 3> const& n) noexcept {
    sum.x += n.x;
    sum.y += n.y;
    sum.z += n.z;
}

// The sum, from zero and in the order j = 0 .. count - 1, of the normals normalOf(j) within
// the angle of `reference`.
template <class NormalOf>
point<float, 3> SumWithinAngle(std::uint32_t count, NormalOf&& normalOf, point<float, 3> const& reference,
                               double cosAngle) {
    point<float, 3> sum{0.0f, 0.0f, 0.0f};
    for (std::uint32_t j = 0; j < count; ++j) {
        point<float, 3> const n = normalOf(j);
        if (WithinAngle(n, reference, cosAngle)) Add(sum, n);
    }
    return sum;
}

// The unit vector of a sum, or `reference` for a zero sum.
inline point<float, 3> UnitOr(point<float, 3> const& sum, point<float, 3> const& reference) noexcept {
    if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f) return reference;
    double const length = Hypot3(sum.x, sum.y, sum.z);
    double x = sum.x, y = sum.y;
    DividePair(x, y, length);
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(sum.z / length)};
}

// Whether every one of `count` normals lies within the angle of every other and of itself,
// exactly as WithinAngle decides it pair by pair: then every corner of the fan takes the whole
// fan's sum. `sum` is their sum; a cone around it settles most fans with one dot product a
// normal, and fans near the border are tested pair by pair.
bool AllWithinAngleOfEach(point<float, 3> const* normals, std::uint32_t count, point<float, 3> const& sum,
                          double cosAngle) noexcept;

// The box around flat normals of triangles, as TriangleNormal gives them: each either unit
// (squared length within 2e-7 of 1: a float rounding of a unit vector) or exactly zero. When
// the box leaves out the origin, none is zero, and any two n, m in it, d the box's diagonal,
// have n.m = (|n|^2 + |m|^2 - |n - m|^2) / 2 >= 1 - 2e-7 - d^2 / 2, while their float dot
// product lies within 2e-7 of that. Then every one lies within the angle of every other if
// 1 - d^2 / 2 minus a margin many times that is above the angle's cosine: one minimum and one
// maximum a component, and no product. Minima and maxima are exact, the widths exact in double.
class FlatNormalBox {
public:
    explicit FlatNormalBox(point<float, 3> const& first) noexcept
        : m_low{first.x, first.y, first.z}, m_high{first.x, first.y, first.z} {}
    FlatNormalBox(point<float, 3> const& low, point<float, 3> const& high) noexcept
        : m_low{low.x, low.y, low.z}, m_high{high.x, high.y, high.z} {}
    void Take(point<float, 3> const& n) noexcept {
        m_low[0] = std::min(m_low[0], n.x);
        m_low[1] = std::min(m_low[1], n.y);
        m_low[2] = std::min(m_low[2], n.z);
        m_high[0] = std::max(m_high[0], n.x);
        m_high[1] = std::max(m_high[1], n.y);
        m_high[2] = std::max(m_high[2], n.z);
    }
    // True only if every normal taken lies within the angle of every other and of itself, as
    // WithinAngle decides it; false says nothing.
    bool AllWithinAngle(double cosAngle) const noexcept {
        bool aside = false;  // of the origin
        double diagonal = 0.0;
        for (int a = 0; a < 3; ++a) {
            aside |= m_low[a] > 0.0f || m_high[a] < 0.0f;
            double const width = double{m_high[a]} - double{m_low[a]};
            diagonal += width * width;
        }
        return aside && 1.0 - 0.5 * diagonal - 1e-5 > cosAngle;
    }

private:
    float m_low[3];
    float m_high[3];
};

// The sum of `count` normals (1 or more) normalAt(j) gives (each a point<float, 3> const&),
// from zero and in their order as Add makes it, and their box; whatever normalAt throws passes
// through. In vector registers where there are any: each lane adds its own component in the
// same order, so the sum has the same bits.
struct SumAndBox {
    point<float, 3> sum;
    FlatNormalBox box;
};
template <class NormalAt>
SumAndBox SumAndBoxOf(std::uint32_t count, NormalAt&& normalAt) {
#if defined(__SSE2__)
    static_assert(sizeof(point<float, 3>) == 12);
    __m128 sum = _mm_setzero_ps();
    __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 high = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    for (std::uint32_t j = 0; j < count; ++j) {
        point<float, 3> const& n = normalAt(j);
        double xy;  // x and y, 8 bytes
        std::memcpy(&xy, &n, sizeof xy);
        __m128 const v = _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_load_ss(&n.z));
        sum = _mm_add_ps(sum, v);
        low = _mm_min_ps(low, v);
        high = _mm_max_ps(high, v);
    }
    float s[4], l[4], h[4];
    _mm_storeu_ps(s, sum);
    _mm_storeu_ps(l, low);
    _mm_storeu_ps(h, high);
    return {{s[0], s[1], s[2]}, FlatNormalBox({l[0], l[1], l[2]}, {h[0], h[1], h[2]})};
#else
    point<float, 3> sum{0.0f, 0.0f, 0.0f};
    FlatNormalBox box(normalAt(0));
    for (std::uint32_t j = 0; j < count; ++j) {
        point<float, 3> const& n = normalAt(j);
        Add(sum, n);
        box.Take(n);
    }
    return {sum, box};
#endif
}

// A tree over the normals of a fan (bounding boxes of the normals as points, halved along
// their longest side), each node with the double-precision sum of its normals. The sum of
// the normals n within the angle of a reference takes whole nodes that lie clearly inside or
// outside that half-space and tests only the normals of nodes that straddle its border, one
// by one with WithinAngle: so it adds up exactly the normals that SumWithinAngle adds up, in
// double precision, and rounds once. For normals that lie along a curve (the fan of a cone's
// apex or a sphere's pole) a query meets O(log n) nodes; building costs O(n log n).
class NormalCapTree {
public:
    // Copies the normals; may throw std::bad_alloc.
    void Build(std::vector<point<float, 3>> const& normals);
    bool Empty() const noexcept { return m_nodes.empty(); }

    // The sum of the normals within the angle of `reference`, in double precision, each
    // component rounded to float once.
    point<float, 3> SumWithin(point<float, 3> const& reference, double cosAngle) const;

private:
    static constexpr std::uint32_t LeafSize = 16;
    struct Node {
        float low[3];
        float high[3];
        double sum[3];
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t left;  // the two children, or 0 for a leaf (the root is no child)
        std::uint32_t right;
    };
    std::uint32_t Make(std::uint32_t begin, std::uint32_t end, unsigned depth);

    std::vector<point<float, 3>> m_normals;  // in the tree's order
    std::vector<Node> m_nodes;
};

// The fan of a point with many triangles around it (a fan's centre, a cone's apex, copies of
// one triangle): its triangles' normals in a row, their sum in the fan's order, and a cone
// that holds them all. A reference that has the whole cone within the angle takes the sum at
// once, which is what SumWithinAngle gives, bit for bit; any other adds up the row, or, in a
// fan of more than ExactFanLimit triangles, asks a NormalCapTree for the sum of the same
// normals in double precision. So a point with n triangles costs O(n) for all its corners
// when its triangles lie within the angle of each other, and O(n log n) when they lie along
// a cone or a pole, not O(n^2).
class LargeFan {
public:
    // Fans of at least this many triangles take this road.
    static constexpr std::uint32_t MinSize = 48;

    // normalOf(j): the normal of the fan's triangle j, j below count. May throw std::bad_alloc.
    template <class NormalOf>
    void Make(std::uint32_t count, NormalOf&& normalOf) {
        m_normals.resize(count);
        point<float, 3> sum{0.0f, 0.0f, 0.0f};
        for (std::uint32_t j = 0; j < count; ++j) {
            m_normals[j] = normalOf(j);
            Add(sum, m_normals[j]);
        }
        m_sum = sum;
        MakeCone();
        if (count > ExactFanLimit) {
            m_tree.Build(m_normals);
        } else {
            m_tree = {};
        }
    }

    // SumWithinAngle over the fan (above ExactFanLimit: the same normals, in double).
    point<float, 3> SumWithin(point<float, 3> const& reference, double cosAngle) const;

private:
    void MakeCone();

    std::vector<point<float, 3>> m_normals;
    point<float, 3> m_sum{0.0f, 0.0f, 0.0f};
    double m_axis[3] = {0.0, 0.0, 0.0};
    double m_spread = 4.0;  // the largest angle between the axis and a normal; above pi: none
    NormalCapTree m_tree;   // for fans of more than ExactFanLimit triangles
};

// Large fans by a 32-bit key (a point's index), a few at a time: a walk meets the corners of
// one point within a short while, or all of them at once for a fan's centre.
class LargeFanMemo {
public:
    template <class NormalOf>
    LargeFan const& Get(std::uint32_t key, std::uint32_t count, NormalOf&& normalOf) {
        if (m_entries.empty()) m_entries.resize(Size);
        Entry& e = m_entries[(key * 2654435761u) >> (32 - Bits)];
        if (e.tag != key + 1) {
            e.tag = 0;  // until made: Make may throw
            e.fan.Make(count, normalOf);
            e.tag = key + 1;
        }
        return e.fan;
    }
    void Clear() noexcept {
        for (Entry& e : m_entries) e.tag = 0;
    }
    void Release() noexcept { std::vector<Entry>().swap(m_entries); }

private:
    static constexpr unsigned Bits = 6;
    static constexpr std::size_t Size = std::size_t{1} << Bits;
    struct Entry {
        std::uint32_t tag = 0;  // key + 1; 0 for an empty entry
        LargeFan fan;
    };
    std::vector<Entry> m_entries;
};

// The sum within the angle over a large fan. Rare, so kept out of line: inlined, the memo's
// lookup and the fan's making weigh on every corner of the walks that call SumAtPoint.
template <class NormalOf>
[[gnu::noinline]] point<float, 3> SumAtLargePoint(std::uint32_t key, std::uint32_t count, NormalOf& normalOf,
                                                  point<float, 3> const& reference, double cosAngle,
                                                  LargeFanMemo& largeFans) {
    return largeFans.Get(key, count, normalOf).SumWithin(reference, cosAngle);
}

// The sum within the angle at a point of the triangle objects, the point's own neighbours'
// normals given by normalOf(j): small fans add them up here, large ones through `largeFans`.
template <class NormalOf>
point<float, 3> SumAtPoint(Vornix::Triangles::KStlPoint const& p, NormalOf&& normalOf, point<float, 3> const& reference,
                           double cosAngle, LargeFanMemo& largeFans) {
    std::uint32_t const count = p.GetNumberOfNeighbourTriangles();
    if (count < LargeFan::MinSize) [[likely]]
        return SumWithinAngle(count, normalOf, reference, cosAngle);
    return SumAtLargePoint(p.GetMaskIndex(), count, normalOf, reference, cosAngle, largeFans);
}

// Every corner of one fan at once, as the compact store's cache wants them: sums[j] is
// normals[j] itself, then the other normals within the angle of normals[j], in the fan's
// order (each pair tested once). Above ExactFanLimit the others come from a NormalCapTree,
// `tree`, in double. May throw std::bad_alloc for a large fan.
void SumsWithinAngleOfEach(std::vector<point<float, 3>> const& normals, double cosAngle,
                           std::vector<point<float, 3>>& sums, NormalCapTree& tree);

// The exported helper's rule: the unit sum over all the point's triangles within the angle of
// `reference`, in float in the point's order, or `reference` when that sum is zero.
inline point<float, 3> AverageNormal(Vornix::Triangles::KStlPoint const& p, point<float, 3> const& reference,
                                     double cosAngle) noexcept {
    auto const sum = SumWithinAngle(
        p.GetNumberOfNeighbourTriangles(), [&p](std::uint32_t j) { return TriangleNormal(p.GetNeighbourTriangle(j)); },
        reference, cosAngle);
    return UnitOr(sum, reference);
}

}  // namespace Vornix::Rendering::detail

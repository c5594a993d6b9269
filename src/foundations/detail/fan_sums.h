#pragma once

// Sums of the normals of a large fan that lie within an angle of a reference normal, for
// every corner of the fan, without adding up the whole fan at each corner.

#include <cstdint>
#include <vector>

#include "vornix/math/point.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

// Fans of more triangles than this sum their normals in double precision through a
// NormalCapTree, rounded to float once; smaller fans add them one by one in float, in the
// fan's order. The same limit as the compact store's for its shared normals.
inline constexpr std::uint32_t ExactFanLimit = Vornix::Triangles::KStlCompact::ExactFanLimit;

// A tree over the normals of a fan (bounding boxes of the normals as points, halved along
// their longest side), each node with the double-precision sum of its normals. The sum of
// the normals n with double(Dot(n, reference)) > cosAngle takes whole nodes that lie clearly
// inside or outside that half-space and tests only the normals of nodes that straddle its
// border, one by one with the same float dot product as the corner-by-corner sum: so it adds
// up exactly the normals that sum adds up, in double precision, and rounds once. For normals
// that lie along a curve (the fan of a cone's apex or a sphere's pole) a query meets O(log n)
// nodes; building costs O(n log n).
class NormalCapTree {
public:
    // Copies the normals; may throw std::bad_alloc.
    void Build(std::vector<Vornix::Math::point<float, 3>> const& normals);
    bool Empty() const noexcept { return m_nodes.empty(); }

    // The sum of the normals n with double(Dot(n, reference)) > cosAngle, in double precision,
    // each component rounded to float once.
    Vornix::Math::point<float, 3> SumWithin(Vornix::Math::point<float, 3> const& reference, double cosAngle) const;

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

    std::vector<Vornix::Math::point<float, 3>> m_normals;  // in the tree's order
    std::vector<Node> m_nodes;
};

}  // namespace Vornix::Rendering::detail

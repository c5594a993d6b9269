#pragma once

// Helpers on meshes: triangle normals, the angle-limited average normal at a point, the
// mesh's bounding box, and conversions between internal units and millimetres. None keeps
// state; all may be called from several threads while the mesh does not change.

#include <cstdint>

#include "vornix/math/point.h"
#include "vornix/rendering/export.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering {

using Vornix::Triangles::Coordinate;
using StlBoundingBox = Vornix::Math::boundingbox<Coordinate, 3>;  // a mesh's box in internal units

// The box of a mesh without points: minima 2147483647, maxima -2147483648.
VORNIX_RENDERING_API StlBoundingBox EmptyStlBoundingBox() noexcept;
// True when the box holds something: its minimum x is not above its maximum x.
VORNIX_RENDERING_API bool IsInitialized(StlBoundingBox const& box) noexcept;

namespace StlUtilities {

// The unit normal of the triangle corners[0], corners[1], corners[2] (right-handed winding),
// computed in double without overflow; the zero vector for a degenerate triangle.
VORNIX_RENDERING_API Vornix::Math::point<float, 3> CalculateNormal(
    Vornix::Math::point<double, 3> const* corners) noexcept;
// The same for a mesh triangle, from the internal-unit coordinates of its corners in order.
VORNIX_RENDERING_API Vornix::Math::point<float, 3> CalculateNormal(
    Vornix::Triangles::KStlTriangle const& triangle) noexcept;
VORNIX_RENDERING_API Vornix::Math::point<float, 3> CalculateNormal(
    Vornix::Triangles::KStlCompact::KTriangle const& triangle) noexcept;

// The normalised sum of the normals of the point's neighbour triangles whose dot product
// with `reference` (in float) is strictly greater than `threshold` (a cosine); `reference`
// itself when nothing qualifies or the sum is zero.
VORNIX_RENDERING_API Vornix::Math::point<float, 3> CalculateAverageNormal(
    Vornix::Triangles::KStlPoint const& point, Vornix::Math::point<float, 3> const& reference,
    double threshold) noexcept;

// The mesh's extremes in internal units; EmptyStlBoundingBox() for a mesh without points.
VORNIX_RENDERING_API StlBoundingBox GetStlBoundingBox(Vornix::Triangles::KStlBase const& mesh) noexcept;

// Internal units to millimetres: value / KInternalUnits::Get(), in double; the float form
// rounds that quotient once.
VORNIX_RENDERING_API double IU2Mm(Coordinate value) noexcept;
VORNIX_RENDERING_API float IU2Mmf(Coordinate value) noexcept;
// Millimetres to internal units, truncated toward zero. The product must fit 32 bits.
VORNIX_RENDERING_API Coordinate Mm2IU(double millimetres) noexcept;

// The mesh's extremes as floats, in internal units or in millimetres; the empty float box
// (minima +FLT_MAX, maxima -FLT_MAX) for a mesh without points.
VORNIX_RENDERING_API Vornix::Math::boundingbox<float, 3> GetStlBoundingBoxFloat(Vornix::Triangles::KStlBase const& mesh,
                                                                                bool inInternalUnits) noexcept;

}  // namespace StlUtilities

// The empty float box.
inline constexpr Vornix::Math::boundingbox<float, 3> EmptyFloatBoundingBox() noexcept {
    return {{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
}

}  // namespace Vornix::Rendering

/*
 * Supplies mesh helpers for rendering: an empty bounding box, triangle normals, bounding boxes
 * read from a mesh's extremes, and conversions between internal coordinates and millimetres. The
 * normal functions hand their work to the detail helpers unchanged. Every unit conversion divides
 * or multiplies by the scale from KInternalUnits::Get(), so all of these functions agree on one
 * scale.
 */
#include "vornix/rendering/mesh_utilities.h"

#include "foundations/detail/fan_sums.h"
#include "foundations/detail/normals.h"

#include <cmath>
#include <limits>

namespace Vornix::Rendering {

using Vornix::Math::point;
using Vornix::Triangles::KStlBase;

StlBoundingBox EmptyStlBoundingBox() noexcept {
    Vornix::Triangles::KStlBaseProperties::Extremes const e;
    return {{e.xMin, e.yMin, e.zMin}, {e.xMax, e.yMax, e.zMax}};
}

// Only the x axis is tested, so a box whose min.x exceeds its max.x counts as not initialized.
bool IsInitialized(StlBoundingBox const& box) noexcept { return box.min.x <= box.max.x; }

namespace StlUtilities {

point<float, 3> CalculateNormal(point<double, 3> const* corners) noexcept {
    return detail::UnitNormal(corners[0], corners[1], corners[2]);
}

point<float, 3> CalculateNormal(Vornix::Triangles::KStlTriangle const& triangle) noexcept {
    return detail::TriangleNormal(triangle);
}

point<float, 3> CalculateNormal(Vornix::Triangles::KStlCompact::KTriangle const& triangle) noexcept {
    return detail::TriangleNormal(triangle);
}

point<float, 3> CalculateAverageNormal(Vornix::Triangles::KStlPoint const& p, point<float, 3> const& reference,
                                       double threshold) noexcept {
    return detail::AverageNormal(p, reference, threshold);
}

StlBoundingBox GetStlBoundingBox(KStlBase const& mesh) noexcept {
    return {{mesh.GetXMin(), mesh.GetYMin(), mesh.GetZMin()}, {mesh.GetXMax(), mesh.GetYMax(), mesh.GetZMax()}};
}

double IU2Mm(Coordinate value) noexcept { return value / Vornix::Common::KInternalUnits::Get(); }

float IU2Mmf(Coordinate value) noexcept { return static_cast<float>(IU2Mm(value)); }

Coordinate Mm2IU(double millimetres) noexcept {
    return static_cast<Coordinate>(Vornix::Common::KInternalUnits::Get() * millimetres);
}

Vornix::Math::boundingbox<float, 3> GetStlBoundingBoxFloat(KStlBase const& mesh, bool inInternalUnits) noexcept {
    Coordinate const raw[6] = {mesh.GetXMax(), mesh.GetYMax(), mesh.GetZMax(),
                               mesh.GetXMin(), mesh.GetYMin(), mesh.GetZMin()};
    float v[6];
    // In internal units a coordinate is cast straight to float, which loses precision beyond 2^24.
    for (int i = 0; i < 6; ++i) v[i] = inInternalUnits ? static_cast<float>(raw[i]) : IU2Mmf(raw[i]);
    // Only x decides emptiness: an xMin above xMax gives the empty float box whatever the other
    // axes hold.
    if (raw[3] > raw[0]) return EmptyFloatBoundingBox();
    return {{std::min(v[0], v[3]), std::min(v[1], v[4]), std::min(v[2], v[5])},
            {std::max(v[0], v[3]), std::max(v[1], v[4]), std::max(v[2], v[5])}};
}

}  // namespace StlUtilities
}  // namespace Vornix::Rendering

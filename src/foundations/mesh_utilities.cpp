#include "vornix/rendering/mesh_utilities.h"

#include <cmath>
#include <limits>

namespace Vornix::Rendering {

using Vornix::Math::point;
using Vornix::Triangles::KStlBase;

StlBoundingBox EmptyStlBoundingBox() noexcept {
    Vornix::Triangles::KStlBaseProperties::Extremes const e;
    return {{e.xMin, e.yMin, e.zMin}, {e.xMax, e.yMax, e.zMax}};
}

bool IsInitialized(StlBoundingBox const& box) noexcept { return box.min.x <= box.max.x; }

namespace StlUtilities {
namespace {

// The length of (x, y, z) without overflow: the largest magnitude m times
// sqrt(1 + u^2 + v^2), u and v the other two magnitudes over m.
double Hypot3(double x, double y, double z) noexcept {
    double const ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    double m, u, v;  // the largest magnitude, then the other two in component order
    if (ax >= ay && ax >= az) {
        m = ax, u = ay, v = az;
    } else if (ay >= az) {
        m = ay, u = ax, v = az;
    } else {
        m = az, u = ax, v = ay;
    }
    double const s = std::max(m, std::numeric_limits<double>::denorm_min());
    u /= s;
    v /= s;
    return m * std::sqrt(1.0 + u * u + v * v);
}

point<float, 3> UnitNormal(point<double, 3> const& p0, point<double, 3> const& p1, point<double, 3> const& p2) noexcept {
    double const ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
    double const bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
    double const nx = ay * bz - az * by;
    double const ny = az * bx - ax * bz;
    double const nz = ax * by - ay * bx;
    double const length = Hypot3(nx, ny, nz);
    if (length == 0.0) return {static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
    return {static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
}

template <class P>
point<double, 3> Corner(P const& p) noexcept {
    return {static_cast<double>(p.GetX()), static_cast<double>(p.GetY()), static_cast<double>(p.GetZ())};
}

}  // namespace

point<float, 3> CalculateNormal(point<double, 3> const* corners) noexcept {
    return UnitNormal(corners[0], corners[1], corners[2]);
}

point<float, 3> CalculateNormal(Vornix::Triangles::KStlTriangle const& triangle) noexcept {
    return UnitNormal(Corner(triangle.GetPoint(0)), Corner(triangle.GetPoint(1)), Corner(triangle.GetPoint(2)));
}

point<float, 3> CalculateNormal(Vornix::Triangles::KStlCompact::KTriangle const& triangle) noexcept {
    return UnitNormal(Corner(triangle.GetVertex(0)), Corner(triangle.GetVertex(1)), Corner(triangle.GetVertex(2)));
}

point<float, 3> CalculateAverageNormal(Vornix::Triangles::KStlPoint const& p, point<float, 3> const& reference,
                                       double threshold) noexcept {
    point<float, 3> sum{0.0f, 0.0f, 0.0f};
    for (std::uint32_t j = 0; j < p.GetNumberOfNeighbourTriangles(); ++j) {
        point<float, 3> const n = CalculateNormal(p.GetNeighbourTriangle(j));
        float const d = ((n.x * reference.x + 0.0f) + n.y * reference.y) + n.z * reference.z;
        if (static_cast<double>(d) > threshold) {
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
        }
    }
    double const length = Hypot3(sum.x, sum.y, sum.z);
    if (length == 0.0) return reference;
    return {static_cast<float>(sum.x / length), static_cast<float>(sum.y / length), static_cast<float>(sum.z / length)};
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
    for (int i = 0; i < 6; ++i) v[i] = inInternalUnits ? static_cast<float>(raw[i]) : IU2Mmf(raw[i]);
    if (raw[3] > raw[0]) return EmptyFloatBoundingBox();
    return {{std::min(v[0], v[3]), std::min(v[1], v[4]), std::min(v[2], v[5])},
            {std::max(v[0], v[3]), std::max(v[1], v[4]), std::max(v[2], v[5])}};
}

}  // namespace StlUtilities
}  // namespace Vornix::Rendering

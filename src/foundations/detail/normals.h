#pragma once

// Triangle normals, inline so that the streaming loops need no call. The exported helpers
// of mesh_utilities.h are these.

#include <algorithm>
#include <cmath>
#include <limits>

#include "vornix/math/point.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

using Vornix::Math::point;

// a / d and b / d in one packed division: the same correctly rounded quotients as two
// divisions, at about the cost of one.
inline void DividePair(double& a, double& b, double d) noexcept {
    using Double2 = double __attribute__((vector_size(16)));
    Double2 const q = Double2{a, b} / Double2{d, d};
    a = q[0];
    b = q[1];
}

// The length of (x, y, z) without overflow: the largest magnitude m times
// sqrt(1 + u^2 + v^2), u and v the other two magnitudes over m.
inline double Hypot3(double x, double y, double z) noexcept {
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
    DividePair(u, v, s);
    return m * std::sqrt(1.0 + u * u + v * v);
}

inline point<float, 3> UnitNormal(point<double, 3> const& p0, point<double, 3> const& p1,
                                  point<double, 3> const& p2) noexcept {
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

inline point<float, 3> TriangleNormal(Vornix::Triangles::KStlTriangle const& t) noexcept {
    return UnitNormal(Corner(t.GetPoint(0)), Corner(t.GetPoint(1)), Corner(t.GetPoint(2)));
}

inline point<float, 3> TriangleNormal(Vornix::Triangles::KStlCompact::KTriangle const& t) noexcept {
    return UnitNormal(Corner(t.GetVertex(0)), Corner(t.GetVertex(1)), Corner(t.GetVertex(2)));
}

// The dot product of two normals in float, in a fixed order of additions.
inline float Dot(point<float, 3> const& n, point<float, 3> const& r) noexcept {
    return ((n.x * r.x + 0.0f) + n.y * r.y) + n.z * r.z;
}

// Unit length for the smooth normals: the largest magnitude m times sqrt(a^2 + b^2 + 1), a
// and b the other two over m; a zero vector stays zero.
inline point<float, 3> Normalised(float x, float y, float z) noexcept {
    double const ax = std::fabs(double{x}), ay = std::fabs(double{y}), az = std::fabs(double{z});
    double m, a, b;
    if (ax >= ay && ax >= az) {
        m = ax, a = ay, b = az;
    } else if (ay >= az) {
        m = ay, a = ax, b = az;
    } else {
        m = az, a = ax, b = ay;
    }
    double const s = std::max(m, 5e-324);
    DividePair(a, b, s);
    double const length = m * std::sqrt(a * a + b * b + 1.0);
    if (length == 0.0) return {x, y, z};
    double qx = x, qy = y;
    DividePair(qx, qy, length);
    return {static_cast<float>(qx), static_cast<float>(qy), static_cast<float>(z / length)};
}

}  // namespace Vornix::Rendering::detail

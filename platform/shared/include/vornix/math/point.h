#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace Vornix::Math {

// A point or vector of N components. Only N = 3 is used by the Vornix libraries.
template <class T, int N>
struct point;

// The point of three components.
template <class T>
struct point<T, 3> {
    // The components, zero by default.
    T x{};
    T y{};
    T z{};

    // Component i: 0 is x, 1 is y, anything else z.
    constexpr T& operator[](std::size_t i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr T const& operator[](std::size_t i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }
    friend constexpr bool operator==(point const&, point const&) = default;
};

// Vector arithmetic on three components, each component computed as written (no fused
// operations), so results are the same wherever the arithmetic is spelt out by hand.
template <class T>
constexpr point<T, 3> operator+(point<T, 3> const& a, point<T, 3> const& b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
template <class T>
constexpr point<T, 3> operator-(point<T, 3> const& a, point<T, 3> const& b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
template <class T>
constexpr point<T, 3> operator-(point<T, 3> const& a) noexcept {
    return {-a.x, -a.y, -a.z};
}
template <class T>
constexpr point<T, 3> operator*(point<T, 3> const& a, std::type_identity_t<T> s) noexcept {
    return {a.x * s, a.y * s, a.z * s};
}
template <class T>
constexpr point<T, 3> operator*(std::type_identity_t<T> s, point<T, 3> const& a) noexcept {
    return {s * a.x, s * a.y, s * a.z};
}
// Each component divided by `s` (not multiplied by its reciprocal).
template <class T>
constexpr point<T, 3> operator/(point<T, 3> const& a, std::type_identity_t<T> s) noexcept {
    return {a.x / s, a.y / s, a.z / s};
}
template <class T>
constexpr point<T, 3>& operator+=(point<T, 3>& a, point<T, 3> const& b) noexcept {
    return a = a + b;
}
template <class T>
constexpr point<T, 3>& operator-=(point<T, 3>& a, point<T, 3> const& b) noexcept {
    return a = a - b;
}
template <class T>
constexpr point<T, 3>& operator*=(point<T, 3>& a, std::type_identity_t<T> s) noexcept {
    return a = a * s;
}

// x * x' + y * y' + z * z', summed left to right.
template <class T>
constexpr T dot(point<T, 3> const& a, point<T, 3> const& b) noexcept {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The right-handed cross product a x b.
template <class T>
constexpr point<T, 3> cross(point<T, 3> const& a, point<T, 3> const& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The Euclidean length, sqrt(dot(a, a)): it overflows to infinity for components beyond
// about the square root of the type's largest value.
template <class T>
T length(point<T, 3> const& a) noexcept {
    return std::sqrt(dot(a, a));
}

// `a` divided by its length; `fallback` where the length is zero, infinite or NaN, so the
// result is always finite when `fallback` is.
template <class T>
point<T, 3> normalised(point<T, 3> const& a, point<T, 3> const& fallback) noexcept {
    T const l = length(a);
    if (!(l > T{0}) || !std::isfinite(l)) return fallback;
    return a / l;
}

// An axis-aligned box: the minimum corner, then the maximum corner.
template <class T, int N>
struct boundingbox;

// The box in three dimensions. Its users take a minimum above its maximum for the empty box.
template <class T>
struct boundingbox<T, 3> {
    // The corners of least and greatest coordinates.
    point<T, 3> min{};
    point<T, 3> max{};

    friend constexpr bool operator==(boundingbox const&, boundingbox const&) = default;
};

}  // namespace Vornix::Math

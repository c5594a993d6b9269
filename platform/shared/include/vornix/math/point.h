#pragma once

#include <cstddef>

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

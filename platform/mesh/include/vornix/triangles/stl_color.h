#pragma once

#include <cstddef>
#include <cstdint>

namespace Vornix::Triangles {

// An opaque RGB colour of a mesh element, or no colour at all. Four bytes.
class KStlColor {
public:
    constexpr KStlColor() noexcept = default;  // undefined
    // A defined colour of the three channels, 0 to 255.
    constexpr KStlColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept
        : m_red(red), m_green(green), m_blue(blue), m_defined(1) {}

    // Whether it is a colour; the channels of an undefined one are 0.
    constexpr bool IsDefined() const noexcept { return m_defined != 0; }
    constexpr std::uint8_t GetRed() const noexcept { return m_red; }
    constexpr std::uint8_t GetGreen() const noexcept { return m_green; }
    constexpr std::uint8_t GetBlue() const noexcept { return m_blue; }

    friend constexpr bool operator==(KStlColor const&, KStlColor const&) = default;

private:
    std::uint8_t m_red = 0;
    std::uint8_t m_green = 0;
    std::uint8_t m_blue = 0;
    std::uint8_t m_defined = 0;
};

static_assert(sizeof(KStlColor) == 4);

// The colours of a triangle's three corners, for corners 0, 1 and 2 in that order; each may
// be undefined. Default-constructed all three are undefined.
class KStlColorTrianglePoints {
public:
    constexpr KStlColorTrianglePoints() noexcept = default;
    // The colours of corners 0, 1 and 2.
    constexpr KStlColorTrianglePoints(KStlColor c0, KStlColor c1, KStlColor c2) noexcept : m_colors{c0, c1, c2} {}

    // Corner k = 0, 1, 2.
    constexpr KStlColor const& operator[](std::size_t k) const noexcept { return m_colors[k]; }
    constexpr KStlColor& operator[](std::size_t k) noexcept { return m_colors[k]; }

    friend constexpr bool operator==(KStlColorTrianglePoints const&, KStlColorTrianglePoints const&) = default;

private:
    KStlColor m_colors[3];
};

}  // namespace Vornix::Triangles

#pragma once

#include <cstdint>

namespace Vornix::Triangles {

// An opaque RGB colour of a mesh element, or no colour at all. Four bytes.
class KStlColor {
public:
    constexpr KStlColor() noexcept = default;  // undefined
    constexpr KStlColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept
        : m_red(red), m_green(green), m_blue(blue), m_defined(1) {}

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

}  // namespace Vornix::Triangles

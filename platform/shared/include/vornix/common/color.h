#pragma once

#include <cstdint>

namespace Vornix::Common {

// An RGBA colour of four floats, nominally in [0, 1].
class Color {
public:
    // Opaque black, or the four channels as given (not clamped).
    constexpr Color() noexcept = default;
    constexpr Color(float red, float green, float blue, float alpha) noexcept
        : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha) {}

    // The channels as given.
    constexpr float GetRed() const noexcept { return m_red; }
    constexpr float GetGreen() const noexcept { return m_green; }
    constexpr float GetBlue() const noexcept { return m_blue; }
    constexpr float GetAlpha() const noexcept { return m_alpha; }

    // Each channel as a byte: clamped to [0, 1], scaled by 255 and rounded to nearest.
    // NaN maps to 0.
    constexpr std::uint8_t GetRedByte() const noexcept { return ToByte(m_red); }
    constexpr std::uint8_t GetGreenByte() const noexcept { return ToByte(m_green); }
    constexpr std::uint8_t GetBlueByte() const noexcept { return ToByte(m_blue); }
    constexpr std::uint8_t GetAlphaByte() const noexcept { return ToByte(m_alpha); }

private:
    static constexpr std::uint8_t ToByte(float c) noexcept {
        if (!(c > 0.0f)) return 0;
        if (c >= 1.0f) return 255;
        return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
    }

    float m_red = 0.0f;
    float m_green = 0.0f;
    float m_blue = 0.0f;
    float m_alpha = 1.0f;
};

}  // namespace Vornix::Common

#pragma once

// Images read back from the renderer, and their PNG files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornix/renderer/opengl/export.h"

namespace Vornix::Rendering::OpenGL {

// RGBA8 pixels, row 0 at the top, 4 bytes per pixel (red, green, blue, alpha), rows tightly
// packed: pixel (x, y) starts at byte 4 * (y * width + x).
struct RgbaImage {
    // The size, and 4 * width * height bytes of pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels{};

    // Pixel (x, y), unchecked (x below width, y below height).
    std::uint8_t const* At(std::uint32_t x, std::uint32_t y) const noexcept {
        return pixels.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
    friend bool operator==(RgbaImage const&, RgbaImage const&) = default;
};

// How hard WritePng compresses. Small: libpng's default filters and level, the smallest file
// (what vornix-render writes). Fast: libpng's fast setting, several times faster for pictures
// that are mostly flat background, with files about half again as large; the pixels read back
// are the same.
enum class PngCompression { Small, Fast };

// Writes an 8-bit RGBA PNG. Throws std::runtime_error (with the path) when the file cannot be
// written or the image's pixel count does not match its size.
VORNIX_OPENGL_API void WritePng(RgbaImage const& image, std::string const& path,
                                PngCompression compression = PngCompression::Small);
// Reads any PNG as 8-bit RGBA. Throws std::runtime_error (with the path) when it cannot.
VORNIX_OPENGL_API RgbaImage ReadPng(std::string const& path);

}  // namespace Vornix::Rendering::OpenGL

#pragma once

// Bitmaps: a width, a height and one 32-bit pixel per column and row, made in code or
// decoded from PNG and JPEG data.
//
// A pixel is 0xAARRGGBB: alpha in bits 24 to 31, red in 16 to 23, green in 8 to 15 and blue
// in 0 to 7, straight (not premultiplied) alpha. Row 0 is the top row of a decoded image.
// PNG files of any colour type and bit depth (palettes, grey, 16 bits, interlaced,
// transparency chunks) are reduced to 8 bits per channel, 16-bit samples scaled with
// rounding; channel values are taken as stored (gamma, colour profiles and other metadata
// chunks are skipped). JPEG files (greyscale, RGB, CMYK) get alpha 255.
//
// Decoding is all or nothing: a file that cannot be read, is truncated (a PNG cut anywhere
// before the end of its IEND chunk included) or corrupt, or is of neither format raises
// ImageError with a message "<name>: <what>", and no bitmap is made. A decoded image larger
// than MaxDecodedPixels pixels, and a PNG too short to hold the image data its header claims
// (deflate shrinks at most 1032 to 1), are refused before the pixels are allocated, so that a
// small file cannot claim gigabytes. A JPEG's rows are allocated as they are decoded unless
// the file is large enough to hold them at 256 pixels per byte, and decoding stops at the first
// damage, so that a few bytes claiming a large JPEG cost only the rows they hold; a progressive
// JPEG, whose decoder holds the whole image's coefficients, is refused when those need more
// than 8 bytes per 256 pixels per byte of the file (at least 32 KiB). Decoding needs memory for
// the pixels once, not twice (a JPEG that compresses beyond 256 pixels per byte: up to twice,
// while its rows grow).
//
// Threads: a bitmap is a plain value; concurrent reads are fine.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#define VORNIX_IMAGING_API __attribute__((visibility("default")))

namespace Vornix::Common {

// A decoding failure: "<name>: <what>" (see above).
class VORNIX_IMAGING_API ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~ImageError() override;
};

// A bitmap (see above); a plain value that owns its pixels.
class VORNIX_IMAGING_API ImageBitmap {
public:
    // The most pixels a decoded image may have (16384 x 16384).
    static constexpr std::size_t MaxDecodedPixels = std::size_t{1} << 28;

    // An empty bitmap, 0 by 0.
    ImageBitmap() noexcept = default;
    // A width x height bitmap, every pixel `fill`. std::length_error when the pixel count
    // overflows.
    ImageBitmap(std::size_t width, std::size_t height, std::uint32_t fill = 0);

    // The size; empty when either is 0.
    std::size_t GetWidth() const noexcept { return m_width; }
    std::size_t GetHeight() const noexcept { return m_height; }
    bool IsEmpty() const noexcept { return m_width == 0 || m_height == 0; }

    // Column first, then row; unchecked (both below the size). The ...At forms check and throw
    // std::out_of_range "ImageBitmap::GetPixelAt: column <c>, row <r>, size <width> x <height>".
    std::uint32_t GetPixel(std::size_t column, std::size_t row) const noexcept {
        return m_pixels[row * m_width + column];
    }
    void SetPixel(std::size_t column, std::size_t row, std::uint32_t pixel) noexcept {
        m_pixels[row * m_width + column] = pixel;
    }
    std::uint32_t GetPixelAt(std::size_t column, std::size_t row) const {
        CheckPixel("ImageBitmap::GetPixelAt", column, row);
        return GetPixel(column, row);
    }
    void SetPixelAt(std::size_t column, std::size_t row, std::uint32_t pixel) {
        CheckPixel("ImageBitmap::SetPixelAt", column, row);
        SetPixel(column, row, pixel);
    }
    // All pixels, row by row.
    std::span<std::uint32_t const> GetPixels() const noexcept { return m_pixels; }

    // Decodes a PNG or JPEG file, told apart by content. `name` is what messages call it.
    static ImageBitmap Load(std::filesystem::path const& file);
    // Decodes PNG or JPEG bytes held in memory (an image inside a package, say).
    static ImageBitmap Decode(std::span<std::uint8_t const> bytes, std::string const& name);

    friend bool operator==(ImageBitmap const&, ImageBitmap const&) = default;

private:
    void CheckPixel(char const* call, std::size_t column, std::size_t row) const {
        if (column >= m_width || row >= m_height) ThrowPixelOutOfRange(call, column, row);
    }
    [[noreturn]] void ThrowPixelOutOfRange(char const* call, std::size_t column, std::size_t row) const;

    std::size_t m_width = 0;
    std::size_t m_height = 0;
    std::vector<std::uint32_t> m_pixels;
};

// Writes the bitmap as an 8-bit RGBA PNG file (for tests and tools). ImageError when the
// bitmap is empty or the file cannot be written.
VORNIX_IMAGING_API void WritePng(ImageBitmap const& bitmap, std::filesystem::path const& file);
// The same as bytes in memory.
VORNIX_IMAGING_API std::vector<std::uint8_t> EncodePng(ImageBitmap const& bitmap);
// Encodes the bitmap as a baseline JPEG of the given quality (1 to 100), alpha dropped.
VORNIX_IMAGING_API std::vector<std::uint8_t> EncodeJpeg(ImageBitmap const& bitmap, int quality = 90);

}  // namespace Vornix::Common

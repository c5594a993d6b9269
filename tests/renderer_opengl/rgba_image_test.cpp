/*
 * Writes an RGBA image to a PNG file and reads it back, once for each compression setting. It then
 * checks that WritePng refuses an image whose byte count is not width times height times four, and
 * that failed writes and reads name the path.
 */
#include "vornix/renderer/opengl/rgba_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace Vornix::Tests::OpenGL {
namespace {

using namespace Vornix::Rendering::OpenGL;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(RgbaImage, PngRoundTripKeepsEveryByte) {
    // A flat background with a gradient across it, as pictures are: both compressions filter it.
    RgbaImage image{37, 5, {}};
    // Four bytes per pixel, row after row. At x 36, y 4 the red is 36 * 7 = 252 and the blue 144,
    // so no channel overflows a byte.
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            for (std::uint8_t channel :
                 {static_cast<std::uint8_t>(x < 20 ? 255 : x * 7), static_cast<std::uint8_t>(y * 50),
                  static_cast<std::uint8_t>(x * y), std::uint8_t{255}})
                image.pixels.push_back(channel);
    auto const path = std::filesystem::temp_directory_path() / "vornix_rgba_image_test.png";
    for (PngCompression compression : {PngCompression::Small, PngCompression::Fast}) {
        SCOPED_TRACE(compression == PngCompression::Small ? "small" : "fast");
        WritePng(image, path.string(), compression);
        RgbaImage const read = ReadPng(path.string());
        // Removed right after reading, so each compression writes and reads its own file.
        std::filesystem::remove(path);
        EXPECT_EQ(read, image);
        // Column 21 lies past the flat band (x < 20), so its red is 21 * 7 = 147, and both
        // compressions must keep that value.
        EXPECT_EQ(read.At(21, 3)[0], 21 * 7) << "pixel (21, 3), red";
    }
}

TEST(RgbaImage, WritePngRejectsAMismatchedImage) {
    // A 2 x 2 image needs 16 bytes, so 15 must be refused.
    RgbaImage const image{2, 2, std::vector<std::uint8_t>(15)};
    EXPECT_THAT([&] { WritePng(image, "/tmp/never.png"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("15 bytes do not match its size 2 x 2")));
    EXPECT_THAT([] { WritePng(RgbaImage{}, "/tmp/never.png"); }, ThrowsMessage<std::runtime_error>(HasSubstr("0 x 0")));
}

TEST(RgbaImage, FailuresNameThePath) {
    RgbaImage const image{1, 1, {1, 2, 3, 4}};
    EXPECT_THAT([&] { WritePng(image, "/nonexistent/dir/out.png"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("/nonexistent/dir/out.png")));
    EXPECT_THAT([] { ReadPng("/nonexistent/vornix.png"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("/nonexistent/vornix.png")));
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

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
    RgbaImage image{3, 2, {}};
    for (std::size_t i = 0; i < 24; ++i) image.pixels.push_back(static_cast<std::uint8_t>(i * 11));
    auto const path = std::filesystem::temp_directory_path() / "vornix_rgba_image_test.png";
    WritePng(image, path.string());
    RgbaImage const read = ReadPng(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(read, image);
    EXPECT_EQ(read.At(1, 1)[0], static_cast<std::uint8_t>(16 * 11)) << "byte 16: pixel (1, 1), red";
}

TEST(RgbaImage, WritePngRejectsAMismatchedImage) {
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

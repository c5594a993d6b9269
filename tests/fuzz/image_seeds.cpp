// Writes PNG and JPEG seeds of a few sizes and qualities into <folder>/png and <folder>/jpeg,
// beside those the tests write: images that the PNG and JPEG harnesses start from.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vornix/common/image_bitmap.h"

// Takes exactly one argument, the seeds folder. Any other count prints the usage and returns 2
// without writing anything.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seeds folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path const folder = argv[1];
    // Creates <folder>/<kind> on first use, then writes the bytes as a binary file, replacing any
    // file of the same name.
    auto write = [&](char const* kind, std::string const& name, std::vector<std::uint8_t> const& bytes) {
        std::filesystem::create_directories(folder / kind);
        std::ofstream(folder / kind / name, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Size {
        std::size_t width, height;
    };
    for (Size const size : {Size{1, 1}, Size{7, 5}, Size{16, 16}, Size{33, 17}}) {
        Vornix::Common::ImageBitmap image(size.width, size.height);
        for (std::size_t y = 0; y < size.height; ++y) {
            for (std::size_t x = 0; x < size.width; ++x) {
                // Red and green ramp from 0 towards 255 without reaching it: for width 7, x = 6
                // gives 6 * 255 / 7 = 218.
                auto const r = static_cast<std::uint32_t>(x * 255 / size.width);
                auto const g = static_cast<std::uint32_t>(y * 255 / size.height);
                // Half alpha in the top byte, red and green from the ramps, and blue full where x
                // + y is odd and empty where it is even, a checkerboard of sharp edges.
                image.SetPixel(x, y, 0x80000000u | (r << 16) | (g << 8) | ((x ^ y) & 1 ? 0xffu : 0u));
            }
        }
        std::string const stem = std::to_string(size.width) + "x" + std::to_string(size.height);
        write("png", "generated-" + stem + ".png", Vornix::Common::EncodePng(image));
        // Each size gives one PNG and three JPEGs, named like generated-7x5-q60.jpg.
        for (int quality : {10, 60, 95}) {
            write("jpeg", "generated-" + stem + "-q" + std::to_string(quality) + ".jpg",
                  Vornix::Common::EncodeJpeg(image, quality));
        }
    }
    return 0;
}

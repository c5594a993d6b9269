/*
 * Converts between RgbaImage, whose 8-bit RGBA rows are packed with no padding, and PNG files,
 * through libpng's simplified png_image API. Failures become std::runtime_error with the path and
 * libpng's message, raised after the png_image has been freed.
 */
#include "vornix/renderer/opengl/rgba_image.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace Vornix::Rendering::OpenGL {

void WritePng(RgbaImage const& image, std::string const& path, PngCompression compression) {
    // Rejects empty images and pixel buffers whose size is not width × height × 4.
    if (image.pixels.size() != std::size_t{4} * image.width * image.height || image.width == 0 || image.height == 0)
        throw std::runtime_error("WritePng: the image's " + std::to_string(image.pixels.size()) +
                                 " bytes do not match its size " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " (" + path + ")");
    png_image png;
    // The simplified API requires a zeroed structure with only the version set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    if (compression == PngCompression::Fast) png.flags |= PNG_IMAGE_FLAG_FAST;
    // A row stride of 0 means packed rows of width × 4 bytes.
    if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
        // The message is copied before png_image_free releases the structure.
        std::string const message = png.message;
        png_image_free(&png);
        throw std::runtime_error("WritePng: cannot write " + path + ": " + message);
    }
}

RgbaImage ReadPng(std::string const& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        std::string const message = png.message;
        png_image_free(&png);
        throw std::runtime_error("ReadPng: cannot read " + path + ": " + message);
    }
    // Set after the header is read, so finish_read converts grey, palette or 16-bit files to 8-bit
    // RGBA.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = png.width;
    image.height = png.height;
    // For this format this is width × height × 4 bytes.
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        std::string const message = png.message;
        png_image_free(&png);
        throw std::runtime_error("ReadPng: cannot read " + path + ": " + message);
    }
    return image;
}

}  // namespace Vornix::Rendering::OpenGL

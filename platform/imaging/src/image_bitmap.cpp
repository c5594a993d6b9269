#include "vornix/common/image_bitmap.h"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace Vornix::Common {

ImageError::~ImageError() = default;

void ImageBitmap::ThrowPixelOutOfRange(char const* call, std::size_t column, std::size_t row) const {
    throw std::out_of_range(std::string(call) + ": column " + std::to_string(column) + ", row " + std::to_string(row) +
                            ", size " + std::to_string(m_width) + " x " + std::to_string(m_height));
}

namespace {

std::size_t PixelCount(std::size_t width, std::size_t height) {
    if (height != 0 && width > std::numeric_limits<std::size_t>::max() / 4 / height)
        throw std::length_error("ImageBitmap: " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels do not fit in memory");
    return width * height;
}

void CheckDecodedSize(std::size_t width, std::size_t height, std::string const& name) {
    if (width == 0 || height == 0)
        throw ImageError(name + ": the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
                         ")");
    if (width > ImageBitmap::MaxDecodedPixels / height)
        throw ImageError(name + ": the image's " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels exceed the limit of " + std::to_string(ImageBitmap::MaxDecodedPixels) + " pixels");
}

std::uint32_t Pack(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) noexcept {
    return std::uint32_t{alpha} << 24 | std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

bool IsPng(std::span<std::uint8_t const> bytes) noexcept {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

bool IsJpeg(std::span<std::uint8_t const> bytes) noexcept {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

// The decoders write 8-bit red, green, blue, alpha straight into the pixels' memory; this
// turns each such group of four bytes into its pixel value, in place, so that no second copy
// of the image is made.
void PackInPlace(std::vector<std::uint32_t>& pixels) noexcept {
    for (std::uint32_t& pixel : pixels) {
        std::uint8_t rgba[4];
        std::memcpy(rgba, &pixel, 4);
        pixel = Pack(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
}

struct PngImage {
    png_image image;
    PngImage() noexcept {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(PngImage const&) = delete;
    PngImage& operator=(PngImage const&) = delete;
};

// libpng's errors longjmp to the decoder; its first message is kept for the ImageError.
struct PngErrors {
    std::jmp_buf jump;
    char message[256] = {};
};

[[noreturn]] void PngFail(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (errors->message[0] == '\0') std::snprintf(errors->message, sizeof errors->message, "%s", message);
    std::longjmp(errors->jump, 1);
}

// libpng carries on past some damage (a bad checksum of an ancillary chunk, surplus image
// data) with a warning; a bitmap is all or nothing, so the warning fails the decoding.
void PngWarn(png_structp png, png_const_charp message) { PngFail(png, message); }

struct PngMemory {
    std::span<std::uint8_t const> bytes;
    std::size_t offset = 0;
};

void PngReadMemory(png_structp png, png_bytep out, png_size_t size) {
    auto* memory = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (size > memory->bytes.size() - memory->offset) png_error(png, "the data ends early");
    std::memcpy(out, memory->bytes.data() + memory->offset, size);
    memory->offset += size;
}

// What the decoder needs of the chunks it does not draw with is nothing: colour profiles,
// gamma, text and the like are skipped unread, so that their quirks (a profile libpng
// distrusts, say) cannot refuse an image. Pixels are taken as stored.
constexpr png_byte IgnoredPngChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
    "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

// Decodes into `pixels` (as 8-bit red, green, blue, alpha); returns false with `errors`
// set when libpng failed. Kept apart from C++ objects with destructors, since longjmp skips
// them; the vectors are only resized here, never made.
bool DecodePngRows(png_structp png, png_infop info, PngErrors& errors, PngMemory& memory,
                   std::vector<std::uint32_t>& pixels, std::vector<png_bytep>& rows, std::size_t& width,
                   std::size_t& height, bool& tooLarge) {
    if (setjmp(errors.jump) != 0) return false;
    png_set_read_fn(png, &memory, PngReadMemory);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IgnoredPngChunks,
                                static_cast<int>(sizeof IgnoredPngChunks / 5));
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (width == 0 || height == 0 || width > ImageBitmap::MaxDecodedPixels / height) {
        tooLarge = true;
        return true;
    }
    // Deflate shrinks data at most 1032 to 1, so a file too short to hold the image data its
    // header claims is refused before the pixels are allocated.
    std::size_t const storedBytes = (png_get_rowbytes(png, info) + 1) * height;
    if (storedBytes / 1032 > memory.bytes.size() - memory.offset) {
        std::snprintf(errors.message, sizeof errors.message,
                      "the data ends early: %zu bytes are left for the image data of %zu x %zu pixels",
                      memory.bytes.size() - memory.offset, width, height);
        png_error(png, errors.message);
    }
    // Every colour type and depth to 8-bit RGBA: palettes and grey expanded, transparency
    // chunks made alpha, 16-bit samples scaled (rounded) to 8 bits, opaque images given
    // alpha 255, interlaced passes combined.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width * 4) png_error(png, "unexpected row size after conversion");
    pixels.resize(width * height);
    rows.resize(height);
    for (std::size_t y = 0; y < height; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * width);
    png_read_image(png, rows.data());
    // The chunks after the image, up to IEND: a file cut there is truncated as well.
    png_read_end(png, nullptr);
    return true;
}

void DecodePng(std::span<std::uint8_t const> bytes, std::string const& name, std::size_t& width, std::size_t& height,
               std::vector<std::uint32_t>& pixels) {
    PngErrors errors;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, PngFail, PngWarn);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    PngMemory memory{bytes, 0};
    std::vector<std::uint32_t> decoded;
    std::vector<png_bytep> rows;
    bool tooLarge = false;
    bool succeeded = false;
    try {
        succeeded = DecodePngRows(png, info, errors, memory, decoded, rows, width, height, tooLarge);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!succeeded) throw ImageError(name + ": corrupt PNG data (" + std::string(errors.message) + ")");
    if (tooLarge) CheckDecodedSize(width, height, name);
    PackInPlace(decoded);
    pixels = std::move(decoded);
}

// Real JPEG images compress far less than this; a file that claims more pixels per byte
// decodes into memory that grows with the rows it really holds.
constexpr std::size_t JpegPixelsPerByte = 256;
// Files smaller than this still get the working memory of this size.
constexpr std::size_t JpegMinimumFile = std::size_t{32} << 10;

struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool damaged = false;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg carries on past damage (a truncated file decodes as grey) and only warns; keep
// the first warning and refuse the image afterwards.
void JpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
    if (level < 0 && !errors->damaged) {
        errors->damaged = true;
        (*info->err->format_message)(info, errors->message);
    }
}

// Decodes into `pixels` (as 8-bit red, green, blue, alpha); returns false (with
// errors.message set) when libjpeg failed. Kept apart from C++ objects with destructors,
// since longjmp skips them.
bool DecodeJpegRows(jpeg_decompress_struct& info, JpegErrorManager& errors, std::span<std::uint8_t const> bytes,
                    std::vector<std::uint32_t>& pixels, std::size_t& width, std::size_t& height, bool& tooLarge) {
    if (setjmp(errors.jump) != 0) return false;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    bool const cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&info);
    width = info.output_width;
    height = info.output_height;
    if (width == 0 || height == 0 || width > ImageBitmap::MaxDecodedPixels / height) {
        tooLarge = true;
        return true;
    }
    // A header may claim any size, and entropy-coded data can be tiny, so the rows are
    // allocated as they are decoded: all at once when the file is large enough to plausibly
    // hold them (real images compress far less than 1 to 256 per byte), else growing, so that a
    // few bytes claiming a large image never cost more than the rows decoded before the data
    // runs out, which stops the decoding.
    std::size_t const plausible = bytes.size() * JpegPixelsPerByte;
    pixels.reserve(std::min(width * height, plausible));
    // Progressive images hold all their coefficients while they decode, which libjpeg
    // allocates from the header's size; the same bound keeps it from more than the file can
    // plausibly hold (it refuses with JERR_NO_BACKING_STORE).
    info.mem->max_memory_to_use = static_cast<long>(std::max(bytes.size(), JpegMinimumFile) * JpegPixelsPerByte * 8);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height && !errors.damaged) {
        std::size_t const start = std::size_t{info.output_scanline} * width;
        pixels.resize(start + width);
        JSAMPROW row = reinterpret_cast<std::uint8_t*>(pixels.data() + start);
        jpeg_read_scanlines(&info, &row, 1);
    }
    if (errors.damaged) return true;  // refused by the caller, with libjpeg's first warning
    jpeg_finish_decompress(&info);
    auto* const rgba = reinterpret_cast<std::uint8_t*>(pixels.data());
    if (cmyk) {
        // Adobe writes CMYK inverted: each byte is 255 minus the ink.
        for (std::size_t i = 0; i < width * height; ++i) {
            std::uint8_t* p = rgba + 4 * i;
            unsigned const k = p[3];
            p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
            p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
            p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
            p[3] = 255;
        }
    }
    return true;
}

void DecodeJpeg(std::span<std::uint8_t const> bytes, std::string const& name, std::size_t& width, std::size_t& height,
                std::vector<std::uint32_t>& pixels) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    errors.manager.emit_message = JpegMessage;
    jpeg_create_decompress(&info);
    std::vector<std::uint32_t> decoded;
    bool tooLarge = false;
    bool succeeded = false;
    try {
        succeeded = DecodeJpegRows(info, errors, bytes, decoded, width, height, tooLarge);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    if (!succeeded && errors.manager.msg_code == JERR_NO_BACKING_STORE) {
        throw ImageError(name + ": corrupt JPEG data (a progressive image of " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels in " + std::to_string(bytes.size()) +
                         " bytes, more than the data can hold)");
    }
    if (!succeeded) throw ImageError(name + ": corrupt JPEG data (" + std::string(errors.message) + ")");
    if (tooLarge) CheckDecodedSize(width, height, name);
    if (errors.damaged) throw ImageError(name + ": corrupt JPEG data (" + std::string(errors.message) + ")");
    PackInPlace(decoded);
    pixels = std::move(decoded);
}

// libpng and libjpeg write into memory through these; each throws on failure.
std::vector<std::uint8_t> ToRgbaBytes(ImageBitmap const& bitmap) {
    std::vector<std::uint8_t> rgba(bitmap.GetPixels().size() * 4);
    std::size_t i = 0;
    for (std::uint32_t const pixel : bitmap.GetPixels()) {
        rgba[i++] = static_cast<std::uint8_t>(pixel >> 16);
        rgba[i++] = static_cast<std::uint8_t>(pixel >> 8);
        rgba[i++] = static_cast<std::uint8_t>(pixel);
        rgba[i++] = static_cast<std::uint8_t>(pixel >> 24);
    }
    return rgba;
}

void CheckEncodable(ImageBitmap const& bitmap, char const* what) {
    if (bitmap.IsEmpty()) throw ImageError(std::string(what) + ": the bitmap has no pixels");
    if (bitmap.GetWidth() > 0x7fffffff || bitmap.GetHeight() > 0x7fffffff)
        throw ImageError(std::string(what) + ": the bitmap is too large to encode");
}

bool EncodeJpegRows(jpeg_compress_struct& info, JpegErrorManager& errors, std::vector<std::uint8_t> const& rgb,
                    ImageBitmap const& bitmap, int quality, unsigned char*& buffer, unsigned long& size) {
    if (setjmp(errors.jump) != 0) return false;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(bitmap.GetWidth());
    info.image_height = static_cast<JDIMENSION>(bitmap.GetHeight());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(rgb.data() + std::size_t{info.next_scanline} * bitmap.GetWidth() * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

ImageBitmap::ImageBitmap(std::size_t width, std::size_t height, std::uint32_t fill)
    : m_width(width), m_height(height), m_pixels(PixelCount(width, height), fill) {}

ImageBitmap ImageBitmap::Decode(std::span<std::uint8_t const> bytes, std::string const& name) {
    ImageBitmap bitmap;
    if (IsPng(bytes)) {
        DecodePng(bytes, name, bitmap.m_width, bitmap.m_height, bitmap.m_pixels);
    } else if (IsJpeg(bytes)) {
        DecodeJpeg(bytes, name, bitmap.m_width, bitmap.m_height, bitmap.m_pixels);
    } else if (bytes.empty()) {
        throw ImageError(name + ": the image is empty (0 bytes)");
    } else {
        throw ImageError(name + ": not a PNG or JPEG image");
    }
    return bitmap;
}

ImageBitmap ImageBitmap::Load(std::filesystem::path const& file) {
    std::string const name = file.string();
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    if (!stream || std::filesystem::is_directory(file, error)) throw ImageError(name + ": cannot open the image");
    std::vector<std::uint8_t> const bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw ImageError(name + ": cannot read the image");
    return Decode(bytes, name);
}

std::vector<std::uint8_t> EncodePng(ImageBitmap const& bitmap) {
    CheckEncodable(bitmap, "EncodePng");
    std::vector<std::uint8_t> const rgba = ToRgbaBytes(bitmap);
    PngImage png;
    png.image.width = static_cast<png_uint_32>(bitmap.GetWidth());
    png.image.height = static_cast<png_uint_32>(bitmap.GetHeight());
    png.image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&png.image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0)
        throw ImageError("EncodePng: " + std::string(png.image.message));
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&png.image, bytes.data(), &size, 0, rgba.data(), 0, nullptr) == 0)
        throw ImageError("EncodePng: " + std::string(png.image.message));
    bytes.resize(size);
    return bytes;
}

void WritePng(ImageBitmap const& bitmap, std::filesystem::path const& file) {
    std::vector<std::uint8_t> const bytes = EncodePng(bitmap);
    std::ofstream stream(file, std::ios::binary);
    stream.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw ImageError(file.string() + ": cannot write the image");
}

std::vector<std::uint8_t> EncodeJpeg(ImageBitmap const& bitmap, int quality) {
    CheckEncodable(bitmap, "EncodeJpeg");
    if (quality < 1 || quality > 100)
        throw ImageError("EncodeJpeg: quality " + std::to_string(quality) + " is not 1 to 100");
    std::vector<std::uint8_t> rgb(bitmap.GetPixels().size() * 3);
    std::size_t i = 0;
    for (std::uint32_t const pixel : bitmap.GetPixels()) {
        rgb[i++] = static_cast<std::uint8_t>(pixel >> 16);
        rgb[i++] = static_cast<std::uint8_t>(pixel >> 8);
        rgb[i++] = static_cast<std::uint8_t>(pixel);
    }
    jpeg_compress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFail;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool const encoded = EncodeJpegRows(info, errors, rgb, bitmap, quality, buffer, size);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes;
    if (encoded && buffer != nullptr) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (!encoded) throw ImageError("EncodeJpeg: " + std::string(errors.message));
    return bytes;
}

}  // namespace Vornix::Common

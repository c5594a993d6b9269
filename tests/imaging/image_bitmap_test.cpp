/*
 * Tests ImageBitmap, the pixel store shown here as ARGB words kept row after row, together with
 * its PNG and JPEG encoders, its decoder and its file loader. Reference images come from three
 * places: pixels set in code, the library's own encoders, and PNG and JPEG files written straight
 * through libpng and libjpeg to reach colour types and modes the encoders never produce. Corrupt
 * inputs are then made by cutting these files short or patching header bytes at fixed offsets, and
 * each must fail with an ImageError whose message starts with the image's name. A counter of the
 * largest allocation is reset before some decodes, so that a test can show a file claiming a huge
 * size is refused before its pixels are allocated.
 */
#include "vornix/common/image_bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// The largest single allocation through operator new since it was last set to 0 (counted in
// allocation_counter.cpp), so that a test can tell that a decoder refused an image before it
// allocated its pixels.
extern std::atomic<std::size_t> largestAllocation;

namespace Vornix::Tests {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Vornix::Common::ImageBitmap;
using Vornix::Common::ImageError;
using Bytes = std::vector<std::uint8_t>;

// Packs four channels into one word, alpha highest: Argb(128, 0, 255, 0) is 0x8000FF00. Each
// argument is expected to be at most 255, or it spills into the next channel.
constexpr std::uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) { return a << 24 | r << 16 | g << 8 | b; }

// A bitmap with a different value in every channel of every pixel.
ImageBitmap Pattern(std::size_t width, std::size_t height) {
    // Every channel has its own formula in x and y, so a decoder that swaps channels, rows or
    // columns gives a different bitmap. Alpha runs down from 255, so transparency is tested too.
    ImageBitmap bitmap(width, height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            Argb(static_cast<unsigned>(255 - (x * 7 + y) % 256), static_cast<unsigned>(x * 37 % 256),
                                 static_cast<unsigned>(y * 53 % 256), static_cast<unsigned>((x * y + 11) % 256)));
    return bitmap;
}

// A smooth picture for JPEG, whose loss is small on gradients.
ImageBitmap Gradient(std::size_t width, std::size_t height) {
    // At width 32, x = 31 gives red 31 * 255 / 31 = 255, so red and green each span 0 to 255
    // across the picture. Alpha stays 255 because JPEG keeps no alpha.
    ImageBitmap bitmap(width, height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            Argb(255, static_cast<unsigned>(x * 255 / (width - 1)),
                                 static_cast<unsigned>(y * 255 / (height - 1)), 128));
    return bitmap;
}

// Runs `decode` and returns the message of the ImageError it throws ("" when none).
template <class Decode>
std::string ErrorOf(Decode&& decode) {
    // Only ImageError is caught; any other exception leaves the test through this call. An
    // ImageError whose message is empty also yields "".
    try {
        decode();
    } catch (ImageError const& error) {
        return error.what();
    }
    return "";
}

// Bitwise CRC-32 as PNG chunks store it, used to make a patched IHDR valid again so that only the
// intended field is wrong.
std::uint32_t Crc(std::uint8_t const* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the most significant byte first, at `at` through `at + 3`; the caller makes sure those
// four bytes exist.
void PutBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The PNG with its IHDR claiming `width` x `height`, the chunk's CRC made right again.
Bytes WithPngSize(Bytes bytes, std::uint32_t width, std::uint32_t height) {
    // A PNG starts with an 8-byte signature, then IHDR's length (8..11) and type (12..15), so its
    // width sits at 16..19 and its height at 20..23.
    PutBigEndian(bytes, 16, width);
    PutBigEndian(bytes, 20, height);
    // The CRC covers the chunk type and its 13 data bytes (12 through 28) and is stored at 29,
    // just after them.
    PutBigEndian(bytes, 29, Crc(bytes.data() + 12, 17));
    return bytes;
}

// Offset of the first marker `code` (0xFF code) of a JPEG.
std::size_t FindMarker(Bytes const& bytes, std::uint8_t code) {
    // Starts at 2 to step past the start-of-image marker. The result is bytes.size() when the
    // marker is absent, which the callers check.
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == code) return i;
    return bytes.size();
}

// ---- PNG variants written with libpng's full interface -------------------------------------

struct PngLayout {
    // A 1 x 1, 8-bit RGBA image without extra chunks; each case function below changes only what
    // it needs.
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette image
    bool transparentColor = false;       // tRNS of a grey or RGB image
    png_color_16 transparent{};
    bool metadata = false;  // a gAMA of 1.0 and a tEXt chunk
    Bytes rows;             // packed rows as PNG stores them, 16-bit samples big-endian
};

// libpng's write callback; the output vector comes back from the io pointer that png_set_write_fn
// stored.
void AppendBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void NoFlush(png_structp) {}

// Kept free of C++ objects with destructors: libpng's errors longjmp out of it.
bool WritePngRows(png_structp png, png_infop info, PngLayout const& layout, png_bytep* rows, Bytes* out) {
    // setjmp must live in the frame that calls libpng; on a libpng error control comes back here
    // with a nonzero value, and false lets the caller still free the structs.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    if (!layout.paletteAlpha.empty())
        png_set_tRNS(png, info, layout.paletteAlpha.data(), static_cast<int>(layout.paletteAlpha.size()), nullptr);
    if (layout.transparentColor) png_set_tRNS(png, info, nullptr, 0, &layout.transparent);
    if (layout.metadata) {
        png_set_gAMA(png, info, 1.0);
        // png_text takes non-const char pointers, so the texts are modifiable arrays rather than
        // string literals.
        static char key[] = "Comment";
        static char text[] = "written by the imaging test";
        png_text comment{};
        comment.compression = PNG_TEXT_COMPRESSION_NONE;
        comment.key = key;
        comment.text = text;
        png_set_text(png, info, &comment, 1);
    }
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

Bytes WritePngVariant(PngLayout const& layout) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // All rows have the same length: Palette4Bit's 2 bytes over 2 rows give one byte per row,
    // holding two 4-bit indices.
    std::size_t const rowBytes = layout.rows.size() / layout.height;
    std::vector<png_bytep> rows(layout.height);
    // png_write_image takes non-const row pointers, hence the cast on the layout's const bytes.
    for (std::size_t y = 0; y < layout.height; ++y) rows[y] = const_cast<png_bytep>(layout.rows.data() + y * rowBytes);
    Bytes out;
    bool const written = WritePngRows(png, info, layout, rows.data(), &out);
    // Both structs are freed on success and on failure before anything is thrown, so a failed
    // write leaks nothing.
    png_destroy_write_struct(&png, &info);
    if (!written) throw std::runtime_error("the test could not write its PNG");
    return out;
}

struct PngCase {
    char const* name;
    PngLayout layout;
    std::vector<std::uint32_t> expected;  // row after row
};

// Lets gtest print a case by its name rather than dumping the whole struct.
void PrintTo(PngCase const& c, std::ostream* out) { *out << c.name; }

class PngVariants : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngVariants, DecodeToEightBitsPerChannel) {
    PngCase const& c = GetParam();
    ImageBitmap const bitmap = ImageBitmap::Decode(WritePngVariant(c.layout), c.name);
    ASSERT_EQ(bitmap.GetWidth(), c.layout.width);
    ASSERT_EQ(bitmap.GetHeight(), c.layout.height);
    std::vector<std::uint32_t> const pixels(bitmap.GetPixels().begin(), bitmap.GetPixels().end());
    // Compares as hex strings so that a mismatch prints each pixel as eight hex digits, not as a
    // decimal number.
    std::vector<std::string> hex;
    for (std::uint32_t p : pixels) {
        char text[12];
        std::snprintf(text, sizeof text, "%08X", p);
        hex.emplace_back(text);
    }
    std::vector<std::string> expected;
    for (std::uint32_t p : c.expected) {
        char text[12];
        std::snprintf(text, sizeof text, "%08X", p);
        expected.emplace_back(text);
    }
    EXPECT_EQ(hex, expected);
}

PngLayout Palette4Bit() {
    PngLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.bitDepth = 4;
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    layout.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Rows 0x01 and 0x23 hold indices 0, 1 and 2, 3. Entries 0 and 1 get alphas 255 and 128, and
    // entries 2 and 3 stay opaque, as the expected pixels show.
    layout.paletteAlpha = {255, 128};  // entries past the list are opaque
    layout.rows = {0x01, 0x23};
    return layout;
}

PngLayout Grey1Bit() {
    PngLayout layout;
    layout.width = 3;
    layout.bitDepth = 1;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    // 0xa0 is binary 1010 0000: the first three bits 1, 0, 1 give white, black, white, and the
    // rest is row padding.
    layout.rows = {0xa0};
    return layout;
}

PngLayout GreyWithTransparentValue() {
    PngLayout layout;
    layout.width = 2;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    layout.transparentColor = true;
    layout.transparent.gray = 200;
    // The second sample equals the tRNS grey value 200, so only that pixel is expected to be fully
    // transparent.
    layout.rows = {10, 200};
    return layout;
}

PngLayout Grey16() {
    PngLayout layout;
    layout.width = 2;
    layout.bitDepth = 16;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    // Samples 0x1234 and 0xFFFF are expected as 0x12 and 255 once reduced to eight bits.
    layout.rows = {0x12, 0x34, 0xff, 0xff};
    return layout;
}

PngLayout GreyAlpha8() {
    PngLayout layout;
    layout.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    layout.rows = {100, 255};
    return layout;
}

PngLayout Rgb16() {
    PngLayout layout;
    layout.bitDepth = 16;
    layout.colorType = PNG_COLOR_TYPE_RGB;
    // Big-endian samples 0xFFFF, 0x8000 and 0x0000 are expected as 255, 128 and 0.
    layout.rows = {0xff, 0xff, 0x80, 0x00, 0x00, 0x00};
    return layout;
}

PngLayout RgbWithTransparentColour() {
    PngLayout layout;
    layout.width = 2;
    layout.colorType = PNG_COLOR_TYPE_RGB;
    layout.transparentColor = true;
    layout.transparent.red = 1;
    layout.transparent.green = 2;
    layout.transparent.blue = 3;
    // Only the first pixel, (1, 2, 3), matches the transparent colour; (1, 2, 4) differs in blue
    // by one and must stay opaque.
    layout.rows = {1, 2, 3, 1, 2, 4};
    return layout;
}

PngLayout RgbWithMetadata() {
    PngLayout layout;
    layout.colorType = PNG_COLOR_TYPE_RGB;
    layout.metadata = true;
    layout.rows = {10, 128, 250};
    return layout;
}

PngLayout InterlacedRgba() {
    PngLayout layout;
    layout.width = 3;
    layout.height = 3;
    layout.interlaced = true;
    // Nine pixels whose red is 0, 10, ..., 80, so the Adam7 passes must be put back in raster
    // order for the expected list to match.
    for (std::uint8_t i = 0; i < 9; ++i)
        layout.rows.insert(layout.rows.end(), {static_cast<std::uint8_t>(10 * i), 1, 2, 255});
    return layout;
}

// The name generator uses each case's name, so gtest needs these names to be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    ImageBitmap, PngVariants,
    ::testing::Values(
        PngCase{"Palette4BitWithAlpha",
                Palette4Bit(),
                {Argb(255, 255, 0, 0), Argb(128, 0, 255, 0), Argb(255, 0, 0, 255), Argb(255, 255, 255, 255)}},
        PngCase{"Grey1Bit", Grey1Bit(), {Argb(255, 255, 255, 255), Argb(255, 0, 0, 0), Argb(255, 255, 255, 255)}},
        PngCase{
            "GreyWithTransparentValue", GreyWithTransparentValue(), {Argb(255, 10, 10, 10), Argb(0, 200, 200, 200)}},
        PngCase{"Grey16BitScaled", Grey16(), {Argb(255, 0x12, 0x12, 0x12), Argb(255, 255, 255, 255)}},
        PngCase{"GreyAlpha", GreyAlpha8(), {Argb(255, 100, 100, 100)}},
        PngCase{"Rgb16BitScaled", Rgb16(), {Argb(255, 255, 128, 0)}},
        PngCase{"RgbWithTransparentColour", RgbWithTransparentColour(), {Argb(0, 1, 2, 3), Argb(255, 1, 2, 4)}},
        // Gamma is not applied: the values as stored.
        PngCase{"MetadataChunksAreSkipped", RgbWithMetadata(), {Argb(255, 10, 128, 250)}},
        PngCase{"InterlacedRgba",
                InterlacedRgba(),
                {Argb(255, 0, 1, 2), Argb(255, 10, 1, 2), Argb(255, 20, 1, 2), Argb(255, 30, 1, 2), Argb(255, 40, 1, 2),
                 Argb(255, 50, 1, 2), Argb(255, 60, 1, 2), Argb(255, 70, 1, 2), Argb(255, 80, 1, 2)}}),
    [](auto const& test) { return std::string(test.param.name); });

// ---- made in code ----------------------------------------------------------------------------

TEST(ImageBitmap, MadeInCode) {
    // A default-constructed bitmap is 0 x 0 with no pixels.
    ImageBitmap const empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetWidth(), 0u);
    EXPECT_TRUE(empty.GetPixels().empty());

    ImageBitmap bitmap(3, 2, 0x80102030u);
    EXPECT_FALSE(bitmap.IsEmpty());
    EXPECT_EQ(bitmap.GetWidth(), 3u);
    EXPECT_EQ(bitmap.GetHeight(), 2u);
    EXPECT_EQ(bitmap.GetPixels().size(), 6u);
    for (std::uint32_t const pixel : bitmap.GetPixels()) EXPECT_EQ(pixel, 0x80102030u);
    bitmap.SetPixel(2, 1, 0xdeadbeefu);
    EXPECT_EQ(bitmap.GetPixel(2, 1), 0xdeadbeefu);
    // Row-major index y * width + x: (2, 1) in a 3-wide bitmap is 1 * 3 + 2 = 5.
    EXPECT_EQ(bitmap.GetPixels()[5], 0xdeadbeefu) << "row after row";
    EXPECT_EQ(bitmap.GetPixel(1, 1), 0x80102030u);
    // Equality compares pixels, so one changed pixel makes the bitmaps unequal.
    EXPECT_NE(bitmap, ImageBitmap(3, 2, 0x80102030u));
    EXPECT_TRUE(ImageBitmap(0, 5).IsEmpty());
}

TEST(ImageBitmap, PixelCountThatOverflowsThrowsLengthError) {
    // Half of SIZE_MAX times 3 overflows std::size_t, so the pixel count must be checked before
    // anything is allocated, whichever side is large.
    std::size_t const huge = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_THROW(ImageBitmap(huge, 3), std::length_error);
    EXPECT_THROW(ImageBitmap(3, huge), std::length_error);
}

// ---- round trips -----------------------------------------------------------------------------

TEST(ImageBitmap, PngRoundTripIsExact) {
    // Sizes include a single pixel and an odd width of 7, besides a larger 64 x 48.
    for (auto const& [width, height] : {std::pair<std::size_t, std::size_t>{1, 1}, {7, 3}, {64, 48}}) {
        ImageBitmap const bitmap = Pattern(width, height);
        EXPECT_EQ(ImageBitmap::Decode(Common::EncodePng(bitmap), "pattern.png"), bitmap) << width << " x " << height;
    }
    // A blank image compresses about as far as deflate goes: still not taken for a truncated one.
    ImageBitmap const blank(2048, 1024);
    Bytes const png = Common::EncodePng(blank);
    // The blank image holds 2048 * 1024 * 4 = 8,388,608 bytes, so the PNG must be at most 16,777
    // bytes: a ratio of more than 500 to 1.
    EXPECT_LT(png.size() * 500, blank.GetPixels().size() * 4) << "compressed " << png.size() << " bytes";
    EXPECT_EQ(ImageBitmap::Decode(png, "blank.png"), blank);
}

TEST(ImageBitmap, PngFileRoundTrip) {
    // A fixed name in the temporary folder; it is removed before the check, so a failing
    // comparison leaves no file behind.
    auto const path = std::filesystem::temp_directory_path() / "vornix_image_bitmap_test.png";
    ImageBitmap const bitmap = Pattern(5, 4);
    Common::WritePng(bitmap, path);
    ImageBitmap const read = ImageBitmap::Load(path);
    std::filesystem::remove(path);
    EXPECT_EQ(read, bitmap);
}

TEST(ImageBitmap, JpegRoundTripIsCloseAndOpaque) {
    ImageBitmap const bitmap = Gradient(32, 24);
    ImageBitmap const read = ImageBitmap::Decode(Common::EncodeJpeg(bitmap, 95), "gradient.jpg");
    ASSERT_EQ(read.GetWidth(), 32u);
    ASSERT_EQ(read.GetHeight(), 24u);
    // Largest difference in red, green or blue over all pixels; alpha (shift 24) is checked on its
    // own to be 255.
    int worst = 0;
    for (std::size_t y = 0; y < 24; ++y)
        for (std::size_t x = 0; x < 32; ++x) {
            std::uint32_t const a = bitmap.GetPixel(x, y);
            std::uint32_t const b = read.GetPixel(x, y);
            EXPECT_EQ(b >> 24, 255u) << "alpha of a JPEG";
            for (int shift : {0, 8, 16})
                worst = std::max(worst,
                                 std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
        }
    EXPECT_LE(worst, 8);
}

// Greyscale JPEG, written with libjpeg directly: grey g becomes (g, g, g) opaque.
bool WriteGreyJpegRows(jpeg_compress_struct& info, std::uint8_t const* grey, unsigned char** buffer,
                       unsigned long* size) {
    // jpeg_mem_dest lets libjpeg allocate *buffer; the caller copies the bytes and frees it with
    // std::free after destroying the compress object.
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Quality 100 on a flat grey of 90 is expected to decode back to exactly 90.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are 16 samples wide, so scanline n starts at n * 16.
        auto* row = const_cast<JSAMPLE*>(grey + info.next_scanline * 16);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Always returns true; the result is not used by the caller.
    return true;
}

TEST(ImageBitmap, GreyJpegBecomesOpaqueGrey) {
    std::vector<std::uint8_t> const grey(16 * 8, 90);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be set before jpeg_create_compress, which uses it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    WriteGreyJpegRows(info, grey.data(), &buffer, &size);
    jpeg_destroy_compress(&info);
    Bytes const bytes(buffer, buffer + size);
    std::free(buffer);
    ImageBitmap const read = ImageBitmap::Decode(bytes, "grey.jpg");
    ASSERT_EQ(read.GetWidth(), 16u);
    for (std::uint32_t const pixel : read.GetPixels()) EXPECT_EQ(pixel, Argb(255, 90, 90, 90));
}

TEST(ImageBitmap, EncodersRefuseWhatTheyCannotWrite) {
    // An empty bitmap, or one with zero width, cannot be encoded, and each encoder names itself in
    // the message.
    EXPECT_THAT(ErrorOf([] { Common::EncodePng(ImageBitmap()); }), StartsWith("EncodePng: "));
    EXPECT_THAT(ErrorOf([] { Common::EncodeJpeg(ImageBitmap(0, 4)); }), StartsWith("EncodeJpeg: "));
    // Qualities 0 and 101 fall just outside what EncodeJpeg takes, and the refused value is named.
    EXPECT_THAT(ErrorOf([] { Common::EncodeJpeg(ImageBitmap(2, 2), 0); }), HasSubstr("quality 0"));
    EXPECT_THAT(ErrorOf([] { Common::EncodeJpeg(ImageBitmap(2, 2), 101); }), HasSubstr("quality 101"));
}

// ---- bad input -------------------------------------------------------------------------------

Bytes const& SomePng() {
    // Built once on first use and shared by every test; cases that patch it work on a copy.
    static Bytes const bytes = Common::EncodePng(Pattern(64, 48));
    return bytes;
}

Bytes const& SomeJpeg() {
    static Bytes const bytes = Common::EncodeJpeg(Gradient(64, 48), 90);
    return bytes;
}

// Every cut of a file fails with an ImageError that names the image.
TEST(ImageBitmap, TruncatedPngFailsAtEveryCut) {
    Bytes const& png = SomePng();
    std::size_t const idat = 33 + 8;  // signature, IHDR, then the data of the first IDAT
    // Cuts: empty, inside and at the end of the signature, inside and at the end of IHDR, at and
    // inside the first IDAT's data, halfway, and at the end. IEND is 12 bytes, so size - 12 drops
    // it whole and size - 13 also loses the CRC's last byte of the chunk before it.
    for (std::size_t const size :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{20}, std::size_t{33}, idat,
          idat + 10, png.size() / 2, png.size() - 13, png.size() - 12, png.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(png.size()));
        // Iterator arithmetic needs a signed offset.
        Bytes const cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THAT(ErrorOf([&] { ImageBitmap::Decode(cut, "cut.png"); }), StartsWith("cut.png: "));
    }
}

TEST(ImageBitmap, TruncatedJpegFailsAtEveryCut) {
    Bytes const& jpeg = SomeJpeg();
    // Offset of the SOS marker, where the compressed scan begins; the assertion makes sure it was
    // found.
    std::size_t const scan = FindMarker(jpeg, 0xda);
    ASSERT_LT(scan, jpeg.size());
    // Cuts: empty, SOI alone, one byte past it, inside the headers, just before and inside the
    // scan, halfway, without EOI, and one byte short.
    for (std::size_t const size : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{20}, scan, scan + 20,
                                   jpeg.size() / 2, jpeg.size() - 2, jpeg.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(jpeg.size()));
        Bytes const cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THAT(ErrorOf([&] { ImageBitmap::Decode(cut, "cut.jpg"); }), StartsWith("cut.jpg: "));
    }
}

struct CorruptCase {
    char const* name;
    Bytes (*make)();
    char const* message;  // part of the message after the name
};

void PrintTo(CorruptCase const& c, std::ostream* out) { *out << c.name; }

class CorruptImages : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptImages, FailWithAnErrorNamingTheImage) {
    CorruptCase const& c = GetParam();
    // make() builds fresh bytes on each call, so cases never change the shared files.
    std::string const message = ErrorOf([&] { ImageBitmap::Decode(c.make(), "bad image"); });
    EXPECT_THAT(message, StartsWith("bad image: "));
    EXPECT_THAT(message, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    ImageBitmap, CorruptImages,
    ::testing::Values(CorruptCase{"Empty", [] { return Bytes{}; }, "empty"},
                      CorruptCase{"NeitherPngNorJpeg", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}; },
                                  "not a PNG or JPEG"},
                      CorruptCase{"PngHeaderCrc",
                                  [] {
                                      Bytes bytes = SomePng();
                                      // Byte 17 is the second byte of the IHDR width, while the
                                      // CRC at 29 still matches the old header.
                                      bytes[17] ^= 0x01;  // the width, CRC left as it was
                                      return bytes;
                                  },
                                  "PNG"},
                      CorruptCase{"PngImageDataCrc",
                                  [] {
                                      Bytes bytes = SomePng();
                                      // Offset 41 is the start of the first IDAT's data, so this
                                      // byte lies inside the compressed data, whose CRC no longer
                                      // matches.
                                      bytes[33 + 8 + 20] ^= 0x55;
                                      return bytes;
                                  },
                                  "PNG"},
                      CorruptCase{"PngZeroWidth", [] { return WithPngSize(SomePng(), 0, 48); }, "PNG"},
                      CorruptCase{"PngImageDataOfAnotherSize", [] { return WithPngSize(SomePng(), 64, 96); }, "PNG"},
                      CorruptCase{"JpegOfUnknownPrecision",
                                  [] {
                                      Bytes bytes = SomeJpeg();
                                      // After FF C0 come a two-byte length and then the sample
                                      // precision at +4; 9 bits is set here.
                                      bytes[FindMarker(bytes, 0xc0) + 4] = 9;
                                      return bytes;
                                  },
                                  "JPEG"},
                      CorruptCase{"JpegWithoutItsScan",
                                  [] {
                                      Bytes bytes = SomeJpeg();
                                      bytes[FindMarker(bytes, 0xda) + 1] = 0xfe;  // SOS becomes a comment
                                      return bytes;
                                  },
                                  "JPEG"},
                      CorruptCase{"PngSurplusImageData", [] { return WithPngSize(SomePng(), 64, 24); }, "PNG"},
                      CorruptCase{"JpegFrameOfZeroHeight",
                                  [] {
                                      Bytes bytes = SomeJpeg();
                                      std::size_t const frame = FindMarker(bytes, 0xc0);
                                      // The frame height takes the two bytes at +5 and +6.
                                      bytes[frame + 5] = 0;
                                      bytes[frame + 6] = 0;
                                      return bytes;
                                  },
                                  "JPEG"}),
    [](auto const& test) { return std::string(test.param.name); });

// A JPEG written with libjpeg directly, progressive or baseline, whose frame header then
// claims width x height.
Bytes JpegClaiming(bool progressive, std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> const grey(16 * 8, 90);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Progressive mode writes an SOF2 (0xC2) frame instead of SOF0 (0xC0), so the marker searched
    // for below follows that choice.
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(grey.data() + info.next_scanline * 16);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    std::size_t const frame = FindMarker(bytes, progressive ? 0xc2 : 0xc0);
    // A non-fatal check, since a gtest ASSERT needs a function that returns void.
    EXPECT_LT(frame, bytes.size());
    // The four bytes put height at +5..+6 and width at +7..+8, each big-endian: 16000 becomes
    // 0x3E80.
    PutBigEndian(bytes, frame + 5, static_cast<std::uint32_t>(height) << 16 | width);
    return bytes;
}

// A small file that claims a huge picture is refused before the pixels are allocated: beyond
// the pixel limit, or (PNG) within it but with far too few bytes to hold the image data. A
// JPEG within the limit is refused where its data runs out, having held only the rows before.
TEST(ImageBitmap, HugeClaimedSizeFailsWithoutAllocating) {
    // A copy, because the shared JPEG must stay intact for other tests.
    Bytes jpeg = SomeJpeg();
    std::size_t const frame = FindMarker(jpeg, 0xc0);
    ASSERT_LT(frame, jpeg.size());
    for (std::size_t i : {frame + 5, frame + 7}) {  // height, then width: 65000 each
        jpeg[i] = 0xfd;
        jpeg[i + 1] = 0xe8;
    }
    struct Claim {
        char const* name;
        Bytes bytes;
        char const* message;
    };
    // The claim bytes are built here, before the counter is reset, so their own allocations are
    // not counted. At 16000 x 16000, the pixels alone would take 1,024,000,000 bytes.
    for (Claim const& claim : {Claim{"huge.png", WithPngSize(SomePng(), 100000, 100000), "exceed the limit"},
                               Claim{"huge.jpg", jpeg, "exceed the limit"},
                               Claim{"big.png", WithPngSize(SomePng(), 16000, 16000), "the data ends early"},
                               Claim{"big.jpg", JpegClaiming(false, 16000, 16000), "corrupt JPEG data"},
                               Claim{"progressive.jpg", JpegClaiming(true, 16000, 16000),
                                     "a progressive image of 16000 x 16000 pixels in"}}) {
        SCOPED_TRACE(claim.name);
        // Reset before each decode, so the bound below covers only the decoder's work on this
        // claim.
        largestAllocation = 0;
        std::string const message = ErrorOf([&] { ImageBitmap::Decode(claim.bytes, claim.name); });
        EXPECT_THAT(message, StartsWith(std::string(claim.name) + ": "));
        EXPECT_THAT(message, HasSubstr(claim.message));
        // 1 MiB, far below the hundreds of megabytes the claimed pixels would need.
        EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
    }
}

TEST(ImageBitmap, MissingFileOrFolderIsNamed) {
    auto const missing = std::filesystem::temp_directory_path() / "vornix_no_such_image.png";
    // The whole message must match, with the path first.
    EXPECT_EQ(ErrorOf([&] { ImageBitmap::Load(missing); }), missing.string() + ": cannot open the image");
    auto const folder = std::filesystem::temp_directory_path();
    // A folder opens no better than a missing file and gets the same message.
    EXPECT_EQ(ErrorOf([&] { ImageBitmap::Load(folder); }), folder.string() + ": cannot open the image");
}

TEST(ImageBitmap, CorruptFileIsNamedByItsPath) {
    auto const path = std::filesystem::temp_directory_path() / "vornix_image_bitmap_cut.jpg";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Half of the JPEG, so the data ends in the middle of the scan.
        std::fwrite(SomeJpeg().data(), 1, SomeJpeg().size() / 2, file);
        std::fclose(file);
    }
    std::string const message = ErrorOf([&] { ImageBitmap::Load(path); });
    std::filesystem::remove(path);
    EXPECT_THAT(message, StartsWith(path.string() + ": corrupt JPEG data"));
}

}  // namespace
}  // namespace Vornix::Tests

namespace Vornix::Tests {
namespace {

// The checked pixel accessors take every pixel inside and refuse each side's first one outside,
// naming the place and the size.
TEST(ImageBitmap, CheckedPixelAccessNamesThePlaceAndTheSize) {
    // A 3 x 2 bitmap filled with opaque black; only (2, 1) is set afterwards.
    Vornix::Common::ImageBitmap bitmap(3, 2, 0xff000000u);
    bitmap.SetPixelAt(2, 1, 0xff123456u);
    EXPECT_EQ(bitmap.GetPixelAt(2, 1), 0xff123456u);
    EXPECT_EQ(bitmap.GetPixel(2, 1), 0xff123456u);
    struct Case {
        std::size_t column, row;
    };
    // The first column past the width, the first row past the height, and both at once.
    for (Case const c : {Case{3, 0}, Case{0, 2}, Case{3, 2}}) {
        std::string const place = "column " + std::to_string(c.column) + ", row " + std::to_string(c.row);
        SCOPED_TRACE(place);
        try {
            bitmap.GetPixelAt(c.column, c.row);
            ADD_FAILURE() << "no exception";
        } catch (std::out_of_range const& e) {
            EXPECT_EQ(std::string(e.what()), "ImageBitmap::GetPixelAt: " + place + ", size 3 x 2");
        }
        EXPECT_THROW(bitmap.SetPixelAt(c.column, c.row, 0), std::out_of_range);
    }
    // A default bitmap has no pixels, so even (0, 0) lies outside.
    EXPECT_THROW(Vornix::Common::ImageBitmap().GetPixelAt(0, 0), std::out_of_range);
}

}  // namespace
}  // namespace Vornix::Tests

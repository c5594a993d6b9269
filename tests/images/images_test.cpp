/*
 * Tests the images module against a recording renderer that logs each call by name and the object
 * it concerns. A pixel source turns the bitmap's 0xAARRGGBB pixels into rows of red, green, blue
 * and alpha bytes, and it reads the bitmap at the time of each read. MakeImage asks the renderer
 * for a dynamic image, gives it such a source over a borrowed bitmap and relays names and
 * operations to it. MakeStaticImage copies the pixels during the call and returns the renderer's
 * own image. A renderer exception thrown at any step reaches the caller, and nothing made before
 * it stays alive.
 */
#include "vornix/rendering/images.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <utility>
#include <vector>

#include "recording_renderer.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Vornix::Common::ImageBitmap;
using Names = std::vector<std::string>;

// Pixels are given row after row: index i goes to column i % width and row i / width, so with
// width 2, i = 3 lands at (1, 1).
ImageBitmap Bitmap(std::size_t width, std::size_t height, std::vector<std::uint32_t> const& pixels) {
    ImageBitmap bitmap(width, height);
    for (std::size_t i = 0; i < pixels.size(); ++i) bitmap.SetPixel(i % width, i / width, pixels[i]);
    return bitmap;
}

// Every row of the source, one after the other.
std::vector<std::uint8_t> ReadAll(IPixelRgbaSource2d const& source) {
    PixelSize const size = source.GetSize();
    // Four bytes per pixel; row r begins at byte r * 4 * width.
    std::vector<std::uint8_t> bytes(std::size_t{4} * size.width * size.height);
    for (std::size_t row = 0; row < size.height; ++row) source.ReadRow(row, bytes.data() + row * 4 * size.width);
    return bytes;
}

struct PixelCase {
    char const* name;
    std::size_t width;
    std::size_t height;
    std::vector<std::uint32_t> pixels;  // row after row
    std::vector<std::uint8_t> bytes;    // red, green, blue, alpha of each, row after row
};

void PrintTo(PixelCase const& c, std::ostream* out) { *out << c.name; }

class PixelSourceReads : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelSourceReads, RowsAsRedGreenBlueAlpha) {
    PixelCase const& c = GetParam();
    ImageBitmap const bitmap = Bitmap(c.width, c.height, c.pixels);
    auto const source = MakePixelSource(bitmap);
    PixelSize const size = source->GetSize();
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    // The size's third field is expected to stay zero.
    EXPECT_EQ(size.reserved, 0u);
    EXPECT_EQ(ReadAll(*source), c.bytes);
}

// The top byte is alpha and ends up last: 0x12345678 reads as 0x34, 0x56, 0x78, 0x12.
INSTANTIATE_TEST_SUITE_P(
    Images, PixelSourceReads,
    ::testing::Values(
        PixelCase{"HalfAlphaRedThenGreen", 2, 1, {0x80FF0000u, 0xFF00FF00u}, {255, 0, 0, 128, 0, 255, 0, 255}},
        PixelCase{"TransparentBlackKeepsAlphaZero", 1, 1, {0x00000000u}, {0, 0, 0, 0}},
        PixelCase{"EveryChannelInItsPlace", 1, 1, {0x12345678u}, {0x34, 0x56, 0x78, 0x12}},
        // Row 0 of the bitmap is row 0 of the source: nothing is flipped.
        PixelCase{"RowsInTheBitmapsOrder",
                  1,
                  3,
                  {0xFF000001u, 0xFF000002u, 0xFF000003u},
                  {0, 0, 1, 255, 0, 0, 2, 255, 0, 0, 3, 255}},
        PixelCase{
            "ColumnsInOrder", 3, 1, {0x01000000u, 0x02000000u, 0x03000000u}, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}}),
    [](auto const& test) { return std::string(test.param.name); });

// A zero-width row has no bytes, so a read must leave all four sentinel bytes at 7.
TEST(PixelSource, BitmapOfWidthZeroWritesNothing) {
    ImageBitmap const bitmap(0, 3);
    auto const source = MakePixelSource(bitmap);
    EXPECT_EQ(source->GetSize().width, 0u);
    EXPECT_EQ(source->GetSize().height, 3u);
    std::array<std::uint8_t, 4> untouched{7, 7, 7, 7};
    source->ReadRow(1, untouched.data());
    EXPECT_THAT(untouched, ElementsAre(7, 7, 7, 7));
}

// The source borrows the bitmap: what the bitmap holds at the time of the read is read.
TEST(PixelSource, ReadsTheBitmapAsItIsAtTheRead) {
    // The bitmap starts filled with opaque black and turns blue after the source is made; the read
    // sees the blue.
    ImageBitmap bitmap(1, 1, 0xFF000000u);
    auto const source = MakePixelSource(bitmap);
    bitmap.SetPixel(0, 0, 0xFF0000FFu);
    EXPECT_EQ(ReadAll(*source), (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

// The pixel source and the texture image borrow their bitmap, so a temporary one does not
// compile; the static image reads it during the call and takes one.
template <typename B>
concept PixelSourceTakes = requires(B&& bitmap) {
    // Each concept holds only if the call compiles for the given value category, so the assertions
    // below fix which makers refuse an rvalue bitmap.
    MakePixelSource(std::forward<B>(bitmap));
};
template <typename B>
concept ImageTakes = requires(B&& bitmap, std::shared_ptr<IRenderer> const& renderer) {
    MakeImage(std::forward<B>(bitmap), renderer);
};
template <typename B>
concept StaticImageTakes = requires(B&& bitmap, IRenderer& renderer) {
    MakeStaticImage(std::forward<B>(bitmap), renderer);
};
static_assert(PixelSourceTakes<ImageBitmap&> && PixelSourceTakes<ImageBitmap const&>);
static_assert(!PixelSourceTakes<ImageBitmap> && !PixelSourceTakes<ImageBitmap const>);
static_assert(ImageTakes<ImageBitmap&> && ImageTakes<ImageBitmap const&>);
static_assert(!ImageTakes<ImageBitmap> && !ImageTakes<ImageBitmap const>);
// The static image copies during the call, so it accepts an rvalue as well.
static_assert(StaticImageTakes<ImageBitmap> && StaticImageTakes<ImageBitmap const&>);

class TextureImageTest : public ::testing::Test {
protected:
    // The renderer's image made for the texture image (the first image the renderer made).
    std::shared_ptr<RecordingImage> RendererImage() const {
        // The renderer keeps weak references. The result is null when it has made no image or when
        // the first one is gone.
        return renderer->GetImages().empty() ? nullptr : renderer->GetImages().front().lock();
    }

    // gtest builds a new fixture for each test, so every test starts with a fresh renderer and an
    // unlogged bitmap of two pixels.
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    ImageBitmap bitmap = Bitmap(2, 1, {0x80FF0000u, 0xFF00FF00u});
};

TEST_F(TextureImageTest, AsksForARendererImageAndGivesItAPixelSourceOverTheBitmap) {
    auto const image = MakeImage(bitmap, renderer);
    // Exactly two calls: the image is created, then given its source. No pixels are uploaded by
    // the library.
    EXPECT_EQ(renderer->GetCallNames(), (Names{"CreateDynamicImage", "image 1: SetPixelSource"}));
    auto const rendererImage = RendererImage();
    ASSERT_NE(rendererImage, nullptr);
    ASSERT_NE(rendererImage->GetSource(), nullptr);
    // The SetPixelSource record's object is the source itself, so the source the renderer holds is
    // the one it was given.
    EXPECT_EQ(renderer->GetCalls()[1].object, rendererImage->GetSource().get());
    EXPECT_EQ(rendererImage->GetSource().use_count(), 1) << "the library keeps no reference of its own";
    EXPECT_EQ(ReadAll(*rendererImage->GetSource()), (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 255, 0, 255}));
}

// The texture image owns the renderer's image, and the renderer holds only a weak reference, so
// releasing the texture image ends the renderer image.
TEST_F(TextureImageTest, KeepsTheRendererImageAliveUntilItIsDestroyed) {
    auto image = MakeImage(bitmap, renderer);
    std::weak_ptr<RecordingImage> const rendererImage = renderer->GetImages().front();
    EXPECT_FALSE(rendererImage.expired());
    image.reset();
    EXPECT_TRUE(rendererImage.expired());
}

struct NameCase {
    char const* name;
    std::vector<char const*> names;  // given to SetName in turn
    char const* expected;            // GetName() afterwards
    char const* rendererExpected;    // the renderer image's name afterwards
};

void PrintTo(NameCase const& c, std::ostream* out) { *out << c.name; }

class TextureImageNames : public TextureImageTest, public ::testing::WithParamInterface<NameCase> {};

// ClearCalls drops the creation calls, so only the SetName calls are counted: one per name given,
// an empty name included.
TEST_P(TextureImageNames, BothCarryTheNameAndEmptyBringsBackTheTypeName) {
    NameCase const& c = GetParam();
    auto const image = MakeImage(bitmap, renderer);
    renderer->ClearCalls();
    for (char const* name : c.names) image->SetName(name);
    EXPECT_STREQ(image->GetName(), c.expected);
    EXPECT_STREQ(RendererImage()->GetName(), c.rendererExpected);
    EXPECT_EQ(renderer->GetCallNames(), Names(c.names.size(), "image 1: SetName"));
}

// A new image reports the type name while the renderer image has none. Setting an empty name
// brings the type name back and passes the empty name on.
INSTANTIATE_TEST_SUITE_P(
    Images, TextureImageNames,
    ::testing::Values(NameCase{"New", {}, "StlTextureImage2d", ""},
                      NameCase{"Named", {"checker"}, "checker", "checker"},
                      NameCase{"Renamed", {"checker", "stripes"}, "stripes", "stripes"},
                      NameCase{"EmptyAfterANameBringsBackTheTypeName", {"checker", ""}, "StlTextureImage2d", ""}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(TextureImageTest, RelaysTheRenderersOperationsUnchanged) {
    auto const image = MakeImage(bitmap, renderer);
    renderer->ClearCalls();
    int a = 0, b = 0, c = 0, d = 0;
    // The recording image logs the first argument as the object and the XOR of the other
    // arguments' addresses as the count, which is how the checks below see each argument passed
    // through.
    EXPECT_EQ(image->Query(&a, &b, &c, &d), 1) << "the renderer image's answer";
    EXPECT_EQ(image->Describe(), 1);
    image->Dispatch(&a, &b, &c);
    image->SetStreamable(true);
    EXPECT_TRUE(image->IsStreamable());
    EXPECT_TRUE(RendererImage()->IsStreamable()) << "the flag lives on the renderer side";
    EXPECT_EQ(renderer->GetCallNames(),
              (Names{"image 1: Query", "image 1: Describe", "image 1: Dispatch3", "image 1: SetStreamable"}));
    auto const& calls = renderer->GetCalls();
    auto const bits = [](void const* p) { return reinterpret_cast<std::uintptr_t>(p); };
    EXPECT_EQ(calls[0].object, &a);
    EXPECT_EQ(calls[0].count, bits(&b) ^ bits(&c) ^ bits(&d));
    EXPECT_EQ(calls[2].object, &a);
    EXPECT_EQ(calls[2].count, bits(&b) ^ bits(&c));
    EXPECT_EQ(calls[3].count, 1u);
}

// Setting the flag through the IStreamableResource base reaches the renderer image and reads back
// through IImage2d.
TEST_F(TextureImageTest, StreamableViewActsOnTheSameImage) {
    auto const image = MakeImage(bitmap, renderer);
    IStreamableResource& streamable = *image;
    streamable.SetStreamable(true);
    EXPECT_TRUE(RendererImage()->IsStreamable());
    streamable.SetStreamable(false);
    EXPECT_FALSE(image->IsStreamable());
}

TEST_F(TextureImageTest, StaticImageIsReadDuringTheCall) {
    std::shared_ptr<IImage2d> image;
    {
        // The bitmap is destroyed before anything is checked, so the pixels checked below must
        // have been copied during the call.
        ImageBitmap const temporary = Bitmap(2, 1, {0x80FF0000u, 0xFF00FF00u});
        image = MakeStaticImage(temporary, *renderer);
    }
    EXPECT_EQ(renderer->GetCallNames(), (Names{"CreateStaticImage"}));
    // The creation call is logged with flags 0.
    EXPECT_EQ(renderer->GetCalls()[0].count, 0u) << "flags";
    auto const rendererImage = RendererImage();
    ASSERT_NE(rendererImage, nullptr);
    // No wrapper is made: the returned pointer is the renderer's image.
    EXPECT_EQ(image.get(), static_cast<IImage2d*>(rendererImage.get())) << "the renderer's own object is returned";
    EXPECT_EQ(rendererImage->GetSize().width, 2u);
    EXPECT_EQ(rendererImage->GetSize().height, 1u);
    EXPECT_EQ(rendererImage->GetPixels(), (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 255, 0, 255}));
    // A static image gets its pixels at creation and no source.
    EXPECT_EQ(rendererImage->GetSource(), nullptr);
}

// A failing renderer's exception passes through and nothing is kept.
TEST_F(TextureImageTest, RendererFailuresPassThroughAndReleaseWhatWasMade) {
    // One failure at creation and one after the image exists, so that the half-made image must
    // also be released.
    for (std::string const at : {"CreateDynamicImage", "image 1: SetPixelSource"}) {
        SCOPED_TRACE(at);
        // A fresh renderer for each case restarts the numbering, so "image 1" names the image this
        // case makes.
        renderer = std::make_shared<RecordingRenderer>();
        renderer->ThrowAt(at);
        EXPECT_THROW(MakeImage(bitmap, renderer), InjectedFailure);
        // Each image the renderer made is expired once the exception has left MakeImage.
        for (auto const& made : renderer->GetImages()) EXPECT_TRUE(made.expired());
    }
    renderer = std::make_shared<RecordingRenderer>();
    renderer->ThrowAt("CreateStaticImage");
    EXPECT_THROW(MakeStaticImage(bitmap, *renderer), InjectedFailure);
}

}  // namespace
}  // namespace Vornix::Tests

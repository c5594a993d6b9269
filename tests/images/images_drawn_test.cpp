// Images made by the library, drawn by the OpenGL renderer on textured geometry of a mesh.

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

#include "meshes.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/images.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using namespace Vornix::Rendering::OpenGL;
using Vornix::Common::ImageBitmap;
using Vornix::Triangles::KStlTexture;
using Vornix::Triangles::KStlTextureCoordinates;

// Runs during static initialisation, before any test builds a renderer, so every OpenGLRenderer
// here uses the software rasterizer; the test asserts the flag, which ties it to this initializer.
bool const softwareForced = [] {
    UseSoftwareRasterizer();
    return true;
}();

// A square from (0.5, 0.5) to (32.5, 32.5) mm in the plane z = 0, as two triangles of one
// texture, u going right and v going up from 0 to 1.
std::shared_ptr<KStlBase> TexturedSquare(KStlHybridState state) {
    // The square's corners are given in millimetres; its middle is at 16.5, so 8.5 and 24.5 are
    // the centres of its quadrants.
    std::shared_ptr<KStlBase> mesh = MakeMesh(
        [](KStlBuilder& b) {
            auto const surface = b.AddSurface("square");
            auto const p0 = b.AddPointMm(0.5, 0.5, 0), p1 = b.AddPointMm(32.5, 0.5, 0);
            auto const p2 = b.AddPointMm(32.5, 32.5, 0), p3 = b.AddPointMm(0.5, 32.5, 0);
            b.AddTriangle(p0, p1, p2, surface);
            b.AddTriangle(p0, p2, p3, surface);
        },
        state);
    KStlTexture& texture = mesh->AddTexture("checker");
    // Triangle 0 (p0, p1, p2) gets (u, v) = (0, 0), (1, 0), (1, 1); triangle 1 (p0, p2, p3) gets
    // (0, 0), (1, 1), (0, 1). Each corner's coordinates match its place in the square.
    texture.AddTriangle(0, KStlTextureCoordinates{{0, 1, 1}, {0, 0, 1}});
    texture.AddTriangle(1, KStlTextureCoordinates{{0, 1, 0}, {0, 1, 1}});
    return mesh;
}

// Row 0: red, green; row 1: blue, yellow.
ImageBitmap Checker() {
    // Colours are 0xAARRGGBB with opaque alpha. Row 0 meets v = 0, so in the drawing it is the
    // bottom row of the square.
    ImageBitmap bitmap(2, 2);
    bitmap.SetPixel(0, 0, 0xFFFF0000u);
    bitmap.SetPixel(1, 0, 0xFF00FF00u);
    bitmap.SetPixel(0, 1, 0xFF0000FFu);
    bitmap.SetPixel(1, 1, 0xFFFFFF00u);
    return bitmap;
}

// Channels are ints, so a failed comparison prints numbers rather than characters.
struct Pixel {
    int red, green, blue, alpha;
    friend bool operator==(Pixel const&, Pixel const&) = default;
};

// The pixel whose centre is at world (x, y), y up.
Pixel AtWorld(RgbaImage const& image, float x, float y) {
    // ReadPixels' row 0 is the top of the drawing, hence the flip. With height 34, world (8.5,
    // 8.5) truncates to column 8 and row 34 - 1 - 8 = 25.
    std::uint8_t const* p = image.At(static_cast<std::uint32_t>(x), image.height - 1 - static_cast<std::uint32_t>(y));
    return {p[0], p[1], p[2], p[3]};
}

struct DrawnCase {
    char const* name;
    bool staticImage;
    KStlHybridState state;
};

// Lets gtest print a case by its name.
void PrintTo(DrawnCase const& c, std::ostream* out) { *out << c.name; }

class CheckerImage : public ::testing::TestWithParam<DrawnCase> {};

TEST_P(CheckerImage, TexturedSquareShowsTheFourPixelsInItsFourQuadrants) {
    ASSERT_TRUE(softwareForced);
    DrawnCase const& c = GetParam();
    // 34 x 34 pixels under an orthographic range of 0 to 34 gives one pixel per world unit.
    auto renderer = std::make_shared<OpenGLRenderer>(RendererOptions{.width = 34, .height = 34});
    auto const mesh = TexturedSquare(c.state);
    auto const geometry = MakeStaticTexturedGeometry(mesh->GetTexture(0), TriangleGeometryConfiguration{}, *renderer);
    ImageBitmap const bitmap = Checker();
    std::shared_ptr<IImage2d> image;
    if (c.staticImage)
        image = MakeStaticImage(bitmap, *renderer);
    else
        image = MakeImage(bitmap, renderer);
    // The image's texture handle. Zero would leave Draw without a texture, so the test stops
    // there; otherwise it is narrowed to the uint32 that Draw takes.
    std::intptr_t const texture = image->Describe();
    ASSERT_NE(texture, 0);

    FrameSettings frame;
    frame.viewMatrix = IdentityMatrix();
    // A depth range of -100 to 100 keeps the plane z = 0 inside the view.
    frame.projectionMatrix = OrthographicMatrix(0, 34, 0, 34, -100, 100);
    renderer->BeginFrame(frame);
    // Unlit and white, so the expected pixels are the checker's own colours.
    renderer->Draw(*geometry,
                   {.lit = false, .color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(texture)});
    renderer->EndFrame();
    RgbaImage const drawn = renderer->ReadPixels();
    // At x = 8.5 the texture coordinate is u = (8.5 - 0.5) / 32 = 0.25, the centre of texel 0 of
    // 2; sampling at texel centres keeps filtering from blending in neighbouring colours.
    EXPECT_EQ(AtWorld(drawn, 8.5f, 8.5f), (Pixel{255, 0, 0, 255})) << "bottom left: row 0, column 0";
    EXPECT_EQ(AtWorld(drawn, 24.5f, 8.5f), (Pixel{0, 255, 0, 255})) << "bottom right: row 0, column 1";
    EXPECT_EQ(AtWorld(drawn, 8.5f, 24.5f), (Pixel{0, 0, 255, 255})) << "top left: row 1, column 0";
    EXPECT_EQ(AtWorld(drawn, 24.5f, 24.5f), (Pixel{255, 255, 0, 255})) << "top right: row 1, column 1";
}

// Dynamic and static images, each on a mesh in either hybrid state.
INSTANTIATE_TEST_SUITE_P(Images, CheckerImage,
                         ::testing::Values(DrawnCase{"MakeImageObjects", false, KStlHybridState::Triangles},
                                           DrawnCase{"MakeImageCompact", false, KStlHybridState::Compact},
                                           DrawnCase{"MakeStaticImageObjects", true, KStlHybridState::Triangles},
                                           DrawnCase{"MakeStaticImageCompact", true, KStlHybridState::Compact}),
                         [](auto const& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace Vornix::Tests

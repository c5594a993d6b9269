// The coloured surface geometry of the library drawn by the OpenGL renderer.

#include <gtest/gtest.h>

#include "meshes.h"
#include "test_sources.h"
#include "vornix/rendering/coloured_surfaces.h"

namespace Vornix::Tests::OpenGL {
namespace {

// Runs during static initialisation, before any test builds a renderer; the test asserts its
// result rather than rerunning it.
bool const softwareForced = ForceSoftwareRenderer();

// Three squares of 32 x 32 internal units side by side along x, one surface each.
void ThreeSquares(KStlBuilder& b) {
    for (int s = 0; s < 3; ++s) {
        auto const surface = b.AddSurface("square " + std::to_string(s));
        // Square s spans x from 32s to 32s + 32, so at one unit per pixel the squares cover pixels
        // 0–31, 32–63 and 64–95 of the 96-pixel width.
        int const x = 32 * s;
        auto const p0 = b.AddPoint(x, 0, 0), p1 = b.AddPoint(x + 32, 0, 0), p2 = b.AddPoint(x + 32, 32, 0),
                   p3 = b.AddPoint(x, 32, 0);
        // The two triangles share the diagonal p0–p2 and together fill the square.
        b.AddTriangle(p0, p1, p2, surface);
        b.AddTriangle(p0, p2, p3, surface);
    }
}

class ColoredSurfacePixels : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(ColoredSurfacePixels, EachSurfaceShowsInItsColour) {
    ASSERT_TRUE(softwareForced);
    auto mesh = MakeMesh(ThreeSquares, GetParam());
    auto renderer = std::make_shared<OpenGLRenderer>(RendererOptions{.width = 96, .height = 32});
    auto geometry = CreateColoredSurfaceGeometry(renderer);
    TriangleGeometryConfiguration configuration;
    configuration.positionVariant = true;  // one internal unit is one pixel
    geometry->SetConfiguration(configuration);
    // Only surfaces 0 and 2 are added, so the middle square must stay background white in the
    // first frame.
    geometry->AddSurface(&mesh->GetSurface(0), {1.0f, 0.0f, 0.0f, 1.0f});
    geometry->AddSurface(&mesh->GetSurface(2), {0.0f, 0.0f, 1.0f, 1.0f});

    renderer->BeginFrame(PixelFrame(96, 32));
    renderer->Draw(*geometry, {.lit = false});
    renderer->EndFrame();
    RgbaImage const flat = renderer->ReadPixels();
    EXPECT_EQ(AtWorld(flat, 16, 16), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(AtWorld(flat, 48, 16), (Pixel{255, 255, 255, 255})) << "surface 1 was not added";
    EXPECT_EQ(AtWorld(flat, 80, 16), (Pixel{0, 0, 255, 255}));

    // Re-coloured and lit: the colour's hue survives the shading.
    geometry->AddSurface(&mesh->GetSurface(1), {0.0f, 1.0f, 0.0f, 1.0f});
    // The set of surfaces changes between frames by one addition and one removal; the second frame
    // must reflect both.
    geometry->RemoveSurface(&mesh->GetSurface(2));
    renderer->BeginFrame(PixelFrame(96, 32));
    renderer->Draw(*geometry);
    renderer->EndFrame();
    RgbaImage const lit = renderer->ReadPixels();
    Pixel const red = AtWorld(lit, 16, 16), green = AtWorld(lit, 48, 16);
    // The 100-level margins allow lighting to dim every channel while still requiring the
    // surface's own colour to dominate.
    EXPECT_GT(red.red, red.green + 100);
    EXPECT_GT(red.red, red.blue + 100);
    EXPECT_GT(green.green, green.red + 100);
    EXPECT_GT(green.green, green.blue + 100);
    EXPECT_EQ(AtWorld(lit, 80, 16), (Pixel{255, 255, 255, 255})) << "surface 2 was removed";
}

// Each test runs once for every hybrid state from BothStates, named by StateParamName.
INSTANTIATE_TEST_SUITE_P(States, ColoredSurfacePixels, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests::OpenGL

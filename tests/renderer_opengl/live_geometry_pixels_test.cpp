// Live triangle geometry that follows edits in place, drawn by the OpenGL renderer: after each
// edit of a table its picture is that of a geometry made afresh.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "meshes.h"
#include "test_sources.h"
#include "vornix/rendering/triangle_geometry.h"

namespace Vornix::Tests::OpenGL {
namespace {

bool const softwareForced = ForceSoftwareRenderer();

// A bumpy grid of 96 x 96 cells of one internal unit (a pixel), heights within +-20;
// the left half and the right half are two surfaces.
void BumpyGrid(KStlBuilder& b) { Fixtures::WavyHalves(b, 96, 1, 20.0, 0.15, 0.1); }

RgbaImage Picture(OpenGLRenderer& renderer, IGeometry& geometry) {
    renderer.BeginFrame(PixelFrame(96, 96));
    renderer.Draw(geometry);
    renderer.EndFrame();
    return renderer.ReadPixels();
}

// The grid drawn by a live geometry with smooth normals, in internal units (one a pixel).
class LiveGeometryPixels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(softwareForced);
        configuration.positionVariant = true;
        configuration.smoothingAngle = 0.8;
        live->SetConfiguration(configuration);
    }

    std::shared_ptr<KStlBase> mesh = MakeMesh(BumpyGrid, KStlHybridState::Triangles);
    std::shared_ptr<OpenGLRenderer> renderer =
        std::make_shared<OpenGLRenderer>(RendererOptions{.width = 96, .height = 96});
    TriangleGeometryConfiguration configuration;
    std::shared_ptr<ITriangleGeometry> live = MakeTriangleGeometry(mesh, renderer);
};

TEST_F(LiveGeometryPixels, EditsFollowedInPlaceDrawAsAFreshGeometry) {
    RgbaImage const before = Picture(*renderer, *live);

    auto flip = [&](std::uint32_t t) {
        auto const& triangle = mesh->Triangles()[t];
        std::uint32_t const added =
            mesh->AddTriangle(triangle.GetPoint(0).GetMaskIndex(), triangle.GetPoint(2).GetMaskIndex(),
                              triangle.GetPoint(1).GetMaskIndex(), triangle.GetSurface());
        mesh->SwapTriangles(t, added);
        mesh->RemoveTriangle(added);
    };
    struct Edit {
        char const* name;
        std::function<void()> apply;
    };
    std::vector<Edit> const edits{
        {"remove scattered",
         [&] {
             for (std::uint32_t t = 3; t < 4000; t += 37) mesh->RemoveTriangle(t);
         }},
        {"hide triangles",
         [&] {
             for (std::uint32_t t = 100; t < 3000; t += 29) mesh->SetTriangleVisible(t, false);
         }},
        {"flip",
         [&] {
             for (std::uint32_t t = 500; t < 1500; t += 41) flip(t);
         }},
        {"flip in place",
         [&] {
             for (std::uint32_t t = 2000; t < 6000; t += 23) mesh->FlipTriangle(t);
         }},
        {"hide a surface", [&] { mesh->GetSurface(1).SetVisible(false); }},
        {"show it again", [&] { mesh->GetSurface(1).SetVisible(true); }},
        {"fill a hole", [&] { mesh->AddTriangle(0, 1, 50, &mesh->GetSurface(0)); }},
    };
    for (Edit const& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply();
        live->Update();
        RgbaImage const followed = Picture(*renderer, *live);
        auto fresh = MakeTriangleGeometry(mesh, renderer);
        fresh->SetConfiguration(configuration);
        RgbaImage const expected = Picture(*renderer, *fresh);
        EXPECT_EQ(followed.pixels, expected.pixels);
        EXPECT_NE(followed.pixels, before.pixels);
    }
}

// A new crease angle keeps the records held where it can and rewrites those at creases: the
// picture is that of a geometry made afresh at that angle, also after edits followed in place.
TEST_F(LiveGeometryPixels, CreaseChangesDrawAsAFreshGeometry) {
    RgbaImage const first = Picture(*renderer, *live);
    bool anotherPicture = false;
    for (double angle : {1.2, 0.9, 1.5, 1.0, 2.5, 1.1}) {
        SCOPED_TRACE(angle);
        if (angle == 1.5) {
            for (std::uint32_t t = 3; t < 4000; t += 37) mesh->RemoveTriangle(t);
            live->Update();
            Picture(*renderer, *live);
            for (std::uint32_t t = 100; t < 3000; t += 29) mesh->SetTriangleVisible(t, false);  // followed first
        }
        live->SetSmoothingAngle(angle);
        configuration.smoothingAngle = angle;
        RgbaImage const changed = Picture(*renderer, *live);
        auto fresh = MakeTriangleGeometry(mesh, renderer);
        fresh->SetConfiguration(configuration);
        EXPECT_EQ(changed.pixels, Picture(*renderer, *fresh).pixels);
        anotherPicture = anotherPicture || changed.pixels != first.pixels;
    }
    EXPECT_TRUE(anotherPicture);
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

// Beam lattices drawn by the OpenGL renderer: the pixels a beam covers, its caps, and beams
// that cross. The frame maps world units to pixels (x right, y up, the eye looking down -z).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_sources.h"
#include "vornix/beamlattice/beam_lattice_data.h"

namespace Vornix::Tests::OpenGL {
namespace {

bool const softwareForced = ForceSoftwareRenderer();

using Vornix::Common::BeamCap;

constexpr Pixel White{255, 255, 255, 255};
constexpr std::int32_t Hemisphere = static_cast<std::int32_t>(BeamCap::Hemisphere);
constexpr std::int32_t Sphere = static_cast<std::int32_t>(BeamCap::Sphere);
constexpr std::int32_t Butt = static_cast<std::int32_t>(BeamCap::Butt);

VertexPRC End(float x, float y, float z, float radius, std::array<std::uint8_t, 4> color = {170, 170, 170, 255}) {
    return {{x, y, z}, radius, color};
}

RgbaImage Draw(OpenGLRenderer& renderer, std::vector<VertexPRC> const& vertices,
               std::vector<BeamLatticeEdge> const& edges, DrawStyle const& style = {}) {
    auto lattice = CreateBeamLatticeData(renderer, vertices, edges);
    renderer.BeginFrame(PixelFrame(renderer.GetWidth(), renderer.GetHeight()));
    renderer.Draw(*lattice, style);
    renderer.EndFrame();
    return renderer.ReadPixels();
}

// Compares every pixel with `inside` at its centre (world coordinates); returns how many are
// covered.
int ExpectCoverage(RgbaImage const& image, std::function<bool(float, float)> const& inside, std::string const& what) {
    int covered = 0;
    int wrong = 0;
    for (std::uint32_t row = 0; row < image.height; ++row)
        for (std::uint32_t column = 0; column < image.width; ++column) {
            float const x = static_cast<float>(column) + 0.5f;
            float const y = static_cast<float>(image.height - 1 - row) + 0.5f;
            bool const expected = inside(x, y);
            bool const drawn = At(image, column, row) != White;
            if (expected != drawn && ++wrong <= 5)
                ADD_FAILURE() << what << ": pixel centre (" << x << ", " << y << ") is "
                              << (drawn ? "drawn" : "not drawn");
            covered += drawn ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0) << what;
    return covered;
}

bool InDisc(float x, float y, float cx, float cy, float r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r; }

TEST(OpenGLBeamLattice, HorizontalBeamCoversTheRectangleOfItsLengthAndDiameter) {
    ASSERT_TRUE(softwareForced);
    OpenGLRenderer renderer({.width = 64, .height = 32});
    auto const image =
        Draw(renderer, {End(10.25f, 16.0f, 0.0f, 6.0f), End(50.25f, 16.0f, 0.0f, 6.0f)}, {{0, 1, Butt, Butt}});
    int const covered = ExpectCoverage(
        image, [](float x, float y) { return x > 10.25f && x < 50.25f && y > 10.0f && y < 22.0f; }, "butt ends");
    EXPECT_EQ(covered, 40 * 12);
    // Lit like a cylinder: the axis faces the eye and is brighter than the rim.
    EXPECT_GT(Brightness(AtWorld(image, 30.5f, 16.5f)), Brightness(AtWorld(image, 30.5f, 10.5f)));
}

// One horizontal beam with each kind of cap; the expected outline of each, at pixel centres.
struct CapCase {
    std::string name;
    float length;  // from x = 30; both radii 6
    std::int32_t startCap;
    std::int32_t endCap;
    std::function<bool(float, float)> inside;
};

class CapCoverage : public ::testing::TestWithParam<CapCase> {};

TEST_P(CapCoverage, OutlineIsExact) {
    CapCase const& c = GetParam();
    OpenGLRenderer renderer({.width = 64, .height = 32});
    auto const image = Draw(renderer, {End(30.0f, 16.0f, 0.0f, 6.0f), End(30.0f + c.length, 16.0f, 0.0f, 6.0f)},
                            {{0, 1, c.startCap, c.endCap}});
    ExpectCoverage(image, c.inside, c.name);
}

bool Slab(float x, float y, float from, float to) { return x > from && x < to && y > 10.0f && y < 22.0f; }

INSTANTIATE_TEST_SUITE_P(
    OpenGLBeamLattice, CapCoverage,
    ::testing::Values(
        CapCase{"ButtButt", 20.0f, Butt, Butt, [](float x, float y) { return Slab(x, y, 30, 50); }},
        // Round ends reach a radius beyond each end point.
        CapCase{"HemisphereButt", 20.0f, Hemisphere, Butt,
                [](float x, float y) { return Slab(x, y, 30, 50) || (x < 30 && InDisc(x, y, 30, 16, 6)); }},
        CapCase{"ButtSphere", 20.0f, Butt, Sphere,
                [](float x, float y) { return Slab(x, y, 30, 50) || InDisc(x, y, 50, 16, 6); }},
        // On a beam shorter than its radius the whole ball shows past the other, butt end;
        // the half ball does not.
        CapCase{"ShortSphereButt", 3.0f, Sphere, Butt,
                [](float x, float y) { return Slab(x, y, 30, 33) || InDisc(x, y, 30, 16, 6); }},
        CapCase{"ShortHemisphereButt", 3.0f, Hemisphere, Butt,
                [](float x, float y) { return Slab(x, y, 30, 33) || (x < 30 && InDisc(x, y, 30, 16, 6)); }},
        // Ends that coincide: a ball for a round cap, nothing for two butt ends.
        CapCase{"PointSphere", 0.0f, Sphere, Butt, [](float x, float y) { return InDisc(x, y, 30, 16, 6); }},
        CapCase{"PointHemisphere", 0.0f, Butt, Hemisphere, [](float x, float y) { return InDisc(x, y, 30, 16, 6); }},
        CapCase{"PointButt", 0.0f, Butt, Butt, [](float, float) { return false; }}),
    [](auto const& testCase) { return testCase.param.name; });

TEST(OpenGLBeamLattice, TaperedBeamIsATruncatedCone) {
    OpenGLRenderer renderer({.width = 64, .height = 32});
    auto const image =
        Draw(renderer, {End(10.0f, 16.0f, 0.0f, 2.25f), End(50.0f, 16.0f, 0.0f, 10.25f)}, {{0, 1, Butt, Butt}});
    // Seen from the side, the outline is a trapezoid: half height 2.25 at x = 10, 10.25 at x = 50.
    ExpectCoverage(
        image,
        [](float x, float y) {
            float const half = 2.25f + (x - 10.0f) * 0.2f;
            return x > 10.0f && x < 50.0f && std::fabs(y - 16.0f) < half;
        },
        "tapered");
}

TEST(OpenGLBeamLattice, ZeroRadiiDrawNothing) {
    OpenGLRenderer renderer({.width = 32, .height = 16});
    auto const image =
        Draw(renderer, {End(4.0f, 8.0f, 0.0f, 0.0f), End(28.0f, 8.0f, 0.0f, 0.0f)}, {{0, 1, Sphere, Sphere}});
    ExpectCoverage(
        image, [](float, float) { return false; }, "zero radii");
}

constexpr std::array<std::uint8_t, 4> RedBytes{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> BlueBytes{0, 0, 255, 255};
constexpr Pixel RedPixel{255, 0, 0, 255};
constexpr Pixel BluePixel{0, 0, 255, 255};

// A red beam along x at z = 0 and a blue one along y at z = `blueZ`, both of radius 4,
// crossing at (16, 16); drawn in either order, unlit.
RgbaImage Crossing(float blueZ, bool blueFirst) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    std::vector<VertexPRC> const vertices{
        End(2.0f, 16.0f, 0.0f, 4.0f, RedBytes), End(30.0f, 16.0f, 0.0f, 4.0f, RedBytes),
        End(16.0f, 2.0f, blueZ, 4.0f, BlueBytes), End(16.0f, 30.0f, blueZ, 4.0f, BlueBytes)};
    BeamLatticeEdge const red{0, 1, Butt, Butt};
    BeamLatticeEdge const blue{2, 3, Butt, Butt};
    std::vector<BeamLatticeEdge> const edges =
        blueFirst ? std::vector<BeamLatticeEdge>{blue, red} : std::vector<BeamLatticeEdge>{red, blue};
    return Draw(renderer, vertices, edges, DrawStyle{.lit = false});
}

TEST(OpenGLBeamLattice, CrossingBeamsOccludeEachOtherByDepth) {
    for (bool blueFirst : {false, true}) {
        SCOPED_TRACE(blueFirst ? "blue drawn first" : "red drawn first");
        // Apart in depth: the nearer beam hides the other wherever they overlap.
        RgbaImage image = Crossing(10.0f, blueFirst);
        EXPECT_EQ(AtWorld(image, 16.5f, 16.5f), BluePixel);
        EXPECT_EQ(AtWorld(image, 19.5f, 16.5f), BluePixel);
        EXPECT_EQ(AtWorld(image, 8.5f, 16.5f), RedPixel);
        image = Crossing(-10.0f, blueFirst);
        EXPECT_EQ(AtWorld(image, 16.5f, 16.5f), RedPixel);
        EXPECT_EQ(AtWorld(image, 16.5f, 19.5f), RedPixel);
        EXPECT_EQ(AtWorld(image, 16.5f, 8.5f), BluePixel);
        // Interpenetrating (the blue axis 1 above the red): each shows where its surface is
        // nearer. At 0.5 beside the blue axis the blue surface is at z = 4.97 over red's 4;
        // at 3.5 beside it, 2.94 under red's 4.
        image = Crossing(1.0f, blueFirst);
        EXPECT_EQ(AtWorld(image, 16.5f, 16.5f), BluePixel);
        EXPECT_EQ(AtWorld(image, 19.5f, 16.5f), RedPixel);
        EXPECT_EQ(AtWorld(image, 12.5f, 16.5f), RedPixel);
        EXPECT_EQ(AtWorld(image, 16.5f, 19.5f), BluePixel) << "beyond the red beam's width";
    }
}

TEST(OpenGLBeamLattice, BeamsAndTrianglesShareTheDepthBuffer) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    // A red triangle at z = 0 over the whole picture, and a blue beam along x at z = 0: the
    // beam's upper half stands out of the triangle's plane.
    std::vector<TestVertex> triangle = {{}, {}, {}};
    triangle[0].position = {0, 0, 0};
    triangle[1].position = {64, 0, 0};
    triangle[2].position = {0, 64, 0};
    for (TestVertex& v : triangle) v.color[1] = v.color[2] = 0;
    RecordSource source(MakeLayout(false, false, true), triangle);
    auto plane = renderer.CreateStaticGeometry(source, 0);
    auto lattice = CreateBeamLatticeData(
        renderer, std::vector<VertexPRC>{End(2, 16, 0, 4, BlueBytes), End(30, 16, 0, 4, BlueBytes)},
        std::vector<BeamLatticeEdge>{{0, 1, Butt, Butt}});
    renderer.BeginFrame(PixelFrame(32, 32));
    renderer.Draw(*lattice, DrawStyle{.lit = false});
    renderer.Draw(*plane, DrawStyle{.lit = false});
    renderer.EndFrame();
    RgbaImage const image = renderer.ReadPixels();
    EXPECT_EQ(AtWorld(image, 16.5f, 16.5f), BluePixel);
    EXPECT_EQ(AtWorld(image, 16.5f, 24.5f), RedPixel);
}

TEST(OpenGLBeamLattice, PerspectiveAndModelMatrix) {
    OpenGLRenderer renderer({.width = 48, .height = 48});
    auto lattice = CreateBeamLatticeData(renderer, std::vector<VertexPRC>{End(-1, 0, 0, 0.25f), End(1, 0, 0, 0.25f)},
                                         std::vector<BeamLatticeEdge>{{0, 1, Sphere, Sphere}});
    FrameSettings frame;
    frame.camera = FitCamera(lattice->GetBoundingBox(), {0, 0, 1}, {0, 1, 0}, 1.0f);
    Matrix4 const turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // x onto y
    renderer.BeginFrame(frame);
    renderer.Draw(*lattice, {}, &turn);
    renderer.EndFrame();
    RgbaImage const image = renderer.ReadPixels();
    EXPECT_NE(At(image, 24, 24), White);
    EXPECT_NE(At(image, 24, 8), White) << "turned upright by the model matrix";
    EXPECT_EQ(At(image, 8, 24), White);
}

// A beam that runs from in front of the eye to behind it: its box has corners behind the eye,
// yet the part in front is drawn, and nothing where it is not.
TEST(OpenGLBeamLattice, BeamPassingTheEyeIsDrawnInFront) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    auto lattice =
        CreateBeamLatticeData(renderer, std::vector<VertexPRC>{End(-2, -2, -30, 0.5f), End(-2, -2, 10, 0.5f)},
                              std::vector<BeamLatticeEdge>{{0, 1, Sphere, Sphere}});
    FrameSettings frame;
    frame.viewMatrix = IdentityMatrix();
    frame.projectionMatrix = PerspectiveMatrix(60.0f, 1.0f, 0.1f, 100.0f);
    renderer.BeginFrame(frame);
    renderer.Draw(*lattice);
    renderer.EndFrame();
    RgbaImage const image = renderer.ReadPixels();
    int lowerLeft = 0, elsewhere = 0;
    for (std::uint32_t row = 0; row < 32; ++row)
        for (std::uint32_t column = 0; column < 32; ++column) {
            bool const drawn = At(image, column, row) != White;
            (column < 16 && row >= 16 ? lowerLeft : elsewhere) += drawn ? 1 : 0;
        }
    EXPECT_GT(lowerLeft, 20);
    EXPECT_EQ(elsewhere, 0);
}

TEST(OpenGLBeamLattice, EmptyLatticeDrawsNothingAndHasAnEmptyBox) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto const image = Draw(renderer, {End(1, 1, 0, 1)}, {});
    ExpectCoverage(
        image, [](float, float) { return false; }, "empty");
    auto lattice = CreateBeamLatticeData(renderer, std::vector<VertexPRC>{}, std::vector<BeamLatticeEdge>{});
    EXPECT_GT(lattice->GetBoundingBox().min.x, lattice->GetBoundingBox().max.x);
}

TEST(OpenGLBeamLattice, DispatchOutsideAFrameThrows) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto lattice = CreateBeamLatticeData(renderer, std::vector<VertexPRC>{End(1, 1, 0, 1), End(5, 1, 0, 1)},
                                         std::vector<BeamLatticeEdge>{{0, 1, Sphere, Sphere}});
    FrameContext stranger;
    EXPECT_THROW(lattice->Dispatch(&stranger), std::runtime_error);
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

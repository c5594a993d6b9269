/*
 * Checks that the vertex sources `MakeTriangleVertexSource` builds for point, triangle and corner
 * colour masks give each corner its expected colour, in both hybrid states. It also checks which
 * concrete source type the factory composes for a given configuration. Every test starts from a
 * new mesh made by `MaskedTriangles`, and each reads the source to the end with `ReadAll`. The
 * mask getters are called with index 0 because the fixture adds exactly one mask of each kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "colour/mask_calculators.h"
#include "meshes.h"
#include "triangles/normal_calculators.h"
#include "vertex_reading.h"
#include "vornix/rendering/colour_masks.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlColorTrianglePoints;

KStlColor const Red(255, 0, 0), Green(0, 255, 0), Blue(0, 0, 255);

// The unit triangle and a second one beside it (marked, in a hidden surface), with a point
// mask (red, green, blue on the first triangle's corners), a triangle mask ((10, 20, 30) on
// the first) and a corner mask (corner 1 of the first left without colour).
void MaskedTriangles(KStlBuilder& b) {
    // The second argument `false` makes this surface hidden, so the default configuration's
    // visible filter drops the triangle `t1` placed on it.
    auto const shown = b.AddSurface("shown");
    auto const hidden = b.AddSurface("hidden", false);
    auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(10, 0, 0), p2 = b.AddPoint(0, 10, 0);
    b.AddTriangle(p0, p1, p2, shown);
    // `t1` shares the corners `p1` and `p2` with the first triangle and adds a fourth point at
    // (10, 10, 0); the point mask colours only `p0`, `p1` and `p2`.
    auto const t1 = b.AddTriangle(p1, b.AddPoint(10, 10, 0), p2, hidden);
    b.SetTriangleMarked(t1, true);
    auto const points = b.AddPointColorMask("points");
    b.SetPointColor(points, p0, Red);
    b.SetPointColor(points, p1, Green);
    b.SetPointColor(points, p2, Blue);
    auto const triangles = b.AddTriangleColorMask("triangles");
    b.SetTriangleMaskColor(triangles, 0, KStlColor(10, 20, 30));
    auto const corners = b.AddTrianglePointColorMask("corners");
    // `KStlColor()` gives corner 1 the undefined colour; the tests below expect its channels to
    // read as black.
    b.SetTrianglePointColors(corners, 0, KStlColorTrianglePoints(Blue, KStlColor(), Red));
}

class ColourMaskSourceTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // `SetUp` runs before each test, so a test's changes to the mesh or its masks never reach the
    // next test; the parameter picks the hybrid state.
    void SetUp() override { mesh = MakeMesh(MaskedTriangles, GetParam()); }
    Vornix::Triangles::KStlColorMasks& Masks() { return mesh->GetColorMasks(); }
    std::unique_ptr<KStlBase> mesh;
};

TEST_P(ColourMaskSourceTest, PointMaskColoursEachCornerByItsPoint) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = false;
    // With `smoothNormals` off, the composition test below shows a `VertexPC` layout with no
    // normal, so the vertices are read as `VertexPC`.
    auto source = MakeTriangleVertexSource(Masks().GetPointColorMask(0), configuration);
    auto const vertices = ReadAll<VertexPC>(*source);
    // The corners come in triangle order p0, p1, p2, so vertex i takes point i's mask colour, and
    // alpha is always 255.
    ASSERT_EQ(vertices.size(), 3u) << "the hidden surface's triangle is not taken";
    EXPECT_EQ(vertices[0].color, (ColorRgba8{255, 0, 0, 255}));
    EXPECT_EQ(vertices[1].color, (ColorRgba8{0, 255, 0, 255}));
    EXPECT_EQ(vertices[2].color, (ColorRgba8{0, 0, 255, 255}));
}

TEST_P(ColourMaskSourceTest, TriangleMaskColoursAllThreeCorners) {
    TriangleGeometryConfiguration configuration;
    configuration.useUniformColor = true;  // plays no part
    configuration.uniformColor = Vornix::Common::Color(0, 1, 0, 0.5f);
    // Only the default configuration's smooth normals are in play here, so the layout is
    // `VertexPNC` and carries a normal.
    auto source = MakeTriangleVertexSource(Masks().GetTriangleColorMask(0), configuration);
    auto const vertices = ReadAll<VertexPNC>(*source);
    ASSERT_EQ(vertices.size(), 3u);
    for (auto const& v : vertices) EXPECT_EQ(v.color, (ColorRgba8{10, 20, 30, 255}));
    // The corners (0,0,0), (10,0,0) and (0,10,0) wind counter-clockwise seen from +z, and the
    // triangle is flat, so the normal is (0, 0, 1).
    EXPECT_EQ(vertices[0].normal, (Vornix::Math::point<float, 3>{0, 0, 1}));
}

// The corner mask's undefined colour is not replaced here; with no fallback, its channels are
// written straight out as (0, 0, 0) with alpha 255.
TEST_P(ColourMaskSourceTest, CornerMaskWritesAnUndefinedCornerAsItStands) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = false;
    auto source = MakeTriangleVertexSource(Masks().GetTrianglePointColorMask(0), configuration);
    auto const vertices = ReadAll<VertexPC>(*source);
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[0].color, (ColorRgba8{0, 0, 255, 255}));
    EXPECT_EQ(vertices[1].color, (ColorRgba8{0, 0, 0, 255})) << "the undefined colour's channels";
    EXPECT_EQ(vertices[2].color, (ColorRgba8{255, 0, 0, 255}));
}

TEST_P(ColourMaskSourceTest, ADefinedFallbackFillsCornersWithoutColour) {
    using Source = CustomTriangleSource<
        CustomVertexCalculator<VertexPC, StlTrianglePosition<1>, StlTrianglePointMaskColor, NullVertexCalculator,
                               NullVertexCalculator>,
        PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>>;
    // The calculator takes alpha 128 and the fallback (7, 8, 9). `AnyTriangleSelector` with
    // `AnySurfaceSelector` also takes the hidden triangle, so 6 vertices come out.
    Source source({{}, StlTrianglePointMaskColor(Masks().GetTrianglePointColorMask(0), 128, KStlColor(7, 8, 9)), {}, {}},
                  Source::Walk(*mesh));
    auto const vertices = ReadAll<VertexPC>(source);
    ASSERT_EQ(vertices.size(), 6u);
    // A defined corner keeps its colour, but the given alpha 128 replaces the usual 255.
    EXPECT_EQ(vertices[0].color, (ColorRgba8{0, 0, 255, 128}));
    EXPECT_EQ(vertices[1].color, (ColorRgba8{7, 8, 9, 128}));
    // Vertex 3 is corner 0 of the second triangle, which the corner mask never set.
    EXPECT_EQ(vertices[3].color, (ColorRgba8{7, 8, 9, 128})) << "the second triangle has no corner colours";
}

TEST_P(ColourMaskSourceTest, MarkedTrianglesOfHiddenSurfacesAreTakenWithoutTheVisibleFilter) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = false;
    configuration.visibleOnly = false;
    configuration.markedOnly = true;
    // Only `t1` is marked. With the visible filter off, its hidden surface no longer excludes it,
    // so exactly its 3 corners are read.
    auto source = MakeTriangleVertexSource(Masks().GetPointColorMask(0), configuration);
    EXPECT_EQ(ReadAll<VertexPC>(*source).size(), 3u) << "the compact store keeps the marks";
}

// Every parameterised test runs once per state in `BothStates()`; `StateParamName()` gives each
// instance a readable name.
INSTANTIATE_TEST_SUITE_P(States, ColourMaskSourceTest, ::testing::ValuesIn(BothStates()), StateParamName());

// The composition follows the configuration as for the mesh's own sources.
TEST(ColourMaskSources, ComposeRecordNormalsAndSelectors) {
    auto mesh = MakeMesh(MaskedTriangles, KStlHybridState::Triangles);
    auto const& mask = mesh->GetColorMasks().GetPointColorMask(0);
    using Null = NullVertexCalculator;
    struct Case {
        std::string name;
        std::function<void(TriangleGeometryConfiguration&)> configure;
        std::function<bool(IVertexSource const&)> isExpected;
    };
    // `is` turns a typed null pointer into a predicate. `decltype(typed)` carries the expected
    // pointer type into a `dynamic_cast`, which succeeds only when the built source is that exact
    // class or derives from it.
    auto is = [](auto* typed) { return [](IVertexSource const& s) { return dynamic_cast<decltype(typed)>(&s) != nullptr; }; };
    using Visible = PartTriangleSource<VisibleTriangleSelector, VisibleSurfaceSelector>;
    // Each case names the vertex layout, position variant, normal calculator and colour calculator
    // expected for its settings; all three use the visible selectors because `visibleOnly` stays
    // at its default.
    std::vector<Case> const cases{
        {"no normals, whatever the angle and streaming", [](auto& c) { c.smoothNormals = false, c.streamable = true; },
         is(static_cast<CustomTriangleSource<CustomVertexCalculator<VertexPC, StlTrianglePosition<0>, StlPointMaskColor, Null, Null>,
                                             Visible> const*>(nullptr))},
        {"angle 0 is flat even when streamable", [](auto& c) { c.smoothingAngle = 0.0, c.streamable = true; },
         is(static_cast<CustomTriangleSource<CustomVertexCalculator<VertexPNC, StlTrianglePosition<0>, StlTriangleNormal, StlPointMaskColor, Null>,
                                             Visible> const*>(nullptr))},
        {"cached smooth, internal units", [](auto& c) { c.streamable = true, c.positionVariant = true; },
         is(static_cast<CustomTriangleSource<CustomVertexCalculator<VertexPNC, StlTrianglePosition<1>, StlTriangleCachedSmoothNormal, StlPointMaskColor, Null>,
                                             Visible> const*>(nullptr))},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleGeometryConfiguration configuration;
        // Each case starts from a default configuration, so only the fields its lambda sets differ
        // from the defaults.
        c.configure(configuration);
        EXPECT_TRUE(c.isExpected(*MakeTriangleVertexSource(mask, configuration)));
    }
}

}  // namespace
}  // namespace Vornix::Tests

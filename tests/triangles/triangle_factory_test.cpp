/*
 * Checks that the triangle factories build the concrete source type their configuration implies,
 * and that the sources carry the expected data. IsMeshSource and IsTextureSource rebuild the
 * expected CustomTriangleSource instantiation from its parts and test the made source against it
 * with dynamic_cast. A wrong selector, position variant, vertex type or calculator therefore fails
 * the match. The table test also checks attribute names, the layout's terminator and that a
 * one-vertex capacity writes nothing. The other tests read vertices back to check colour bytes,
 * the cosine handed to the calculator, marked-only selection and texture coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "meshes.h"
#include "triangles/attribute_calculators.h"
#include "triangles/normal_calculators.h"
#include "vertex_reading.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Null = NullVertexCalculator;

// N is the StlTrianglePosition variant (0 by default, 1 with positionVariant). A, B and C fill the
// calculator slots in order, with NullVertexCalculator in any unused slot.
template <class Vertex, int N, class TriangleSelector, class SurfaceSelector, class A, class B = Null, class C = Null>
bool IsMeshSource(IVertexSource const& source) {
    using Calculator = CustomVertexCalculator<Vertex, StlTrianglePosition<N>, A, B, C>;
    // The cast succeeds only when every template argument matches the made source exactly.
    return dynamic_cast<CustomTriangleSource<Calculator, PartTriangleSource<TriangleSelector, SurfaceSelector>> const*>(
               &source) != nullptr;
}

// Like IsMeshSource, but texture sources take only a triangle selector, with no surface selector.
template <class Vertex, int N, class TriangleSelector, class A, class B = Null, class C = Null>
bool IsTextureSource(IVertexSource const& source) {
    using Calculator = CustomVertexCalculator<Vertex, StlTrianglePosition<N>, A, B, C>;
    return dynamic_cast<CustomTriangleSource<Calculator, TextureTriangleSource<TriangleSelector>> const*>(&source) !=
           nullptr;
}

// One table row: how to change the defaults, the instantiation to expect, and the attribute names
// in layout order.
struct FactoryCase {
    std::string name;
    std::function<void(TriangleGeometryConfiguration&)> configure;
    std::function<bool(IVertexSource const&)> isExpected;
    std::vector<std::string> attributes;
};

TEST(MakeTriangleVertexSource, ComposesWhatTheConfigurationNames) {
    using Any = AnyTriangleSelector;
    using Visible = VisibleTriangleSelector;
    using Marked = MarkedTriangleSelector;
    using VisibleMarked = VisibleMarkedTriangleSelector;
    // The angle rows pin the rule: zero or negative angles give flat StlTriangleNormal, while any
    // positive angle, however tiny, and NaN keep smooth normals. Streamable switches to the cached
    // calculator only when smooth normals would otherwise be used; without normals, or with flat
    // normals, it changes nothing.
    std::vector<FactoryCase> const cases{
        {"defaults", [](auto&) {},
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"no normals", [](auto& c) { c.smoothNormals = false; },
         IsMeshSource<VertexP, 0, Visible, VisibleSurfaceSelector, Null>, {"position"}},
        {"angle 0: flat", [](auto& c) { c.smoothingAngle = 0.0; },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleNormal>, {"position", "normal"}},
        {"negative angle: flat", [](auto& c) { c.smoothingAngle = -1.0; },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleNormal>, {"position", "normal"}},
        {"tiny angle: smooth", [](auto& c) { c.smoothingAngle = 1e-9; },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"NaN angle: smooth", [](auto& c) { c.smoothingAngle = std::numeric_limits<double>::quiet_NaN(); },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"streamable: cached", [](auto& c) { c.streamable = true; },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleCachedSmoothNormal>, {"position", "normal"}},
        {"streamable without normals", [](auto& c) { c.streamable = true, c.smoothNormals = false; },
         IsMeshSource<VertexP, 0, Visible, VisibleSurfaceSelector, Null>, {"position"}},
        {"streamable with flat normals", [](auto& c) { c.streamable = true, c.smoothingAngle = 0.0; },
         IsMeshSource<VertexPN, 0, Visible, VisibleSurfaceSelector, StlTriangleNormal>, {"position", "normal"}},
        {"colour without normals", [](auto& c) { c.useUniformColor = true, c.smoothNormals = false; },
         IsMeshSource<VertexPC, 0, Visible, VisibleSurfaceSelector, StlTriangleColor>, {"position", "color"}},
        {"colour with normals", [](auto& c) { c.useUniformColor = true; },
         IsMeshSource<VertexPNC, 0, Visible, VisibleSurfaceSelector, StlTriangleSmoothNormal, StlTriangleColor>,
         {"position", "normal", "color"}},
        {"internal units", [](auto& c) { c.positionVariant = true; },
         IsMeshSource<VertexPN, 1, Visible, VisibleSurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"all triangles", [](auto& c) { c.visibleOnly = false; },
         IsMeshSource<VertexPN, 0, Any, AnySurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"marked", [](auto& c) { c.visibleOnly = false, c.markedOnly = true; },
         IsMeshSource<VertexPN, 0, Marked, AnySurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
        {"visible marked", [](auto& c) { c.markedOnly = true; },
         IsMeshSource<VertexPN, 0, VisibleMarked, VisibleSurfaceSelector, StlTriangleSmoothNormal>, {"position", "normal"}},
    };
    // One unit cube in the Triangles state serves every row.
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Triangles);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleGeometryConfiguration configuration;
        c.configure(configuration);
        auto const source = MakeTriangleVertexSource(*mesh, configuration);
        ASSERT_TRUE(source);
        EXPECT_TRUE(c.isExpected(*source));
        auto const layout = source->GetAttributes();
        // Names are compared as std::string against the layout's names, position by position.
        for (std::size_t i = 0; i < c.attributes.size(); ++i) EXPECT_EQ(layout[i].name, c.attributes[i]);
        // The layout ends with an entry whose name is nullptr, directly after the expected
        // attributes.
        EXPECT_EQ(layout[c.attributes.size()].name, nullptr);
        // A triangle needs three vertices, so reading with room for one must produce none.
        EXPECT_EQ(ReadAll<VertexP>(*source, 1).size(), 0u) << "capacity below a triangle writes nothing";
    }
}

TEST(MakeTriangleVertexSource, WritesTheUniformColourAsItsBytes) {
    auto mesh = MakeMesh(Fixtures::UnitTriangle, KStlHybridState::Compact);
    TriangleGeometryConfiguration configuration;
    configuration.useUniformColor = true;
    configuration.smoothNormals = false;
    configuration.uniformColor = Vornix::Common::Color(0.0f, 0.5f, 1.0f, 0.25f);
    auto source = MakeTriangleVertexSource(*mesh, configuration);
    auto const vertices = ReadAll<VertexPC>(*source);
    ASSERT_EQ(vertices.size(), 3u);
    // Channels are scaled to 0–255 and rounded: 0.5 × 255 = 127.5 gives 128, and 0.25 × 255 =
    // 63.75 gives 64.
    EXPECT_EQ(vertices[0].color, (ColorRgba8{0, 128, 255, 64}));
}

TEST(MakeTriangleVertexSource, CosineOfTheAngleReachesTheCalculator) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = 0.5;
    auto source = MakeTriangleVertexSource(*mesh, configuration);
    using Source = CustomTriangleSource<
        CustomVertexCalculator<VertexPN, StlTrianglePosition<0>, StlTriangleSmoothNormal, Null, Null>,
        PartTriangleSource<VisibleTriangleSelector, VisibleSurfaceSelector>>;
    auto const* typed = dynamic_cast<Source const*>(source.get());
    ASSERT_NE(typed, nullptr);
    // The calculator stores the cosine, not the angle, and it must equal std::cos(0.5) exactly.
    EXPECT_EQ(typed->GetCalculator().GetA().GetCosSmoothingAngle(), std::cos(0.5));
}

// The marked factory forces a marked selector but follows visibleOnly: VisibleMarked with visible
// surfaces, or Marked with any surface.
TEST(MakeMarkedTriangleVertexSource, TakesMarkedTrianglesAndLeavesTheConfigurationAlone) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = false;
    auto visible = MakeMarkedTriangleVertexSource(*mesh, configuration);
    EXPECT_TRUE((IsMeshSource<VertexP, 0, VisibleMarkedTriangleSelector, VisibleSurfaceSelector, Null>(*visible)));
    configuration.visibleOnly = false;
    auto any = MakeMarkedTriangleVertexSource(*mesh, configuration);
    EXPECT_TRUE((IsMeshSource<VertexP, 0, MarkedTriangleSelector, AnySurfaceSelector, Null>(*any)));
    // The configuration passed in is left unchanged: markedOnly stays false.
    EXPECT_FALSE(configuration.markedOnly);
    // Six vertices, that is two triangles, are marked in the MixedSurfaces fixture.
    EXPECT_EQ(ReadAll<VertexP>(*any).size(), 6u);
}

TEST(MakeTexturedVertexSource, AddsTextureCoordinatesToEveryRecord) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, KStlHybridState::Triangles);
    // The texture holds triangle 0 only, so a full read yields three vertices.
    auto& texture = mesh->AddTexture("t");
    texture.AddTriangle(0);
    struct Case {
        std::string name;
        std::function<void(TriangleGeometryConfiguration&)> configure;
        std::function<bool(IVertexSource const&)> isExpected;
    };
    // Texture coordinates always follow the normal calculator and come before colour in the
    // calculator slots.
    std::vector<Case> const cases{
        {"defaults", [](auto&) {}, IsTextureSource<VertexPNT, 0, VisibleTriangleSelector, StlTriangleSmoothNormal,
                                                   StlTriangleTextureCoordinate>},
        {"no normals", [](auto& c) { c.smoothNormals = false; },
         IsTextureSource<VertexPT, 0, VisibleTriangleSelector, StlTriangleTextureCoordinate>},
        {"colour without normals", [](auto& c) { c.smoothNormals = false, c.useUniformColor = true; },
         IsTextureSource<VertexPTC, 0, VisibleTriangleSelector, StlTriangleTextureCoordinate, StlTriangleColor>},
        {"everything, cached, marked", [](auto& c) { c.useUniformColor = true, c.streamable = true, c.markedOnly = true, c.visibleOnly = false; },
         IsTextureSource<VertexPNTC, 0, MarkedTriangleSelector, StlTriangleCachedSmoothNormal, StlTriangleTextureCoordinate,
                         StlTriangleColor>},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleGeometryConfiguration configuration;
        c.configure(configuration);
        auto source = MakeTexturedVertexSource(texture, configuration);
        EXPECT_TRUE(c.isExpected(*source));
    }
    // With defaults the record is position, normal and texture coordinate.
    auto source = MakeTexturedVertexSource(texture, TriangleGeometryConfiguration{});
    auto const vertices = ReadAll<VertexPNT>(*source);
    ASSERT_EQ(vertices.size(), 3u);
    // Checks the second vertex's texture coordinate and the third vertex's normal against the
    // strip's first triangle.
    EXPECT_EQ(vertices[1].texcoord, (TexCoord{1.0f, 0.0f}));
    EXPECT_EQ(vertices[2].normal, (Vornix::Math::point<float, 3>{0, 0, 1}));
}

}  // namespace
}  // namespace Vornix::Tests

/*
 * Checks what CreateGraphGeometry gives a RecordingRenderer for a graph from a mesh in either
 * hybrid state, read back through the RecordingContainer it returns. With the default
 * configuration, and also with segmentCount 2, each edge becomes a line of two VertexP. With more
 * sides, each edge becomes a tube of six VertexPN per side, with radial unit normals and radii
 * taken from the edge's thickness or else from configuration.radius. The tests also show that a
 * reversed edge gives the same tube, that a zero-length edge gives none, and that too large a
 * segmentCount throws before the renderer is called.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "meshes.h"
#include "recording_renderer.h"
#include "vornix/common/internal_units.h"
#include "vornix/rendering/graph_geometry.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlGraphEdgeThickness;

// A graph of two edges along z: (0,0,0)-(0,0,1000) with thickness 400 at its start and 800
// at its end, and (0,0,2000)-(0,0,1000) without a thickness of its own.
void TwoBeams(KStlBuilder& b, bool thickness) {
    auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(0, 0, 1000), p2 = b.AddPoint(0, 0, 2000);
    auto const graph = b.AddGraph("beams");
    auto const e0 = b.AddGraphEdge(graph, p0, p1);
    b.AddGraphEdge(graph, p2, p1);
    if (thickness) b.SetGraphEdgeThickness(graph, e0, KStlGraphEdgeThickness(400, 800));
}

class GraphGeometryTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // Builds TwoBeams, with or without thickness, in the test's state and returns the tube
    // vertices that were recorded.
    std::vector<VertexPN> Tubes(bool thickness, GraphGeometryConfiguration const& configuration) {
        auto mesh = MakeMesh([thickness](KStlBuilder& b) { TwoBeams(b, thickness); }, GetParam());
        auto geometry = CreateGraphGeometry(mesh->GetGraph(0), renderer, configuration);
        return static_cast<RecordingContainer&>(*geometry).GetVertices<VertexPN>();
    }
    RecordingRenderer renderer;
};

TEST_P(GraphGeometryTest, LinesGoEndToEndInTheGraphsOrder) {
    Vornix::Common::KInternalUnitsScope units(1000.0);
    auto mesh = MakeMesh([](KStlBuilder& b) { TwoBeams(b, false); }, GetParam());
    auto plain = CreateGraphGeometry(mesh->GetGraph(0), renderer);
    GraphGeometryConfiguration twoSides;
    twoSides.segmentCount = 2;
    auto lines = CreateGraphGeometry(mesh->GetGraph(0), renderer, twoSides);
    auto const a = static_cast<RecordingContainer&>(*plain).GetVertices<VertexP>();
    auto const b = static_cast<RecordingContainer&>(*lines).GetVertices<VertexP>();
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    // At 1000 internal units per millimetre, points at z 0, 1000, 2000 and 1000 come out as 0, 1,
    // 2 and 1, because the second edge runs from p2 back to p1.
    std::vector<float> const z{0, 1, 2, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a[i].position.z, z[i]) << i;
        EXPECT_EQ(b[i].position, a[i].position) << i;
    }
}

TEST_P(GraphGeometryTest, TubesTakeTheirRadiiFromTheEdgesThickness) {
    GraphGeometryConfiguration configuration;
    configuration.useInternalUnits = true;
    // Three sides, each of two triangles, give 18 vertices per edge.
    configuration.segmentCount = 3;
    configuration.radius = 50.0f;
    auto const vertices = Tubes(true, configuration);
    ASSERT_EQ(vertices.size(), 2u * 18u) << "a prism without end faces per edge";
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        auto const& v = vertices[i];
        float const distance = std::hypot(v.position.x, v.position.y);
        // The first edge halves thickness 400 and 800, giving 200 at z 0 and 400 at z 1000; the
        // second edge has no thickness and takes configuration.radius 50.
        float const expected = i >= 18 ? 50.0f : (v.position.z == 0.0f ? 200.0f : 400.0f);
        EXPECT_NEAR(distance, expected, 1e-3f) << i;
        EXPECT_NEAR(std::hypot(v.normal.x, v.normal.y, v.normal.z), 1.0f, 1e-6f);
        EXPECT_EQ(v.normal.z, 0.0f) << "radial normals";
    }
}

TEST_P(GraphGeometryTest, WithoutElementInformationEveryTubeHasTheRadius) {
    GraphGeometryConfiguration configuration;
    configuration.useInternalUnits = true;
    configuration.segmentCount = 8;
    configuration.radius = 30.0f;
    auto const loose = Tubes(false, configuration);
    // useFixedRadius ignores the thickness TwoBeams sets, so these tubes must match the ones built
    // without it.
    configuration.useFixedRadius = true;
    auto const fixed = Tubes(true, configuration);
    // Eight sides × 6 gives 48 vertices per edge.
    ASSERT_EQ(loose.size(), 2u * 48u);
    ASSERT_EQ(fixed.size(), loose.size());
    for (std::size_t i = 0; i < loose.size(); ++i) {
        EXPECT_EQ(loose[i].position, fixed[i].position);
        EXPECT_NEAR(std::hypot(loose[i].position.x, loose[i].position.y), 30.0f, 1e-3f);
    }
}

TEST_P(GraphGeometryTest, AnEdgeAndItsReverseGiveTheSameTube) {
    auto mesh = MakeMesh(
        [](KStlBuilder& b) {
            auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(0, 0, 10);
            auto const g = b.AddGraph();
            b.AddGraphEdge(g, p0, p1);
            b.AddGraphEdge(g, p1, p0);
            b.AddGraphEdge(g, p0, p0);  // no axis: no tube
        },
        GetParam());
    GraphGeometryConfiguration configuration;
    configuration.segmentCount = 5;
    auto geometry = CreateGraphGeometry(mesh->GetGraph(0), renderer, configuration);
    auto const vertices = static_cast<RecordingContainer&>(*geometry).GetVertices<VertexPN>();
    // Two tubes of 5 × 6 = 30 vertices each; the zero-length edge adds none.
    ASSERT_EQ(vertices.size(), 2u * 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        // Reversing an edge changes neither the positions nor the normals, nor their order.
        EXPECT_EQ(vertices[i].position, vertices[30 + i].position) << i;
        EXPECT_EQ(vertices[i].normal, vertices[30 + i].normal) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(States, GraphGeometryTest, ::testing::ValuesIn(BothStates()), StateParamName());

TEST(GraphGeometry, TooManySidesIsALengthErrorBeforeAnythingIsMade) {
    auto mesh = MakeMesh([](KStlBuilder& b) { TwoBeams(b, false); }, KStlHybridState::Triangles);
    RecordingRenderer renderer;
    GraphGeometryConfiguration configuration;
    // At six vertices per side, 2^62 sides would need 1.5 × 2^64 vertices per tube; the renderer
    // must have seen no call by the time this throws.
    configuration.segmentCount = std::uint64_t{1} << 62;
    EXPECT_THROW(CreateGraphGeometry(mesh->GetGraph(0), renderer, configuration), std::length_error);
    EXPECT_TRUE(renderer.GetCalls().empty());
}

}  // namespace
}  // namespace Vornix::Tests

/*
 * Checks the vertex sources that turn bad edges, wireframe edges and graph edges into
 * position-only vertices, two per edge, in internal units or in millimetres. A source is rewound
 * with Reset and then drained by GetVertices calls. Each call writes only whole edges that fit in
 * the given room. The tests cover that chunking, the ring order of contours, count bounds, the
 * attribute layout, unit conversion, bounding boxes and rewinds after the mesh changes. They also
 * check that the triangle-object and compact states yield the same segments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "edges/edge_source.h"
#include "meshes.h"
#include "vertex_reading.h"
#include "vornix/common/internal_units.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

using SourceFactory = std::shared_ptr<IVertexSource> (*)(KStlBase&, EdgeGeometryConfiguration const&);
using Position = std::array<float, 3>;
using Segment = std::array<Position, 2>;  // ends in ascending order

// Configurations whose one flag is read back as useInternalUnits.
EdgeGeometryConfiguration const InternalUnits{true};
EdgeGeometryConfiguration const Millimetres{false};

// Turns a vertex into a std::array so that positions compare and order lexicographically.
Position ToArray(VertexP const& v) { return {v.position.x, v.position.y, v.position.z}; }

std::multiset<Segment> Segments(std::vector<VertexP> const& vertices) {
    // Every edge is two vertices, so an odd count means a half-written edge.
    EXPECT_EQ(vertices.size() % 2, 0u);
    std::multiset<Segment> out;
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        Position const a = ToArray(vertices[i]);
        Position const b = ToArray(vertices[i + 1]);
        // Each segment is stored low end first, so the direction of an edge does not matter, and
        // the multiset keeps repeated edges.
        out.insert(a < b ? Segment{a, b} : Segment{b, a});
    }
    return out;
}

class EdgeVertexSourceTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) const { return MakeMesh(fixture, GetParam()); }
};

TEST_P(EdgeVertexSourceTest, WritesWholeEdgesAsFarAsTheRoomAllows) {
    // Nine bad edges: 18 vertices.
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    auto source = MakeBadEdgeVertexSource(*mesh, InternalUnits);
    struct Case {
        std::size_t capacity;
        std::vector<std::size_t> results;
    };
    Case const cases[] = {
        {2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
        {3, {2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
        {5, {4, 4, 4, 4, 2, 0}},
        {18, {18, 0}},
        {100, {18, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(CallResults(*source, c.capacity, static_cast<int>(c.results.size())), c.results);
    }
}

TEST_P(EdgeVertexSourceTest, WithRoomForLessThanAnEdgeWritesNothing) {
    auto mesh = Mesh(Fixtures::CubeWithHole);
    auto source = MakeBadEdgeVertexSource(*mesh, InternalUnits);
    // Rewinds the source before the capacity checks.
    source->Reset();
    for (std::size_t capacity : {0u, 1u}) {
        SCOPED_TRACE(capacity);
        VertexP guard[2];
        for (auto& v : guard) v.position = {-7.0f, -7.0f, -7.0f};
        // A capacity of 0 or 1 cannot hold one edge, so the call must return 0 and leave the guard
        // values as they were.
        EXPECT_EQ(source->GetVertices(guard, capacity), 0u);
        for (auto const& v : guard) EXPECT_EQ(v.position.x, -7.0f);
    }
    // Nothing was consumed either.
    std::vector<VertexP> buffer(10);
    // The hole's three edges are all still there: 6 vertices.
    EXPECT_EQ(source->GetVertices(buffer.data(), buffer.size()), 6u);
}

TEST_P(EdgeVertexSourceTest, ClosedContourEndsWhereItBegan) {
    // A lone triangle's bad edges: one closed contour of 3 points, 3 edges, in ring order.
    auto mesh = Mesh(Fixtures::UnitTriangle);
    auto const vertices = ReadAll<VertexP>(*MakeBadEdgeVertexSource(*mesh, InternalUnits));
    auto const* contour = mesh->GetBorderBadEdges(true)->GetFirstContour();
    std::vector<Position> ring;
    auto const* point = contour->GetFirstPoint();
    for (int i = 0; i < 3; ++i, point = point->GetNextPoint()) {
        std::uint32_t const v = point->GetVertexIndex();
        Position p;
        // The vertex position comes from the compact store when there is one and from the point
        // array otherwise, giving the ring's positions in internal units.
        if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
            p = {float(compact->GetVertex(v).GetX()), float(compact->GetVertex(v).GetY()),
                 float(compact->GetVertex(v).GetZ())};
        } else {
            auto const& q = mesh->Points()[v];
            p = {float(q.GetX()), float(q.GetY()), float(q.GetZ())};
        }
        ring.push_back(p);
    }
    std::vector<Position> got;
    for (auto const& v : vertices) got.push_back(ToArray(v));
    // Each edge runs from one ring point to the next, and the third edge closes back to the first
    // point.
    EXPECT_EQ(got, (std::vector<Position>{ring[0], ring[1], ring[1], ring[2], ring[2], ring[0]}));
}

TEST_P(EdgeVertexSourceTest, BoundsAreTwiceTheEdgeCounts) {
    struct Case {
        char const* name;
        SourceFactory factory;
        MeshFixture fixture;
        std::size_t bound;
        std::size_t streamed;
    };
    Case const cases[] = {
        {"bad edges", MakeBadEdgeVertexSource, Fixtures::DefectiveCubes, 18, 18},
        {"no bad edges", MakeBadEdgeVertexSource, Fixtures::UnitCube, 0, 0},
        {"wireframe", MakeWireframeVertexSource, Fixtures::UnitCube, 36, 36},
        {"no wireframe", MakeWireframeVertexSource, Fixtures::Empty, 0, 0},
        {"graphs", MakeGraphVertexSource, Fixtures::CubeWithGraphs, 10, 10},
        {"no graphs", MakeGraphVertexSource, Fixtures::UnitCube, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        for (auto const& configuration : {InternalUnits, Millimetres}) {
            auto source = c.factory(*mesh, configuration);
            // The bound equals twice the edge count, and for these fixtures it is also exactly
            // what streams out, in both units.
            EXPECT_EQ(source->GetVertexCountUpperBound(), c.bound);
            EXPECT_EQ(ReadAll<VertexP>(*source).size(), c.streamed);
            auto const layout = source->GetAttributes();
            EXPECT_STREQ(layout[0].name, "position");
            // One float3 position attribute, ended by an entry with a null name.
            EXPECT_EQ(layout[0].format, FormatFloat3);
            EXPECT_EQ(layout[1].name, nullptr);
        }
    }
}

TEST_P(EdgeVertexSourceTest, MillimetresAreTheInternalUnitsConverted) {
    Vornix::Common::KInternalUnitsScope const scale(3.0);  // a scale whose quotients round
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    for (SourceFactory factory : {MakeBadEdgeVertexSource, MakeWireframeVertexSource}) {
        auto const units = ReadAll<VertexP>(*factory(*mesh, InternalUnits));
        auto const mm = ReadAll<VertexP>(*factory(*mesh, Millimetres));
        ASSERT_EQ(units.size(), mm.size());
        ASSERT_FALSE(units.empty());
        for (std::size_t i = 0; i < units.size(); ++i) {
            // The integer coordinate is recovered from the internal-unit float and converted, and
            // the comparison is exact, so the millimetre stream must match that conversion bit for
            // bit.
            EXPECT_EQ(mm[i].position.x, StlUtilities::IU2Mmf(static_cast<Coordinate>(units[i].position.x)));
            EXPECT_EQ(mm[i].position.y, StlUtilities::IU2Mmf(static_cast<Coordinate>(units[i].position.y)));
            EXPECT_EQ(mm[i].position.z, StlUtilities::IU2Mmf(static_cast<Coordinate>(units[i].position.z)));
        }
    }
}

TEST_P(EdgeVertexSourceTest, BoundingBoxIsTheWholeMeshsInEitherUnit) {
    // With this scale, 1000 internal units are 1 mm, which gives the millimetre box below.
    Vornix::Common::KInternalUnitsScope const scale(1000.0);
    auto mesh = Mesh(Fixtures::CubeWithGraphs);
    // The graphs reach only part of the cube; the box is still the cube's.
    auto const units = MakeGraphVertexSource(*mesh, InternalUnits)->GetBoundingBox();
    auto const mm = MakeGraphVertexSource(*mesh, Millimetres)->GetBoundingBox();
    EXPECT_EQ(units.min, (Vornix::Math::point<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(units.max, (Vornix::Math::point<float, 3>{1000.0f, 1000.0f, 1000.0f}));
    EXPECT_EQ(mm.min, (Vornix::Math::point<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(mm.max, (Vornix::Math::point<float, 3>{1.0f, 1.0f, 1.0f}));

    auto empty = Mesh(Fixtures::Empty);
    for (auto const& configuration : {InternalUnits, Millimetres}) {
        auto const box = MakeWireframeVertexSource(*empty, configuration)->GetBoundingBox();
        // An empty mesh gives an inverted box with min at the largest float and max at its
        // negative, in either unit.
        EXPECT_EQ(box.min, (Vornix::Math::point<float, 3>{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}));
        EXPECT_EQ(box.max, (Vornix::Math::point<float, 3>{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}));
    }
}

TEST_P(EdgeVertexSourceTest, ResetStreamsTheSameVerticesAgain) {
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    for (SourceFactory factory : {MakeBadEdgeVertexSource, MakeWireframeVertexSource}) {
        auto source = factory(*mesh, Millimetres);
        // The second arguments differ, so reading in different chunk sizes must not change any
        // byte of the result.
        auto const first = ReadAll<VertexP>(*source, 4);
        auto const second = ReadAll<VertexP>(*source, 7);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(first.size(), second.size());
        // Compares raw bytes, so the two reads must write identical vertices, not just equal
        // positions.
        EXPECT_EQ(0, std::memcmp(first.data(), second.data(), first.size() * sizeof(VertexP)));
    }
}

// A Reset that finds nothing to walk leaves the stream empty, also when it comes in the
// middle of a walk over contours (graphs) that the mesh no longer has.
TEST_P(EdgeVertexSourceTest, ResetOnAMeshThatLostItsEdgesStreamsNothing) {
    struct Case {
        char const* name;
        SourceFactory factory;
        MeshFixture fixture;
        std::function<void(KStlBase&)> edit;
    };
    Case const cases[] = {
        {"hole closed", MakeBadEdgeVertexSource, Fixtures::CubeWithHole,
         [](KStlBase& mesh) { mesh.AddTriangle(0, 2, 3, &mesh.GetSurface(0)); }},
        {"graphs removed", MakeGraphVertexSource, Fixtures::CubeWithGraphs,
         [](KStlBase& mesh) {
             // The arrays are extracted, stripped of graphs and assigned back in the mesh's
             // current state.
             auto arrays = mesh.ExtractArrays();
             arrays.graphs.clear();
             mesh.Assign(std::move(arrays), mesh.GetStlHybrid().GetState());
         }},
        {"all triangles removed", MakeWireframeVertexSource, Fixtures::UnitTriangle,
         [](KStlBase& mesh) { mesh.RemoveTriangle(0); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        auto source = c.factory(*mesh, InternalUnits);
        VertexP buffer[2];
        // Reading one edge leaves the source in the middle of its walk.
        source->Reset();
        ASSERT_EQ(source->GetVertices(buffer, 2), 2u);
        c.edit(*mesh);
        source->Reset();
        // The second rewind must pick up the edited mesh and find nothing.
        EXPECT_EQ(source->GetVertices(buffer, 2), 0u);
    }
}

// The same mesh streamed from triangle objects and from the compact store gives the same
// segments, for every family of edge source.
TEST(EdgeVertexSources, BothStatesGiveTheSameSegments) {
    struct Case {
        char const* name;
        SourceFactory factory;
        MeshFixture fixture;
        std::size_t segments;
    };
    Case const cases[] = {
        {"bad edges", MakeBadEdgeVertexSource, Fixtures::DefectiveCubes, 9},
        {"wireframe", MakeWireframeVertexSource, Fixtures::DefectiveCubes, 3 * 18 + 2},
        {"wireframe of a sphere", MakeWireframeVertexSource, [](KStlBuilder& b) { Fixtures::Sphere(b, 5, 7, 1000); },
         0},
        {"graphs", MakeGraphVertexSource, Fixtures::CubeWithGraphs, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& configuration : {InternalUnits, Millimetres}) {
            // Fresh meshes for each configuration, one in each state.
            auto objects = MakeMesh(c.fixture, KStlHybridState::Triangles);
            auto compact = MakeMesh(c.fixture, KStlHybridState::Compact);
            auto const fromObjects = Segments(ReadAll<VertexP>(*c.factory(*objects, configuration), 6));
            auto const fromCompact = Segments(ReadAll<VertexP>(*c.factory(*compact, configuration), 6));
            // A zero skips the count check, leaving only the comparison between states.
            if (c.segments != 0) {
                EXPECT_EQ(fromObjects.size(), c.segments);
            }
            // Segments are compared as multisets, so the two states may differ in edge order and
            // direction but not in the edges themselves.
            EXPECT_EQ(fromObjects, fromCompact);
        }
    }
}

TEST(EdgeVertexSources, ExactGraphSegments) {
    auto mesh = MakeMesh(Fixtures::CubeWithGraphs, KStlHybridState::Compact);
    auto const vertices = ReadAll<VertexP>(*MakeGraphVertexSource(*mesh, InternalUnits));
    std::vector<Position> got;
    for (auto const& v : vertices) got.push_back(ToArray(v));
    // Graph by graph, edge by edge: 0-7, 1-6, then 0-1, 1-3, 3-2 (the cube's point i is at
    // (i & 1, i >> 1 & 1, i >> 2 & 1) * 1000).
    auto p = [](int i) {
        // For example p(6) gives (0, 1000, 1000), since 6 & 1 = 0, (6 >> 1) & 1 = 1 and (6 >> 2) &
        // 1 = 1.
        return Position{float((i & 1) * 1000), float(((i >> 1) & 1) * 1000), float(((i >> 2) & 1) * 1000)};
    };
    // The exact list fixes the order: graph 0's two edges, nothing from the empty graph 1, then
    // graph 2's path.
    EXPECT_EQ(got, (std::vector<Position>{p(0), p(7), p(1), p(6), p(0), p(1), p(1), p(3), p(3), p(2)}));
}

// The graph without edges between the other two neither ends the stream nor shortens a call.
TEST(EdgeVertexSources, EmptyGraphsBetweenOthersAreSkipped) {
    for (auto state : BothStates()) {
        SCOPED_TRACE(StateName(state));
        auto mesh = MakeMesh(Fixtures::CubeWithGraphs, state);
        auto source = MakeGraphVertexSource(*mesh, InternalUnits);
        // With room for 4: graph 0's two edges fill the first call, graph 2's first two edges fill
        // the second, its last edge gives 2, and then the stream is done.
        EXPECT_EQ(CallResults(*source, 4, 4), (std::vector<std::size_t>{4, 4, 2, 0}));
    }
}

// Instantiates every TEST_P above once for each state, named by StateParamName.
INSTANTIATE_TEST_SUITE_P(States, EdgeVertexSourceTest, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests

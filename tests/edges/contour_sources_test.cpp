/*
 * Checks the contour, graph and edge sources that edge rendering walks, with every parameterised
 * test run once per hybrid mesh state. The contour sources (bad edges, wireframe) and the graph
 * source are built on a mesh, positioned at construction and rewound with Reset; they report an
 * upper bound on their edge count and the mesh's bounding box. The per-element edge sources come
 * in a standard and a compact form, and only the form that matches the mesh's state yields edges.
 * Sources built from a shared pointer must keep the mesh alive after the caller drops it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "meshes.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlGraph;
using Vornix::Triangles::KStlSurfaceBorderContour;

// Runs each TEST_P once per KStlHybridState; Mesh builds a fixture in the state under test, and
// Compact tells the tests which edge-source form should answer.
class ContourSourcesTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) const { return MakeMesh(fixture, GetParam()); }
    bool Compact() const { return GetParam() == KStlHybridState::Compact; }
};

template <class Source>
int CountContours(Source& source) {
    int count = 0;
    // Reset comes first, so the count covers the whole source wherever an earlier walk left it.
    for (source.Reset(); source.HasContourLeft(); source.MoveToNextContour()) ++count;
    return count;
}

template <class EdgeSource, class Element>
std::vector<typename EdgeSource::Edge> Edges(Element& element) {
    // A default-constructed source is rewound onto the element, and its edges are collected in the
    // order the source yields them.
    EdgeSource source;
    std::vector<typename EdgeSource::Edge> out;
    for (source.Reset(element); source.HasEdgeLeft(); source.MoveToNextEdge()) out.push_back(source.GetCurrentEdge());
    return out;
}

TEST_P(ContourSourcesTest, BadContoursAreThoseOfTheBadEdgeBorder) {
    struct Case {
        char const* name;
        MeshFixture fixture;
        int contours;
        // Expected edge-count bound: the hole's one contour has 3 edges, and the three defects
        // have 9 edges over 3 contours.
        std::size_t bound;
    };
    Case const cases[] = {
        {"sound cube", Fixtures::UnitCube, 0, 0},
        {"hole", Fixtures::CubeWithHole, 1, 3},
        {"three defects", Fixtures::DefectiveCubes, 3, 9},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        BadContourSource source(*mesh);
        // No Reset precedes this check, so the constructor itself must leave the source on its
        // first contour, or at the end when there is none.
        EXPECT_EQ(source.HasContourLeft(), c.contours > 0) << "positioned by the constructor";
        EXPECT_EQ(CountContours(source), c.contours);
        EXPECT_EQ(source.GetEdgeCountUpperBound(), c.bound);
        if (c.contours > 0) {
            // CountContours left the source past its last contour, so it must be rewound before
            // the current contour can be read.
            source.Reset();
            // Compares addresses, so the source must hand out the mesh's own first contour rather
            // than a copy.
            EXPECT_EQ(&source.GetCurrentContour(), mesh->GetBorderBadEdges(false)->GetFirstContour());
        }
    }
}

TEST_P(ContourSourcesTest, WireframeBoundCountsItsEdgesInEitherState) {
    struct Case {
        char const* name;
        MeshFixture fixture;
        // Worked bounds: the cube's 12 triangles have 36 sides, each shared by two, giving 18
        // edges; two triangles sharing a side give 3 + 3 - 1 = 5; five separate triangles give 5 ×
        // 3 = 15.
        std::size_t bound;
    };
    Case const cases[] = {
        {"empty", Fixtures::Empty, 0},
        {"cube", Fixtures::UnitCube, 18},
        {"two triangles on an edge (one open contour)", Fixtures::RightAngle, 5},
        {"separate triangles (closed contours)", Fixtures::FiveTriangleStrip, 15},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        WireframeContourSource source(*mesh);
        EXPECT_EQ(source.GetEdgeCountUpperBound(), c.bound);
        EXPECT_EQ(source.HasContourLeft(), c.bound > 0);
        // The bound must survive a rewind unchanged.
        source.Reset();
        EXPECT_EQ(source.GetEdgeCountUpperBound(), c.bound);
    }
}

TEST_P(ContourSourcesTest, GraphSourceWalksEveryGraphAndCountsItsEdges) {
    auto mesh = Mesh(Fixtures::CubeWithGraphs);
    PartGraphSource source(*mesh);
    // Graph 0 has two edges, graph 1 none and graph 2 three, so the bound is 2 + 0 + 3 = 5.
    EXPECT_EQ(source.GetEdgeCountUpperBound(), 5u);
    std::vector<KStlGraph const*> graphs;
    for (source.Reset(); source.HasGraphLeft(); source.MoveToNextGraph()) graphs.push_back(&source.GetCurrentGraph());
    ASSERT_EQ(graphs.size(), 3u);
    // Graphs come in the mesh's index order and by identity, not as copies.
    for (std::size_t g = 0; g < 3; ++g) EXPECT_EQ(graphs[g], &mesh->GetGraph(g));

    auto without = Mesh(Fixtures::UnitCube);
    PartGraphSource none(*without);
    // With no graphs, the source is already at its end after construction and bounds zero edges.
    EXPECT_FALSE(none.HasGraphLeft());
    EXPECT_EQ(none.GetEdgeCountUpperBound(), 0u);
}

// Of each pair of edge sources, the one of the mesh's representation yields the edges.
TEST_P(ContourSourcesTest, OnlyTheSourceOfTheMeshStateYieldsEdges) {
    auto mesh = Mesh(Fixtures::CubeWithGraphs);
    auto hole = Mesh(Fixtures::CubeWithHole);
    // The hole's bad-edge border has one contour of three edges.
    KStlSurfaceBorderContour& contour = *hole->GetBorderBadEdges(true)->GetFirstContour();
    EXPECT_EQ(Edges<StandardContourEdgeSource>(contour).size(), Compact() ? 0u : 3u);
    EXPECT_EQ(Edges<CompactContourEdgeSource>(contour).size(), Compact() ? 3u : 0u);
    KStlGraph const& path = mesh->GetGraph(2);
    EXPECT_EQ(Edges<StandardGraphEdgeSource>(path).size(), Compact() ? 0u : 3u);
    EXPECT_EQ(Edges<CompactGraphEdgeSource>(path).size(), Compact() ? 3u : 0u);
    // Graph 1 has no edges, so both forms yield nothing whatever the state.
    EXPECT_TRUE(Edges<StandardGraphEdgeSource>(mesh->GetGraph(1)).empty());
    EXPECT_TRUE(Edges<CompactGraphEdgeSource>(mesh->GetGraph(1)).empty());
}

TEST_P(ContourSourcesTest, GraphEdgesComeInTheirOrder) {
    auto mesh = Mesh(Fixtures::CubeWithGraphs);
    KStlGraph const& path = mesh->GetGraph(2);
    std::vector<std::array<std::size_t, 2>> indices;
    if (Compact()) {
        // Compact sources yield vertex index pairs directly.
        for (auto const& e : Edges<CompactGraphEdgeSource>(path)) indices.push_back(e);
    } else {
        auto const* first = mesh->Points().data();
        for (auto const& e : Edges<StandardGraphEdgeSource>(path)) {
            // Standard sources yield point pointers; subtracting the first point's address turns
            // them back into indices that can be compared with the compact ones.
            indices.push_back({static_cast<std::size_t>(e[0] - first), static_cast<std::size_t>(e[1] - first)});
        }
    }
    EXPECT_EQ(indices, (std::vector<std::array<std::size_t, 2>>{{0, 1}, {1, 3}, {3, 2}}));
}

TEST_P(ContourSourcesTest, ContourEdgesFollowTheRing) {
    // A lone triangle's bad edges form one closed contour of 3 points; two triangles on an
    // edge have a wireframe of one open contour of 6 points (5 edges).
    struct Case {
        char const* name;
        MeshFixture fixture;
        bool wireframe;
        std::size_t edges;
    };
    Case const cases[] = {
        {"closed", Fixtures::UnitTriangle, false, 3},
        {"open", Fixtures::RightAngle, true, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        // The cast gives both branches of the conditional one pointer type.
        auto* border = c.wireframe ? static_cast<Vornix::Triangles::KStlSurfaceBorder*>(mesh->GetWireframe(true))
                                   : mesh->GetBorderBadEdges(true);
        ASSERT_NE(border, nullptr);
        ASSERT_EQ(border->GetNumContours(), 1u);
        KStlSurfaceBorderContour& contour = *border->GetFirstContour();
        // Bad-edge contours here are closed and the wireframe contour is open, which decides
        // whether the last edge wraps around.
        ASSERT_EQ(contour.GetIsClosed(), !c.wireframe);
        std::vector<std::size_t> ring;
        auto const* point = contour.GetFirstPoint();
        for (std::uint32_t i = 0; i < contour.GetNumPoints(); ++i, point = point->GetNextPoint()) {
            ring.push_back(point->GetVertexIndex());
        }
        std::vector<std::array<std::size_t, 2>> expected;
        // The modulo adds the wrap only where it is reached: a closed ring of 3 points with 3
        // edges ends with {ring[2], ring[0]}, while an open ring of 6 points with 5 edges stops at
        // {ring[4], ring[5]}.
        for (std::size_t i = 0; i < c.edges; ++i) expected.push_back({ring[i], ring[(i + 1) % ring.size()]});

        std::vector<std::array<std::size_t, 2>> got;
        if (Compact()) {
            for (auto const& e : Edges<CompactContourEdgeSource>(contour)) got.push_back(e);
        } else {
            auto const* first = mesh->Points().data();
            for (auto const& e : Edges<StandardContourEdgeSource>(contour)) {
                got.push_back({static_cast<std::size_t>(e[0] - first), static_cast<std::size_t>(e[1] - first)});
            }
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_P(ContourSourcesTest, SourcesMadeFromASharedPointerKeepTheMeshAlive) {
    std::shared_ptr<KStlBase> mesh = Mesh(Fixtures::CubeWithHole);
    KStlBase const* raw = mesh.get();
    BadContourSource bad(mesh);
    WireframeContourSource wireframe(mesh);
    PartGraphSource graphs(mesh);
    // The test's own reference is dropped here, so everything below runs on a mesh that only the
    // sources still hold.
    mesh.reset();
    EXPECT_EQ(CountContours(bad), 1);
    EXPECT_EQ(bad.GetEdgeCountUpperBound(), 3u);
    bad.Reset();
    // The contour must still belong to the same mesh object.
    EXPECT_EQ(&bad.GetCurrentContour().GetStl(), raw);
    EXPECT_EQ(wireframe.GetEdgeCountUpperBound(), 18u);
    graphs.Reset();
    EXPECT_FALSE(graphs.HasGraphLeft());
    // The box is read from the kept mesh and is in internal units.
    EXPECT_EQ(bad.GetBoundingBox().max.x, 1000);
}

TEST_P(ContourSourcesTest, BoundingBoxIsTheMeshsInInternalUnits) {
    auto mesh = Mesh(Fixtures::CubeWithFin);
    for (StlBoundingBox const& box :
         {BadContourSource(*mesh).GetBoundingBox(), WireframeContourSource(*mesh).GetBoundingBox(),
          PartGraphSource(*mesh).GetBoundingBox()}) {
        EXPECT_EQ(box.min.x, 0);
        EXPECT_EQ(box.min.y, -1000);
        EXPECT_EQ(box.min.z, 0);
        EXPECT_EQ(box.max.x, 1000);
        EXPECT_EQ(box.max.y, 1000);
        EXPECT_EQ(box.max.z, 1000);
    }
    auto empty = Mesh(Fixtures::Empty);
    // An empty mesh yields a box that is not initialised rather than a zero-sized one.
    EXPECT_FALSE(IsInitialized(BadContourSource(*empty).GetBoundingBox()));
}

// Instantiates every TEST_P above once for each state, named by StateParamName.
INSTANTIATE_TEST_SUITE_P(States, ContourSourcesTest, ::testing::ValuesIn(BothStates()), StateParamName());

TEST(EdgeSources, DefaultConstructedHaveNoEdge) {
    // Without a Reset onto an element, each form reports no edge at all.
    EXPECT_FALSE(StandardContourEdgeSource().HasEdgeLeft());
    EXPECT_FALSE(CompactContourEdgeSource().HasEdgeLeft());
    EXPECT_FALSE(StandardGraphEdgeSource().HasEdgeLeft());
    EXPECT_FALSE(CompactGraphEdgeSource().HasEdgeLeft());
}

}  // namespace
}  // namespace Vornix::Tests

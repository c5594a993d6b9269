/*
 * Tests how bad-edge borders, wireframes, contours and feature graphs are found on meshes built
 * from fixtures, most of them once in each hybrid state. The helpers turn a border's contours into
 * a multiset of segments whose ends are sorted, so the comparisons ignore the direction and order
 * of edges. A border point is located by its point object when it has one, and otherwise by its
 * vertex index in the compact store. Borders and wireframes are computed when asked for with true,
 * returned from a cache when asked for with false, and dropped by an edit. Compact enumerations
 * such as StartGettingContourPoints serve reads from the one begun last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "meshes.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_iterators.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using ::testing::HasSubstr;

using Position = std::array<Coordinate, 3>;
using Segment = std::array<Position, 2>;  // ends in ascending order

// std::array compares its elements in order, so putting the smaller end first makes a segment
// equal to its reverse.
Segment MakeSegment(Position a, Position b) { return a < b ? Segment{a, b} : Segment{b, a}; }

// A point of the fixture cubes: corner i of the cube shifted by `shift` along x.
Position CubePoint(int i, int shift = 0) {
    // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z, on a side of 1000; for example i = 5
    // with shift 2000 gives {3000, 0, 1000}.
    return {shift + (i & 1) * 1000, ((i >> 1) & 1) * 1000, ((i >> 2) & 1) * 1000};
}

Position PositionOf(KStlBase& mesh, KStlSurfaceBorderPoint const& point) {
    // A border point with a point object gives that object's coordinates; otherwise the compact
    // store's vertex at the point's index is read.
    if (KStlPoint const* p = point.GetStlPoint()) return {p->GetX(), p->GetY(), p->GetZ()};
    auto const& v = mesh.GetStlHybrid().GetStlCompact()->GetVertex(point.GetVertexIndex());
    return {v.GetX(), v.GetY(), v.GetZ()};
}

// Every edge of every contour, along the rings of border points.
std::multiset<Segment> BorderSegments(KStlBase& mesh, KStlSurfaceBorder const& border) {
    std::multiset<Segment> out;
    for (auto const* contour = border.GetFirstContour(); contour != nullptr; contour = contour->GetNextContour()) {
        KStlSurfaceBorderPoint const* point = contour->GetFirstPoint();
        // Only GetNumEdges steps are taken from the first point, so a closed ring adds its edge
        // back to the start, while an open path with n points adds just n - 1 edges.
        for (std::uint32_t e = 0; e < contour->GetNumEdges(); ++e, point = point->GetNextPoint()) {
            out.insert(MakeSegment(PositionOf(mesh, *point), PositionOf(mesh, *point->GetNextPoint())));
        }
    }
    return out;
}

// For example, Triangle(0, 2, 3) is the edges of the face with corners (0,0,0), (0,1000,0) and
// (1000,1000,0), the face that the hole case expects to be missing.
std::multiset<Segment> Triangle(int a, int b, int c, int shift = 0) {
    return {MakeSegment(CubePoint(a, shift), CubePoint(b, shift)),
            MakeSegment(CubePoint(b, shift), CubePoint(c, shift)),
            MakeSegment(CubePoint(a, shift), CubePoint(c, shift))};
}

std::multiset<Segment> FinEdges(int shift = 0) {
    // The fin's apex lies below cube edge 0–1, so its bad edges are that shared edge plus its two
    // outer edges.
    Position const fin{shift + 500, -1000, 0};
    return {MakeSegment(CubePoint(0, shift), CubePoint(1, shift)), MakeSegment(CubePoint(0, shift), fin),
            MakeSegment(CubePoint(1, shift), fin)};
}

std::multiset<Segment> Union(std::initializer_list<std::multiset<Segment>> parts) {
    std::multiset<Segment> out;
    // A multiset union keeps duplicate segments, so an edge that appears twice is counted twice.
    for (auto const& p : parts) out.insert(p.begin(), p.end());
    return out;
}

class TopologyTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // Builds the fixture in the state this run is parameterized with.
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) const { return MakeMesh(fixture, GetParam()); }
};

TEST_P(TopologyTest, BadEdgesAreThoseWithoutTwoOppositeTriangles) {
    struct Case {
        char const* name;
        MeshFixture fixture;
        std::multiset<Segment> bad;
        std::uint32_t contours;
    };
    // Each case gives the bad edges as segments and the number of contours they form; in the
    // combined case the three defects sit on cubes shifted by 0, 2000 and 4000 along x.
    Case const cases[] = {
        {"closed cube", Fixtures::UnitCube, {}, 0},
        {"hole", Fixtures::CubeWithHole, Triangle(0, 2, 3), 1},
        {"non-manifold edge", Fixtures::CubeWithFin, FinEdges(), 1},
        {"flipped triangle", Fixtures::CubeWithFlippedTriangle, Triangle(0, 2, 3), 1},
        {"all three", Fixtures::DefectiveCubes, Union({Triangle(0, 2, 3), FinEdges(2000), Triangle(0, 2, 3, 4000)}), 3},
        {"lone triangle",
         Fixtures::UnitTriangle,
         {MakeSegment({0, 0, 0}, {1, 0, 0}), MakeSegment({1, 0, 0}, {0, 1, 0}), MakeSegment({0, 0, 0}, {0, 1, 0})},
         1},
        {"repeated corners are no edges",
         Fixtures::Degenerate,
         {MakeSegment({0, 0, 0}, {10, 10, 10}), MakeSegment({10, 10, 10}, {20, 20, 20}),
          MakeSegment({0, 0, 0}, {20, 20, 20})},
         1},
        {"empty", Fixtures::Empty, {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        KStlSurfaceBorder* border = mesh->GetBorderBadEdges(true);
        // The count from the mesh properties must agree with the border's own edges.
        EXPECT_EQ(mesh->GetProperties().GetNumBadEdges({}), c.bad.size());
        // A mesh with no bad edges gets a null border, not an empty one.
        if (c.bad.empty() && c.contours == 0) {
            EXPECT_EQ(border, nullptr);
            continue;
        }
        ASSERT_NE(border, nullptr);
        EXPECT_TRUE(border->HasBadEdges());
        EXPECT_EQ(&border->GetStl(), mesh.get());
        EXPECT_EQ(border->GetNumEdges(), c.bad.size());
        EXPECT_EQ(border->GetNumContours(), c.contours);
        EXPECT_EQ(BorderSegments(*mesh, *border), c.bad);
    }
}

TEST_P(TopologyTest, ContoursAreRingsOfTheirPoints) {
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    KStlSurfaceBorder const* border = mesh->GetBorderBadEdges(true);
    ASSERT_NE(border, nullptr);
    // Point objects are expected on border points only in the triangles state.
    bool const objects = GetParam() == KStlHybridState::Triangles;
    for (auto const* contour = border->GetFirstContour(); contour != nullptr; contour = contour->GetNextContour()) {
        EXPECT_EQ(&contour->GetStl(), mesh.get());
        EXPECT_TRUE(contour->GetIsClosed());
        EXPECT_EQ(contour->GetNumPoints(), 3u);
        EXPECT_EQ(contour->GetNumEdges(), 3u);
        KStlSurfaceBorderPoint const* point = contour->GetFirstPoint();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(point->GetStlPoint() != nullptr, objects);
            if (objects) {
                // The point object must be the mesh's point at the same vertex index.
                EXPECT_EQ(point->GetStlPoint(), &mesh->Points()[point->GetVertexIndex()]);
            }
            point = point->GetNextPoint();
        }
        // Three steps from the first point lead back to it, so each contour is a closed ring of
        // three.
        EXPECT_EQ(point, contour->GetFirstPoint());
    }
}

// How many edges meet at each point, from the triangles.
std::map<Position, int> Valences(std::multiset<Segment> const& segments) {
    std::map<Position, int> valence;
    for (auto const& s : segments) {
        // Each segment adds one to the count of both of its ends.
        ++valence[s[0]];
        ++valence[s[1]];
    }
    return valence;
}

TEST_P(TopologyTest, WireframeHasEveryEdgeOnceInFewContours) {
    struct Case {
        char const* name;
        MeshFixture fixture;
        std::size_t edges;
    };
    Case const cases[] = {
        {"cube", Fixtures::UnitCube, 18},
        {"two triangles on an edge", Fixtures::RightAngle, 5},
        {"strip of separate triangles", Fixtures::FiveTriangleStrip, 15},
        {"sphere", [](KStlBuilder& b) { Fixtures::Sphere(b, 6, 8, 1000); }, 0},
        {"grid", [](KStlBuilder& b) { Fixtures::Grid(b, 5); }, 3 * 25 + 2 * 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = Mesh(c.fixture);
        KStlDataWireFrame* wireframe = mesh->GetWireframe(true, {});
        ASSERT_NE(wireframe, nullptr);
        EXPECT_FALSE(wireframe->HasBadEdges());
        std::multiset<Segment> const segments = BorderSegments(*mesh, *wireframe);
        std::set<Segment> const distinct(segments.begin(), segments.end());
        // A set drops repeats, so a size that differs from the multiset's means some edge was
        // listed twice.
        EXPECT_EQ(distinct.size(), segments.size()) << "an edge twice";
        if (c.edges != 0) {
            EXPECT_EQ(segments.size(), c.edges);
        }
        EXPECT_EQ(wireframe->GetNumEdges(), segments.size());
        // Open contours only between points of odd valence, and no more than needed.
        int odd = 0;
        // Each point of odd valence adds one.
        for (auto const& [position, valence] : Valences(segments)) odd += valence % 2;
        int open = 0;
        for (auto const* contour = wireframe->GetFirstContour(); contour != nullptr;
             contour = contour->GetNextContour()) {
            open += contour->GetIsClosed() ? 0 : 1;
            EXPECT_GE(contour->GetNumEdges(), 1u);
        }
        // An open path ends at two odd-valence points, so odd / 2 is the fewest possible; for the
        // right angle the two ends of the shared edge have valence 3, so odd = 2 and one contour
        // is open.
        EXPECT_EQ(open, odd / 2);
    }
}

TEST_P(TopologyTest, TheWireframeOfAnEmptyMeshIsNull) {
    auto mesh = Mesh(Fixtures::Empty);
    // A mesh with no edges gets no wireframe at all.
    EXPECT_EQ(mesh->GetWireframe(true, {}), nullptr);
}

TEST_P(TopologyTest, BordersAreKeptUntilAnEditAndFoundAgainAfterIt) {
    auto mesh = Mesh(Fixtures::CubeWithHole);
    // With false only a cached result is returned, and nothing has been computed yet.
    EXPECT_EQ(mesh->GetBorderBadEdges(false), nullptr) << "found before it was asked for";
    EXPECT_EQ(mesh->GetWireframe(false), nullptr);
    KStlSurfaceBorder* border = mesh->GetBorderBadEdges(true);
    ASSERT_NE(border, nullptr);
    // Asking again, with either argument, returns the same cached object.
    EXPECT_EQ(mesh->GetBorderBadEdges(false), border);
    EXPECT_EQ(mesh->GetBorderBadEdges(true), border);
    ASSERT_NE(mesh->GetWireframe(true), nullptr);

    // Closing the hole leaves a sound cube.
    mesh->AddTriangle(0, 2, 3, &mesh->GetSurface(0));
    EXPECT_EQ(mesh->GetBorderBadEdges(false), nullptr);
    EXPECT_EQ(mesh->GetWireframe(false), nullptr);
    EXPECT_EQ(mesh->GetBorderBadEdges(true), nullptr);
    EXPECT_EQ(mesh->GetProperties().GetNumBadEdges({}), 0u);
    ASSERT_NE(mesh->GetWireframe(true), nullptr);
    EXPECT_EQ(mesh->GetWireframe(true)->GetNumEdges(), 18u);

    // Opening it again, in the other state.
    mesh->RemoveTriangle(static_cast<std::uint32_t>(mesh->GetStlHybrid().GetNumTriangles() - 1));
    KStlHybridState const other =
        GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact : KStlHybridState::Triangles;
    mesh->GetStlHybrid().SetState(other);
    border = mesh->GetBorderBadEdges(true);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(BorderSegments(*mesh, *border), Triangle(0, 2, 3));
}

TEST_P(TopologyTest, ReportsProgressUpToOne) {
    struct Recorder final : Vornix::Common::IProgressDelegate {
        std::vector<double> fractions;
        void Report(double fraction, char const*) override { fractions.push_back(fraction); }
    };
    auto mesh = Mesh(Fixtures::CubeWithHole);
    auto recorder = std::make_shared<Recorder>();
    // The hole leaves three bad edges.
    EXPECT_EQ(mesh->GetProperties().GetNumBadEdges(recorder), 3u);
    ASSERT_FALSE(recorder->fractions.empty());
    // Fractions never decrease and the last one is exactly 1.0.
    EXPECT_TRUE(std::is_sorted(recorder->fractions.begin(), recorder->fractions.end()));
    EXPECT_EQ(recorder->fractions.back(), 1.0);
}

TEST_P(TopologyTest, CompactEnumerationsReadTheLastOneBegun) {
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    KStlHybrid const& hybrid = mesh->GetStlHybrid();
    KStlSurfaceBorder const* border = mesh->GetBorderBadEdges(true);
    ASSERT_NE(border, nullptr);
    KStlSurfaceBorderContour const& first = *border->GetFirstContour();
    KStlSurfaceBorderContour const& second = *first.GetNextContour();
    if (GetParam() == KStlHybridState::Triangles) {
        // Nothing is enumerated in the triangles state, so the count is 0.
        EXPECT_EQ(hybrid.StartGettingContourPoints(first), 0u);
        return;
    }
    KStlCompactHybrid const& compact = *hybrid.GetStlCompact();
    ASSERT_EQ(hybrid.StartGettingContourPoints(first), 3u);
    // Beginning the second contour after the first means the index reads that follow refer to the
    // second.
    ASSERT_EQ(hybrid.StartGettingContourPoints(second), 3u);
    KStlSurfaceBorderPoint const* point = second.GetFirstPoint();
    for (std::size_t k = 0; k < 3; ++k, point = point->GetNextPoint()) {
        // GetContourPointIndex(k) is the vertex index of the k-th point along the contour begun
        // last.
        EXPECT_EQ(compact.GetContourPointIndex(k), point->GetVertexIndex());
    }
    // A contour of another mesh is not enumerated.
    auto other = Mesh(Fixtures::CubeWithHole);
    // A contour from another mesh enumerates nothing.
    EXPECT_EQ(hybrid.StartGettingContourPoints(*other->GetBorderBadEdges(true)->GetFirstContour()), 0u);
}

TEST_P(TopologyTest, GraphsKeepTheirEdgesAcrossEditsAndStates) {
    auto mesh = Mesh(Fixtures::CubeWithGraphs);
    ASSERT_EQ(mesh->GetNumberOfGraphs(), 3u);
    KStlGraph* const graphs[] = {&mesh->GetGraph(0), &mesh->GetGraph(1), &mesh->GetGraph(2)};
    // Expected vertex index pairs per graph; graph 1 has no edges.
    std::vector<std::vector<std::array<std::uint32_t, 2>>> const expected = {
        {{0, 7}, {1, 6}}, {}, {{0, 1}, {1, 3}, {3, 2}}};

    auto edgesOf = [&](KStlGraph const& graph) {
        std::vector<std::array<std::uint32_t, 2>> out;
        KStlHybrid const& hybrid = mesh->GetStlHybrid();
        if (hybrid.GetState() == KStlHybridState::Compact) {
            // In the compact state the graph objects hold no edges, which are read instead through
            // StartGettingGraphEdges and GetGraphEdge.
            EXPECT_EQ(graph.GetEdges().GetNumEdges(), 0u) << "object edges in state 1";
            std::size_t const count = hybrid.StartGettingGraphEdges(graph);
            for (std::size_t k = 0; k < count; ++k) {
                auto const& e = hybrid.GetStlCompact()->GetGraphEdge(k, graph);
                out.push_back({e.GetVertexIndex(0), e.GetVertexIndex(1)});
            }
            return out;
        }
        for (auto it = KStlIteratorGraphEdgeConst::Begin(graph); it != KStlIteratorGraphEdgeConst::End(graph); ++it) {
            // In the triangles state each edge's vertices are the mesh's point objects at its
            // indices.
            EXPECT_EQ(it->GetVertex(0), &mesh->Points()[it->GetVertexIndex(0)]);
            EXPECT_EQ(it->GetVertex(1), &mesh->Points()[it->GetVertexIndex(1)]);
            out.push_back({it->GetVertexIndex(0), it->GetVertexIndex(1)});
        }
        return out;
    };
    auto check = [&](char const* when) {
        SCOPED_TRACE(when);
        std::size_t g = 0;
        for (auto it = KStlIteratorFeatureGraphConst::Begin(*mesh); it != KStlIteratorFeatureGraphConst::End(*mesh);
             ++it, ++g) {
            ASSERT_LT(g, 3u);
            // The graph objects keep their addresses through the edit and the change of state.
            EXPECT_EQ(&*it, graphs[g]) << "graph objects stay where they are";
            EXPECT_EQ(&it->GetStl(), mesh.get());
            EXPECT_EQ(edgesOf(*it), expected[g]);
        }
        EXPECT_EQ(g, 3u);
    };
    check("as built");
    EXPECT_EQ(graphs[0]->GetName(), "diagonals");
    // Removing a triangle leaves the graph edges as they were, since the check expects the same
    // index pairs.
    mesh->RemoveTriangle(0);
    check("after an edit");
    mesh->GetStlHybrid().SetState(GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact
                                                                           : KStlHybridState::Triangles);
    check("in the other state");
    // The extracted arrays hold all three graphs.
    EXPECT_EQ(mesh->ExtractArrays().graphs.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(States, TopologyTest, ::testing::ValuesIn(BothStates()), StateParamName());

TEST(KStlBuilder, RejectsGraphEdgesOfMissingPointsOrGraphs) {
    KStlBuilder builder("graph test");
    builder.AddPoint(0, 0, 0);
    builder.AddPoint(1, 0, 0);
    auto const graph = builder.AddGraph("g");
    // The first edge added to a graph gets index 0.
    EXPECT_EQ(builder.AddGraphEdge(graph, 0, 1), 0u);
    try {
        builder.AddGraphEdge(graph, 0, 2);
        FAIL() << "no exception";
    } catch (KStlDataError const& e) {
        // The message names the builder, the edge index, the graph, the point it uses and how many
        // points exist.
        EXPECT_THAT(e.what(), HasSubstr("graph test: edge 1 of graph 0 uses point 2, but there are only 2 points"));
    }
    try {
        builder.AddGraphEdge(1, 0, 1);
        FAIL() << "no exception";
    } catch (KStlDataError const& e) {
        // Graph 1 does not exist when only one graph was added.
        EXPECT_THAT(e.what(), HasSubstr("graph test: graph edge added to graph 1, but there are only 1 graphs"));
    }
}

TEST(KStlIteratorFeatureGraphConst, IsEmptyForAMeshWithoutGraphs) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Triangles);
    // A mesh without graphs gives an empty range.
    EXPECT_EQ(KStlIteratorFeatureGraphConst::Begin(*mesh), KStlIteratorFeatureGraphConst::End(*mesh));
}

}  // namespace
}  // namespace Vornix::Tests

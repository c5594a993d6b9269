/*
 * Tests per-edge element information of graphs: thickness and caps, held in a
 * KStlBaseElementInfoStlDependency that GetDependency finds on a mesh or creates on request.
 * MakeLattice sets this data through the builder. Each parameterized test reads it back through
 * AllEdges, which flattens every edge of every graph in order. The tests cover fallback to a
 * graph's default thickness and to default caps, survival across triangle edits and state toggles,
 * rejection of missing edges and of graphs from another mesh, and the mapping between cap bytes
 * and BeamCap values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "meshes.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using Vornix::Common::BeamCap;

constexpr KStlGraphEdgeCap Sphere = KStlGraphEdgeCap::Sphere;
constexpr KStlGraphEdgeCap Butt = KStlGraphEdgeCap::Butt;
constexpr KStlGraphEdgeCap Hemisphere = KStlGraphEdgeCap::Hemisphere;
constexpr KStlGraphEdgeCap Default = KStlGraphEdgeCap::Default;

// The cube with graphs "diagonals" (2 edges), "none" (empty) and "path" (3 edges). The
// diagonals carry thickness and caps of their own; the path only a default thickness, and
// its middle edge a thickness of its own.
std::unique_ptr<KStlBase> MakeLattice(KStlHybridState state) {
    KStlBuilder builder("lattice");
    Fixtures::CubeWithGraphs(builder);
    // Graph 0, edge 0 gets a start thickness of 100 and an end thickness of 300.
    builder.SetGraphEdgeThickness(0, 0, KStlGraphEdgeThickness(100, 300));
    // The one-argument form sets both ends, so it reads back as (0, 0). Zero counts as defined.
    builder.SetGraphEdgeThickness(0, 1, KStlGraphEdgeThickness(0));
    builder.SetGraphEdgeCaps(0, 0, KStlGraphEdgeCaps(Butt, Hemisphere));
    // Graph 2's default of 40 is what its edges 0 and 2 read, since they have no thickness of
    // their own.
    builder.SetGraphDefaultThickness(2, KStlGraphEdgeThickness(40));
    builder.SetGraphEdgeThickness(2, 1, KStlGraphEdgeThickness(70, 50));
    return builder.Build(state);
}

class ElementInfoTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    void SetUp() override { mesh = MakeLattice(GetParam()); }

    // The dependency is expected to exist already, because MakeLattice gave the builder element
    // information, so the lookup does not create one.
    KStlBaseElementInfoStlDependency& Info() const {
        auto* info = KStlBaseElementInfoStlDependency::GetDependency(*mesh, false);
        EXPECT_NE(info, nullptr);
        return *info;
    }
    // Thickness and caps of every edge of every graph, by (graph, index).
    struct EdgeInfo {
        KStlGraphEdgeThickness thickness;
        KStlGraphEdgeCaps caps;
        friend bool operator==(EdgeInfo const&, EdgeInfo const&) = default;
    };
    // Order is graph 0 edges 0 and 1, nothing for the empty graph 1, then graph 2 edges 0 to 2,
    // giving five entries.
    std::vector<EdgeInfo> AllEdges() const {
        std::vector<EdgeInfo> out;
        for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
            KStlGraph const& graph = mesh->GetGraph(g);
            for (std::size_t e = 0; e < graph.GetNumberOfEdges(); ++e) {
                // Caps are read with false, so caps never set come back as default-constructed
                // caps rather than resolved ones.
                out.push_back({Info().GetEdgeThickness(graph, e), Info().GetEdgeCaps(graph, e, false)});
            }
        }
        return out;
    }
    // Flips between Triangles and Compact. Calling it twice returns to the starting state.
    void ToggleState() {
        mesh->GetStlHybrid().SetState(mesh->GetStlHybrid().GetState() == KStlHybridState::Triangles
                                          ? KStlHybridState::Compact
                                          : KStlHybridState::Triangles);
    }

    std::unique_ptr<KStlBase> mesh;
};

TEST_P(ElementInfoTest, EdgesReadTheirOwnThicknessElseTheDefault) {
    // Trace: the diagonals read their own values, and edge 1 has no caps of its own. The path's
    // edges 0 and 2 fall back to the default 40, and edge 1 keeps (70, 50).
    std::vector<EdgeInfo> const expected = {
        {KStlGraphEdgeThickness(100, 300), KStlGraphEdgeCaps(Butt, Hemisphere)},
        {KStlGraphEdgeThickness(0, 0), KStlGraphEdgeCaps()},
        {KStlGraphEdgeThickness(40), KStlGraphEdgeCaps()},
        {KStlGraphEdgeThickness(70, 50), KStlGraphEdgeCaps()},
        {KStlGraphEdgeThickness(40), KStlGraphEdgeCaps()},
    };
    EXPECT_EQ(AllEdges(), expected);
    EXPECT_EQ(mesh->GetGraph(1).GetNumberOfEdges(), 0u);
    // Graph 0 was given no default, so its default thickness is undefined.
    EXPECT_FALSE(Info().GetDefaultEdgeThickness(mesh->GetGraph(0)).IsDefined());
    EXPECT_EQ(Info().GetDefaultEdgeThickness(mesh->GetGraph(2)), KStlGraphEdgeThickness(40));
    // With true, unset caps resolve to Sphere at both ends, while caps that were set are returned
    // as stored.
    EXPECT_EQ(Info().GetEdgeCaps(mesh->GetGraph(2), 0, true), KStlGraphEdgeCaps(Sphere, Sphere));
    EXPECT_EQ(Info().GetEdgeCaps(mesh->GetGraph(0), 0, true), KStlGraphEdgeCaps(Butt, Hemisphere));
    EXPECT_EQ(&Info().GetStl(), mesh.get());
}

TEST_P(ElementInfoTest, EdgeObjectsReadTheSameAsIndices) {
    // Edge objects are iterated only in the Triangles state, so a compact mesh is switched first.
    if (mesh->GetStlHybrid().GetState() == KStlHybridState::Compact) ToggleState();
    KStlGraph const& path = mesh->GetGraph(2);
    std::size_t k = 0;
    for (auto it = KStlIteratorGraphEdgeConst::Begin(path); it != KStlIteratorGraphEdgeConst::End(path); ++it, ++k) {
        EXPECT_EQ(it->GetGraphIndex(), 2u);
        EXPECT_EQ(it->GetIndex(), k);
        EXPECT_EQ(Info().GetEdgeThickness(*it), Info().GetEdgeThickness(path, k));
        EXPECT_EQ(Info().GetEdgeCaps(*it, true), Info().GetEdgeCaps(path, k, true));
    }
    EXPECT_EQ(k, 3u);
    // An edge of another mesh is not this mesh's, even at the same graph and index.
    auto other = MakeLattice(KStlHybridState::Triangles);
    KStlGraphEdge const& foreign = other->GetGraph(0).GetEdges().GetEdge(0);
    EXPECT_FALSE(Info().GetEdgeThickness(foreign).IsDefined());
    EXPECT_EQ(Info().GetEdgeCaps(foreign, false), KStlGraphEdgeCaps());
}

TEST_P(ElementInfoTest, SurvivesEditsAndChangesOfState) {
    std::vector<EdgeInfo> const before = AllEdges();
    KStlBaseElementInfoStlDependency* const info = &Info();
    // Adding, removing and swapping triangles must leave the graph edge information untouched.
    mesh->AddTriangle(0, 7, 3, nullptr);
    mesh->RemoveTriangle(0);
    mesh->SwapTriangles(1, 2);
    EXPECT_EQ(AllEdges(), before);
    ToggleState();
    EXPECT_EQ(AllEdges(), before);
    ToggleState();
    EXPECT_EQ(AllEdges(), before);
    // The dependency object keeps its address through edits and both state changes.
    EXPECT_EQ(&Info(), info) << "the element information lives as long as the mesh";
    // And so does what was set on the mesh itself.
    Info().SetEdgeCaps(mesh->GetGraph(2), 2, KStlGraphEdgeCaps(Hemisphere, Default));
    Info().SetEdgeThickness(mesh->GetGraph(2), 2, KStlGraphEdgeThickness(9, 8));
    ToggleState();
    // Values set on the dependency after the build are kept across a state change, just like
    // builder values.
    EXPECT_EQ(Info().GetEdgeCaps(mesh->GetGraph(2), 2, false), KStlGraphEdgeCaps(Hemisphere, Default));
    EXPECT_EQ(Info().GetEdgeThickness(mesh->GetGraph(2), 2), KStlGraphEdgeThickness(9, 8));
    // Removing an edge's own thickness gives it the default again.
    Info().SetEdgeThickness(mesh->GetGraph(2), 2, KStlGraphEdgeThickness());
    EXPECT_EQ(Info().GetEdgeThickness(mesh->GetGraph(2), 2), KStlGraphEdgeThickness(40));
}

TEST_P(ElementInfoTest, RejectsEdgesThatDoNotExistAndGraphsOfOtherMeshes) {
    // Graph 1 has no edges, and graph 2 has edges 0 to 2, so both indices are out of range.
    EXPECT_THROW(Info().SetEdgeThickness(mesh->GetGraph(1), 0, KStlGraphEdgeThickness(1)), std::out_of_range);
    EXPECT_THROW(Info().SetEdgeCaps(mesh->GetGraph(2), 3, KStlGraphEdgeCaps()), std::out_of_range);
    auto other = MakeLattice(GetParam());
    // A graph of another mesh is rejected with invalid_argument, for both caps and default
    // thickness.
    EXPECT_THROW(Info().SetEdgeCaps(other->GetGraph(0), 0, KStlGraphEdgeCaps()), std::invalid_argument);
    EXPECT_THROW(Info().SetDefaultEdgeThickness(other->GetGraph(0), KStlGraphEdgeThickness(1)), std::invalid_argument);
    // Reading through a foreign graph does not throw. It reports an undefined thickness.
    EXPECT_FALSE(Info().GetEdgeThickness(other->GetGraph(0), 0).IsDefined());
}

INSTANTIATE_TEST_SUITE_P(States, ElementInfoTest, ::testing::ValuesIn(BothStates()), StateParamName());

TEST(KStlBaseElementInfoStlDependency, ExistsOnlyWithElementInformationOrWhenAskedFor) {
    auto mesh = MakeMesh(Fixtures::CubeWithGraphs, KStlHybridState::Triangles);
    // This fixture sets no element information, so no dependency exists until one is asked for
    // with true.
    EXPECT_EQ(KStlBaseElementInfoStlDependency::GetDependency(*mesh, false), nullptr);
    auto* made = KStlBaseElementInfoStlDependency::GetDependency(*mesh, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(KStlBaseElementInfoStlDependency::GetDependency(*mesh, false), made);
    // A newly made dependency holds nothing, so caps read with true resolve to Sphere, Sphere.
    EXPECT_FALSE(made->GetEdgeThickness(mesh->GetGraph(0), 0).IsDefined());
    EXPECT_EQ(made->GetEdgeCaps(mesh->GetGraph(0), 0, true), KStlGraphEdgeCaps(Sphere, Sphere));
}

TEST(KStlBuilder, RejectsElementInformationOfEdgesThatDoNotExist) {
    KStlBuilder builder;
    Fixtures::CubeWithGraphs(builder);
    // Graph 1 has no edges, graph 0 has only edges 0 and 1, and there is no graph 3.
    EXPECT_THROW(builder.SetGraphEdgeThickness(1, 0, KStlGraphEdgeThickness(1)), std::out_of_range);
    EXPECT_THROW(builder.SetGraphEdgeCaps(0, 2, KStlGraphEdgeCaps()), std::out_of_range);
    EXPECT_THROW(builder.SetGraphDefaultThickness(3, KStlGraphEdgeThickness(1)), std::out_of_range);
    // Edges added after element information get none of their own.
    builder.SetGraphEdgeThickness(2, 0, KStlGraphEdgeThickness(5));
    // The edge is appended to graph 2 as index 3, after the thickness was set. Graph 2 has no
    // default in this builder, so its thickness stays undefined.
    builder.AddGraphEdge(2, 2, 0);
    auto const mesh = builder.Build();
    auto* info = KStlBaseElementInfoStlDependency::GetDependency(*mesh, false);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->GetEdgeThickness(mesh->GetGraph(2), 3).IsDefined());
}

TEST(KStlGraphEdgeThickness, IsDefinedOnlyWithBothEndsAtZeroOrMore) {
    struct Case {
        char const* name;
        KStlGraphEdgeThickness thickness;
        bool defined;
        std::int32_t single;
    };
    // GetThickness returns the larger end, even when a negative end makes the thickness undefined:
    // (-2, 10) gives 10. The default-constructed thickness gives -1.
    Case const cases[] = {
        {"default", KStlGraphEdgeThickness(), false, -1},
        {"zero", KStlGraphEdgeThickness(0), true, 0},
        {"larger start", KStlGraphEdgeThickness(30, 10), true, 30},
        {"larger end", KStlGraphEdgeThickness(10, 30), true, 30},
        {"negative start", KStlGraphEdgeThickness(-2, 10), false, 10},
        {"negative end", KStlGraphEdgeThickness(10, -2), false, 10},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.thickness.IsDefined(), c.defined);
        EXPECT_EQ(c.thickness.GetThickness(), c.single);
    }
}

TEST(BeamCaps, GraphEdgeCapBytesMapToTheBeamLatticeCapsAndBack) {
    struct Case {
        char const* name;
        std::int8_t byte;
        BeamCap cap;
    };
    // Byte 0 and unknown bytes, including negative ones, all map to Sphere.
    Case const cases[] = {
        {"default", 0, BeamCap::Sphere},        {"sphere", 1, BeamCap::Sphere},  {"butt", 2, BeamCap::Butt},
        {"hemisphere", 3, BeamCap::Hemisphere}, {"unknown", 7, BeamCap::Sphere}, {"negative", -1, BeamCap::Sphere},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToBeamCap(c.byte), c.cap);
        // The value every reader of cap bytes computes: 2 for 2, 0 for 3, else 1.
        std::int32_t const rule = c.byte == 2 ? 2 : c.byte == 3 ? 0 : 1;
        EXPECT_EQ(static_cast<std::int32_t>(ToBeamCap(c.byte)), rule);
    }
    // Converting each BeamCap to a cap byte and back returns the same cap.
    for (BeamCap cap : {BeamCap::Hemisphere, BeamCap::Sphere, BeamCap::Butt}) {
        EXPECT_EQ(ToBeamCap(static_cast<std::int8_t>(ToGraphEdgeCap(cap))), cap);
    }
}

}  // namespace
}  // namespace Vornix::Tests

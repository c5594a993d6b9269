/*
 * Checks the line containers that turn mesh borders, contours, wireframes and curves into
 * position-only vertices, two per edge, handed to a container from a factory. Each parameterised
 * test runs in both mesh states and in both unit modes. Results are compared against pairs built
 * from integer corners by Expected, which converts units the same way the configuration asks.
 * RecordingRenderer serves as the factory, and its containers keep every hand-over, so positions,
 * chunk counts and layouts can be read back. The plain tests at the end cover an empty contour, a
 * failing hand-over and a container that takes too few vertices, with TrackingFactory showing that
 * each container made is freed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "vornix/rendering/vertex_container_builder.h"
#include "meshes.h"
#include "recording_renderer.h"
#include "vertex_reading.h"
#include "vornix/common/internal_units.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/line_containers.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using ::testing::ElementsAre;
using Vornix::Triangles::KStlSurfaceBorder;
using Vornix::Triangles::KStlSurfaceBorderContour;

using Position = std::array<float, 3>;
using Corner = std::array<int, 3>;  // internal units

// Flattens each vertex's position into an x, y, z array, so whole lists compare with EXPECT_EQ and
// print readably when they differ.
std::vector<Position> Positions(std::vector<VertexP> const& vertices) {
    std::vector<Position> out;
    for (VertexP const& v : vertices) out.push_back({v.position.x, v.position.y, v.position.z});
    return out;
}

// Reads back what a creation function returned. A geometry that is not a RecordingContainer fails
// the test and yields an empty list instead of being dereferenced as null.
std::vector<Position> Positions(std::shared_ptr<IGeometry> const& geometry) {
    auto const* container = dynamic_cast<RecordingContainer const*>(geometry.get());
    EXPECT_NE(container, nullptr);
    return container != nullptr ? Positions(container->GetVertices<VertexP>()) : std::vector<Position>{};
}

// Hands out the recording renderer's containers and keeps an eye on whether they are freed.
class TrackingFactory final : public ICoreFactory {
public:
    explicit TrackingFactory(RecordingRenderer& renderer) : m_renderer(&renderer) {}
    // Each container is kept only by weak_ptr, so the factory never extends its life and
    // AllReleased can tell whether the caller's side dropped it.
    std::shared_ptr<IVertexContainer> CreateContainer() override {
        auto container = m_renderer->CreateContainer();
        m_made.push_back(container);
        return container;
    }
    // True when every recorded container has expired, and also when none was made at all.
    bool AllReleased() const {
        for (auto const& made : m_made) {
            if (!made.expired()) return false;
        }
        return true;
    }
    std::size_t NumberMade() const noexcept { return m_made.size(); }

private:
    RecordingRenderer* m_renderer;
    // One weak reference per CreateContainer call, in the order they were made.
    std::vector<std::weak_ptr<IVertexContainer>> m_made;
};

struct StateAndUnitsName {
    template <class Info>
    std::string operator()(Info const& param) const {
        // Builds the instance name from the state's name followed by InternalUnits or Millimetres,
        // so each of the four combinations gets a distinct name.
        return StateName(std::get<0>(param.param)) + (std::get<1>(param.param) ? "InternalUnits" : "Millimetres");
    }
};

class LineContainerTest : public ::testing::TestWithParam<std::tuple<KStlHybridState, bool>> {
protected:
    KStlHybridState State() const { return std::get<0>(GetParam()); }
    // The tuple's bool fills the configuration's first member, useInternalUnits, which Expected
    // reads as well.
    EdgeGeometryConfiguration Configuration() const { return {std::get<1>(GetParam())}; }
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) const { return MakeMesh(fixture, State()); }

    // Lines through the corners in pairs, as the configuration writes them.
    std::vector<Position> Expected(std::vector<std::array<Corner, 2>> const& lines) const {
        std::vector<Position> out;
        // In internal units a corner passes through unchanged; otherwise it is divided by the
        // current scale first. With the scope's 640, the coordinate 1000 becomes 1000 / 640 =
        // 1.5625, so a skipped conversion shows up as a mismatch.
        auto convert = [&](int c) {
            return Configuration().useInternalUnits ? static_cast<float>(c)
                                                    : static_cast<float>(c / Vornix::Common::KInternalUnits::Get());
        };
        for (auto const& line : lines) {
            for (Corner const& c : line) out.push_back({convert(c[0]), convert(c[1]), convert(c[2])});
        }
        return out;
    }

    // A scale that makes millimetres differ from internal units, with a fraction.
    Vornix::Common::KInternalUnitsScope m_units{640.0};
    // Serves as the factory for every parameterised test, and its containers record what each one
    // receives.
    RecordingRenderer m_renderer;
};

// A square of side 1000 in the plane z = 0, with its corners in ring order, and an apex above its
// centre at height 1000.
Corner const S0{0, 0, 0}, S1{1000, 0, 0}, S2{1000, 1000, 0}, S3{0, 1000, 0}, Apex{500, 500, 1000};

TEST_P(LineContainerTest, AClosedContourGivesEachEdgeInRingOrder) {
    auto mesh = Mesh(Fixtures::Square);
    // Surface 0 of the square has one closed contour, so the whole border and its first contour
    // must give the same eight vertices, with the last edge closing back to S0.
    KStlSurfaceBorder const* border = mesh->GetSurface(0).GetBorder(true);
    ASSERT_NE(border, nullptr);
    auto const expected = Expected({{S0, S1}, {S1, S2}, {S2, S3}, {S3, S0}});
    EXPECT_EQ(Positions(CreateVertexContainer(*border, Configuration(), m_renderer)), expected);
    EXPECT_EQ(Positions(CreateVertexContainer(*border->GetFirstContour(), Configuration(), m_renderer)), expected);
}

TEST_P(LineContainerTest, AnOpenContourEndsAtItsLastPoint) {
    auto mesh = Mesh(Fixtures::SquareWithCurves);
    // Curve 1 is the open spike S0, Apex, S2: two edges, with no edge running back from S2 to S0.
    KStlSurfaceBorderContour const& spike = mesh->GetCurve(1).GetContour();
    EXPECT_EQ(Positions(CreateVertexContainer(spike, Configuration(), m_renderer)), Expected({{S0, Apex}, {Apex, S2}}));
}

TEST_P(LineContainerTest, TheBadContourIsWhatTheBadEdgeSourceStreams) {
    auto mesh = Mesh(Fixtures::DefectiveCubes);
    // The container and the stream must agree vertex for vertex; 18 vertices make 9 edges of the
    // defective cubes. The closed cube has no bad edges, so its container stays empty.
    auto const lines = Positions(CreateBadContourVertexContainer(*mesh, Configuration(), m_renderer));
    EXPECT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines, Positions(ReadAll<VertexP>(*MakeBadEdgeVertexSource(*mesh, Configuration()))));

    auto closed = Mesh(Fixtures::UnitCube);
    EXPECT_TRUE(Positions(CreateBadContourVertexContainer(*closed, Configuration(), m_renderer)).empty());
}

TEST_P(LineContainerTest, AWireframeGivesTheSameLinesAsItsStream) {
    // Several contours, open and closed, one after the other.
    auto mesh = Mesh(Fixtures::UnitCube);
    KStlSurfaceBorder const* wireframe = mesh->GetWireframe(true);
    ASSERT_NE(wireframe, nullptr);
    // 36 vertices are 18 edges of two vertices each, taken from all contours in sequence, and they
    // must match the wireframe stream in the same order.
    auto const lines = Positions(CreateVertexContainer(*wireframe, Configuration(), m_renderer));
    EXPECT_EQ(lines.size(), 2u * 18u);
    EXPECT_EQ(lines, Positions(ReadAll<VertexP>(*MakeWireframeVertexSource(*mesh, Configuration()))));
}

TEST_P(LineContainerTest, SurfaceBordersFollowTheSurfacesInOrder) {
    // Surfaces 0, 1 (hidden) and 3 have a triangle each, over points 0-2, 3-5 and 9-11;
    // surface 2 has none.
    auto mesh = Mesh(Fixtures::MixedSurfaces);
    auto const points = mesh->ExtractArrays().points;
    // Builds a corner from a mesh point's stored integer coordinates, so the expected lines follow
    // wherever the fixture placed its points.
    auto corner = [&](std::size_t p) { return Corner{points[p][0], points[p][1], points[p][2]}; };
    std::vector<std::array<Corner, 2>> lines;
    // Each triangle adds its edges a-b, b-c and c-a, nine lines in all. The hidden surface 1 still
    // counts, and the empty surface 2 adds nothing.
    for (std::size_t first : {0u, 3u, 9u}) {
        Corner const a = corner(first), b = corner(first + 1), c = corner(first + 2);
        lines.insert(lines.end(), {{a, b}, {b, c}, {c, a}});
    }
    EXPECT_EQ(Positions(CreateSurfaceBordersVertexContainer(*mesh, Configuration(), m_renderer)), Expected(lines));

    // The marked triangles are 0 and 1.
    lines.resize(6);
    EXPECT_EQ(Positions(CreateMarkedTrianglesBorderVertexContainer(*mesh, Configuration(), m_renderer)),
              Expected(lines));
}

TEST_P(LineContainerTest, WhatAMeshHasNoneOfGivesAnEmptyContainer) {
    struct Case {
        char const* name;
        MeshFixture fixture;
    };
    for (Case const& c : {Case{"empty mesh", Fixtures::Empty}, Case{"closed cube", Fixtures::UnitCube}}) {
        auto mesh = Mesh(c.fixture);
        // Clearing the log for each case leaves it holding only this case's calls.
        m_renderer.ClearCalls();
        EXPECT_TRUE(Positions(CreateSurfaceBordersVertexContainer(*mesh, Configuration(), m_renderer)).empty())
            << c.name;
        EXPECT_TRUE(Positions(CreateMarkedTrianglesBorderVertexContainer(*mesh, Configuration(), m_renderer)).empty())
            << c.name;
        EXPECT_TRUE(Positions(CreateCurvesVertexContainer(*mesh, Configuration(), m_renderer)).empty()) << c.name;
        EXPECT_TRUE(Positions(CreateAttachedCurvesVertexContainer(*mesh, Configuration(), m_renderer)).empty())
            << c.name;
        EXPECT_TRUE(Positions(CreateDetachedCurvesVertexContainer(*mesh, Configuration(), m_renderer)).empty())
            << c.name;
        // Five CreateContainer calls and no other logged call: each of the five entry points makes
        // its container even when it has nothing to put in it.
        EXPECT_THAT(m_renderer.GetCallNames(), ElementsAre("CreateContainer", "CreateContainer", "CreateContainer",
                                                           "CreateContainer", "CreateContainer"))
            << c.name;
    }
}

TEST_P(LineContainerTest, AttachedAndDetachedCurvesTogetherAreAllCurves) {
    auto mesh = Mesh(Fixtures::SquareWithCurves);
    std::vector<std::array<Corner, 2>> const rim{{S0, S1}, {S1, S2}, {S2, S3}, {S3, S0}};
    std::vector<std::array<Corner, 2>> const spike{{S0, Apex}, {Apex, S2}};
    std::vector<std::array<Corner, 2>> const diagonal{{S0, S2}};
    // Takes the first list by value, so each join returns a new list with the second appended, and
    // rim, spike and diagonal stay unchanged.
    auto join = [](auto a, auto const& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // All curves come in curve order: rim, then spike, then diagonal. The attached set drops only
    // the spike, and the spike alone is the detached set.
    EXPECT_EQ(Positions(CreateCurvesVertexContainer(*mesh, Configuration(), m_renderer)),
              Expected(join(join(rim, spike), diagonal)));
    EXPECT_EQ(Positions(CreateAttachedCurvesVertexContainer(*mesh, Configuration(), m_renderer)),
              Expected(join(rim, diagonal)));
    EXPECT_EQ(Positions(CreateDetachedCurvesVertexContainer(*mesh, Configuration(), m_renderer)), Expected(spike));
}

TEST_P(LineContainerTest, EdgesReachTheContainerInChunksOfWholeEdges) {
    auto mesh = Mesh(Fixtures::Square);
    // The square's border is 4 edges, or 8 vertices. With at most 7 per hand-over and only whole
    // edges, the first hand-over takes 3 edges (6 vertices) and the second takes the last edge
    // (2).
    m_renderer.SetMaxAppendCount(7);  // chunks of 6
    auto geometry = CreateVertexContainer(*mesh->GetSurface(0).GetBorder(true), Configuration(), m_renderer);
    std::vector<std::size_t> counts;
    for (auto const& a : dynamic_cast<RecordingContainer&>(*geometry).GetAppends()) {
        counts.push_back(a.count);
        // A layout ends at the entry whose name is null, so position is the only element each
        // hand-over declares.
        EXPECT_STREQ(a.layout[0].name, "position");
        EXPECT_EQ(a.layout[1].name, nullptr);
    }
    EXPECT_THAT(counts, ElementsAre(6u, 2u));
}

// Runs every parameterised test in both mesh states and both unit modes, four instances in all.
INSTANTIATE_TEST_SUITE_P(StatesAndUnits, LineContainerTest,
                         ::testing::Combine(::testing::ValuesIn(BothStates()), ::testing::Bool()), StateAndUnitsName());

TEST(LineContainers, AContourWithoutPointsGivesNothing) {
    RecordingRenderer renderer;
    // The container is filled through a builder directly, so the empty contour is tested without
    // any creation function in between.
    auto container = std::static_pointer_cast<RecordingContainer>(renderer.CreateContainer());
    VertexContainerBuilder<VertexP> builder(*container);
    // A default contour has no points, and nothing may reach the container even after Finish.
    AddVertices(KStlSurfaceBorderContour{}, EdgeGeometryConfiguration{}, builder);
    builder.Finish();
    EXPECT_TRUE(container->GetAppends().empty());
}

TEST(LineContainers, AFailingHandOverReachesTheCallerAndFreesTheContainer) {
    struct Case {
        char const* name;
        std::size_t maxAppendCount;
        int failingAppend;
    };
    // The bad contour of the defective cubes has 18 vertices.
    Case const cases[] = {
        {"while filling", 6, 2},
        {"at the last hand-over", 6, 3},
        {"at the only hand-over", 1000, 1},
    };
    // At 6 vertices per hand-over, the 18 vertices go over in 3 hand-overs, so failing the second
    // hits mid-fill and failing the third hits the last one; at 1000 they go over in a single
    // hand-over. Each case runs in both mesh states.
    for (Case const& c : cases) {
        for (KStlHybridState state : BothStates()) {
            auto mesh = MakeMesh(Fixtures::DefectiveCubes, state);
            RecordingRenderer renderer;
            TrackingFactory factory(renderer);
            renderer.SetMaxAppendCount(c.maxAppendCount);
            // Makes the given AppendVertices call on the first container throw InjectedFailure,
            // which must come out of the creation call unchanged.
            renderer.ThrowAt("container 1: AppendVertices", c.failingAppend);
            EXPECT_THROW(CreateBadContourVertexContainer(*mesh, EdgeGeometryConfiguration{}, factory), InjectedFailure)
                << c.name;
            // Exactly one container was made, and it does not outlive the failure.
            EXPECT_EQ(factory.NumberMade(), 1u) << c.name;
            EXPECT_TRUE(factory.AllReleased()) << c.name;
        }
    }
}

TEST(LineContainers, AContainerTakingFewerThanSixIsRefusedBeforeAnyHandOver) {
    auto mesh = MakeMesh(Fixtures::Square, KStlHybridState::Triangles);
    RecordingRenderer renderer;
    TrackingFactory factory(renderer);
    // A limit of 5 is below the six that the creation function requires. It must throw
    // std::invalid_argument after making the container but before appending to it, and that
    // container must be freed.
    renderer.SetMaxAppendCount(5);
    EXPECT_THROW(CreateSurfaceBordersVertexContainer(*mesh, EdgeGeometryConfiguration{}, factory),
                 std::invalid_argument);
    EXPECT_THAT(renderer.GetCallNames(), ElementsAre("CreateContainer"));
    EXPECT_TRUE(factory.AllReleased());
}

}  // namespace
}  // namespace Vornix::Tests

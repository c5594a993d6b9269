/*
 * Checks that the wide-line containers receive exactly what the plain line containers receive for
 * the same source: the same number of hand-overs, with equal counts, layouts and bytes. Each Case
 * pairs a line call through an ICoreFactory with its wide-line twin through an IMeshFactory.
 * RecordingRenderer serves as both factories, so the two containers can be read back side by side.
 * The parameterised test runs every case at three hand-over limits, in both mesh states and both
 * unit modes. The plain tests check how the wide container is requested, that an empty mesh still
 * yields one, and that a failing hand-over reaches the caller and frees the container.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "meshes.h"
#include "recording_renderer.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/line_containers.h"
#include "vornix/rendering/wide_lines.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using ::testing::ElementsAre;

// One line container and one wide-line container, made by the same kind of call.
struct Pair {
    // Both members take the same mesh and configuration; only the factory interface and the
    // container type they return differ.
    std::function<std::shared_ptr<IGeometry>(KStlBase&, EdgeGeometryConfiguration const&, ICoreFactory&)> lines;
    std::function<std::shared_ptr<IWideLineVertexContainer>(KStlBase&, EdgeGeometryConfiguration const&, IMeshFactory&)>
        wide;
};

struct Case {
    char const* name;
    MeshFixture fixture;
    Pair pair;
};

std::vector<Case> const& Cases() {
    // A function-local static, built once on first use and shared by every test instance. Its
    // lambdas capture nothing, so they work with whatever mesh each try passes in.
    static std::vector<Case> const cases{
        {"border",
         Fixtures::DefectiveCubes,
         {[](KStlBase& m, auto const& c, ICoreFactory& f) {
              return CreateVertexContainer(*m.GetWireframe(true), c, f);
          },
          [](KStlBase& m, auto const& c, IMeshFactory& f) {
              return CreateWideLineVertexContainer(*m.GetWireframe(true), c, f);
          }}},
        {"contour",
         Fixtures::DefectiveCubes,
         {[](KStlBase& m, auto const& c, ICoreFactory& f) {
              // The contour case uses only the first contour of the bad-edge border.
              return CreateVertexContainer(*m.GetBorderBadEdges(true)->GetFirstContour(), c, f);
          },
          [](KStlBase& m, auto const& c, IMeshFactory& f) {
              return CreateWideLineVertexContainer(*m.GetBorderBadEdges(true)->GetFirstContour(), c, f);
          }}},
        {"surface borders",
         Fixtures::MixedSurfaces,
         {[](KStlBase& m, auto const& c, ICoreFactory& f) { return CreateSurfaceBordersVertexContainer(m, c, f); },
          [](KStlBase& m, auto const& c, IMeshFactory& f) {
              return CreateSurfaceBordersWideLineVertexContainer(m, c, f);
          }}},
        {"bad contour",
         Fixtures::DefectiveCubes,
         {[](KStlBase& m, auto const& c, ICoreFactory& f) { return CreateBadContourVertexContainer(m, c, f); },
          [](KStlBase& m, auto const& c, IMeshFactory& f) { return CreateBadContourWideVertexContainer(m, c, f); }}},
    };
    return cases;
}

struct StateAndUnitsName {
    template <class Info>
    std::string operator()(Info const& param) const {
        // Names each instance from its state and unit mode, as the line container suite does.
        return StateName(std::get<0>(param.param)) + (std::get<1>(param.param) ? "InternalUnits" : "Millimetres");
    }
};

class WideLineTest : public ::testing::TestWithParam<std::tuple<KStlHybridState, bool>> {
protected:
    KStlHybridState State() const { return std::get<0>(GetParam()); }
    // The bool fills useInternalUnits, the configuration's first member.
    EdgeGeometryConfiguration Configuration() const { return {std::get<1>(GetParam())}; }
};

TEST_P(WideLineTest, GetsTheSameVerticesInTheSameHandOversAsALineContainer) {
    for (Case const& c : Cases()) {
        // The three limits give small, odd and large hand-overs. An odd limit cannot be filled
        // exactly with two-vertex edges, and the chunking must still match.
        for (std::size_t maxAppendCount : {6u, 13u, 1000u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(maxAppendCount) + " at once");
            // Each try gets a fresh mesh, and both containers come from one renderer, so both sets
            // of calls land in the same log.
            auto mesh = MakeMesh(c.fixture, State());
            RecordingRenderer renderer;
            renderer.SetMaxAppendCount(maxAppendCount);
            auto const lines = c.pair.lines(*mesh, Configuration(), renderer);
            auto const wide = c.pair.wide(*mesh, Configuration(), renderer);
            auto const& expected = dynamic_cast<RecordingContainer const&>(*lines).GetAppends();
            auto const& got = dynamic_cast<RecordingContainer const&>(*wide).GetAppends();
            // Stops the comparison from passing on two empty lists.
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].count, expected[i].count) << i;
                for (std::size_t k = 0; k < got[i].layout.size(); ++k) {
                    auto const& g = got[i].layout[k];
                    auto const& e = expected[i].layout[k];
                    // A layout entry's name can be null, as the terminating entry's is; both names
                    // are compared as strings, with null read as empty.
                    EXPECT_EQ(std::string(g.name != nullptr ? g.name : ""),
                              std::string(e.name != nullptr ? e.name : ""));
                    EXPECT_EQ(g.stream, e.stream);
                    EXPECT_EQ(g.format, e.format);
                }
                // Equal bytes mean the same vertices in the same order, not just the same counts.
                EXPECT_EQ(got[i].bytes, expected[i].bytes) << i;
            }
            // Shows that the wide call really went through the mesh factory's
            // CreateWideLineContainer.
            EXPECT_THAT(renderer.GetCallNames(), ::testing::Contains("CreateWideLineContainer"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StatesAndUnits, WideLineTest,
                         ::testing::Combine(::testing::ValuesIn(BothStates()), ::testing::Bool()), StateAndUnitsName());

TEST(WideLines, AsksForAScreenSpaceContainerWithoutFlags) {
    auto mesh = MakeMesh(Fixtures::DefectiveCubes, KStlHybridState::Triangles);
    RecordingRenderer renderer;
    CreateBadContourWideVertexContainer(*mesh, EdgeGeometryConfiguration{}, renderer);
    ASSERT_FALSE(renderer.GetCalls().empty());
    // The wide container must be requested before anything else, as the first call the renderer
    // receives.
    EXPECT_EQ(renderer.GetCalls()[0].what, "CreateWideLineContainer");
    EXPECT_EQ(renderer.GetCalls()[0].count, 1000u);  // true, 0
}

TEST(WideLines, AMeshWithoutSurfacesOrBadEdgesGivesAnEmptyContainer) {
    auto mesh = MakeMesh(Fixtures::Empty, KStlHybridState::Triangles);
    RecordingRenderer renderer;
    // Even an empty mesh gets a container from each call, with no hand-over into it.
    auto const borders = CreateSurfaceBordersWideLineVertexContainer(*mesh, EdgeGeometryConfiguration{}, renderer);
    auto const bad = CreateBadContourWideVertexContainer(*mesh, EdgeGeometryConfiguration{}, renderer);
    EXPECT_TRUE(dynamic_cast<RecordingContainer const&>(*borders).GetAppends().empty());
    EXPECT_TRUE(dynamic_cast<RecordingContainer const&>(*bad).GetAppends().empty());
}

// Hands out the recording renderer's wide-line containers and keeps an eye on whether they
// are freed.
class TrackingMeshFactory final : public IMeshFactory {
public:
    explicit TrackingMeshFactory(RecordingRenderer& renderer) : m_renderer(&renderer) {}
    // Only the latest container is remembered; each test here makes just one.
    std::shared_ptr<IWideLineVertexContainer> CreateWideLineContainer(bool screenSpace, int flags) override {
        auto container = m_renderer->CreateWideLineContainer(screenSpace, flags);
        m_made = container;
        return container;
    }
    // True once the container is gone, and also when none was ever made, since a default weak_ptr
    // is expired.
    bool Released() const { return m_made.expired(); }

private:
    RecordingRenderer* m_renderer;
    std::weak_ptr<IWideLineVertexContainer> m_made;
};

TEST(WideLines, AFailingHandOverReachesTheCallerAndFreesTheContainer) {
    // 18 vertices at 6 per hand-over make three hand-overs, and each is failed in turn, in the
    // Compact state only.
    for (int failingAppend : {1, 2, 3}) {  // 18 vertices in chunks of 6
        auto mesh = MakeMesh(Fixtures::DefectiveCubes, KStlHybridState::Compact);
        RecordingRenderer renderer;
        TrackingMeshFactory factory(renderer);
        renderer.SetMaxAppendCount(6);
        renderer.ThrowAt("container 1: AppendVertices", failingAppend);
        EXPECT_THROW(CreateBadContourWideVertexContainer(*mesh, EdgeGeometryConfiguration{}, factory), InjectedFailure)
            << failingAppend;
        // The container must not outlive the failure.
        EXPECT_TRUE(factory.Released()) << failingAppend;
    }
}

}  // namespace
}  // namespace Vornix::Tests

/*
 * Tests surface borders, borders of marked triangles, curves and the surface and curve iterators
 * of a triangle mesh. Each parameterized test runs once for every hybrid state given by
 * BothStates(). Meshes come from fixtures or from a builder lambda passed to MakeMesh. The Rings
 * helper walks each contour's linked points and turns them into plain vertex index lists, so
 * expectations compare vectors. Other tests check that a border is cached, that an edit or a
 * changed mark drops or rebuilds it, and that curves keep their data and identity across edits and
 * state switches.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "meshes.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_iterators.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using Ring = std::vector<std::uint32_t>;

// The point (vertex) indices of every contour of a border, each along its ring.
std::vector<Ring> Rings(KStlSurfaceBorder const& border) {
    // Contours are collected in iterator order, so expectations with ElementsAre also fix the
    // order of the contours.
    std::vector<Ring> rings;
    for (auto it = KStlIteratorBorderContourConst::Begin(border); it != KStlIteratorBorderContourConst::End(border);
         ++it) {
        Ring ring;
        KStlSurfaceBorderPoint const* point = it->GetFirstPoint();
        // Takes exactly GetNumPoints steps along the next-point links. After the loop, point must
        // be back at the first point, so a ring that is broken or longer than its count fails the
        // check below.
        for (std::uint32_t i = 0; i < it->GetNumPoints(); ++i, point = point->GetNextPoint()) {
            ring.push_back(point->GetVertexIndex());
        }
        EXPECT_EQ(point, it->GetFirstPoint()) << "the ring closes after its points";
        // Every border passed here is expected to have only good edges. A contour with bad edges
        // fails the test instead of being skipped.
        EXPECT_FALSE(it->HasBadEdges());
        rings.push_back(ring);
    }
    // The number of contours the iterator yields must match the count the border stores.
    EXPECT_EQ(rings.size(), border.GetNumContours());
    return rings;
}

// The parameter is the hybrid state MakeMesh builds the mesh in, either the object store
// (Triangles) or the compact store (Compact).
class FeaturesTest : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(FeaturesTest, ASurfaceBorderIsTheRimOfItsTriangles) {
    auto mesh = MakeMesh(Fixtures::Square, GetParam());
    // GetBorder(true) builds the border when none exists. GetBorder(false) only returns one
    // already built, as the caching test below shows.
    KStlSurfaceBorder* border = mesh->GetSurface(0).GetBorder(true);
    ASSERT_NE(border, nullptr);
    EXPECT_FALSE(border->HasBadEdges());
    // Four rim edges and the single ring 0,1,2,3 mean the border follows the outer corners only,
    // not an inner edge.
    EXPECT_EQ(border->GetNumEdges(), 4u);
    EXPECT_THAT(Rings(*border), ElementsAre(Ring{0, 1, 2, 3}));
    EXPECT_TRUE(border->GetFirstContour()->GetIsClosed());
}

TEST_P(FeaturesTest, ASurfaceBorderCountsOnlyThatSurfacesTriangles) {
    // The square split into two surfaces: the diagonal is on both borders.
    auto mesh = MakeMesh(
        [](KStlBuilder& b) {
            // Corners of a 1000-unit square in the z = 0 plane, indexed 0 to 3 in the order they
            // are added.
            for (auto [x, y] : {std::pair{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}) b.AddPoint(x, y, 0);
            auto const first = b.AddSurface("first");
            auto const second = b.AddSurface("second");
            // Each surface gets one of the two triangles, so each surface alone has a three-edge
            // rim, and both rims include the diagonal edge 0-2.
            b.AddTriangle(0, 1, 2, first);
            b.AddTriangle(0, 2, 3, second);
        },
        GetParam());
    ASSERT_NE(mesh->GetSurface(0).GetBorder(true), nullptr);
    ASSERT_NE(mesh->GetSurface(1).GetBorder(true), nullptr);
    EXPECT_THAT(Rings(*mesh->GetSurface(0).GetBorder(true)), ElementsAre(Ring{0, 1, 2}));
    EXPECT_THAT(Rings(*mesh->GetSurface(1).GetBorder(true)), ElementsAre(Ring{0, 2, 3}));
}

TEST_P(FeaturesTest, SurfacesWithoutARimHaveNoBorder) {
    struct Case {
        char const* name;
        MeshFixture fixture;
        std::size_t surface;
    };
    // In each case the surface has no rim edge, so GetBorder(true) must return null rather than an
    // empty border.
    Case const cases[] = {
        {"closed cube", Fixtures::UnitCube, 0},
        // Every edge has two triangles of the surface; their directions do not matter here,
        // unlike for bad edges.
        {"cube with a flipped triangle", Fixtures::CubeWithFlippedTriangle, 0},
        {"surface without triangles", Fixtures::MixedSurfaces, 2},
    };
    // The loop runs in the parameter's state, and the case name is attached to any failure.
    for (Case const& c : cases) {
        auto mesh = MakeMesh(c.fixture, GetParam());
        EXPECT_EQ(mesh->GetSurface(c.surface).GetBorder(true), nullptr) << c.name;
    }
}

TEST_P(FeaturesTest, SurfaceBordersAreKeptUntilAnEdit) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, GetParam());
    KStlSurface const& surface = mesh->GetSurface(3);
    // No border has been asked for yet, so GetBorder(false) finds none.
    EXPECT_EQ(surface.GetBorder(false), nullptr);
    KStlSurfaceBorder* border = surface.GetBorder(true);
    ASSERT_NE(border, nullptr);
    // Once built, the border is cached, so both kinds of call return the same object.
    EXPECT_EQ(surface.GetBorder(false), border);
    EXPECT_EQ(surface.GetBorder(true), border);
    EXPECT_THAT(Rings(*border), ElementsAre(Ring{9, 10, 11}));

    // Removing the triangle drops the cached border. With no triangles left the surface has no
    // rim, so even GetBorder(true) returns null.
    mesh->RemoveTriangle(3);  // surface 3's only triangle
    EXPECT_EQ(surface.GetBorder(false), nullptr);
    EXPECT_EQ(surface.GetBorder(true), nullptr);
}

TEST_P(FeaturesTest, TheBorderOfMarkedTrianglesRingsEachMarkedPatch) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, GetParam());  // triangles 0 and 1 marked
    KStlSurfaceBorder* border = mesh->GetBorderOfMarkedTriangles();
    ASSERT_NE(border, nullptr);
    EXPECT_FALSE(border->HasBadEdges());
    // The two marked triangles use disjoint points, so each forms a contour of its own, listed in
    // triangle order.
    EXPECT_THAT(Rings(*border), ElementsAre(Ring{0, 1, 2}, Ring{3, 4, 5}));
    // A second call returns the cached border instead of building a new one.
    EXPECT_EQ(mesh->GetBorderOfMarkedTriangles(), border);
}

TEST_P(FeaturesTest, NoBorderOfMarkedTrianglesWithoutARimOfThem) {
    auto unmarked = MakeMesh(Fixtures::Square, GetParam());
    EXPECT_EQ(unmarked->GetBorderOfMarkedTriangles(), nullptr);

    auto closed = MakeMesh(
        [](KStlBuilder& b) {
            Fixtures::UnitCube(b);
            // Marks all 12 triangles of the cube, which the count check below confirms. With every
            // triangle marked there is no rim between marked and unmarked triangles.
            for (std::uint32_t t = 0; t < 12; ++t) b.SetTriangleMarked(t, true);
        },
        GetParam());
    EXPECT_EQ(closed->GetNumberOfMarkedTriangles(), 12u);
    EXPECT_EQ(closed->GetBorderOfMarkedTriangles(), nullptr);
}

// Runs only in the Triangles state, because marks are changed through triangle objects.
TEST(FeaturesObjects, TheBorderOfMarkedTrianglesFollowsAChangedMark) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    ASSERT_NE(mesh->GetBorderOfMarkedTriangles(), nullptr);
    // Unmarking triangle 0 must invalidate the cached border, so the next call is left with only
    // triangle 1's ring, 3,4,5.
    mesh->Triangles()[0].SetMarked(false);
    ASSERT_NE(mesh->GetBorderOfMarkedTriangles(), nullptr);
    EXPECT_THAT(Rings(*mesh->GetBorderOfMarkedTriangles()), ElementsAre(Ring{3, 4, 5}));
    mesh->Triangles()[1].SetMarked(false);
    // No triangle is marked any more, so there is no border at all.
    EXPECT_EQ(mesh->GetBorderOfMarkedTriangles(), nullptr);
    // Marking an unmarked triangle also rebuilds the border, which then has triangle 3's ring,
    // 9,10,11.
    mesh->Triangles()[3].SetMarked(true);
    ASSERT_NE(mesh->GetBorderOfMarkedTriangles(), nullptr);
    EXPECT_THAT(Rings(*mesh->GetBorderOfMarkedTriangles()), ElementsAre(Ring{9, 10, 11}));
}

TEST(FeaturesObjects, MarksChangedInObjectsGiveTheSameBorderInTheCompactStore) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    mesh->Triangles()[0].SetMarked(false);
    mesh->Triangles()[3].SetMarked(true);
    // The state is switched only after the marks changed. The compact store must carry the changed
    // marks over, giving the rings of triangles 1 and 3.
    mesh->GetStlHybrid().SetState(KStlHybridState::Compact);
    ASSERT_NE(mesh->GetBorderOfMarkedTriangles(), nullptr);
    EXPECT_THAT(Rings(*mesh->GetBorderOfMarkedTriangles()), ElementsAre(Ring{3, 4, 5}, Ring{9, 10, 11}));
}

TEST_P(FeaturesTest, CurvesKeepTheirPointsFlagsAndOrder) {
    auto mesh = MakeMesh(Fixtures::SquareWithCurves, GetParam());
    ASSERT_EQ(mesh->GetNumberOfCurves(), 3u);
    struct Expected {
        char const* name;
        Ring points;
        bool closed;
        bool attached;
        std::uint32_t edges;
    };
    // One entry per curve, in iteration order. The rim is closed with four edges for four points.
    // Each open curve has one edge fewer than its points. Each unattached curve is expected to
    // report bad edges on its contour.
    Expected const expected[] = {{"rim", {0, 1, 2, 3}, true, true, 4},
                                 {"spike", {0, 4, 2}, false, false, 2},
                                 {"diagonal", {0, 2}, false, true, 1}};
    std::size_t i = 0;
    for (auto it = KStlIteratorStlCurveConst::Begin(*mesh); it != KStlIteratorStlCurveConst::End(*mesh); ++it, ++i) {
        ASSERT_LT(i, std::size(expected));
        Expected const& e = expected[i];
        KStlFeatureItemCurve const& curve = *it;
        SCOPED_TRACE(e.name);
        EXPECT_EQ(curve.GetName(), e.name);
        // A curve's index equals its position in the iteration.
        EXPECT_EQ(curve.GetIndex(), i);
        EXPECT_EQ(curve.IsAttached(), e.attached);
        EXPECT_EQ(curve.GetPointIndices(), e.points);
        KStlSurfaceBorderContour const& contour = curve.GetContour();
        EXPECT_EQ(contour.GetIsClosed(), e.closed);
        EXPECT_EQ(contour.HasBadEdges(), !e.attached);
        EXPECT_EQ(contour.GetNumEdges(), e.edges);
        // Each curve's contour stands alone: it has no next contour and refers back to this mesh.
        EXPECT_EQ(contour.GetNextContour(), nullptr);
        EXPECT_EQ(&contour.GetStl(), mesh.get());
        // The ring leads through the points and back to the first.
        KStlSurfaceBorderPoint const* point = contour.GetFirstPoint();
        for (std::uint32_t index : e.points) {
            EXPECT_EQ(point->GetVertexIndex(), index);
            // Point objects exist only in the Triangles state. In the compact state a border
            // point's GetStlPoint returns null.
            if (GetParam() == KStlHybridState::Triangles) {
                EXPECT_EQ(point->GetStlPoint(), &mesh->Points()[index]);
            } else {
                EXPECT_EQ(point->GetStlPoint(), nullptr);
            }
            point = point->GetNextPoint();
        }
        // Even an open curve's points form a ring: the last point links back to the first.
        EXPECT_EQ(point, contour.GetFirstPoint());
    }
    EXPECT_EQ(i, std::size(expected));
}

TEST_P(FeaturesTest, CurvesSurviveEditsAndChangesOfState) {
    auto mesh = MakeMesh(Fixtures::SquareWithCurves, GetParam());
    // Keeps the address so the test can check that the curve object itself survives, not only its
    // data.
    KStlFeatureItemCurve const* spike = &mesh->GetCurve(1);
    mesh->RemoveTriangle(0);
    // Switches to whichever state the test did not start in, so every run crosses a state change
    // after an edit.
    KStlHybridState const other =
        GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact : KStlHybridState::Triangles;
    mesh->GetStlHybrid().SetState(other);
    ASSERT_EQ(mesh->GetNumberOfCurves(), 3u);
    EXPECT_EQ(&mesh->GetCurve(1), spike);
    EXPECT_EQ(spike->GetName(), "spike");
    EXPECT_FALSE(spike->IsAttached());
    EXPECT_EQ(spike->GetPointIndices(), (Ring{0, 4, 2}));
    EXPECT_EQ(mesh->GetCurve(0).GetContour().GetIsClosed(), true);
    KStlSurfaceBorderPoint const* second = spike->GetContour().GetFirstPoint()->GetNextPoint();
    EXPECT_EQ(second->GetVertexIndex(), 4u);
    // A border point has a point object only once the mesh is in the Triangles state.
    EXPECT_EQ(second->GetStlPoint() != nullptr, other == KStlHybridState::Triangles);
    // The compact enumeration reads a curve like any contour.
    std::size_t const n = mesh->GetStlHybrid().StartGettingContourPoints(spike->GetContour());
    if (other == KStlHybridState::Compact) {
        ASSERT_EQ(n, 3u);
        EXPECT_EQ(mesh->GetStlHybrid().GetStlCompact()->GetContourPointIndex(1), 4u);
    } else {
        EXPECT_EQ(n, 0u);
    }
}

// Runs every FeaturesTest once per state in BothStates().
INSTANTIATE_TEST_SUITE_P(States, FeaturesTest, ::testing::ValuesIn(BothStates()), StateParamName());

TEST(KStlBuilder, RejectsCurvesTooShortOrThroughMissingPoints) {
    struct Case {
        char const* name;
        std::vector<std::uint32_t> points;
        bool closed;
        char const* message;
    };
    // Each message is prefixed by the builder's name and ": ". An open curve needs at least 2
    // points and a closed one at least 3. The square has points 0 to 3, so index 4 is out of
    // range.
    Case const cases[] = {
        {"open, one point", {0}, false, "curve 0 has 1 points; an open curve needs at least 2"},
        {"open, no point", {}, false, "curve 0 has 0 points; an open curve needs at least 2"},
        {"closed, two points", {0, 1}, true, "curve 0 has 2 points; a closed curve needs at least 3"},
        {"missing point", {0, 1, 4}, false, "curve 0 uses point 4, but there are only 4 points"},
    };
    for (Case const& c : cases) {
        KStlBuilder builder("curves");
        Fixtures::Square(builder);
        try {
            builder.AddCurve(c.points, c.closed, true);
            // Reached only when AddCurve returned without throwing.
            ADD_FAILURE() << c.name << ": no error";
        } catch (KStlDataError const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("curves: ") + c.message) << c.name;
        }
    }
}

TEST(KStlSurfaceBorderContour, WithoutPointsHasNoEdges) {
    // A default-constructed contour has no first point and counts zero edges.
    KStlSurfaceBorderContour const contour;
    EXPECT_EQ(contour.GetNumEdges(), 0u);
    EXPECT_EQ(contour.GetFirstPoint(), nullptr);
}

TEST(KStlIteratorFeatureSurfaceConst, WalksEverySurfaceInOrder) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    std::vector<std::string> names;
    for (auto it = KStlIteratorFeatureSurfaceConst::Begin(*mesh); it != KStlIteratorFeatureSurfaceConst::End(*mesh);
         ++it) {
        names.push_back(it->GetName());
    }
    // Surfaces are visited in index order, including the one without triangles.
    EXPECT_THAT(names, ElementsAre("visible", "hidden", "empty", "last"));
    auto empty = MakeMesh(Fixtures::Empty, KStlHybridState::Triangles);
    // On an empty mesh both iterators start at their end.
    EXPECT_EQ(KStlIteratorFeatureSurfaceConst::Begin(*empty), KStlIteratorFeatureSurfaceConst::End(*empty));
    EXPECT_EQ(KStlIteratorStlCurveConst::Begin(*empty), KStlIteratorStlCurveConst::End(*empty));
}

}  // namespace
}  // namespace Vornix::Tests

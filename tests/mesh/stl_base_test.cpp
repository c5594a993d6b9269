/*
 * Tests the triangle-mesh builder and the mesh it builds, most of them once in each hybrid state:
 * triangle objects and the compact store. Builder tests cover refused input and its messages,
 * loading whole arrays at once, and rounding millimetres to internal units. Mesh tests check that
 * state changes and the edits AddTriangle, RemoveTriangle and SwapTriangles keep triangles,
 * surfaces, marks, data masks, colour masks and textures together. Compact-store tests cover
 * shared normals and per-vertex neighbour lists, including leases on the neighbour information,
 * and the last tests check the messages of the checked accessors. Meshes come from the fixtures
 * and MakeMesh of the test headers, and parameterised suites run each TEST_P once per value of
 * BothStates().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "meshes.h"
#include "random_meshes.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_iterators.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using ::testing::HasSubstr;

// Each case starts from a fresh builder holding three points and makes one bad call. That call
// must throw KStlDataError with a message naming the builder's file, and must leave exactly the
// three points and no triangles. A rejected point would have been the fourth, so the messages call
// it point 3.
TEST(KStlBuilder, RejectsBadInputWithAMessageThatSaysWhereAndBuildsNothing) {
    struct Case {
        std::string name;
        std::function<void(KStlBuilder&)> act;
        std::string message;
    };
    // The lambdas below capture these by value, because a captureless lambda cannot name a local
    // variable.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    // No AddSurface call is made, so any surface index is out of range ("only 0 surfaces"). In the
    // conversion test below, 214748.3647 mm lands on 2147483647 at scale 10000, so 214748.4 mm
    // lies just past that value.
    std::vector<Case> const cases{
        {"corner out of range", [](KStlBuilder& b) { b.AddTriangle(0, 1, 3); },
         "input.stl: triangle 0 uses point 3, but there are only 3 points"},
        {"surface out of range", [](KStlBuilder& b) { b.AddTriangle(0, 1, 2, 4); },
         "input.stl: triangle 0 belongs to surface 4, but there are only 0 surfaces"},
        {"NaN coordinate", [nan](KStlBuilder& b) { b.AddPointMm(0.0, nan, 0.0); },
         "input.stl: point 3, y: coordinate is not finite"},
        {"infinite coordinate", [inf](KStlBuilder& b) { b.AddPointMm(-inf, 0.0, 0.0); },
         "input.stl: point 3, x: coordinate is not finite"},
        {"coordinate beyond 32 bits", [](KStlBuilder& b) { b.AddPointMm(0.0, 0.0, 214748.4); },
         "input.stl: point 3, z: coordinate 214748.400000 mm does not fit the internal units"},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop body, so a failure shows
    // which row of the table broke.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder per case, so state left by one case cannot hide or cause a failure in
        // the next.
        KStlBuilder builder("input.stl");
        builder.AddPoint(0, 0, 0);
        builder.AddPoint(1, 0, 0);
        builder.AddPoint(0, 1, 0);
        try {
            // The ADD_FAILURE on the next line is reached only when the call did not throw.
            c.act(builder);
            ADD_FAILURE() << "no exception";
        } catch (KStlDataError const& e) {
            // The match is HasSubstr rather than equality, so the message may carry more text
            // around the expected part.
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
        // The counts after the throw show that a refused call adds nothing, not even a partial
        // point or triangle.
        EXPECT_EQ(builder.GetNumberOfPoints(), 3u);
        EXPECT_EQ(builder.GetNumberOfTriangles(), 0u);
    }
}

// Whole arrays handed over at once give the mesh that AddTriangle calls give, and are refused
// with the same message for the first bad triangle, leaving no points or triangles behind.
TEST(KStlBuilder, TakesWholeArraysAsAddTriangleWouldAndRefusesTheSameBadOnes) {
    using Triangle = std::array<std::uint32_t, 3>;
    // The four corners of a unit square in the plane z = 0, given in raw internal units.
    std::vector<std::array<Coordinate, 3>> const points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The marker for a triangle without a surface. It may be mixed with real surface indices in
    // one array.
    constexpr std::uint32_t none = KStlBuilder::NoSurface;
    struct Case {
        std::string name;
        std::vector<Triangle> triangles;
        std::vector<std::uint32_t> surfaces;
        std::string message;  // empty: accepted
    };
    // "surfaces and none" puts triangle 0 in no surface, triangle 1 in surface "b" and the
    // degenerate {3,3,3} in surface "a". In "second triangle's corner", triangle 1 is already
    // refused, so {9,9,9} never shows in the message. In "surface", only surfaces 0 and 1 exist,
    // so surface 2 is out of range.
    std::vector<Case> const cases{
        {"no surfaces", {{0, 1, 2}, {2, 1, 3}}, {}, ""},
        {"surfaces and none", {{0, 1, 2}, {2, 1, 3}, {3, 3, 3}}, {none, 1, 0}, ""},
        {"all without surface", {{0, 1, 2}}, {none}, ""},
        {"no triangles", {}, {}, ""},
        {"second triangle's corner",
         {{0, 1, 2}, {2, 4, 3}, {9, 9, 9}},
         {},
         "input.stl: triangle 1 uses point 4, but there are only 4 points"},
        {"surface",
         {{0, 1, 2}, {2, 1, 3}},
         {0, 2},
         "input.stl: triangle 1 belongs to surface 2, but there are only 2 surfaces"},
    };
    // "one" takes points and triangles call by call, while "whole" gets everything through
    // AddPointsAndTriangles. Both must agree on the error and on the mesh they build.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KStlBuilder one("input.stl");
        KStlBuilder whole("input.stl");
        // Both builders get the same two surfaces, so surface indices 0 and 1 are valid for each
        // of them.
        for (KStlBuilder* b : {&one, &whole}) {
            b->AddSurface("a");
            b->AddSurface("b");
        }
        // Only "one" gets its points here, because AddPointsAndTriangles refuses a builder that
        // already holds points (see the next test).
        for (auto const& p : points) one.AddPoint(p[0], p[1], p[2]);
        std::string expected;
        try {
            for (std::size_t t = 0; t < c.triangles.size(); ++t) {
                auto const& k = c.triangles[t];
                // An empty surface list stands for "no surface" on every triangle, the same as the
                // array call does with an empty list.
                one.AddTriangle(k[0], k[1], k[2], c.surfaces.empty() ? none : c.surfaces[t]);
            }
        } catch (KStlDataError const& e) {
            // The first refused triangle stops the loop, so "expected" holds that message, or
            // stays empty when all triangles were accepted.
            expected = e.what();
        }
        // This checks the case table against AddTriangle itself, so both paths are held to the
        // same text.
        EXPECT_EQ(expected, c.message) << "AddTriangle";
        try {
            // std::vector(points) and the other two make copies of the const case data, which the
            // call receives as temporaries.
            whole.AddPointsAndTriangles(std::vector(points), std::vector(c.triangles), std::vector(c.surfaces));
            // Reached only without an exception, so it fails for every case that expected a
            // message.
            EXPECT_EQ(c.message, "") << "no exception";
        } catch (KStlDataError const& e) {
            EXPECT_EQ(e.what(), c.message);
            // Even the points handed over with the arrays are not kept: a refused call leaves the
            // builder empty.
            EXPECT_EQ(whole.GetNumberOfPoints(), 0u);
            EXPECT_EQ(whole.GetNumberOfTriangles(), 0u);
            // A refused case has nothing to build, so the comparison below is skipped.
            continue;
        }
        // The two builders must give equal arrays in each state.
        for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
            // Both states build from copies, so the second state starts from the same builder
            // contents as the first.
            KStlBuilder a = one;
            KStlBuilder b = whole;
            // ExtractArrays turns each mesh into plain arrays, which can be compared by value.
            KStlMeshArrays const x = a.Build(state)->ExtractArrays();
            KStlMeshArrays const y = b.Build(state)->ExtractArrays();
            EXPECT_EQ(x.points, y.points);
            EXPECT_EQ(x.triangles, y.triangles);
            EXPECT_EQ(x.triangleSurfaces, y.triangleSurfaces);
        }
    }
}

// Misuse of the array call is a std::logic_error, not a KStlDataError: adding arrays on top of
// existing points, and two triangles with only one surface entry.
TEST(KStlBuilder, RefusesWholeArraysOnTopOfPointsOrWithSurfacesOfTheWrongLength) {
    KStlBuilder builder;
    builder.AddPoint(0, 0, 0);
    EXPECT_THROW(builder.AddPointsAndTriangles({{1, 1, 1}}, {}), std::logic_error);
    // The builder keeps the one point it had before the refused call.
    EXPECT_EQ(builder.GetNumberOfPoints(), 1u);
    KStlBuilder empty;
    EXPECT_THROW(empty.AddPointsAndTriangles({{1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, {KStlBuilder::NoSurface}),
                 std::logic_error);
    // The length mismatch is refused before any triangle is stored.
    EXPECT_EQ(empty.GetNumberOfTriangles(), 0u);
}

// At 10000 units per mm the values round to the nearest unit. 0.0029 gives 28.999999999999996,
// which rounds to 29 (truncation would give 28). -0.00004 gives -0.4, so 0. 0.00006 gives 0.6, so
// 1. 1.23456789 gives 12345.6789, so 12346.
TEST(KStlBuilder, ConvertsMillimetresToTheNearestInternalUnit) {
    // Scale 10000 holds inside this object's scope, so the expected values below are worked out at
    // that scale.
    Vornix::Common::KInternalUnitsScope units(10000.0);
    KStlBuilder builder;
    // 214748.3647 mm gives 2147483647, the largest 32-bit signed value, so it still fits.
    builder.AddPointMm(0.0029, -0.00004, 214748.3647);
    builder.AddPointMm(-214748.3648, 0.00006, 1.23456789);
    auto mesh = builder.Build();
    auto points = mesh->Points();
    EXPECT_EQ(points[0].GetX(), 29);  // 0.0029 * 10000 is 28.999999999999996 in double
    EXPECT_EQ(points[0].GetY(), 0);
    EXPECT_EQ(points[0].GetZ(), 2147483647);
    // -214748.3648 mm gives the smallest 32-bit value. It is written -2147483647 - 1 so that the
    // literal stays an int.
    EXPECT_EQ(points[1].GetX(), -2147483647 - 1);
    EXPECT_EQ(points[1].GetY(), 1);
    EXPECT_EQ(points[1].GetZ(), 12346);
}

// Parameterised over the hybrid state, so each TEST_P of this suite runs once as triangles and
// once compact.
class BothStatesTest : public ::testing::TestWithParam<KStlHybridState> {};

// The unit cube has 8 vertices and 12 triangles, two per face, all in its one surface, with edges
// 1000 units long.
TEST_P(BothStatesTest, KeepsCornersInOrderAndCountsEverything) {
    auto mesh = MakeMesh(Fixtures::UnitCube, GetParam());
    // Build must leave the mesh in the state it was asked for.
    EXPECT_EQ(mesh->GetStlHybrid().GetState(), GetParam());
    EXPECT_EQ(mesh->GetStlHybrid().GetNumTriangles(), 12u);
    EXPECT_EQ(mesh->GetStlHybrid().GetNumberOfVertices(), 8u);
    EXPECT_EQ(mesh->GetNumberOfSurfaces(), 1u);
    EXPECT_EQ(mesh->GetSurface(0).GetNumberOfTriangles(), 12u);
    auto const corners = TriangleCorners(*mesh);
    ASSERT_EQ(corners.size(), 12u);
    // The first face is (0,2,3): (0,0,0), (0,1000,0), (1000,1000,0).
    EXPECT_EQ(corners[0], (std::array<Coordinate, 9>{0, 0, 0, 0, 1000, 0, 1000, 1000, 0}));
    // The extremes come from the corner coordinates: 0 to 1000 on each axis.
    EXPECT_EQ(mesh->GetXMin(), 0);
    EXPECT_EQ(mesh->GetZMax(), 1000);
}

// The test goes to the other state and back, and checks corners, surfaces, marks, visibility and
// surface links after both switches.
TEST_P(BothStatesTest, ChangingStateAndBackLosesNothing) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, GetParam());
    KStlHybridState const other =
        GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact : KStlHybridState::Triangles;
    auto const before = TriangleCorners(*mesh);
    // The address is kept to show that a state change does not rebuild or move the surfaces.
    KStlSurface* const firstSurface = &mesh->GetSurface(0);
    mesh->GetStlHybrid().SetState(other);
    EXPECT_EQ(TriangleCorners(*mesh), before);
    mesh->GetStlHybrid().SetState(GetParam());
    EXPECT_EQ(TriangleCorners(*mesh), before);
    EXPECT_EQ(&mesh->GetSurface(0), firstSurface) << "surfaces stay where they are";
    // The MixedSurfaces fixture marks two triangles, and the count survives both switches.
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 2u);
    // Triangle objects exist only in the Triangles state, so the flags are read there.
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    auto triangles = mesh->Triangles();
    EXPECT_TRUE(triangles[0].IsMarked());
    EXPECT_TRUE(triangles[1].IsMarked());
    EXPECT_FALSE(triangles[3].IsVisible());
    EXPECT_EQ(triangles[1].GetSurface(), &mesh->GetSurface(1));
    // Triangle 2 belongs to no surface, so its surface pointer is null.
    EXPECT_EQ(triangles[2].GetSurface(), nullptr);
    EXPECT_FALSE(mesh->GetSurface(1).GetVisible());
}

// Each surface lists its triangles by index in ascending order. The compact store reports a count
// and indices. The triangle state walks the surface's triangles and reads each one's mask index.
TEST_P(BothStatesTest, SurfacesListTheirTrianglesInOrder) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, GetParam());
    std::vector<std::vector<std::uint32_t>> bySurface;
    for (auto it = KStlIteratorFeatureSurface::Begin(*mesh); it != KStlIteratorFeatureSurface::End(*mesh); ++it) {
        std::vector<std::uint32_t> indices;
        // GetStlCompact() is non-null only in the compact state, and that is what picks the
        // branch.
        if (KStlCompact const* compact = mesh->GetStlHybrid().GetStlCompact()) {
            for (std::size_t k = 0; k < compact->StartGettingSurfaceTriangles(*it); ++k) {
                indices.push_back(compact->GetTriangleIndex(k, *it));
            }
        } else {
            for (auto t = KStlIteratorSurfaceTriangle::Begin(*it); t != KStlIteratorSurfaceTriangle::End(*it); ++t) {
                indices.push_back(t->GetMaskIndex());
            }
        }
        bySurface.push_back(indices);
    }
    // Four surfaces: the third lists nothing, and triangle 2, which is in no surface, shows up in
    // none of the lists.
    EXPECT_EQ(bySurface, (std::vector<std::vector<std::uint32_t>>{{0}, {1}, {}, {3}}));
}

// In the compact state the builder's triangle colour goes into the main triangle colour mask. In
// the triangle state no main mask exists (null) and each triangle holds its colour. After a switch
// to Triangles the colour must sit on triangle 1 either way.
TEST_P(BothStatesTest, ColoursSurviveAChangeOfState) {
    KStlBuilder builder;
    Fixtures::FiveTriangleStrip(builder);
    builder.SetTriangleColor(1, KStlColor(10, 20, 30));
    auto mesh = builder.Build(GetParam());
    auto* mask = mesh->GetColorMasks().GetMainTriangleColorMask();
    if (GetParam() == KStlHybridState::Compact) {
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->GetInfo(1), KStlColor(10, 20, 30));
        // Uncoloured triangles have undefined records, not black ones.
        EXPECT_FALSE(mask->GetInfo(0).IsDefined());
        // The mask knows the mesh it belongs to.
        EXPECT_EQ(&mask->GetStl(), mesh.get());
    } else {
        EXPECT_EQ(mask, nullptr);
    }
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    EXPECT_EQ(mesh->Triangles()[1].GetColor(), KStlColor(10, 20, 30));
    EXPECT_FALSE(mesh->Triangles()[2].GetColor().IsDefined());
}

// The extremes of a mesh without points are the default Extremes, where min lies above max, so the
// range is empty.
TEST_P(BothStatesTest, EmptyMeshHasTheDefaultExtremes) {
    auto mesh = MakeMesh(Fixtures::Empty, GetParam());
    KStlBaseProperties::Extremes const none;
    EXPECT_EQ(mesh->GetXMin(), none.xMin);
    EXPECT_EQ(mesh->GetXMax(), none.xMax);
    EXPECT_GT(mesh->GetXMin(), mesh->GetXMax());
    EXPECT_EQ(mesh->GetStlHybrid().GetNumTriangles(), 0u);
}

// StateParamName gives each instance a readable name for its state.
INSTANTIATE_TEST_SUITE_P(States, BothStatesTest, ::testing::ValuesIn(BothStates()), StateParamName());

// A triangle that uses a point twice is listed once for that point. a is in triangles 0 and 1
// (twice in 1), b in 0, 1 and 2, and c in 0 and twice in 2. Each list is in ascending triangle
// order.
TEST(KStlPoint, ListsEachNeighbourTriangleOnce) {
    KStlBuilder builder;
    auto const a = builder.AddPoint(0, 0, 0);
    auto const b = builder.AddPoint(10, 0, 0);
    auto const c = builder.AddPoint(0, 10, 0);
    builder.AddTriangle(a, b, c);
    builder.AddTriangle(a, a, b);  // uses a twice
    builder.AddTriangle(b, c, c);
    auto mesh = builder.Build();
    auto points = mesh->Points();
    // Collects the mask indices of point p's neighbour triangles in the order the point lists
    // them.
    auto neighbours = [&](std::size_t p) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t j = 0; j < points[p].GetNumberOfNeighbourTriangles(); ++j) {
            out.push_back(points[p].GetNeighbourTriangle(j).GetMaskIndex());
        }
        return out;
    };
    EXPECT_EQ(neighbours(a), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(neighbours(b), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(neighbours(c), (std::vector<std::uint32_t>{0, 2}));
}

TEST(KStlPoint, GivesMillimetresAtTheCurrentScale) {
    KStlBuilder builder;
    builder.AddPoint(1, -25000, 7);
    auto mesh = builder.Build();
    KStlPoint const& p = mesh->Points()[0];
    {
        Vornix::Common::KInternalUnitsScope units(10000.0);
        // Compared with the float cast of the double quotient, since 0.0001 has no exact float.
        EXPECT_EQ(p.GetXMMf(), static_cast<float>(1 / 10000.0));
        EXPECT_EQ(p.GetYMMf(), -2.5f);
    }
    // A new scope after the first one ended, so the expectations below use scale 2.
    Vornix::Common::KInternalUnitsScope units(2.0);
    EXPECT_EQ(p.GetZMMf(), 3.5f);
    EXPECT_EQ(p.GetMM().y, -12500.0);
}

// The mesh counts changes of the mark, not calls: marking triangle 0 twice counts once, and
// unmarking it takes the count from 2 to 1.
TEST(KStlTriangle, MarkingKeepsTheMeshCountInStep) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, KStlHybridState::Triangles);
    auto triangles = mesh->Triangles();
    triangles[0].SetMarked(true);
    triangles[0].SetMarked(true);
    triangles[3].SetMarked(true);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 2u);
    triangles[0].SetMarked(false);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 1u);
}

// Masks: the owner sizes a mask on registration and keeps its records with their triangles.
class DataMaskTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    using Mask = Vornix::Common::KDataMask<KStlTriangle, int>;

    // The mask starts with default -1. Register ties it to the mesh's mask owner, which sizes it
    // to the 5 strip triangles. Records 100 to 104 then tell each original triangle apart.
    void SetUp() override {
        mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
        mask = std::make_unique<Mask>(mesh->GetMasks(), -1);
        mask->Register();
        for (std::size_t t = 0; t < 5; ++t) mask->SetInfo(t, 100 + static_cast<int>(t));
    }
    // Reads every record in index order. Its length is the mask's current size, so added or
    // removed triangles show up as a different length.
    std::vector<int> Records() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < mask->GetSize(); ++i) out.push_back(mask->GetInfo(i));
        return out;
    }
    // The x of corner 0 tells which strip triangle stands at each index.
    std::vector<int> Origins() {
        std::vector<int> out;
        // Dividing by 100 turns corner 0's x into the strip triangle number, as the expected
        // values below read.
        for (auto const& c : TriangleCorners(*mesh)) out.push_back(c[0] / 100);
        return out;
    }

    // Members are destroyed in reverse order of declaration, so the mask goes before the mesh
    // unless a test resets them in another order.
    std::unique_ptr<KStlBase> mesh;
    std::unique_ptr<Mask> mask;
};

// The mask reports the owner it registered with: the mesh's masks.
TEST_P(DataMaskTest, IsSizedOnRegistration) {
    EXPECT_EQ(mask->GetSize(), 5u);
    EXPECT_EQ(mask->GetRegisteredOwner(), &mesh->GetMasks());
}

// After the add, the new triangle's record is the default -1 at index 5. RemoveTriangle(1) moves
// the last triangle, with its -1, into index 1. Its origin is 0, because it was built on points 0,
// 1 and 2 of strip triangle 0. SwapTriangles(0, 4) exchanges records 100 and 104 with their
// triangles. A state change keeps every record in place.
TEST_P(DataMaskTest, RecordsFollowTheirTriangles) {
    mesh->AddTriangle(0, 1, 2, &mesh->GetSurface(0));
    EXPECT_EQ(Records(), (std::vector<int>{100, 101, 102, 103, 104, -1}));
    mesh->RemoveTriangle(1);  // the last triangle takes index 1
    EXPECT_EQ(Records(), (std::vector<int>{100, -1, 102, 103, 104}));
    EXPECT_EQ(Origins(), (std::vector<int>{0, 0, 2, 3, 4}));
    mesh->SwapTriangles(0, 4);
    EXPECT_EQ(Records(), (std::vector<int>{104, -1, 102, 103, 100}));
    EXPECT_EQ(Origins(), (std::vector<int>{4, 0, 2, 3, 0}));
    mesh->GetStlHybrid().SetState(GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact
                                                                           : KStlHybridState::Triangles);
    EXPECT_EQ(Records(), (std::vector<int>{104, -1, 102, 103, 100}));
}

// Triangle 4 carries the colour. RemoveTriangle(0) moves it into index 0, and the colour must
// follow it in either state, including through the main colour mask in the compact state.
TEST_P(DataMaskTest, EditsKeepTheMainColourMaskInStep) {
    KStlBuilder builder;
    Fixtures::FiveTriangleStrip(builder);
    builder.SetTriangleColor(4, KStlColor(1, 2, 3));
    mesh = builder.Build(GetParam());
    mesh->RemoveTriangle(0);
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    EXPECT_EQ(mesh->Triangles()[0].GetColor(), KStlColor(1, 2, 3));
}

// After the mask is destroyed the owner must not reach it. A mask still registered when the mesh
// dies has its owner cleared, and its own destruction at the end of the test must then leave the
// dead owner alone.
TEST_P(DataMaskTest, LeavesTheOwnerWhenDestroyedAndOutlivesIt) {
    mask.reset();
    mesh->AddTriangle(0, 1, 2, nullptr);  // would touch a dangling mask if it were still registered
    auto survivor = std::make_unique<Mask>(mesh->GetMasks(), 0);
    survivor->Register();
    mesh.reset();
    EXPECT_EQ(survivor->GetRegisteredOwner(), nullptr);
}

// The strip has 5 triangles (indices 0 to 4) and 15 points (0 to 14), so 5, 9 and point 15 are all
// out of range. Each refused edit leaves every record as it was.
TEST_P(DataMaskTest, RejectsEditsOfTrianglesThatDoNotExist) {
    EXPECT_THROW(mesh->RemoveTriangle(5), std::out_of_range);
    EXPECT_THROW(mesh->SwapTriangles(0, 9), std::out_of_range);
    EXPECT_THROW(mesh->AddTriangle(0, 1, 15, nullptr), std::out_of_range);
    EXPECT_EQ(Records(), (std::vector<int>{100, 101, 102, 103, 104}));
}

INSTANTIATE_TEST_SUITE_P(States, DataMaskTest, ::testing::ValuesIn(BothStates()), StateParamName());

// CopyFrom takes size, records and default from a mask with the same record type: b's default 0
// becomes 7. A float mask cannot copy from an int mask and throws std::invalid_argument.
TEST(KDataMask, CopiesOnlyFromAMaskOfItsOwnType) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, KStlHybridState::Triangles);
    Vornix::Common::KDataMask<KStlTriangle, int> a(mesh->GetMasks(), 7);
    Vornix::Common::KDataMask<KStlTriangle, int> b(mesh->GetMasks(), 0);
    Vornix::Common::KDataMask<KStlTriangle, float> other(mesh->GetMasks(), 0.0f);
    a.Register();
    // SetInfo also takes a triangle object; triangle 2's record is then read back by index.
    a.SetInfo(mesh->Triangles()[2], 42);
    b.CopyFrom(a);
    // b was never registered, yet takes size 5 from a.
    EXPECT_EQ(b.GetSize(), 5u);
    EXPECT_EQ(b.GetInfo(2), 42);
    EXPECT_EQ(b.GetDefault(), 7);
    EXPECT_THROW(other.CopyFrom(a), std::invalid_argument);
}

// The texture keeps per-triangle coordinates, with a cached vector of its triangles. That vector
// holds object pointers in the triangle state and indices in the compact state. It is rebuilt by
// _ValidateVector after _SpreadInvalidity clears it.
TEST(KStlTexture, VectorsFollowTheStateOfTheMesh) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, KStlHybridState::Triangles);
    KStlTexture& texture = mesh->AddTexture("wood");
    KStlTextureCoordinates coordinates;
    coordinates.u[1] = 0.5f;
    coordinates.v[2] = 0.25f;
    texture.AddTriangle(3, coordinates);
    texture.AddTriangle(1);
    // Only triangles 0 to 4 exist.
    EXPECT_THROW(texture.AddTriangle(5), std::out_of_range);

    texture._SpreadInvalidity();
    ASSERT_FALSE(texture.IsVectorValid());
    texture._ValidateVector();
    ASSERT_EQ(texture.GetTriangles().size(), 2u);
    // Triangle 3 was added first, yet the rebuilt vector starts with triangle 1, so the list is in
    // index order.
    EXPECT_EQ(texture.GetTriangles()[0], &mesh->Triangles()[1]);
    // In the triangle state the index vector stays empty.
    EXPECT_TRUE(texture.GetCompactIndices().empty());

    mesh->GetStlHybrid().SetState(KStlHybridState::Compact);
    texture._SpreadInvalidity();
    ASSERT_FALSE(texture.IsVectorValid());
    texture._ValidateVector();
    EXPECT_TRUE(texture.GetTriangles().empty());
    // In the compact state it is the other way round: no pointers, and indices 1 and 3, ascending.
    EXPECT_EQ(texture.GetCompactIndices(), (std::vector<std::uint32_t>{1, 3}));

    KStlTextureCoordinates read;
    // GetCoordinates returns true only for a member of the texture that was given coordinates.
    EXPECT_TRUE(texture.GetCoordinates(std::size_t{3}, read, true));
    EXPECT_EQ(read.u[1], 0.5f);
    EXPECT_EQ(read.v[2], 0.25f);
    EXPECT_FALSE(texture.GetCoordinates(std::size_t{1}, read, true)) << "in the texture, without coordinates";
    EXPECT_FALSE(texture.GetCoordinates(std::size_t{0}, read, true)) << "not in the texture";

    // Membership follows the triangle through a swap: triangle 3 now stands at index 0.
    mesh->SwapTriangles(3, 0);
    EXPECT_TRUE(texture.Contains(0));
    EXPECT_FALSE(texture.Contains(3));
}

// Zero, negative, NaN and infinite scales are refused with std::invalid_argument, and each refusal
// leaves the scale that was in force.
TEST(KInternalUnits, AcceptsOnlyFinitePositiveScales) {
    double const before = Vornix::Common::KInternalUnits::Get();
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(Vornix::Common::KInternalUnits::Set(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(Vornix::Common::KInternalUnits::Get(), before);
}

// Which triangles share a corner's normal in the compact store.
class SharedNormalTest : public ::testing::Test {
protected:
    // Uses the overload without a threshold, so the mesh's own threshold applies (40 degrees, as a
    // later test shows). The corner is passed as the vertex index that the triangle holds there.
    static std::array<float, 3> Shared(KStlCompact const& compact, std::size_t triangle, int corner) {
        std::array<float, 3> n{};
        compact.CalculateSharedNormal(triangle, compact.GetTriangle(triangle).GetVertexIndex(corner), n.data());
        return n;
    }
};

// The result is a sum of unit normals, not normalised. At the cube's corners the faces meet at 90
// degrees, which is over the threshold, so only the two triangles of face z = 0 add up. Both point
// down, so corner 0, which both share, gets (0, 0, -2).
TEST_F(SharedNormalTest, ACubeKeepsItsFacesFlatUpToTheCorners) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    compact.EnableNeighbourInfo(true);
    // Triangle 0 lies in the face z = 0 with triangle 1; at every corner only the face counts.
    for (int k = 0; k < 3; ++k) {
        auto const n = Shared(compact, 0, k);
        EXPECT_EQ(n[0], 0.0f);
        EXPECT_EQ(n[1], 0.0f);
        EXPECT_LT(n[2], 0.0f);
    }
    EXPECT_EQ(Shared(compact, 0, 0)[2], -2.0f) << "corner 0 is shared by both triangles of the face";
}

// The second triangle rises 176 or 1732 over 1000 units, which is about 10 or 60 degrees. Only the
// 10-degree bend is below 40 degrees. A neighbour with the same edge direction, or a third
// triangle on the edge, stops smoothing even at 0 degrees. Without smoothing, the result is
// exactly the triangle's own normal.
TEST_F(SharedNormalTest, GentleBendsAreSmoothedAndBadEdgesAreNot) {
    struct Case {
        std::string name;
        Coordinate apexZ;  // the second triangle's far corner lifts out of the plane
        bool flipSecond;   // the second triangle runs the shared edge the same way
        bool thirdOnEdge;  // a third triangle on the shared edge makes it non-manifold
        bool smoothed;
    };
    Case const cases[] = {
        {"10 degrees", 176, false, false, true},
        {"60 degrees", 1732, false, false, false},
        {"flipped neighbour", 0, true, false, false},
        {"non-manifold edge", 0, false, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KStlBuilder builder;
        auto const a = builder.AddPoint(0, 0, 0);
        auto const b = builder.AddPoint(1000, 0, 0);
        // Triangle 0 runs the shared edge from a to b. The second triangle normally runs it from b
        // to a, as consistent neighbours do.
        builder.AddTriangle(a, b, builder.AddPoint(0, 1000, 0));
        auto const apex = builder.AddPoint(500, -1000, c.apexZ);
        if (c.flipSecond) {
            builder.AddTriangle(a, b, apex);
        } else {
            builder.AddTriangle(b, a, apex);
        }
        if (c.thirdOnEdge) builder.AddTriangle(b, a, builder.AddPoint(500, 0, 1000));
        auto mesh = builder.Build(KStlHybridState::Compact);
        KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
        compact.EnableNeighbourInfo(true);
        auto const n = Shared(compact, 0, 0);
        auto const own = compact.GetTriangle(0).GetNormal();
        // Exact float equality: a smoothed result is a sum of several normals and will differ from
        // the lone normal.
        bool const onlyOwn = n[0] == own.x && n[1] == own.y && n[2] == own.z;
        EXPECT_EQ(!onlyOwn, c.smoothed);
    }
}

// A closed cone standing on the xy plane: n triangles around the apex, a fan of n under
// the base. Every normal at the apex sums the whole smooth fan, so it points straight up.
TEST_F(SharedNormalTest, BusyApexesSumTheWholeFan) {
    for (int n : {63, 64, 65, 100, 1000}) {
        SCOPED_TRACE(n);
        KStlBuilder builder;
        auto const apex = builder.AddPoint(0, 0, 20000);
        auto const centre = builder.AddPoint(0, 0, 0);
        std::vector<std::uint32_t> rim;
        for (int i = 0; i < n; ++i) {
            // Rim points are rounded to whole units, so the fan is only nearly regular.
            double const angle = 2.0 * 3.14159265358979323846 * i / n;
            rim.push_back(builder.AddPoint(static_cast<Coordinate>(std::lround(100000 * std::cos(angle))),
                                           static_cast<Coordinate>(std::lround(100000 * std::sin(angle))), 0));
        }
        for (int i = 0; i < n; ++i) {
            // Apex triangle i is triangle 2i, and base triangle i is 2i + 1.
            builder.AddTriangle(apex, rim[i], rim[(i + 1) % n]);
            builder.AddTriangle(centre, rim[(i + 1) % n], rim[i]);
        }
        auto mesh = builder.Build(KStlHybridState::Compact);
        KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
        compact.EnableNeighbourInfo(true);
        // Indices 0, (n/2)*2 and (n-1)*2 are even, so they pick the first, a middle and the last
        // apex triangle. Corner 0 of each is the apex.
        for (std::size_t t : {std::size_t{0}, std::size_t(n / 2) * 2, std::size_t(n - 1) * 2}) {
            auto const s = Shared(compact, t, 0);
            // The result is not normalised, so its direction is checked on the normalised vector
            // and its length against n.
            double const length = std::hypot(s[0], s[1], s[2]);
            EXPECT_NEAR(s[0] / length, 0.0, 1e-5) << "triangle " << t;
            EXPECT_NEAR(s[1] / length, 0.0, 1e-5) << "triangle " << t;
            EXPECT_GT(length, 0.9 * n) << "every triangle of the fan counts once";
            EXPECT_LT(length, n + 0.001);
        }
    }
}

// Two triangles that bend by 20 degrees along their shared edge: the caller's threshold
// decides, the mesh's own 40 degrees only serves the call without one.
TEST_F(SharedNormalTest, TheCallersThresholdDecides) {
    KStlBuilder builder;
    auto const a = builder.AddPoint(0, 0, 0);
    auto const b = builder.AddPoint(1000, 0, 0);
    builder.AddTriangle(a, b, builder.AddPoint(0, 1000, 0));
    builder.AddTriangle(b, a, builder.AddPoint(500, -1000, 364));  // tan(20 degrees) = 0.364
    auto mesh = builder.Build(KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    compact.EnableNeighbourInfo(true);
    auto const own = compact.GetTriangle(0).GetNormal();
    // Reports whether the neighbour was summed in, that is, whether the result differs from the
    // triangle's own normal.
    auto sharedWith = [&](double degrees) {
        std::array<float, 3> n{};
        compact.CalculateSharedNormal(0, compact.GetTriangle(0).GetVertexIndex(0),
                                      std::cos(degrees * 3.14159265358979323846 / 180.0), n.data());
        return !(n[0] == own.x && n[1] == own.y && n[2] == own.z);
    };
    EXPECT_FALSE(sharedWith(15.0));
    EXPECT_TRUE(sharedWith(25.0));
    auto const fixed = Shared(compact, 0, 0);
    EXPECT_FALSE(fixed[0] == own.x && fixed[1] == own.y && fixed[2] == own.z) << "40 degrees without a threshold";
}

// All corners of a vertex at once give, bit for bit, what the single-corner walk gives for
// each: on random meshes (degenerate and duplicate triangles, non-manifold and open edges,
// flipped neighbours, a busy vertex) and on cones whose apex has fans on both sides of the
// size where the walk stops using the stack; thresholds from nothing smooth to everything.
TEST_F(SharedNormalTest, AllCornersOfAVertexAtOnceAreTheSingleCornerResults) {
    // Each fixture is built in the compact state, and its shared normals come out per vertex in
    // one call and per corner one by one.
    std::vector<std::pair<std::string, MeshFixture>> fixtures;
    // Seeds 0 to 39 give 40 fixed random meshes, so a failure repeats.
    for (std::uint32_t seed = 0; seed < 40; ++seed)
        fixtures.emplace_back("seed " + std::to_string(seed), RandomMesh(seed));
    for (int n : {31, 32, 33, 200}) {
        fixtures.emplace_back("cone of " + std::to_string(n), [n](KStlBuilder& builder) {
            auto const apex = builder.AddPoint(0, 0, 20000);
            auto const centre = builder.AddPoint(0, 0, 0);
            std::vector<std::uint32_t> rim;
            for (int i = 0; i < n; ++i) {
                double const angle = 2.0 * 3.14159265358979323846 * i / n;
                // A wavy rim, so that the apex's fan bends by different angles.
                Coordinate const z = (i % 3) * 3000;
                rim.push_back(builder.AddPoint(static_cast<Coordinate>(std::lround(100000 * std::cos(angle))),
                                               static_cast<Coordinate>(std::lround(100000 * std::sin(angle))), z));
            }
            for (int i = 0; i < n; ++i) {
                builder.AddTriangle(apex, rim[i], rim[(i + 1) % n]);
                builder.AddTriangle(centre, rim[(i + 1) % n], rim[i]);
            }
        });
    }
    // Small fans: closed rings of every size up to the stack's, strips open at one side, two
    // rings that touch at one vertex, and a sheet of two triangles back to back.
    for (int n : {3, 4, 5, 6, 7, 8, 16, 17}) {
        for (bool open : {false, true}) {
            fixtures.emplace_back((open ? "strip of " : "ring of ") + std::to_string(n), [n,
                                                                                          open](KStlBuilder& builder) {
                auto const apex = builder.AddPoint(0, 0, 20000);
                std::vector<std::uint32_t> rim;
                for (int i = 0; i < n; ++i) {
                    double const angle = 2.0 * 3.14159265358979323846 * i / n;
                    // (i*i) % 5 gives heights 0 to 4 times 4000, spread unevenly round the ring.
                    Coordinate const z = ((i * i) % 5) * 4000;
                    rim.push_back(builder.AddPoint(static_cast<Coordinate>(std::lround(100000 * std::cos(angle))),
                                                   static_cast<Coordinate>(std::lround(100000 * std::sin(angle))), z));
                }
                // An open strip starts at i = 1, leaving out the triangle from rim 0 to rim 1, so
                // the fan has a gap.
                for (int i = open ? 1 : 0; i < n; ++i) builder.AddTriangle(apex, rim[i], rim[(i + 1) % n]);
            });
        }
    }
    // One ring above the vertex and one below with opposite winding. The vertex has two fans that
    // share no edge.
    fixtures.emplace_back("two rings at one vertex", [](KStlBuilder& builder) {
        auto const apex = builder.AddPoint(0, 0, 0);
        for (int side : {1, -1}) {
            std::uint32_t rim[5];
            for (int i = 0; i < 5; ++i) {
                double const angle = 2.0 * 3.14159265358979323846 * i / 5;
                rim[i] = builder.AddPoint(static_cast<Coordinate>(std::lround(1000 * std::cos(angle))),
                                          static_cast<Coordinate>(std::lround(1000 * std::sin(angle))),
                                          side * (1000 + 150 * i));
            }
            for (int i = 0; i < 5; ++i) {
                if (side > 0) {
                    builder.AddTriangle(apex, rim[i], rim[(i + 1) % 5]);
                } else {
                    builder.AddTriangle(apex, rim[(i + 1) % 5], rim[i]);
                }
            }
        }
    });
    // The same three points in both windings: every edge is shared by triangles that face opposite
    // ways.
    fixtures.emplace_back("two triangles back to back", [](KStlBuilder& builder) {
        auto const a = builder.AddPoint(0, 0, 0);
        auto const b = builder.AddPoint(1000, 0, 0);
        auto const c = builder.AddPoint(0, 1000, 0);
        builder.AddTriangle(a, b, c);
        builder.AddTriangle(a, c, b);
    });
    // The thresholds are cosines. 2.0 is above any cosine and -2.0 below any, which spans the
    // range from no smoothing to full smoothing, with 10 and 40 degrees between.
    double const thresholds[] = {2.0, std::cos(10.0 * 3.14159265358979323846 / 180.0),
                                 std::cos(40.0 * 3.14159265358979323846 / 180.0), -2.0};
    for (auto const& [name, fixture] : fixtures) {
        SCOPED_TRACE(name);
        auto mesh = MakeMesh(fixture, KStlHybridState::Compact);
        KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
        compact.EnableNeighbourInfo(true);
        std::size_t mismatches = 0;
        for (double threshold : thresholds) {
            for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
                std::uint32_t const count = compact.GetNumNeighbours(v);
                // The batch call writes three floats per neighbour, in list order. The -7 fill
                // makes any entry left unwritten show up as a mismatch.
                std::vector<float> all(3 * std::size_t{count}, -7.0f);
                compact.CalculateSharedNormals(v, threshold, all.data());
                for (std::uint32_t j = 0; j < count; ++j) {
                    float single[3];
                    // The single-corner call is given neighbour j of v and v itself, to match
                    // entry j of the batch.
                    compact.CalculateSharedNormal(compact.GetNeighbourIndex(v, j), v, threshold, single);
                    for (int k = 0; k < 3; ++k) {
                        // The bit patterns are compared, so 0.0 against -0.0, or any rounding
                        // difference, counts as a mismatch.
                        if (std::bit_cast<std::uint32_t>(single[k]) != std::bit_cast<std::uint32_t>(all[3 * j + k])) {
                            ++mismatches;
                        }
                    }
                }
            }
        }
        // Counting instead of expecting each float keeps a broken fixture from flooding the
        // output.
        EXPECT_EQ(mismatches, 0u);
    }
}

// Neighbour information is off until enabled. Each listed triangle contains its vertex, and the
// listed triangle has that vertex at the same corner as the stored one. On the cube, 12 triangles
// with 3 distinct corners each give 36 entries in total.
TEST_F(SharedNormalTest, NeighbourInformationListsTheTrianglesAroundEachVertex) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    EXPECT_FALSE(compact.HasNeighbourInfo());
    compact.EnableNeighbourInfo(true);
    std::size_t total = 0;
    for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
        for (std::uint32_t j = 0; j < compact.GetNumNeighbours(v); ++j) {
            EXPECT_GE(compact.GetNeighbour(v, j).IndexOfVertex(v), 0);
            EXPECT_EQ(compact.GetTriangle(compact.GetNeighbourIndex(v, j)).IndexOfVertex(v),
                      compact.GetNeighbour(v, j).IndexOfVertex(v));
        }
        total += compact.GetNumNeighbours(v);
    }
    EXPECT_EQ(total, 36u);
    compact.EnableNeighbourInfo(false);
    // Turning it off makes HasNeighbourInfo report false again.
    EXPECT_FALSE(compact.HasNeighbourInfo());
}

// Large enough for the lists to be dealt out by several threads: triangles with random
// corners (some repeated) over fewer points, so that every list gathers triangles from all
// over the mesh. Each vertex lists its triangles once each, sorted, and each triangle's
// normal is its own.
TEST_F(SharedNormalTest, NeighbourInformationOfALargeMeshIsEachVertexsSortedList) {
    // A fixed seed, so the same mesh comes out on every run.
    std::mt19937 random(11);
    constexpr std::uint32_t NumPoints = 20000;
    auto below = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    KStlBuilder builder;
    for (std::uint32_t p = 0; p < NumPoints; ++p) {
        builder.AddPoint(static_cast<Coordinate>(below(100000)), static_cast<Coordinate>(below(100000)),
                         static_cast<Coordinate>(below(100000)));
    }
    std::vector<std::array<std::uint32_t, 3>> corners;
    for (int t = 0; t < 60000; ++t) {
        std::array<std::uint32_t, 3> c{below(NumPoints), below(NumPoints), below(NumPoints)};
        // Every 50th triangle repeats corner 0 as corner 2. Its vertex must still list it only
        // once.
        if (t % 50 == 0) c[2] = c[0];  // a repeated corner
        corners.push_back(c);
        builder.AddTriangle(c[0], c[1], c[2]);
    }
    auto mesh = builder.Build(KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    ASSERT_EQ(compact.GetNumTriangles(), corners.size());
    std::vector<std::vector<std::uint32_t>> expected(compact.GetNumVertices());
    for (std::size_t t = 0; t < corners.size(); ++t) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            // The vertex indices are read back from the compact store rather than taken from the
            // builder's corners.
            std::uint32_t const v = compact.GetTriangle(t).GetVertexIndex(static_cast<int>(k));
            // t rises and a triangle's corners are visited together, so comparing with back() is
            // enough to drop repeats and keep each list sorted.
            if (expected[v].empty() || expected[v].back() != t) expected[v].push_back(static_cast<std::uint32_t>(t));
        }
    }
    compact.EnableNeighbourInfo(true);
    std::size_t wrongLists = 0, wrongNormals = 0;
    for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
        std::vector<std::uint32_t> listed;
        for (std::uint32_t j = 0; j < compact.GetNumNeighbours(v); ++j) {
            listed.push_back(compact.GetNeighbourIndex(v, j));
            // The neighbour entry's normal must equal the normal stored with that triangle.
            if (compact.GetNeighbour(v, j).GetNormal() != compact.GetTriangle(listed.back()).GetNormal())
                ++wrongNormals;
        }
        if (listed != expected[v]) ++wrongLists;
    }
    EXPECT_EQ(wrongLists, 0u);
    EXPECT_EQ(wrongNormals, 0u);
}

// What the neighbour information of a compact store says, vertex by vertex: each vertex's
// list, its triangles' stored normals and its shared normals.
struct NeighbourSnapshot {
    std::vector<std::vector<std::uint32_t>> lists;
    std::vector<std::vector<float>> normals;
    std::vector<std::vector<float>> shared;
    // The defaulted comparison compares the three members in turn.
    bool operator==(NeighbourSnapshot const&) const = default;
};

// Reads all neighbour information vertex by vertex. It needs the information switched on, and
// takes it as it stands, whether kept or fresh.
NeighbourSnapshot Snapshot(KStlCompact const& compact) {
    NeighbourSnapshot snapshot;
    for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
        std::uint32_t const count = compact.GetNumNeighbours(v);
        auto& list = snapshot.lists.emplace_back();
        auto& normals = snapshot.normals.emplace_back();
        for (std::uint32_t j = 0; j < count; ++j) {
            list.push_back(compact.GetNeighbourIndex(v, j));
            auto const n = compact.GetNeighbour(v, j).GetNormal();
            normals.insert(normals.end(), {n.x, n.y, n.z});
        }
        // emplace_back(3 * count) makes a zero-filled vector, sized for the batch call.
        auto& shared = snapshot.shared.emplace_back(3 * std::size_t{count});
        // std::cos takes radians, so the threshold is the cosine of 0.5 radian, about 28.6
        // degrees.
        compact.CalculateSharedNormals(v, std::cos(0.5), shared.data());
    }
    return snapshot;
}

// The last lease keeps the information it switched on, switched off to callers; edits keep
// it in step, so that switching it on again finds what a fresh start would make.
TEST_F(SharedNormalTest, NeighbourInformationKeptByTheLastLeaseFollowsEdits) {
    auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 6, 8, 1000); }, KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    // The lease switches the information on while it is held.
    compact.AcquireNeighbourInfo();
    ASSERT_TRUE(compact.HasNeighbourInfo());
    compact.ReleaseNeighbourInfo();
    EXPECT_FALSE(compact.HasNeighbourInfo()) << "the lease switched it on, so giving it back switches it off";

    // The edits below happen while the information is off for callers. They add a point and two
    // triangles, remove one triangle, swap two and remove the last one.
    KStlSurface* surface = &mesh->GetSurface(0);
    std::uint32_t const apex = mesh->AddPoint(0, 0, 2000);
    mesh->AddTriangle(0, 1, apex, surface);
    mesh->AddTriangle(1, 2, apex, surface);
    mesh->RemoveTriangle(3);
    mesh->SwapTriangles(0, 7);
    mesh->RemoveTriangle(static_cast<std::uint32_t>(compact.GetNumTriangles() - 1));

    compact.AcquireNeighbourInfo();  // wakes what was kept
    ASSERT_TRUE(compact.HasNeighbourInfo());
    NeighbourSnapshot const kept = Snapshot(compact);
    compact.ReleaseNeighbourInfo();
    // Without an active lease, turning it off frees what was kept, so the next enable works
    // everything out afresh.
    compact.EnableNeighbourInfo(false);  // frees it: the next start works it out afresh
    EXPECT_FALSE(compact.HasNeighbourInfo());
    compact.EnableNeighbourInfo(true);
    NeighbourSnapshot const fresh = Snapshot(compact);
    // The three comparisons are separate so that a failure names the part that differs.
    EXPECT_EQ(kept.lists, fresh.lists);
    EXPECT_EQ(kept.normals, fresh.normals);
    EXPECT_EQ(kept.shared, fresh.shared);
}

// ---- Colour masks ----

// The five-triangle strip (15 points, 3 per triangle) with a named mask of each kind: point p
// has colour (p, 0, 0), triangle t has (0, t, 0) in "tint" and corners (t, 0, 0), (t, 1, 0),
// (t, 2, 0) in "corners". The last point and triangle stay undefined.
class ColorMaskTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // The builder is named "masks". The loop bounds stop at point 14 and triangle 4, which leaves
    // those records undefined.
    void SetUp() override {
        KStlBuilder builder("masks");
        Fixtures::FiveTriangleStrip(builder);
        std::uint32_t const points = builder.AddPointColorMask("points");
        std::uint32_t const tint = builder.AddTriangleColorMask("tint");
        std::uint32_t const corners = builder.AddTrianglePointColorMask("corners");
        for (std::uint8_t p = 0; p < 14; ++p) builder.SetPointColor(points, p, KStlColor(p, 0, 0));
        for (std::uint8_t t = 0; t < 4; ++t) {
            builder.SetTriangleMaskColor(tint, t, KStlColor(0, t, 0));
            builder.SetTrianglePointColors(corners, t, Corners(t));
        }
        // The main triangle colour is kept apart from the named "tint" mask.
        builder.SetTriangleColor(0, KStlColor(7, 7, 7));
        mesh = builder.Build(GetParam());
    }
    static KStlColorTrianglePoints Corners(std::uint8_t t) {
        return {KStlColor(t, 0, 0), KStlColor(t, 1, 0), KStlColor(t, 2, 0)};
    }
    // Index 0 of each kind, since the fixture adds one mask of each.
    KStlColorMaskPoints& PointMask() const { return mesh->GetColorMasks().GetPointColorMask(0); }
    KStlColorMaskTriangles& TintMask() const { return mesh->GetColorMasks().GetTriangleColorMask(0); }
    KStlColorMaskTrianglePoints& CornerMask() const { return mesh->GetColorMasks().GetTrianglePointColorMask(0); }
    // The red of each triangle's corner-0 colour: which original triangle stands at each index.
    std::vector<int> CornerOrigins() const {
        std::vector<int> out;
        for (std::size_t t = 0; t < CornerMask().GetSize(); ++t) {
            KStlColor const c = CornerMask().GetInfo(t)[0];
            // The red of corner 0 is the original triangle number, and -1 stands for an undefined
            // record.
            out.push_back(c.IsDefined() ? c.GetRed() : -1);
        }
        return out;
    }
    std::vector<int> Tints() const {
        std::vector<int> out;
        for (std::size_t t = 0; t < TintMask().GetSize(); ++t) {
            KStlColor const c = TintMask().GetInfo(t);
            // The green channel carries the triangle number in "tint".
            out.push_back(c.IsDefined() ? c.GetGreen() : -1);
        }
        return out;
    }
    std::vector<KStlColor> PointColors() const {
        std::vector<KStlColor> out;
        for (std::size_t p = 0; p < PointMask().GetSize(); ++p) out.push_back(PointMask().GetInfo(p));
        return out;
    }
    // Switches to whichever state the mesh is not in now.
    void ToggleState() {
        mesh->GetStlHybrid().SetState(mesh->GetStlHybrid().GetState() == KStlHybridState::Triangles
                                          ? KStlHybridState::Compact
                                          : KStlHybridState::Triangles);
    }

    std::unique_ptr<KStlBase> mesh;
};

// Every named mask points back at this mesh. Find returns the same object as the getter, and null
// for a name that belongs to a mask of another kind.
TEST_P(ColorMaskTest, TheBuilderLandsNamedMasksOfTheirMesh) {
    KStlColorMasks const& masks = mesh->GetColorMasks();
    ASSERT_EQ(masks.GetNumberOfPointColorMasks(), 1u);
    ASSERT_EQ(masks.GetNumberOfTriangleColorMasks(), 1u);
    ASSERT_EQ(masks.GetNumberOfTrianglePointColorMasks(), 1u);
    for (IAmANamedStlMask const* mask :
         std::initializer_list<IAmANamedStlMask const*>{&PointMask(), &TintMask(), &CornerMask()}) {
        EXPECT_EQ(&mask->GetStl(), mesh.get());
    }
    EXPECT_STREQ(PointMask().GetMaskName(), "points");
    EXPECT_STREQ(TintMask().GetMaskName(), "tint");
    EXPECT_STREQ(CornerMask().GetMaskName(), "corners");
    EXPECT_EQ(masks.FindPointColorMask("points"), &PointMask());
    EXPECT_EQ(masks.FindTriangleColorMask("tint"), &TintMask());
    EXPECT_EQ(masks.FindTrianglePointColorMask("corners"), &CornerMask());
    EXPECT_EQ(masks.FindPointColorMask("tint"), nullptr);
    // The named triangle mask is not the main one, which holds the triangle colours in state 1.
    EXPECT_NE(masks.GetMainTriangleColorMask(), &TintMask());

    // Each point mask has one record per point: 15 in the strip.
    ASSERT_EQ(PointMask().GetSize(), 15u);
    EXPECT_EQ(PointMask().GetInfo(13), KStlColor(13, 0, 0));
    EXPECT_FALSE(PointMask().GetInfo(14).IsDefined());
    EXPECT_EQ(Tints(), (std::vector<int>{0, 1, 2, 3, -1}));
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{0, 1, 2, 3, -1}));
    EXPECT_EQ(CornerMask().GetInfo(2), Corners(2));
}

// Point 11 is corner 2 of triangle 3 (3 * 3 + 2), read by vertex index in the compact state and by
// point object in the triangle state.
TEST_P(ColorMaskTest, ObjectsAndIndicesReadTheSameRecords) {
    // Through the objects in state 0, through the compact store's vertex indices in state 1.
    if (KStlCompact const* compact = mesh->GetStlHybrid().GetStlCompact()) {
        auto const triangle = compact->GetTriangle(3);
        EXPECT_EQ(PointMask().GetInfo(triangle.GetVertexIndex(2)), KStlColor(11, 0, 0));
        // Only the point mask is checked through the compact store, and the object reads below
        // belong to the triangle state alone.
        return;
    }
    KStlTriangle const& triangle = mesh->Triangles()[3];
    EXPECT_EQ(PointMask().GetInfo(triangle.GetPoint(2)), KStlColor(11, 0, 0));
    EXPECT_EQ(triangle.GetPoint(2).GetMaskIndex(), 11u);
    EXPECT_EQ(TintMask().GetInfo(triangle), KStlColor(0, 3, 0));
    EXPECT_EQ(CornerMask().GetInfo(triangle), Corners(3));
}

// After the add, index 5 is undefined. RemoveTriangle(1) moves that undefined triangle into index
// 1. Swapping 0 and 3 gives {3, -1, 2, 0, -1}. Both triangle masks keep that order through two
// state switches, and point records never change.
TEST_P(ColorMaskTest, RecordsFollowTheirTrianglesThroughEditsAndStates) {
    std::vector<KStlColor> const points = PointColors();
    mesh->AddTriangle(0, 1, 2, nullptr);
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{0, 1, 2, 3, -1, -1}));
    mesh->RemoveTriangle(1);  // the last triangle takes index 1
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{0, -1, 2, 3, -1}));
    mesh->SwapTriangles(0, 3);
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{3, -1, 2, 0, -1}));
    EXPECT_EQ(Tints(), (std::vector<int>{3, -1, 2, 0, -1}));
    ToggleState();
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{3, -1, 2, 0, -1}));
    EXPECT_EQ(Tints(), (std::vector<int>{3, -1, 2, 0, -1}));
    EXPECT_EQ(CornerMask().GetInfo(0), Corners(3));
    EXPECT_EQ(PointColors(), points) << "points are never removed by edits";
    ToggleState();
    EXPECT_EQ(CornerOrigins(), (std::vector<int>{3, -1, 2, 0, -1}));
    EXPECT_EQ(PointColors(), points);
    // The triangle colours themselves went their own way, as before.
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    // After the swap, triangle 0's main colour (7,7,7) sits at index 3.
    EXPECT_EQ(mesh->Triangles()[3].GetColor(), KStlColor(7, 7, 7));
}

// The strip's last triangle alone uses points 12 to 14. Cutting to 12 points and 4 triangles drops
// it, and Assign rebuilds the mesh. Point masks shrink to 12 records and keep those of the points
// that remain.
TEST_P(ColorMaskTest, ARebuildResizesPointMasksAndKeepsThePointsItKeeps) {
    KStlMeshArrays arrays = mesh->ExtractArrays();
    arrays.points.resize(12);
    arrays.triangles.resize(4);
    arrays.triangleFlags.resize(4);
    arrays.triangleSurfaces.resize(4);
    // triangleColors may come back empty, so it is resized only when it holds data.
    if (!arrays.triangleColors.empty()) arrays.triangleColors.resize(4);
    mesh->Assign(std::move(arrays), GetParam());
    ASSERT_EQ(PointMask().GetSize(), 12u);
    EXPECT_EQ(PointMask().GetInfo(11), KStlColor(11, 0, 0));
    EXPECT_EQ(CornerMask().GetSize(), 4u);
    mesh->GetColorMasks().AddPointColorMask("later");
    // A mask added after the rebuild is sized to the current 12 points.
    EXPECT_EQ(mesh->GetColorMasks().GetPointColorMask(1).GetSize(), 12u) << "a new mask is sized on registration";
}

INSTANTIATE_TEST_SUITE_P(States, ColorMaskTest, ::testing::ValuesIn(BothStates()), StateParamName());

// The unit triangle has 3 points and 1 triangle, so point 3, triangle 1 and mask index +1 are out
// of range, with std::out_of_range in every case.
TEST(KStlBuilder, RejectsColoursOfMasksPointsAndTrianglesThatDoNotExist) {
    KStlBuilder builder;
    Fixtures::UnitTriangle(builder);
    std::uint32_t const points = builder.AddPointColorMask("p");
    std::uint32_t const tint = builder.AddTriangleColorMask("t");
    std::uint32_t const corners = builder.AddTrianglePointColorMask("c");
    EXPECT_THROW(builder.SetPointColor(points, 3, KStlColor(1, 1, 1)), std::out_of_range);
    EXPECT_THROW(builder.SetPointColor(points + 1, 0, KStlColor(1, 1, 1)), std::out_of_range);
    EXPECT_THROW(builder.SetTriangleMaskColor(tint, 1, KStlColor(1, 1, 1)), std::out_of_range);
    EXPECT_THROW(builder.SetTriangleMaskColor(tint + 1, 0, KStlColor(1, 1, 1)), std::out_of_range);
    EXPECT_THROW(builder.SetTrianglePointColors(corners, 1, {}), std::out_of_range);
    EXPECT_THROW(builder.SetTrianglePointColors(corners + 1, 0, {}), std::out_of_range);
    // A point added after its mask's last record is still undefined in the mesh.
    builder.SetPointColor(points, 0, KStlColor(1, 2, 3));
    // A point added after the colour was set gets no record from the builder, so the mesh's mask
    // holds 4 records with the last undefined.
    builder.AddPoint(5, 5, 5);
    auto const mesh = builder.Build();
    KStlColorMaskPoints const& mask = mesh->GetColorMasks().GetPointColorMask(0);
    ASSERT_EQ(mask.GetSize(), 4u);
    EXPECT_EQ(mask.GetInfo(0), KStlColor(1, 2, 3));
    EXPECT_FALSE(mask.GetInfo(3).IsDefined());
}

}  // namespace
}  // namespace Vornix::Tests

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;

// The checked accessors throw std::out_of_range naming the call, the index and the count, on
// the first index past the end; the last index in range is taken.
TEST(KStlBase, CheckedAccessorsNameTheCallTheIndexAndTheCount) {
    // Builds one surface, graph, curve and mask of each kind, plus three vertices, so each count
    // below is 1, or 3 for vertices.
    KStlBuilder builder("one of each");
    builder.AddSurface("only");
    auto const a = builder.AddPoint(0, 0, 0), b = builder.AddPoint(10, 0, 0), c = builder.AddPoint(0, 10, 0);
    builder.AddTriangle(a, b, c, 0);
    builder.AddGraphEdge(builder.AddGraph("graph"), a, b);
    builder.AddCurve({a, b}, false, true, "curve");
    builder.AddPointColorMask("points");
    builder.AddTriangleColorMask("triangles");
    builder.AddTrianglePointColorMask("corners");
    std::unique_ptr<KStlBase> mesh = builder.Build(KStlHybridState::Compact);
    // The texture is added after the build, straight on the mesh.
    mesh->AddTexture("texture");
    // Everything is accessed through const references, so the const overloads are the ones
    // checked.
    KStlBase const& stl = *mesh;
    KStlCompact const& compact = *stl.GetStlHybrid().GetStlCompact();
    KStlColorMasks const& masks = stl.GetColorMasks();

    struct Case {
        std::string call;
        std::size_t count;
        std::function<void(std::size_t)> access;
    };
    std::vector<Case> const cases{
        {"KStlBase::GetSurface", 1, [&](std::size_t i) { stl.GetSurface(i); }},
        {"KStlBase::GetTexture", 1, [&](std::size_t i) { stl.GetTexture(i); }},
        {"KStlBase::GetGraph", 1, [&](std::size_t i) { stl.GetGraph(i); }},
        {"KStlBase::GetCurve", 1, [&](std::size_t i) { stl.GetCurve(i); }},
        {"KStlColorMasks::GetPointColorMask", 1, [&](std::size_t i) { masks.GetPointColorMask(i); }},
        {"KStlColorMasks::GetTriangleColorMask", 1, [&](std::size_t i) { masks.GetTriangleColorMask(i); }},
        {"KStlColorMasks::GetTrianglePointColorMask", 1, [&](std::size_t i) { masks.GetTrianglePointColorMask(i); }},
        {"KStlCompact::GetTriangleAt", 1, [&](std::size_t i) { compact.GetTriangleAt(i); }},
        {"KStlCompact::GetVertexAt", 3, [&](std::size_t i) { compact.GetVertexAt(i); }},
    };
    for (Case const& entry : cases) {
        SCOPED_TRACE(entry.call);
        // The last valid index must not throw.
        EXPECT_NO_THROW(entry.access(entry.count - 1));
        // 2^40 does not fit in 32 bits. A cut to 32 bits would make it 0, a valid index, and the
        // message must show the full value.
        for (std::size_t index : {entry.count, std::size_t{1} << 40}) {
            try {
                entry.access(index);
                ADD_FAILURE() << "no exception for index " << index;
            } catch (std::out_of_range const& e) {
                EXPECT_EQ(std::string(e.what()),
                          entry.call + ": index " + std::to_string(index) + ", count " + std::to_string(entry.count));
            }
        }
    }
}

// GetEdgeAt gives the same edge object as GetEdge for a valid index, and refuses index 1 of one
// edge with a named message.
TEST(KStlGraphEdgeList, GetEdgeAtChecksWhatGetEdgeTakesOnTrust) {
    KStlBuilder builder;
    auto const a = builder.AddPoint(0, 0, 0), b = builder.AddPoint(10, 0, 0);
    builder.AddGraphEdge(builder.AddGraph("graph"), a, b);
    std::unique_ptr<KStlBase> mesh = builder.Build(KStlHybridState::Triangles);
    KStlGraphEdgeList const& edges = mesh->GetGraph(0).GetEdges();
    // The address comparison shows both calls give the same stored edge, not copies.
    EXPECT_EQ(&edges.GetEdgeAt(0), &edges.GetEdge(0));
    EXPECT_THROW(
        {
            try {
                edges.GetEdgeAt(1);
            } catch (std::out_of_range const& e) {
                EXPECT_STREQ(e.what(), "KStlGraphEdgeList::GetEdgeAt: index 1, count 1");
                // The rethrow lets EXPECT_THROW see the exception type once the message has been
                // checked.
                throw;
            }
        },
        std::out_of_range);
}

}  // namespace
}  // namespace Vornix::Tests

/*
 * Tests the StlUtilities helpers for normals, unit conversion and bounding boxes. Most tests run
 * against meshes built in both hybrid states, so the compact path and the triangle-list path must
 * agree. Unit tests open a KInternalUnitsScope, and each conversion reads the scale in force at
 * the call. The normal tests compare with exact equality, so results must match bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "meshes.h"
#include "vornix/common/internal_units.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Common::KInternalUnitsScope;
using Vornix::Math::point;

using P3 = point<float, 3>;

// Worked case for the tilted triangle: edges (1,0,0) and (0,1,1) cross to (0,-1,1), of length √2,
// which gives (0,-1/√2,1/√2). Collinear or equal corners must give the zero normal.
TEST(CalculateNormal, OfCornersFollowsTheWinding) {
    struct Case {
        std::string name;
        point<double, 3> corners[3];
        P3 expected;
    };
    // Edges here span 2·big, so the z of the cross product is about 1.8e19. The result must still
    // come out as exactly +z.
    double const big = 2147483647.0;
    Case const cases[] = {
        {"counter-clockwise in xy", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"clockwise in xy", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 0, 0}},
        {"all corners equal", {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {0, 0, 0}},
        {"near the 32-bit limit", {{-big, -big, 0}, {big, -big, 0}, {-big, big, 0}}, {0, 0, 1}},
        {"tilted 45 degrees", {{0, 0, 0}, {1, 0, 0}, {0, 1, 1}}, {0, static_cast<float>(-1 / std::sqrt(2.0)),
                                                                  static_cast<float>(1 / std::sqrt(2.0))}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        P3 const n = StlUtilities::CalculateNormal(c.corners);
        EXPECT_EQ(n, c.expected);
    }
}

TEST(CalculateNormal, OfMeshTrianglesAgreesInBothStates) {
    for (auto state : BothStates()) {
        SCOPED_TRACE(StateName(state));
        auto mesh = MakeMesh(Fixtures::UnitCube, state);
        std::vector<P3> normals;
        // A compact mesh is read through its triangle accessor, the other state through the
        // triangle list. Both must yield the same twelve normals.
        if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
            for (std::size_t t = 0; t < compact->GetNumTriangles(); ++t) {
                normals.push_back(StlUtilities::CalculateNormal(compact->GetTriangle(t)));
            }
        } else {
            for (auto const& t : mesh->Triangles()) normals.push_back(StlUtilities::CalculateNormal(t));
        }
        ASSERT_EQ(normals.size(), 12u);
        // The fixture lists two triangles per face, so triangle t faces faces[t / 2].
        std::vector<P3> const faces{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        for (std::size_t t = 0; t < 12; ++t) EXPECT_EQ(normals[t], faces[t / 2]) << "triangle " << t;
    }
}

// Point 0 of the right-angle fixture is shared by a triangle facing +z and one facing +y.
TEST(CalculateAverageNormal, AddsNeighboursStrictlyAboveTheThreshold) {
    // The neighbour normals are +z and +y. Against the reference up they have dots 1 and 0.
    auto mesh = MakeMesh(Fixtures::RightAngle, Vornix::Triangles::KStlHybridState::Triangles);
    auto const& corner = mesh->Points()[0];
    ASSERT_EQ(corner.GetNumberOfNeighbourTriangles(), 2u);
    P3 const up{0, 0, 1};
    float const h = static_cast<float>(1 / std::sqrt(2.0));
    struct Case {
        std::string name;
        P3 reference;
        double threshold;
        P3 expected;
    };
    // Neighbours count only when their dot is strictly above the threshold. At 0, +y (dot 0) is
    // dropped and only +z remains. At -1e-12 both count, and their sum normalizes to (0,h,h). At 2
    // nothing counts, and the reference comes back unchanged.
    Case const cases[] = {
        {"every neighbour at -2", up, -2.0, {0, h, h}},
        {"none at 2: the reference", {0.6f, 0.8f, 0}, 2.0, {0.6f, 0.8f, 0}},
        {"dot equal to the threshold is left out", up, 0.0, {0, 0, 1}},
        {"just below the dot is taken", up, -1e-12, {0, h, h}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StlUtilities::CalculateAverageNormal(corner, c.reference, c.threshold), c.expected);
    }
}

TEST(CalculateAverageNormal, ReturnsTheReferenceWhenTheSumCancels) {
    KStlBuilder builder;
    auto const a = builder.AddPoint(0, 0, 0);
    auto const b = builder.AddPoint(10, 0, 0);
    auto const c = builder.AddPoint(0, 10, 0);
    builder.AddTriangle(a, b, c);
    // The two normals are opposite, so they sum to zero. The non-unit reference must then be
    // returned as given, not normalized.
    builder.AddTriangle(a, c, b);  // the same triangle turned over
    auto mesh = builder.Build();
    P3 const reference{0.25f, 0.5f, 0.75f};
    EXPECT_EQ(StlUtilities::CalculateAverageNormal(mesh->Points()[0], reference, -2.0), reference);
}

TEST(CalculateAverageNormal, OfAPointWithoutNeighboursIsTheReference) {
    KStlBuilder builder;
    builder.AddPoint(1, 2, 3);
    auto mesh = builder.Build();
    P3 const reference{1, 0, 0};
    EXPECT_EQ(StlUtilities::CalculateAverageNormal(mesh->Points()[0], reference, -2.0), reference);
}

TEST(UnitConversion, FollowsTheScaleAtEachCall) {
    {
        KInternalUnitsScope units(1.0);
        // Conversion truncates toward zero: 2.9 gives 2, -2.9 gives -2, and -0.5 gives 0.
        EXPECT_EQ(StlUtilities::Mm2IU(-0.5), 0) << "truncated toward zero";
        EXPECT_EQ(StlUtilities::Mm2IU(2.9), 2);
        EXPECT_EQ(StlUtilities::Mm2IU(-2.9), -2);
        EXPECT_EQ(StlUtilities::IU2Mm(7), 7.0);
    }
    // At scale 3, one IU is 1/3 mm and 1 mm is 3 IU.
    KInternalUnitsScope units(3.0);
    EXPECT_EQ(StlUtilities::IU2Mm(1), 1.0 / 3.0);
    EXPECT_EQ(StlUtilities::Mm2IU(1.0), 3);
}

TEST(UnitConversion, IU2MmfRoundsOnceFromTheDoubleQuotient) {
    KInternalUnitsScope units(10000.0);
    // Above 2^24 a coordinate is not exact in float, so a quotient computed in float would
    // differ in the last bit for some of them.
    int differing = 0;
    // The loop starts at 2^24+1 and steps by 7, so it also covers odd values that float cannot
    // hold. The expected value is the double quotient rounded once to float.
    for (Coordinate v = 16777217; v < 17000000; v += 7) {
        float const once = static_cast<float>(v / 10000.0);
        EXPECT_EQ(StlUtilities::IU2Mmf(v), once) << v;
        // This counts the values where converting to float before dividing would round
        // differently.
        differing += static_cast<float>(v) / 10000.0f != once ? 1 : 0;
    }
    EXPECT_GT(differing, 0) << "the range should include values that tell the two roundings apart";
}

TEST(BoundingBox, OfAMeshInBothStatesAndUnits) {
    for (auto state : BothStates()) {
        SCOPED_TRACE(StateName(state));
        KInternalUnitsScope units(1000.0);
        KStlBuilder builder;
        builder.AddPoint(-1500, 20, 3);
        builder.AddPoint(250, -40, 3);
        auto mesh = builder.Build(state);
        // The integer box stays in IU, whatever the scale.
        EXPECT_EQ(StlUtilities::GetStlBoundingBox(*mesh), (StlBoundingBox{{-1500, -40, 3}, {250, 20, 3}}));
        // With true the float box keeps IU values. With false it converts at scale 1000, so -1500
        // becomes -1.5 and 3 becomes 0.003.
        EXPECT_EQ(StlUtilities::GetStlBoundingBoxFloat(*mesh, true),
                  (Vornix::Math::boundingbox<float, 3>{{-1500.0f, -40.0f, 3.0f}, {250.0f, 20.0f, 3.0f}}));
        EXPECT_EQ(StlUtilities::GetStlBoundingBoxFloat(*mesh, false),
                  (Vornix::Math::boundingbox<float, 3>{{-1.5f, -0.04f, 0.003f}, {0.25f, 0.02f, 0.003f}}));
    }
}

TEST(BoundingBox, OfAnEmptyMeshIsEmpty) {
    for (auto state : BothStates()) {
        auto mesh = MakeMesh(Fixtures::Empty, state);
        StlBoundingBox const box = StlUtilities::GetStlBoundingBox(*mesh);
        EXPECT_EQ(box, EmptyStlBoundingBox());
        // An empty box starts with min at the int32 maximum and max at the int32 minimum, so any
        // first point replaces both.
        EXPECT_EQ(box.min.x, 2147483647);
        EXPECT_EQ(box.max.x, -2147483647 - 1);
        EXPECT_FALSE(IsInitialized(box));
        EXPECT_EQ(StlUtilities::GetStlBoundingBoxFloat(*mesh, false), EmptyFloatBoundingBox());
        // The float box likewise starts with min at the largest finite float.
        EXPECT_EQ(EmptyFloatBoundingBox().min.y, 3.4028235e38f);
    }
}

TEST(BoundingBox, IsInitializedLooksOnlyAtX) {
    // Here min.y 9 exceeds max.y 0, yet the box counts as initialized. Only min.x against max.x
    // decides: 5 and 5 passes, 1 and 0 fails.
    EXPECT_TRUE(IsInitialized(StlBoundingBox{{5, 9, 9}, {5, 0, 0}}));
    EXPECT_FALSE(IsInitialized(StlBoundingBox{{1, 0, 0}, {0, 9, 9}}));
}

}  // namespace
}  // namespace Vornix::Tests

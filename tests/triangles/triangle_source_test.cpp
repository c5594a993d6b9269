/*
 * Tests the vertex sources that stream three records per selected triangle into a caller's buffer,
 * each test running once per mesh storage state (object triangles and the compact store). Helpers
 * pair a position-only calculator with a walk over a mesh part or over a texture inside a
 * CustomTriangleSource, and the tests drive it through Reset, GetVertices and CleanUp. They check
 * that only whole triangles are written, that a walk can be replayed, what each selector takes,
 * how positions and boxes follow the internal-units scale, what a throwing calculator leaves
 * behind, and that both storage states stream alike.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "meshes.h"
#include "triangles/attribute_calculators.h"
#include "triangles/triangle_source.h"
#include "vertex_reading.h"
#include "vornix/common/internal_units.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

// Calculator that fills only the position; the tests show N = 1 writes internal units and N = 0
// divides by the internal-units scale (millimetres), while the other attribute slots are null
// calculators.
template <int N>
using PositionOnly = CustomVertexCalculator<VertexP, StlTrianglePosition<N>, NullVertexCalculator, NullVertexCalculator,
                                            NullVertexCalculator>;

// The walk takes each triangle that passes the triangle selector and whose surface passes the
// surface selector, and the source is handed back through the IVertexSource interface the tests
// drive.
template <class TriangleSelector, class SurfaceSelector, int N = 1>
std::shared_ptr<IVertexSource> PositionSource(KStlBase& mesh) {
    using Walk = PartTriangleSource<TriangleSelector, SurfaceSelector>;
    return std::make_shared<CustomTriangleSource<PositionOnly<N>, Walk>>(PositionOnly<N>{}, Walk(mesh));
}

// Same as PositionSource but walking the texture's own triangle list, so only a triangle selector
// applies.
template <class TriangleSelector, int N = 1>
std::shared_ptr<IVertexSource> TexturePositionSource(KStlTexture const& texture) {
    using Walk = TextureTriangleSource<TriangleSelector>;
    return std::make_shared<CustomTriangleSource<PositionOnly<N>, Walk>>(PositionOnly<N>{}, Walk(texture));
}

// The x of corner 0 of every streamed triangle, which tells the fixture's triangles apart.
std::vector<float> FirstCornerX(std::vector<VertexP> const& vertices) {
    std::vector<float> out;
    // Records come three per triangle, so stepping by three reads corner 0 of each triangle in
    // order.
    for (std::size_t i = 0; i < vertices.size(); i += 3) out.push_back(vertices[i].position.x);
    return out;
}

// The parameter is the mesh's storage state; the instantiation near the end of the file runs every
// TEST_P here in both states.
class TriangleSourceTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) const { return MakeMesh(fixture, GetParam()); }
    bool Compact() const { return GetParam() == KStlHybridState::Compact; }
};

TEST_P(TriangleSourceTest, WritesWholeTrianglesAsFarAsTheRoomAllows) {
    auto mesh = Mesh(Fixtures::FiveTriangleStrip);
    auto source = PositionSource<AnyTriangleSelector, AnySurfaceSelector>(*mesh);
    struct Case {
        std::size_t capacity;
        std::vector<std::size_t> results;
    };
    // Each list holds the counts returned by successive calls. The strip has 15 records: with
    // capacity 6 the calls give 6, 6, then the last 3, then 0 for as long as it is called;
    // capacities 7 and 8 still give 6, because a partial triangle is never written; 100 takes all
    // 15 at once.
    Case const cases[] = {
        {6, {6, 6, 3, 0, 0}},    {7, {6, 6, 3, 0}}, {8, {6, 6, 3, 0}},
        {3, {3, 3, 3, 3, 3, 0}}, {15, {15, 0}},     {100, {15, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(CallResults(*source, c.capacity, static_cast<int>(c.results.size())), c.results);
    }
}

TEST_P(TriangleSourceTest, WithRoomForLessThanATriangleWritesNothing) {
    auto mesh = Mesh(Fixtures::FiveTriangleStrip);
    auto source = PositionSource<AnyTriangleSelector, AnySurfaceSelector>(*mesh);
    for (std::size_t capacity : {0u, 1u, 2u}) {
        SCOPED_TRACE(capacity);
        VertexP guard[3];
        // A sentinel value, so any write into a buffer too small for a triangle would show.
        for (auto& v : guard) v.position = {-7.0f, -7.0f, -7.0f};
        source->Reset();
        EXPECT_EQ(source->GetVertices(guard, capacity), 0u);
        for (auto const& v : guard) EXPECT_EQ(v.position.x, -7.0f);
        // The walk has not moved: a proper call still starts at the first triangle.
        EXPECT_EQ(source->GetVertices(guard, 3), 3u);
        // Corner 0 of the strip's first triangle lies at x = 0, so this proves the walk did not
        // advance.
        EXPECT_EQ(guard[0].position.x, 0.0f);
    }
}

TEST_P(TriangleSourceTest, ResetStartsTheSameWalkAgain) {
    auto mesh = Mesh(Fixtures::UnitCube);
    auto source = PositionSource<AnyTriangleSelector, AnySurfaceSelector>(*mesh);
    // The cube streams 36 records (12 triangles), read three triangles per call here and ten per
    // call below; both passes must give the same positions in the same order.
    auto const first = ReadAll<VertexP>(*source, 9);
    std::vector<VertexP> buffer(9);
    EXPECT_EQ(source->GetVertices(buffer.data(), 9), 0u) << "exhausted until the next Reset";
    auto const second = ReadAll<VertexP>(*source, 30);
    ASSERT_EQ(first.size(), 36u);
    ASSERT_EQ(second.size(), 36u);
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].position, second[i].position) << i;
}

// MixedSurfaces: triangle i has corner 0 at x = 100 i. Surfaces 0 (t0, marked), 1 hidden (t1,
// marked), 2 empty, 3 (t3, hidden); t2 belongs to no surface. The compact store keeps the
// triangles' flags, so both states take the same triangles.
TEST_P(TriangleSourceTest, SelectorsTakeWhatTheySay) {
    auto mesh = Mesh(Fixtures::MixedSurfaces);
    struct Case {
        std::string name;
        std::shared_ptr<IVertexSource> source;
        std::vector<float> taken;
    };
    // Traced on the fixture: any takes all four triangles; marked takes t0 and t1; visible with
    // visible surfaces leaves out t1 (hidden surface), t2 (no surface) and t3 (hidden triangle);
    // visible triangles of any surface keep t1 and t2 and drop only t3.
    Case const cases[] = {
        {"any", PositionSource<AnyTriangleSelector, AnySurfaceSelector>(*mesh), {0, 100, 200, 300}},
        {"marked", PositionSource<MarkedTriangleSelector, AnySurfaceSelector>(*mesh), {0, 100}},
        {"visible", PositionSource<VisibleTriangleSelector, VisibleSurfaceSelector>(*mesh), {0}},
        {"visible marked", PositionSource<VisibleMarkedTriangleSelector, VisibleSurfaceSelector>(*mesh), {0}},
        {"visible of any surface", PositionSource<VisibleTriangleSelector, AnySurfaceSelector>(*mesh), {0, 100, 200}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstCornerX(ReadAll<VertexP>(*c.source, 3)), c.taken);
        // Four triangles give a bound of 12 records whatever the selectors later drop.
        EXPECT_EQ(c.source->GetVertexCountUpperBound(), 12u) << "the bound ignores the selectors";
    }
    ASSERT_EQ(mesh->GetNumberOfMarkedTriangles(), 2u) << "the mesh reports marks even in the compact state";
}

TEST_P(TriangleSourceTest, AllSurfacesHiddenYieldsNothing) {
    auto mesh = Mesh(Fixtures::MixedSurfaces);
    for (std::size_t s = 0; s < mesh->GetNumberOfSurfaces(); ++s) mesh->GetSurface(s).SetVisible(false);
    auto source = PositionSource<VisibleTriangleSelector, VisibleSurfaceSelector>(*mesh);
    // With every surface hidden the visible-surface selector passes nothing, including t2, which
    // has no surface at all.
    EXPECT_TRUE(ReadAll<VertexP>(*source).empty());
}

TEST_P(TriangleSourceTest, StreamsDegenerateTrianglesLikeAnyOther) {
    auto mesh = Mesh(Fixtures::Degenerate);
    auto source = PositionSource<VisibleTriangleSelector, VisibleSurfaceSelector>(*mesh);
    auto const vertices = ReadAll<VertexP>(*source);
    // Two triangles; the first has all three corners at one point and is still written as three
    // records.
    ASSERT_EQ(vertices.size(), 6u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(vertices[static_cast<std::size_t>(k)].position, (Vornix::Math::point<float, 3>{5, 5, 5}));
}

TEST_P(TriangleSourceTest, PositionsAndBoxInBothUnits) {
    // Sets the internal-units scale to 1000 while this scope object lives, so a unit-cube corner
    // at 1000 units is 1 millimetre.
    Vornix::Common::KInternalUnitsScope units(1000.0);
    auto mesh = Mesh(Fixtures::UnitCube);
    auto inUnits = PositionSource<AnyTriangleSelector, AnySurfaceSelector, 1>(*mesh);
    auto inMillimetres = PositionSource<AnyTriangleSelector, AnySurfaceSelector, 0>(*mesh);
    auto const a = ReadAll<VertexP>(*inUnits);
    auto const b = ReadAll<VertexP>(*inMillimetres);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Unit-cube coordinates are 0 or 1000, so the quotients 0 and 1 are exact and can be
        // compared with ==.
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(a[i].position[k] / 1000.0f, b[i].position[k]);
    }
    EXPECT_EQ(inUnits->GetBoundingBox(), (Vornix::Math::boundingbox<float, 3>{{0, 0, 0}, {1000, 1000, 1000}}));
    EXPECT_EQ(inMillimetres->GetBoundingBox(), (Vornix::Math::boundingbox<float, 3>{{0, 0, 0}, {1, 1, 1}}));
    // The attribute list ends with an entry whose name is null, right after the position.
    EXPECT_EQ(inMillimetres->GetAttributes()[0].name, std::string("position"));
    EXPECT_EQ(inMillimetres->GetAttributes()[1].name, nullptr);
}

// Millimetres over thousands of points whose quotients round both ways: every coordinate is
// the division rounded once, the same source streams again alike, and a change of the scale
// between two calls is followed from the next triangle on.
TEST_P(TriangleSourceTest, MillimetresAreTheRoundedDivisionAndFollowTheScale) {
    // A 71 by 71 grid gives 70 * 70 cells of two triangles each, 9800 triangles in all; the
    // largest y, 70 * 104729 + 13 = 7331043, lies below 2^24, so the unit positions read back as
    // floats are exact integers.
    auto mesh = Mesh([](KStlBuilder& b) {
        int const n = 70;
        for (int y = 0; y <= n; ++y) {
            for (int x = 0; x <= n; ++x) b.AddPoint(x * 7919 - 300000, y * 104729 + 13, (x * y) % 977 - 500);
        }
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                auto const i = static_cast<std::uint32_t>(y * (n + 1) + x);
                b.AddTriangle(i, i + 1, i + n + 2);
                b.AddTriangle(i, i + n + 2, i + n + 1);
            }
        }
    });
    auto inUnits = PositionSource<AnyTriangleSelector, AnySurfaceSelector, 1>(*mesh);
    auto const units = ReadAll<VertexP>(*inUnits);
    // The reference divides each exact unit coordinate in double and rounds to float once; exact
    // equality then requires the source's millimetre values to match that single rounding.
    auto expected = [&units](std::size_t from, double scale) {
        std::vector<float> all;
        for (std::size_t i = from; i < units.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) all.push_back(static_cast<float>(units[i].position[k] / scale));
        }
        return all;
    };
    auto flatten = [](std::vector<VertexP> const& vertices) {
        std::vector<float> all;
        for (auto const& v : vertices) {
            for (std::size_t k = 0; k < 3; ++k) all.push_back(v.position[k]);
        }
        return all;
    };
    auto source = PositionSource<AnyTriangleSelector, AnySurfaceSelector, 0>(*mesh);
    // One source serves all three scales, so its conversion must use the scale in force at each
    // call, not the one seen first.
    for (double scale : {10000.0, 3.0, 25.4}) {
        SCOPED_TRACE(scale);
        Vornix::Common::KInternalUnitsScope const scope(scale);
        EXPECT_EQ(flatten(ReadAll<VertexP>(*source, 300)), expected(0, scale));
        EXPECT_EQ(flatten(ReadAll<VertexP>(*source, 300)), expected(0, scale)) << "streamed again";
    }

    std::vector<VertexP> first(30);
    source->Reset();
    // Ten triangles are read under the scale in force after the loop's scopes ended; the scale
    // then changes to 7, and every later record must follow it, so the check starts at record 30.
    ASSERT_EQ(source->GetVertices(first.data(), first.size()), 30u);
    Vornix::Common::KInternalUnitsScope const changed(7.0);
    std::vector<VertexP> rest;
    std::vector<VertexP> chunk(300);
    // Drains the walk until a call returns 0, keeping only the n records each call wrote.
    while (std::size_t const n = source->GetVertices(chunk.data(), chunk.size())) {
        rest.insert(rest.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    source->CleanUp();
    EXPECT_EQ(flatten(rest), expected(30, 7.0));
}

// Positions in millimetres beside another attribute, in runs longer than one call's room and
// than the blocks they are converted in: coordinates over the whole 32-bit range, negative
// and odd, give the division rounded once, and the colour beside them stays as written.
TEST_P(TriangleSourceTest, MillimetresBesideOtherAttributesAreTheRoundedDivision) {
    // A fixed seed makes the 3000 random points repeat from run to run; odd i get z = -7 i - 1,
    // which is negative and odd.
    std::vector<std::array<Coordinate, 3>> points;
    std::mt19937 random(99);
    std::uniform_int_distribution<Coordinate> any(std::numeric_limits<Coordinate>::min(),
                                                  std::numeric_limits<Coordinate>::max());
    for (Coordinate i = 0; i < 3000; ++i)
        points.push_back({any(random), any(random), i % 2 == 0 ? any(random) : -7 * i - 1});
    auto mesh = Mesh([&points](KStlBuilder& b) {
        for (auto const& p : points) b.AddPoint(p[0], p[1], p[2]);
        // Triangle i is points i, i + 1, i + 2, giving 2998 triangles and 8994 records.
        for (std::uint32_t i = 0; i + 2 < points.size(); ++i) b.AddTriangle(i, i + 1, i + 2);
    });
    using Calculator = CustomVertexCalculator<VertexPC, StlTrianglePosition<0>, StlTriangleColor, NullVertexCalculator,
                                              NullVertexCalculator>;
    using Walk = PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>;
    ColorRgba8 const grey{100, 110, 120, 130};
    CustomTriangleSource<Calculator, Walk> source(Calculator({}, StlTriangleColor(grey), {}, {}), Walk(*mesh));
    for (double scale : {10000.0, 25.4, 0.3}) {
        Vornix::Common::KInternalUnitsScope const scope(scale);
        // 300 is 100 triangles per call; 99999 takes the whole walk in one call.
        for (std::size_t capacity : {300u, 99999u}) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", capacity " << capacity);
            auto const vertices = ReadAll<VertexPC>(source, capacity);
            ASSERT_EQ(vertices.size(), 3 * (points.size() - 2));
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < vertices.size(); ++i) {
                // Record i is corner i % 3 of triangle i / 3, and that corner is point i / 3 + i %
                // 3; for example i = 7 is corner 1 of triangle 2, which is point 3.
                auto const& p = points[i / 3 + i % 3];
                for (std::size_t k = 0; k < 3; ++k) {
                    // Mismatches are counted so that one expectation covers all 8994 records and
                    // their colours.
                    mismatches += vertices[i].position[k] == static_cast<float>(p[k] / scale) ? 0 : 1;
                }
                mismatches += vertices[i].color == grey ? 0 : 1;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// A calculator that fails at the given triangle: the records of the triangles before it are
// whole, positions included, when the failure leaves GetVertices.
struct FailsAtTriangle {
    // Zero-based index of the triangle whose Write throws; seen counts Write calls since the last
    // Reset.
    std::size_t failAt;
    std::size_t seen = 0;
    template <class V>
    void Write(KStlTriangle const&, V*) {
        // The post-increment compares the old count, so the call for triangle failAt throws and
        // seen has still moved on.
        if (seen++ == failAt) throw std::runtime_error("calculator failed");
    }
    template <class V>
    void Write(std::size_t, CompactContext const&, V*) {
        if (seen++ == failAt) throw std::runtime_error("calculator failed");
    }
    void Reset() { seen = 0; }
    void CleanUp() {}
};

TEST_P(TriangleSourceTest, AFailingCalculatorLeavesTheRecordsBeforeItWhole) {
    auto mesh = Mesh([](KStlBuilder& b) {
        // 900 points make 898 triangles, 2694 records, which fit the 3000-record buffer, so the
        // throw happens inside a single call.
        for (int i = 0; i < 900; ++i) b.AddPoint(i * 12345 - 7, -i * 3, i % 7);
        for (std::uint32_t i = 0; i + 2 < 900; ++i) b.AddTriangle(i, i + 1, i + 2);
    });
    using Calculator = CustomVertexCalculator<VertexPC, StlTrianglePosition<0>, FailsAtTriangle, NullVertexCalculator,
                                              NullVertexCalculator>;
    using Walk = PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>;
    Vornix::Common::KInternalUnitsScope const scope(3.0);
    CustomTriangleSource<Calculator, Walk> source(Calculator({}, FailsAtTriangle{700}, {}, {}), Walk(*mesh));
    std::vector<VertexPC> buffer(3000);
    source.Reset();
    EXPECT_THROW(source.GetVertices(buffer.data(), buffer.size()), std::runtime_error);
    // Triangles 0 to 699 come before the failing one, which makes 2100 records whose positions
    // must already be written.
    for (std::size_t i = 0; i < 3 * 700; ++i) {
        auto const p = static_cast<Coordinate>(i / 3 + i % 3);
        // The scale is 3; for i = 5, p = 1 + 2 = 3, so the expected position is (37028 / 3, -3,
        // 1).
        ASSERT_EQ(buffer[i].position,
                  (Vornix::Math::point<float, 3>{static_cast<float>((p * 12345 - 7) / 3.0),
                                                 static_cast<float>(-p * 3 / 3.0), static_cast<float>(p % 7 / 3.0)}))
            << i;
    }
}

TEST_P(TriangleSourceTest, EmptyMeshYieldsNothingAndAnEmptyBox) {
    auto mesh = Mesh(Fixtures::Empty);
    auto source = PositionSource<AnyTriangleSelector, AnySurfaceSelector, 0>(*mesh);
    // An empty mesh streams nothing and bounds its records by 0.
    EXPECT_TRUE(ReadAll<VertexP>(*source).empty());
    EXPECT_EQ(source->GetVertexCountUpperBound(), 0u);
    auto const box = source->GetBoundingBox();
    // The box stays at its starting values: min at the largest float and max at its negative, so
    // no point widened it.
    EXPECT_EQ(box.min.x, 3.4028235e38f);
    EXPECT_EQ(box.max.z, -3.4028235e38f);
}

TEST_P(TriangleSourceTest, TextureWalkTakesTheTexturesTriangles) {
    auto mesh = Mesh(Fixtures::MixedSurfaces);
    KStlTexture& texture = mesh->AddTexture("label");
    // Triangles are added in the order 3, 0, 1, yet the walk yields them as 0, 100, 300, in the
    // mesh's triangle order.
    texture.AddTriangle(3);
    texture.AddTriangle(0);
    texture.AddTriangle(1);
    auto any = TexturePositionSource<AnyTriangleSelector>(texture);
    auto visible = TexturePositionSource<VisibleTriangleSelector>(texture);
    auto marked = TexturePositionSource<MarkedTriangleSelector>(texture);
    EXPECT_EQ(FirstCornerX(ReadAll<VertexP>(*any)), (std::vector<float>{0, 100, 300}));
    // t3 is a hidden triangle and is dropped; t1 stays, because a texture walk does not consult
    // surface visibility.
    EXPECT_EQ(FirstCornerX(ReadAll<VertexP>(*visible)), (std::vector<float>{0, 100}));
    EXPECT_EQ(FirstCornerX(ReadAll<VertexP>(*marked)), (std::vector<float>{0, 100}));
    // Three triangles in the texture give a bound of 9 records.
    EXPECT_EQ(any->GetVertexCountUpperBound(), 9u);
    // The box is the whole mesh's box in internal units, not just that of the texture's triangles.
    EXPECT_EQ(any->GetBoundingBox(), StlUtilities::GetStlBoundingBoxFloat(*mesh, true));
}

// Runs each TEST_P once per state from BothStates, naming the instances with StateParamName.
INSTANTIATE_TEST_SUITE_P(States, TriangleSourceTest, ::testing::ValuesIn(BothStates()), StateParamName());

// The two representations of one mesh agree wherever the walks are meant to.
TEST(TriangleSource, BothRepresentationsStreamTheSamePositions) {
    // The same sphere is built once in each storage state.
    auto objects = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 12, 24, 50000); }, KStlHybridState::Triangles);
    auto compact = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 12, 24, 50000); }, KStlHybridState::Compact);
    auto a = PositionSource<VisibleTriangleSelector, VisibleSurfaceSelector, 0>(*objects);
    auto b = PositionSource<VisibleTriangleSelector, VisibleSurfaceSelector, 0>(*compact);
    // Different capacities (17 and 5 triangles per call) make the calls break the walk at
    // different places, so agreement cannot rest on identical call boundaries.
    auto const va = ReadAll<VertexP>(*a, 3 * 17);
    auto const vb = ReadAll<VertexP>(*b, 3 * 5);
    // The sphere streams 24 * 2 * 11 = 528 visible triangles, 1584 records.
    ASSERT_EQ(va.size(), 3u * 24 * 2 * 11);
    ASSERT_EQ(va.size(), vb.size());
    for (std::size_t i = 0; i < va.size(); ++i) ASSERT_EQ(va[i].position, vb[i].position) << i;
    EXPECT_EQ(a->GetBoundingBox(), b->GetBoundingBox());
    EXPECT_EQ(a->GetVertexCountUpperBound(), b->GetVertexCountUpperBound());
}

}  // namespace
}  // namespace Vornix::Tests

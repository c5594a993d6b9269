/*
 * Checks that CreateBeamLatticeData turns one graph of a mesh into the vertex and edge lists it
 * hands to a RecordingGpu, which keeps what it is given. Each fixture builds a graph with
 * KStlBuilder, MakeMesh builds it in either hybrid state, and the lists must equal hand-worked
 * ones. A radius is half the edge's thickness at that end or, without a usable thickness, 5% of
 * the edge's length; ends that agree in position, radius and colour share one vertex. Further
 * tests pin GetBeamIU, GetBeamMM and GetIndex, compare the two states, compare against GetIndex
 * run by hand, and check that a GPU failure propagates.
 */
#include "vornix/rendering/beam_lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "meshes.h"
#include "recording_gpu.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Rendering {
// Readable failures.
void PrintTo(VertexPRC const& v, std::ostream* out) {
    *out << "(" << v.position.x << ", " << v.position.y << ", " << v.position.z << " r " << v.radius << " rgba "
         << int{v.color[0]} << " " << int{v.color[1]} << " " << int{v.color[2]} << " " << int{v.color[3]} << ")";
}
void PrintTo(BeamLatticeEdge const& e, std::ostream* out) {
    *out << "(" << e.startIndex << ", " << e.endIndex << ", caps " << e.startCap << " " << e.endCap << ")";
}
}  // namespace Vornix::Rendering

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlGraphEdgeCap;
using Vornix::Triangles::KStlGraphEdgeCaps;
using Vornix::Triangles::KStlGraphEdgeThickness;

// Every expected vertex carries this opaque grey, so the factory must give each vertex it makes
// this colour.
constexpr std::array<std::uint8_t, 4> Grey{170, 170, 170, 255};

// Builds an expected vertex at a position in the case's units, with the given radius and the grey
// colour.
VertexPRC At(float x, float y, float z, float radius) { return {{x, y, z}, radius, Grey}; }

// The two lists one graph gives, in millimetres or internal units (KInternalUnits 1000).
struct LatticeCase {
    std::string name;
    MeshFixture fixture;
    // When true, positions and radii are divided by the 1000 internal units per millimetre that
    // the test's scope sets; otherwise they stay in internal units.
    bool inMillimetres;
    std::vector<VertexPRC> vertices;
    std::vector<BeamLatticeEdge> edges;
};

// Each case runs once in every state that BothStates gives.
class BeamLatticeLists : public ::testing::TestWithParam<std::tuple<LatticeCase, KStlHybridState>> {};

TEST_P(BeamLatticeLists, AreExactlyTheExpectedOnes) {
    auto const& [c, state] = GetParam();
    // Fixes 1000 internal units per millimetre for the test's duration, so the millimetre cases
    // divide by 1000.
    Vornix::Common::KInternalUnitsScope units(1000.0);
    auto mesh = MakeMesh(c.fixture, state);
    RecordingGpu gpu;
    std::shared_ptr<BeamLatticeData> lattice = CreateBeamLatticeData(gpu, mesh->GetGraph(0), c.inMillimetres);
    // One upload per graph, even for a graph without edges, whose lists are empty.
    ASSERT_EQ(gpu.calls, 1);
    EXPECT_EQ(gpu.vertices, c.vertices);
    EXPECT_EQ(gpu.edges, c.edges);
    ASSERT_NE(lattice, nullptr);
    EXPECT_EQ(lattice->GetVertexCount(), c.vertices.size());
    EXPECT_EQ(lattice->GetEdgeCount(), c.edges.size());
    // The lattice keeps the geometry object the GPU returned.
    EXPECT_EQ(&lattice->GetGeometry(), gpu.geometry.get());
}

// (0,0,0) to (3,4,0): length 5.
void SingleEdge(KStlBuilder& b) { b.AddGraphEdge(b.AddGraph("g"), b.AddPoint(0, 0, 0), b.AddPoint(3, 4, 0)); }

// (0,0,0)-(3,4,0) and (3,4,0)-(6,8,0), with the given thickness records (none when undefined).
MeshFixture SharedPoint(KStlGraphEdgeThickness first, KStlGraphEdgeThickness second) {
    // Both thickness records are captured by value, since the fixture runs after SharedPoint has
    // returned.
    return [=](KStlBuilder& b) {
        auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(3, 4, 0), p2 = b.AddPoint(6, 8, 0);
        auto const g = b.AddGraph("g");
        auto const e0 = b.AddGraphEdge(g, p0, p1);
        auto const e1 = b.AddGraphEdge(g, p1, p2);
        // An undefined record is not set at all, so that edge falls back to 5% of its length.
        if (first.IsDefined()) b.SetGraphEdgeThickness(g, e0, first);
        if (second.IsDefined()) b.SetGraphEdgeThickness(g, e1, second);
    };
}

// Two edges from (0,0,0) to (0,0,2000), the first with caps (Butt, Hemisphere), the second
// with (Default, Sphere), neither with a thickness.
void CapBytes(KStlBuilder& b) {
    auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(0, 0, 2000);
    auto const g = b.AddGraph("g");
    auto const e0 = b.AddGraphEdge(g, p0, p1);
    auto const e1 = b.AddGraphEdge(g, p0, p1);
    // The lists give these caps as start 2 and end 0; Default and Sphere both come out as 1.
    b.SetGraphEdgeCaps(g, e0, KStlGraphEdgeCaps(KStlGraphEdgeCap::Butt, KStlGraphEdgeCap::Hemisphere));
    b.SetGraphEdgeCaps(g, e1, KStlGraphEdgeCaps(KStlGraphEdgeCap::Default, KStlGraphEdgeCap::Sphere));
}

// (1000,0,0) to (3000,0,0) with thickness 10000 at its start and 2000 at its end.
void Thick(KStlBuilder& b) {
    auto const g = b.AddGraph("g");
    auto const e = b.AddGraphEdge(g, b.AddPoint(1000, 0, 0), b.AddPoint(3000, 0, 0));
    // Thickness is a diameter: the radii come out as 5000 at the start and 1000 at the end.
    b.SetGraphEdgeThickness(g, e, KStlGraphEdgeThickness(10000, 2000));
}

// A graph whose default thickness 600 serves its edge without one of its own.
void DefaultThickness(KStlBuilder& b) {
    auto const g = b.AddGraph("g");
    b.AddGraphEdge(g, b.AddPoint(0, 0, 0), b.AddPoint(0, 1000, 0));
    // Both ends get radius 300, half the default thickness.
    b.SetGraphDefaultThickness(g, KStlGraphEdgeThickness(600));
}

std::vector<LatticeCase> const& Cases() {
    // Worked radii: an edge of length 5 without thickness gets 0.25 at each end, and thickness 100
    // and 200 gives 50 and 100. At a shared point, ends of equal radius merge into one vertex (100
    // and 100: three vertices), while unequal ones stay apart (100 and 150: four vertices, the
    // second edge starting at index 2). Each edge is written as start index, end index, start cap,
    // end cap.
    static std::vector<LatticeCase> const cases{
        {"SingleEdgeWithoutElementInformation",
         SingleEdge,
         false,
         {At(0, 0, 0, 0.25f), At(3, 4, 0, 0.25f)},
         {{0, 1, 1, 1}}},
        {"SingleEdgeInMillimetres",
         SingleEdge,
         true,
         {At(0, 0, 0, 0.00025f), At(0.003f, 0.004f, 0, 0.00025f)},
         {{0, 1, 1, 1}}},
        {"SharedPointWithEqualRadii",
         SharedPoint({}, {}),
         false,
         {At(0, 0, 0, 0.25f), At(3, 4, 0, 0.25f), At(6, 8, 0, 0.25f)},
         {{0, 1, 1, 1}, {1, 2, 1, 1}}},
        {"SharedPointWithDifferentThickness",
         SharedPoint({100, 200}, {300, 100}),
         false,
         {At(0, 0, 0, 50), At(3, 4, 0, 100), At(3, 4, 0, 150), At(6, 8, 0, 50)},
         {{0, 1, 1, 1}, {2, 3, 1, 1}}},
        {"SharedPointWithEqualThickness",
         SharedPoint({100, 200}, {200, 100}),
         false,
         {At(0, 0, 0, 50), At(3, 4, 0, 100), At(6, 8, 0, 50)},
         {{0, 1, 1, 1}, {1, 2, 1, 1}}},
        {"ZeroLengthEdgeIsOneVertex",
         [](KStlBuilder& b) {
             // Length 0 gives radius 0, and both ends become vertex 0.
             auto const p = b.AddPoint(7, 8, 9);
             b.AddGraphEdge(b.AddGraph("g"), p, p);
         },
         false,
         {At(7, 8, 9, 0)},
         {{0, 0, 1, 1}}},
        {"CapBytesMapToCapValues",
         CapBytes,
         false,
         {At(0, 0, 0, 100), At(0, 0, 2000, 100)},
         {{0, 1, 2, 0}, {0, 1, 1, 1}}},
        {"ThicknessInInternalUnits", Thick, false, {At(1000, 0, 0, 5000), At(3000, 0, 0, 1000)}, {{0, 1, 1, 1}}},
        // Radii are thickness times 5e-05 in float: 2000 gives 0.099999994, not 0.1f.
        {"ThicknessInMillimetres", Thick, true, {At(1, 0, 0, 0.5f), At(3, 0, 0, 2000.0f * 5e-05f)}, {{0, 1, 1, 1}}},
        {"GraphDefaultThickness", DefaultThickness, false, {At(0, 0, 0, 300), At(0, 1000, 0, 300)}, {{0, 1, 1, 1}}},
        {"GraphWithoutEdges", [](KStlBuilder& b) { b.AddGraph("empty"); }, false, {}, {}},
        // A negative end leaves the record undefined: both ends take 5% of the length.
        {"NegativeThicknessAtOneEnd",
         [](KStlBuilder& b) {
             auto const g = b.AddGraph("g");
             auto const e = b.AddGraphEdge(g, b.AddPoint(0, 0, 0), b.AddPoint(3, 4, 0));
             // The 200 at the end is dropped with the rest of the record: the expected end radius
             // is 0.25, not 100.
             b.SetGraphEdgeThickness(g, e, KStlGraphEdgeThickness(-4, 200));
         },
         false,
         {At(0, 0, 0, 0.25f), At(3, 4, 0, 0.25f)},
         {{0, 1, 1, 1}}},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BeamLattice, BeamLatticeLists,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(BothStates())),
                         [](auto const& testCase) {
                             // Test names join the case name and the state name with an
                             // underscore.
                             return std::get<0>(testCase.param).name + "_" + StateName(std::get<1>(testCase.param));
                         });

// A 4 x 4 x 4 grid of points joined along x, y and z, every third edge thick and capped: both
// states give the same lists, vertex for vertex.
TEST(BeamLattice, BothStatesGiveTheSameLists) {
    auto const grid = [](KStlBuilder& b) {
        auto const g = b.AddGraph("grid");
        // Matches the point loop below, which runs x fastest, so index(x, y, z) is that point's
        // index in the mesh.
        auto const index = [](int x, int y, int z) { return static_cast<std::uint32_t>(x + 4 * y + 16 * z); };
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) b.AddPoint(x * 1000, y * 1000, z * 1000);
        // Tracks the index of the edge just added, counting from 0 as the graph numbers them.
        std::uint32_t edge = 0;
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    for (int axis = 0; axis < 3; ++axis) {
                        int const nx = x + (axis == 0), ny = y + (axis == 1), nz = z + (axis == 2);
                        // Skips steps past the grid's side: 3 axes × 3 steps × 16 lines gives 144
                        // edges.
                        if (nx > 3 || ny > 3 || nz > 3) continue;
                        b.AddGraphEdge(g, index(x, y, z), index(nx, ny, nz));
                        if (edge % 3 == 0) {
                            // Each thick edge gets its own start thickness, so the ends at one
                            // point carry several radii.
                            b.SetGraphEdgeThickness(g, edge, KStlGraphEdgeThickness(100 + static_cast<int>(edge), 150));
                            b.SetGraphEdgeCaps(g, edge,
                                               KStlGraphEdgeCaps(KStlGraphEdgeCap::Butt, KStlGraphEdgeCap::Hemisphere));
                        }
                        ++edge;
                    }
    };
    // In each unit the two states must give identical lists, whatever internal units are in force.
    for (bool inMillimetres : {false, true}) {
        RecordingGpu objects, compact;
        auto a = MakeMesh(grid, KStlHybridState::Triangles);
        auto b = MakeMesh(grid, KStlHybridState::Compact);
        CreateBeamLatticeData(objects, a->GetGraph(0), inMillimetres);
        CreateBeamLatticeData(compact, b->GetGraph(0), inMillimetres);
        // The 144 edges worked out above.
        EXPECT_EQ(objects.edges.size(), 144u);
        EXPECT_EQ(objects.vertices, compact.vertices);
        EXPECT_EQ(objects.edges, compact.edges);
    }
}

TEST(BeamLattice, GetBeamWithAndWithoutElementInformation) {
    Vornix::Common::KInternalUnitsScope units(1000.0);
    auto mesh = MakeMesh(Thick, KStlHybridState::Triangles);
    auto const& edge = *mesh->GetGraph(0).GetEdges().begin();
    // Holds the edges' thickness records; the overloads without it fall back to 5% of the length.
    auto* info = Vornix::Triangles::KStlBaseElementInfoStlDependency::GetDependency(*mesh, false);
    ASSERT_NE(info, nullptr);
    using namespace beam_lattice_factory_detail;
    // With thickness 10000 and 2000 halved: 5000 and 1000 in internal units, 0.5 and 2000 × 5e-05
    // in millimetres.
    EXPECT_EQ(GetBeamIU(*info, edge), (Beam{At(1000, 0, 0, 5000), At(3000, 0, 0, 1000), 1, 1}));
    EXPECT_EQ(GetBeamMM(*info, edge), (Beam{At(1, 0, 0, 0.5f), At(3, 0, 0, 2000.0f * 5e-05f), 1, 1}));
    // Without element information: 5% of the length 2000, so 100 internal units or 0.1 mm at both
    // ends, caps 1 and 1.
    EXPECT_EQ(GetBeamIU(edge), (Beam{At(1000, 0, 0, 100), At(3000, 0, 0, 100), 1, 1}));
    EXPECT_EQ(GetBeamMM(edge), (Beam{At(1, 0, 0, 0.1f), At(3, 0, 0, 0.1f), 1, 1}));
}

TEST(BeamLattice, GetIndexTreatsZerosAlikeAndNaNAsNew) {
    using beam_lattice_factory_detail::GetIndex;
    std::vector<VertexPRC> vertices;
    std::unordered_map<VertexPRC, std::size_t> indices;
    // GetIndex returns the index of an equal vertex already listed; otherwise it appends the
    // vertex and returns its new index.
    EXPECT_EQ(GetIndex(At(0.0f, 1, 2, 3), vertices, indices), 0u);
    EXPECT_EQ(GetIndex(At(-0.0f, 1, 2, 3), vertices, indices), 0u) << "-0 equals 0";
    // The hash must agree with equality: since -0 equals 0, an all-negative-zero vertex must hash
    // like an all-zero one, or the map could miss the match.
    EXPECT_EQ(std::hash<VertexPRC>{}(At(0.0f, 0.0f, 0.0f, 0.0f)),
              std::hash<VertexPRC>{}(At(-0.0f, -0.0f, -0.0f, -0.0f)));
    EXPECT_EQ(GetIndex(At(0.0f, 1, 2, 4), vertices, indices), 1u) << "another radius";
    VertexPRC grey = At(0.0f, 1, 2, 3);
    grey.color[3] = 254;
    EXPECT_EQ(GetIndex(grey, vertices, indices), 2u) << "another colour";
    float const nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(GetIndex(At(nan, 1, 2, 3), vertices, indices), 3u);
    // NaN compares unequal to itself, so a NaN vertex never matches and gets a fresh index each
    // time.
    EXPECT_EQ(GetIndex(At(nan, 1, 2, 3), vertices, indices), 4u) << "NaN equals nothing";
    EXPECT_EQ(vertices.size(), 5u);
    // Five vertices but three table entries: the two NaN vertices are appended without an entry.
    EXPECT_EQ(indices.size(), 3u);
}

// A graph large enough for the table of ends to meet collisions and long probes: points on a
// coarse grid (so that many edges meet at each), zero-length edges, and thickness on some
// edges (so that ends at one point differ by radius). The lists are those of GetIndex over
// the beams in the graph's order, in both states and both units.
TEST(BeamLattice, ListsAreThoseOfGetIndexInTheGraphsOrder) {
    auto const lattice = [](KStlBuilder& b) {
        auto const g = b.AddGraph("random");
        // A fixed linear congruential generator makes the graph the same on each run.
        std::uint32_t state = 12345;
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        // Two points at each of 700 places: ends of different points at one place are one
        // vertex when their radii agree. Busy points carry more than a dozen radii.
        constexpr std::uint32_t Points = 1400;
        for (std::uint32_t p = 0; p < Points; ++p) {
            // Points p and p + 700 share a place; x runs from -4000 to 4000, y from 0 to 8000, and
            // z from place / 81, 0 to 8000.
            std::uint32_t const place = p % 700;
            b.AddPoint(static_cast<int>(place % 9) * 1000 - 4000, static_cast<int>(place / 9 % 9) * 1000,
                       static_cast<int>(place / 81) * 1000);
        }
        for (std::uint32_t edge = 0; edge < 6000; ++edge) {
            std::uint32_t const from = next() % Points;
            // Every 50th edge, 120 of the 6000, starts and ends at one point, and then next() is
            // not called for its end.
            std::uint32_t const to = edge % 50 == 0 ? from : next() % Points;
            b.AddGraphEdge(g, from, to);
            if (edge % 4 == 0)
                b.SetGraphEdgeThickness(g, edge, KStlGraphEdgeThickness(static_cast<int>(next() % 5) * 100, 200));
        }
        // A hub: 100 edges from one point, with 25 radii there, each coming back four times.
        for (std::uint32_t k = 0; k < 100; ++k) {
            // The hub's edges run from point 3 to points 1 to 50, and their index comes from
            // AddGraphEdge.
            std::uint32_t const edge = b.AddGraphEdge(g, 3, 1 + k % 50);
            // k % 25 gives start thicknesses 10 to 250, each on four of the 100 edges.
            b.SetGraphEdgeThickness(g, edge, KStlGraphEdgeThickness(static_cast<int>(k % 25) * 10 + 10, 200));
        }
    };
    Vornix::Common::KInternalUnitsScope units(1000.0);
    auto objects = MakeMesh(lattice, KStlHybridState::Triangles);
    auto compact = MakeMesh(lattice, KStlHybridState::Compact);
    // MakeMesh keeps points at one place apart, so merging can happen only in the lists.
    ASSERT_EQ(objects->Points().size(), 1400u) << "points at one place stay apart";
    auto* info = Vornix::Triangles::KStlBaseElementInfoStlDependency::GetDependency(*objects, false);
    ASSERT_NE(info, nullptr);
    for (bool inMillimetres : {false, true}) {
        SCOPED_TRACE(inMillimetres);
        std::vector<VertexPRC> vertices;
        std::vector<BeamLatticeEdge> edges;
        std::unordered_map<VertexPRC, std::size_t> indices;
        for (auto const& edge : objects->GetGraph(0).GetEdges()) {
            using namespace beam_lattice_factory_detail;
            // The reference uses the Triangles mesh's element information for both meshes, so the
            // Compact state must give the same beams in the same order.
            Beam const beam = inMillimetres ? GetBeamMM(*info, edge) : GetBeamIU(*info, edge);
            std::size_t const start = GetIndex(beam.start, vertices, indices);
            std::size_t const end = GetIndex(beam.end, vertices, indices);
            edges.push_back({start, end, beam.startCap, beam.endCap});
        }
        // 6000 random edges plus the 100 hub edges.
        ASSERT_EQ(edges.size(), 6100u);
        // Only 700 places, but ends there differ in radius, so there are more than 700 vertices.
        ASSERT_GT(vertices.size(), 700u) << "ends of one point with different radii";
        for (auto* mesh : {objects.get(), compact.get()}) {
            RecordingGpu gpu;
            CreateBeamLatticeData(gpu, mesh->GetGraph(0), inMillimetres);
            EXPECT_EQ(gpu.vertices, vertices);
            EXPECT_EQ(gpu.edges, edges);
        }
    }
}

TEST(BeamLattice, FailureOfTheGpuPropagates) {
    auto mesh = MakeMesh(SingleEdge, KStlHybridState::Triangles);
    RecordingGpu gpu;
    gpu.fail = true;
    EXPECT_THROW(CreateBeamLatticeData(gpu, mesh->GetGraph(0), false), std::runtime_error);
    // The GPU is called once, and its exception reaches the caller with its type intact.
    EXPECT_EQ(gpu.calls, 1);
}

}  // namespace
}  // namespace Vornix::Tests

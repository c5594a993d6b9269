/*
 * Tests CreateBeamLatticeData against a RecordingGpu that counts calls and keeps what it was sent.
 * A valid vertex and edge list must reach the GPU as copies, give a bounding box built only from
 * the end balls of vertices some beam uses, and relay every Dispatch overload. Bad lists must be
 * refused with out_of_range or invalid_argument, and with a message naming the record, before any
 * GPU call. Empty lists still make one GPU call, and a GPU failure is rethrown.
 */
#include "vornix/beamlattice/beam_lattice_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "recording_gpu.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using ::testing::HasSubstr;

// The last field is the same fixed value for every vertex, so the cases differ only in position
// and radius.
VertexPRC End(float x, float y, float z, float radius) { return {{x, y, z}, radius, {1, 2, 3, 4}}; }

TEST(BeamLatticeData, CopiesTheListsAndRelaysDrawing) {
    RecordingGpu gpu;
    std::vector<VertexPRC> vertices{End(0, 0, 0, 1), End(10, 0, 0, 2), End(99, 99, 99, 50)};
    std::vector<BeamLatticeEdge> edges{{0, 1, 0, 2}};
    auto lattice = CreateBeamLatticeData(gpu, vertices, edges);
    // Clearing the caller's lists before the checks shows that the GPU and the lattice kept their
    // own copies.
    vertices.clear();
    edges.clear();
    ASSERT_EQ(gpu.vertices.size(), 3u);
    EXPECT_EQ(gpu.edges, (std::vector<BeamLatticeEdge>{{0, 1, 0, 2}}));
    EXPECT_EQ(lattice->GetVertexCount(), 3u);
    EXPECT_EQ(lattice->GetEdgeCount(), 1u);
    // The box of the beams' end balls; a vertex no beam uses is left out.
    auto const box = lattice->GetBoundingBox();
    // Edge 0 joins vertex 0 at the origin with radius 1 to vertex 1 at x = 10 with radius 2. So
    // min x = 0 - 1 = -1, max x = 10 + 2 = 12, and y and z span ±2 from the larger ball. Vertex 2,
    // with radius 50, would push max up to 149.
    EXPECT_EQ(box.min, (Vornix::Math::point<float, 3>{-1, -2, -2}));
    EXPECT_EQ(box.max, (Vornix::Math::point<float, 3>{12, 2, 2}));
    lattice->SetName("lattice");
    EXPECT_STREQ(lattice->GetName(), "lattice");
    int frame = 0;
    // Each of the three overloads must reach the geometry once.
    lattice->Dispatch(&frame);
    lattice->Dispatch(&frame, nullptr);
    lattice->Dispatch(&frame, nullptr, nullptr);
    EXPECT_EQ(gpu.geometry->dispatches, 3);
}

// Lists that CreateBeamLatticeData refuses before the GPU sees them.
struct BadLists {
    std::string name;
    // Turns the valid lists of the test into one bad case; `message` must appear in what(), and
    // `outOfRange` picks which exception is expected.
    std::function<void(std::vector<VertexPRC>&, std::vector<BeamLatticeEdge>&)> spoil;
    std::string message;
    bool outOfRange;
};

class RefusedLists : public ::testing::TestWithParam<BadLists> {};

TEST_P(RefusedLists, ThrowNamingTheRecord) {
    BadLists const& c = GetParam();
    std::vector<VertexPRC> vertices{End(0, 0, 0, 1), End(1, 0, 0, 1), End(2, 0, 0, 1)};
    std::vector<BeamLatticeEdge> edges{{0, 1, 1, 1}, {1, 2, 1, 1}};
    c.spoil(vertices, edges);
    RecordingGpu gpu;
    // An exception of any other type escapes the try block and fails the test.
    try {
        CreateBeamLatticeData(gpu, vertices, edges);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_TRUE(c.outOfRange);
        EXPECT_THAT(e.what(), HasSubstr(c.message));
    } catch (std::invalid_argument const& e) {
        EXPECT_FALSE(c.outOfRange);
        EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    // Validation finishes before the GPU is touched.
    EXPECT_EQ(gpu.calls, 0);
}

float const NaN = std::numeric_limits<float>::quiet_NaN();
float const Infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    BeamLatticeData, RefusedLists,
    ::testing::Values(
        BadLists{"StartIndexPastTheEnd", [](auto&, auto& e) { e[1].startIndex = 3; }, "edge 1 refers to vertex 3 of 3",
                 true},
        BadLists{"EndIndexFarPastTheEnd", [](auto&, auto& e) { e[0].endIndex = ~std::uint64_t{0}; },
                 "edge 0 refers to vertex 18446744073709551615", true},
        BadLists{"EdgesWithoutVertices", [](auto& v, auto&) { v.clear(); }, "of 0", true},
        BadLists{"UnknownCap", [](auto&, auto& e) { e[1].endCap = 3; }, "edge 1 has cap 3", false},
        BadLists{"NegativeCap", [](auto&, auto& e) { e[0].startCap = -1; }, "edge 0 has cap -1", false},
        BadLists{"NegativeRadius", [](auto& v, auto&) { v[2].radius = -0.5f; }, "vertex 2 has radius", false},
        BadLists{"NaNRadius", [](auto& v, auto&) { v[0].radius = NaN; }, "vertex 0 has radius", false},
        BadLists{"InfiniteRadius", [](auto& v, auto&) { v[1].radius = Infinity; }, "vertex 1 has radius", false},
        BadLists{"InfinitePosition", [](auto& v, auto&) { v[1].position.y = -Infinity; }, "vertex 1 has a position",
                 false},
        BadLists{"NaNPosition", [](auto& v, auto&) { v[2].position.z = NaN; }, "vertex 2 has a position", false}),
    [](auto const& testCase) { return testCase.param.name; });

TEST(BeamLatticeData, NullViewsWithElementsAreRefused) {
    RecordingGpu gpu;
    // A null pointer paired with a nonzero count is an invalid argument, not an index out of
    // range.
    EXPECT_THROW(CreateBeamLatticeData(gpu, array_view<VertexPRC const>(nullptr, 2), {}), std::invalid_argument);
    EXPECT_THROW(CreateBeamLatticeData(gpu, {}, array_view<BeamLatticeEdge const>(nullptr, 1)), std::invalid_argument);
    EXPECT_EQ(gpu.calls, 0);
}

TEST(BeamLatticeData, ZeroRadiiAndCoincidingEndsAreAccepted) {
    RecordingGpu gpu;
    // A radius of -0.0f passes, so only values below zero count as negative.
    std::vector<VertexPRC> const vertices{End(0, 0, 0, 0), End(0, 0, 0, -0.0f)};
    std::vector<BeamLatticeEdge> const edges{{0, 0, 2, 2}, {0, 1, 0, 1}};
    auto lattice = CreateBeamLatticeData(gpu, vertices, edges);
    EXPECT_EQ(gpu.edges, edges);
    EXPECT_EQ(lattice->GetBoundingBox().min, (Vornix::Math::point<float, 3>{0, 0, 0}));
}

TEST(BeamLatticeData, EmptyListsReachTheGpu) {
    RecordingGpu gpu;
    auto lattice = CreateBeamLatticeData(gpu, {}, {});
    EXPECT_EQ(gpu.calls, 1);
    EXPECT_EQ(lattice->GetEdgeCount(), 0u);
    auto const box = lattice->GetBoundingBox();
    // With no beams, the box is left empty, with min above max.
    EXPECT_GT(box.min.x, box.max.x) << "the empty box";
}

TEST(BeamLatticeData, FailureOfTheGpuPropagates) {
    RecordingGpu gpu;
    gpu.fail = true;
    std::vector<VertexPRC> const vertices{End(0, 0, 0, 1)};
    std::vector<BeamLatticeEdge> const edges{{0, 0, 1, 1}};
    EXPECT_THROW(CreateBeamLatticeData(gpu, vertices, edges), std::runtime_error);
}

}  // namespace
}  // namespace Vornix::Tests

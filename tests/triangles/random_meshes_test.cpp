/*
 * Checks that a random mesh gives the same vertex records and edge sets whether it is built in the
 * Triangles state or the Compact state. It does this for sixty seeds. SetUp builds both states
 * from one seeded fixture. Each test then makes the same source from both meshes, reads it through
 * a RecordingRenderer and compares the raw bytes or the segment sets. The triangle test repeats
 * this for all 64 compositions from AllCompositions, comparing normals apart or within a tolerance
 * where the two states may round them differently.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "meshes.h"
#include "random_meshes.h"
#include "recording_renderer.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/line_containers.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

// Both states of a random mesh, streamed by every composition of the factories, give the same
// records wherever the two roads are meant to agree: positions, flat normals, colours and the
// choice of triangles always; smooth normals are computed differently per state (around the
// point in state 0, across smooth edges in state 1), so only the cached ones, which take the
// same neighbours in both, are compared, to within their bytes.

constexpr std::uint32_t NumberOfSeeds = 60;

// Which normal calculator a composition asks for. The order must match the kinds name table in
// AllCompositions, which is indexed by the enumerator's value.
enum class Normals { None, Flat, Smooth, Cached };

struct Composition {
    Normals normals;
    TriangleGeometryConfiguration configuration;
    std::string name;
};

// Builds 4 × 16 = 64 compositions, with bits 0 to 3 of flags switching visibleOnly, markedOnly,
// useUniformColor and positionVariant. For example, Normals::Flat with flags 5 (binary 0101) sets
// visibleOnly and useUniformColor and angle 0, and is named "flat, visible, colour, millimetres".
std::vector<Composition> AllCompositions() {
    std::vector<Composition> all;
    for (Normals normals : {Normals::None, Normals::Flat, Normals::Smooth, Normals::Cached}) {
        for (int flags = 0; flags < 16; ++flags) {
            TriangleGeometryConfiguration c;
            c.smoothNormals = normals != Normals::None;
            // Flat is asked for as smooth normals with angle 0, which the factory maps to flat
            // normals; the other normal kinds use pi/12.
            c.smoothingAngle = normals == Normals::Flat ? 0.0 : std::numbers::pi / 12.0;
            // Only Cached sets streamable; the factory picks the cached calculator only when
            // smooth normals with a positive angle are in force.
            c.streamable = normals == Normals::Cached;
            c.visibleOnly = (flags & 1) != 0;
            c.markedOnly = (flags & 2) != 0;
            c.useUniformColor = (flags & 4) != 0;
            c.positionVariant = (flags & 8) != 0;
            static char const* const kinds[] = {"no normals", "flat", "smooth", "cached"};
            all.push_back({normals, c,
                           std::string(kinds[static_cast<int>(normals)]) + (c.visibleOnly ? ", visible" : "") +
                               (c.markedOnly ? ", marked" : "") + (c.useUniformColor ? ", colour" : "") +
                               (c.positionVariant ? ", internal units" : ", millimetres")});
        }
    }
    return all;
}

// Raw bytes read from a source plus the size of one record, so record r starts at r * stride.
struct Stream {
    std::size_t stride = 0;
    std::vector<std::uint8_t> bytes;
};

Stream Read(std::shared_ptr<IVertexSource> const& source) {
    RecordingRenderer reader;
    Stream s;
    // The first stride computed from the attribute layout is taken as the record size of the
    // single interleaved stream.
    s.stride = CalculateStrides(source->GetAttributes())[0];
    std::size_t count = 0;
    // Record counts are later derived from bytes.size() / stride rather than from count.
    s.bytes = reader.ReadSource(*source, count);
    return s;
}

// Records are position (12 bytes), then a normal (12) if any, then a colour (4) if any.
constexpr std::size_t NormalOffset = 12;

// Callers use it only for compositions with normals, where the 12 bytes after the position hold
// the normal.
Vornix::Math::point<float, 3> NormalAt(Stream const& s, std::size_t record) {
    Vornix::Math::point<float, 3> n;
    std::memcpy(&n, s.bytes.data() + record * s.stride + NormalOffset, sizeof n);
    return n;
}

// The bytes with every normal zeroed.
std::vector<std::uint8_t> WithoutNormals(Stream s) {
    // Starts at the first normal and steps one stride per record, clearing 12 bytes each time.
    // With stride 28 (position, normal, colour) it clears bytes 12–23, then 40–51, and so on. s is
    // taken by value, so the caller's stream keeps its normals.
    for (std::size_t at = NormalOffset; at < s.bytes.size(); at += s.stride) std::memset(&s.bytes[at], 0, 12);
    return s.bytes;
}

using Segment = std::array<float, 6>;

// The segments of an edge stream (VertexP pairs), each with its ends in order.
std::set<Segment> Segments(std::vector<VertexP> const& vertices) {
    std::set<Segment> segments;
    // Reads consecutive pairs; a trailing odd vertex is not used.
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        auto a = vertices[i].position;
        auto b = vertices[i + 1].position;
        // Ends are ordered by x, then y, then z, so an edge written a→b in one state and b→a in
        // the other compares equal. The set also ignores emission order and duplicates.
        if (std::tie(b.x, b.y, b.z) < std::tie(a.x, a.y, a.z)) std::swap(a, b);
        segments.insert({a.x, a.y, a.z, b.x, b.y, b.z});
    }
    return segments;
}

std::vector<VertexP> EdgeVertices(std::shared_ptr<IVertexSource> const& source) {
    Stream const s = Read(source);
    // The integer division drops any trailing bytes short of a whole VertexP.
    std::vector<VertexP> vertices(s.bytes.size() / sizeof(VertexP));
    if (!vertices.empty()) std::memcpy(vertices.data(), s.bytes.data(), s.bytes.size());
    return vertices;
}

// Surface borders come from a renderer-made vertex container rather than a vertex source, so they
// are read back through RecordingContainer. Any other container type yields an empty vector.
std::vector<VertexP> BorderVertices(KStlBase const& mesh) {
    RecordingRenderer renderer;
    auto geometry = CreateSurfaceBordersVertexContainer(mesh, EdgeGeometryConfiguration{true}, renderer);
    auto const* container = dynamic_cast<RecordingContainer const*>(geometry.get());
    return container != nullptr ? container->GetVertices<VertexP>() : std::vector<VertexP>{};
}

class RandomMeshes : public ::testing::TestWithParam<std::uint32_t> {
protected:
    // Both states are built from the same fixture, so any difference a test finds comes from the
    // state, not the mesh. The chosen mesh name goes into the test properties and into trace for
    // failure messages.
    void SetUp() override {
        std::string chosen;
        MeshFixture const fixture = RandomMesh(GetParam(), &chosen);
        RecordProperty("mesh", chosen);
        objects = MakeMesh(fixture, KStlHybridState::Triangles);
        compact = MakeMesh(fixture, KStlHybridState::Compact);
        trace = "seed " + std::to_string(GetParam()) + ": " + chosen;
    }
    std::unique_ptr<KStlBase> objects;
    std::unique_ptr<KStlBase> compact;
    std::string trace;
};

TEST_P(RandomMeshes, EveryTriangleCompositionStreamsTheSameRecordsInBothStates) {
    SCOPED_TRACE(trace);
    for (auto const& composition : AllCompositions()) {
        SCOPED_TRACE(composition.name);
        Stream const a = Read(MakeTriangleVertexSource(*objects, composition.configuration));
        Stream const b = Read(MakeTriangleVertexSource(*compact, composition.configuration));
        ASSERT_EQ(a.stride, b.stride);
        ASSERT_EQ(a.bytes.size(), b.bytes.size()) << "the same triangles";
        // Without smooth normals both states must produce identical bytes for the whole stream.
        if (composition.normals == Normals::None || composition.normals == Normals::Flat) {
            EXPECT_TRUE(a.bytes == b.bytes);
            continue;
        }
        // For smooth and cached normals, positions and colours must still match byte for byte once
        // the normals are blanked.
        EXPECT_TRUE(WithoutNormals(a) == WithoutNormals(b)) << "positions and colours";
        // Plain smooth normals are not compared, since the two states take different neighbours
        // for them.
        if (composition.normals != Normals::Cached) continue;
        // Each state truncates its own float sums to bytes: one step apart at most.
        int differing = 0;
        for (std::size_t r = 0; r < a.bytes.size() / a.stride; ++r) {
            auto const m = NormalAt(a, r);
            auto const n = NormalAt(b, r);
            float const d = std::max({std::abs(m.x - n.x), std::abs(m.y - n.y), std::abs(m.z - n.z)});
            // 2.5/127 allows about two byte quantisation steps. Only the first three mismatches
            // are reported in detail, but all are counted. Writing !(d <= …) also counts a NaN
            // difference.
            if (!(d <= 2.5f / 127.0f) && ++differing <= 3) ADD_FAILURE() << "record " << r << " differs by " << d;
        }
        EXPECT_EQ(differing, 0);
    }
}

// Within one state the cached normals are the smooth ones in bytes, where both take the same
// neighbours: state 0 always.
TEST_P(RandomMeshes, CachedNormalsAreTheSmoothOnesInBytes) {
    SCOPED_TRACE(trace);
    // Defaults apart from visibleOnly, so smooth normals at the default angle over every triangle.
    TriangleGeometryConfiguration smooth;
    smooth.visibleOnly = false;
    TriangleGeometryConfiguration cached = smooth;
    cached.streamable = true;
    Stream const s = Read(MakeTriangleVertexSource(*objects, smooth));
    Stream const c = Read(MakeTriangleVertexSource(*objects, cached));
    ASSERT_EQ(s.bytes.size(), c.bytes.size());
    int differing = 0;
    for (std::size_t r = 0; r < s.bytes.size() / s.stride; ++r) {
        auto const m = NormalAt(s, r);
        auto const n = NormalAt(c, r);
        float const d = std::max({std::abs(m.x - n.x), std::abs(m.y - n.y), std::abs(m.z - n.z)});
        // Only 1.5/127 is allowed here, against 2.5/127 across states.
        if (!(d <= 1.5f / 127.0f) && ++differing <= 3) ADD_FAILURE() << "record " << r << " differs by " << d;
    }
    EXPECT_EQ(differing, 0);
}

TEST_P(RandomMeshes, EdgeSourcesGiveTheSameEdgeSetsInBothStates) {
    SCOPED_TRACE(trace);
    // One configuration is shared by both sides of each comparison, so only the state differs.
    EdgeGeometryConfiguration const iu{true};
    EXPECT_EQ(Segments(EdgeVertices(MakeBadEdgeVertexSource(*objects, iu))),
              Segments(EdgeVertices(MakeBadEdgeVertexSource(*compact, iu))))
        << "bad edges";
    EXPECT_EQ(Segments(EdgeVertices(MakeWireframeVertexSource(*objects, iu))),
              Segments(EdgeVertices(MakeWireframeVertexSource(*compact, iu))))
        << "wireframe";
    EXPECT_EQ(Segments(EdgeVertices(MakeGraphVertexSource(*objects, iu))),
              Segments(EdgeVertices(MakeGraphVertexSource(*compact, iu))))
        << "graph lines";
    EXPECT_EQ(Segments(BorderVertices(*objects)), Segments(BorderVertices(*compact))) << "surface borders";
}

// Runs every test of the fixture once for each seed 0 to 59; the end of Range is exclusive.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomMeshes, ::testing::Range(0u, NumberOfSeeds));

}  // namespace
}  // namespace Vornix::Tests

/*
 * Checks that several threads, each with its own vertex source over one shared sphere, read byte
 * for byte what a single source reads alone, for flat, smooth and cached normals in each hybrid
 * state. A reference read is taken first. The threads then repeat their reads with different
 * buffer capacities and count mismatches in separate slots, which are checked only after every
 * thread has joined.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "meshes.h"
#include "vertex_reading.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

// Concurrent reads of one mesh: several threads at once, each with a source of its own, stream
// the same mesh again and again. The thread-sanitizer build runs these.

enum class NormalKind { Flat, Smooth, Cached };

TriangleGeometryConfiguration ConfigurationOf(NormalKind kind) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = true;
    // Flat keeps smoothing on but with a zero angle, Smooth and Cached use pi / 12 (15 degrees),
    // and only Cached makes the configuration streamable.
    configuration.smoothingAngle = kind == NormalKind::Flat ? 0.0 : std::numbers::pi / 12.0;
    configuration.streamable = kind == NormalKind::Cached;
    return configuration;
}

// Comparing raw bytes catches any difference, such as -0.0 against 0.0, that a float comparison
// would pass; the guard skips memcpy for an empty vector.
std::vector<unsigned char> Bytes(std::vector<VertexPN> const& records) {
    std::vector<unsigned char> bytes(records.size() * sizeof(VertexPN));
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

class ConcurrentNormalStreams : public ::testing::TestWithParam<std::tuple<KStlHybridState, NormalKind>> {};

TEST_P(ConcurrentNormalStreams, EveryThreadReadsWhatOneThreadAloneReads) {
    auto const [state, kind] = GetParam();
    auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 1000000); }, state);
    TriangleGeometryConfiguration const configuration = ConfigurationOf(kind);
    auto const expected = Bytes(ReadAll<VertexPN>(*MakeTriangleVertexSource(*mesh, configuration), 300));
    // 24 rings and 48 segments give 2 * 48 * 23 = 2208 triangles, so 6624 records.
    ASSERT_EQ(expected.size(), 3u * (2 * 48 * 23) * sizeof(VertexPN)) << "2 segments (rings - 1) triangles";

    constexpr int Threads = 4;
    constexpr int Reads = 3;
    std::vector<int> mismatches(Threads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // Each thread writes only mismatches[t], while mesh, configuration and expected are shared
        // by reference.
        threads.emplace_back([&, t] {
            auto source = MakeTriangleVertexSource(*mesh, configuration);
            for (int r = 0; r < Reads; ++r) {
                // Differing capacities, so that the threads' walks do not run in step.
                if (Bytes(ReadAll<VertexPN>(*source, 30 + 33 * static_cast<std::size_t>(t))) != expected)
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    if (state == KStlHybridState::Compact) {
        EXPECT_FALSE(mesh->GetStlHybrid().GetStlCompact()->HasNeighbourInfo()) << "the last source out switched it off";
    }
}

std::string CaseName(::testing::TestParamInfo<std::tuple<KStlHybridState, NormalKind>> const& info) {
    static char const* const kinds[] = {"Flat", "Smooth", "Cached"};
    // The names must follow the enum's order, since the kind's value indexes the array.
    return StateName(std::get<0>(info.param)) + kinds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(StatesAndKinds, ConcurrentNormalStreams,
                         ::testing::Combine(::testing::ValuesIn(BothStates()),
                                            ::testing::Values(NormalKind::Flat, NormalKind::Smooth,
                                                              NormalKind::Cached)),
                         CaseName);

}  // namespace
}  // namespace Vornix::Tests

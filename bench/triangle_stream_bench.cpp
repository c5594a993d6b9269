// Streaming positions of generated meshes as VertexP into a buffer as large as the whole
// stream (as into a mapped vertex buffer), in chunks of a million vertices, beside a
// memcpy of the same bytes. Run: build/bin/vornix-bench-triangle-stream

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "meshes.h"
#include "triangles/triangle_source.h"

namespace Vornix::Bench {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlHybridState;

// Only the position of VertexP is computed, from StlTrianglePosition<N>; the other three
// calculator slots do nothing.
template <int N>
using PositionCalculator =
    CustomVertexCalculator<VertexP, StlTrianglePosition<N>, NullVertexCalculator, NullVertexCalculator, NullVertexCalculator>;

// 1 << 20 is 1,048,576 vertices per GetVertices call.
constexpr std::size_t ChunkVertices = 1 << 20;

void Memcpy(benchmark::State& state) {
    // The baseline copies three VertexP per triangle, the same bytes a stream of that many
    // triangles writes.
    MeasureMemcpy(state, static_cast<std::size_t>(state.range(0)) * 3 * sizeof(VertexP));
}

// N = 0: millimetres, N = 1: internal units.
template <class Walk, int N>
void StreamPositions(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    // range(1) picks the KStlHybridState the grid mesh is built in.
    auto& mesh = GridMesh(triangles, meshState);
    CustomTriangleSource<PositionCalculator<N>, Walk> source(PositionCalculator<N>{}, Walk(mesh));
    // The buffer is sized to the upper bound, so the whole stream fits without wrapping; bytes and
    // items come from that bound, not from the vertices actually written.
    std::vector<VertexP> buffer(source.GetVertexCountUpperBound());
    std::size_t const bytes = buffer.size() * sizeof(VertexP);
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        // Each pass starts with Reset and ends with CleanUp; the loop stops when GetVertices
        // returns 0, with out moved past each chunk.
        source.Reset();
        VertexP* out = buffer.data();
        while (std::size_t const n = source.GetVertices(out, ChunkVertices)) out += n;
        source.CleanUp();
        // This keeps the buffer writes from being dropped as unused.
        benchmark::ClobberMemory();
        watch.Stop();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // Three vertices per triangle, so items are triangles.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size() / 3));
    // The watch runs only inside the loop, so this compares the mean time per iteration with a
    // memcpy of the same bytes.
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

void Sizes(benchmark::internal::Benchmark* b) {
    // Four runs: 1M and 10M triangles, each with states 0 and 1.
    for (std::int64_t triangles : {1000000, 10000000}) {
        for (std::int64_t meshState : {0, 1}) b->Args({triangles, meshState});
    }
}

// The grid fixture rounds the triangle count: 999698 and 9999392 triangles.
BENCHMARK(Memcpy)->Arg(999698)->Arg(9999392)->Unit(benchmark::kMillisecond);
// All triangles and surfaces, positions in millimetres.
BENCHMARK(StreamPositions<PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>, 0>)
    ->Apply(Sizes)
    ->ArgNames({"triangles", "state"})
    ->Unit(benchmark::kMillisecond);
// The same walk with positions in internal units.
BENCHMARK(StreamPositions<PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>, 1>)
    ->Apply(Sizes)
    ->ArgNames({"triangles", "state"})
    ->Unit(benchmark::kMillisecond);
// Only visible triangles of visible surfaces, in millimetres.
BENCHMARK(StreamPositions<PartTriangleSource<VisibleTriangleSelector, VisibleSurfaceSelector>, 0>)
    ->Apply(Sizes)
    ->ArgNames({"triangles", "state"})
    ->Unit(benchmark::kMillisecond);

// Heap growth while a grid mesh is made, divided by its triangle count.
void MeshBytesPerTriangle(benchmark::State& state) {
    auto const meshState = static_cast<KStlHybridState>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t const before = HeapInUse();
        auto mesh = Vornix::Tests::MakeMesh([](Vornix::Triangles::KStlBuilder& b) { Vornix::Tests::Fixtures::Grid(b, 707); },
                                            meshState);
        bytes = HeapInUse() - before;
        state.counters["bytes_per_triangle"] =
            static_cast<double>(bytes) / static_cast<double>(mesh->GetStlHybrid().GetNumTriangles());
    }
}
// A single iteration: the mesh's heap use is measured once.
BENCHMARK(MeshBytesPerTriangle)->Arg(0)->Arg(1)->ArgNames({"state"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

// Finding a mesh's bad edges and its wireframe, and streaming them as VertexP line lists in
// millimetres into a buffer as large as the whole stream, in chunks of a million vertices,
// beside a memcpy of the same bytes. The generated grid is an open sheet: its bad edges are
// its rim, its wireframe about 1.5 edges per triangle.
// Run: build/bin/vornix-bench-edges --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Bench {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlHybridState;

constexpr std::size_t ChunkVertices = 1 << 20;

enum Family : std::int64_t { BadEdges = 0, Wireframe = 1 };

std::size_t EdgeCount(KStlBase& mesh, Family family) {
    if (family == BadEdges) return mesh.GetProperties().GetNumBadEdges({});
    return mesh.GetWireframe(true)->GetNumEdges();
}

void Memcpy(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const family = static_cast<Family>(state.range(1));
    MeasureMemcpy(state, 2 * EdgeCount(GridMesh(triangles, KStlHybridState::Triangles), family) * sizeof(VertexP));
}

// Each iteration finds the edges anew: the mesh is rebuilt from its arrays outside the timed
// region, which drops what an earlier iteration found.
void FindEdges(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    auto const family = static_cast<Family>(state.range(2));
    KStlBase& mesh = GridMesh(triangles, meshState);
    std::size_t edges = 0;
    for (auto _ : state) {
        state.PauseTiming();
        mesh.Assign(mesh.ExtractArrays(), meshState);
        state.ResumeTiming();
        Vornix::Triangles::KStlSurfaceBorder* border =
            family == BadEdges ? mesh.GetBorderBadEdges(true) : static_cast<Vornix::Triangles::KStlSurfaceBorder*>(
                                                                       mesh.GetWireframe(true));
        benchmark::DoNotOptimize(border);
        edges = border != nullptr ? border->GetNumEdges() : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.GetStlHybrid().GetNumTriangles()));
    state.counters["edges"] = static_cast<double>(edges);
}

void StreamEdges(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    auto const family = static_cast<Family>(state.range(2));
    KStlBase& mesh = GridMesh(triangles, meshState);
    EdgeGeometryConfiguration const millimetres{false};
    auto source = family == BadEdges ? MakeBadEdgeVertexSource(mesh, millimetres)
                                     : MakeWireframeVertexSource(mesh, millimetres);
    std::vector<VertexP> buffer(source->GetVertexCountUpperBound());
    std::size_t written = 0;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        source->Reset();
        VertexP* out = buffer.data();
        while (std::size_t const n = source->GetVertices(out, ChunkVertices)) out += n;
        source->CleanUp();
        benchmark::ClobberMemory();
        watch.Stop();
        written = static_cast<std::size_t>(out - buffer.data());
    }
    std::size_t const bytes = written * sizeof(VertexP);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * written / 2));
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

// The grid fixture rounds the triangle count: 999698 and 9999392 triangles.
void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t triangles : {1000000, 10000000}) {
        for (std::int64_t family : {BadEdges, Wireframe}) {
            for (std::int64_t meshState : {0, 1}) b->Args({triangles, meshState, family});
        }
    }
}

BENCHMARK(Memcpy)
    ->ArgsProduct({{1000000, 10000000}, {BadEdges, Wireframe}})
    ->ArgNames({"triangles", "family"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FindEdges)->Apply(Sizes)->ArgNames({"triangles", "state", "family"})->Unit(benchmark::kMillisecond);
BENCHMARK(StreamEdges)->Apply(Sizes)->ArgNames({"triangles", "state", "family"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

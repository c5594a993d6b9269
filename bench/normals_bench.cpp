// Streaming records with normals and colours from generated meshes, beside a memcpy of the
// same bytes, the one-time preparation of cached smooth normals on one and on two threads,
// and a live geometry's change of smoothing angle. Run: build/bin/vornix-bench-normals (or scripts/bench.sh
// vornix-bench-normals)

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "bench_support.h"
#include "holding_renderer.h"
#include "meshes.h"
#include "vornix/renderer/renderer.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Bench {
namespace {

using namespace Vornix::Rendering;
using Vornix::Tests::HoldingRenderer;
using Vornix::Triangles::KStlHybridState;

constexpr std::size_t ChunkVertices = 1 << 20;

enum class Normals { Flat, Smooth, Cached };

TriangleGeometryConfiguration Configuration(Normals normals, bool colour) {
    TriangleGeometryConfiguration c;
    c.smoothingAngle = normals == Normals::Flat ? 0.0 : std::numbers::pi / 12.0;
    c.streamable = normals == Normals::Cached;
    c.useUniformColor = colour;
    return c;
}

template <class Vertex>
void Stream(benchmark::State& state, Normals normals, bool colour) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto& mesh = GridMesh(triangles, static_cast<KStlHybridState>(state.range(1)));
    auto source = MakeTriangleVertexSource(mesh, Configuration(normals, colour));
    std::vector<Vertex> buffer(source->GetVertexCountUpperBound());
    source->Reset();  // builds the cache of the cached variant once, outside the timing
    std::size_t const bytes = buffer.size() * sizeof(Vertex);
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        source->Reset();
        Vertex* out = buffer.data();
        while (std::size_t const n = source->GetVertices(out, ChunkVertices)) out += n;
        benchmark::ClobberMemory();
        watch.Stop();
    }
    source->CleanUp();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size() / 3));
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

void MemcpyPN(benchmark::State& state) {
    MeasureMemcpy(state, static_cast<std::size_t>(state.range(0)) * 3 * sizeof(VertexPN));
}
void MemcpyPNC(benchmark::State& state) {
    MeasureMemcpy(state, static_cast<std::size_t>(state.range(0)) * 3 * sizeof(VertexPNC));
}
void FlatPN(benchmark::State& state) { Stream<VertexPN>(state, Normals::Flat, false); }
void SmoothPN(benchmark::State& state) { Stream<VertexPN>(state, Normals::Smooth, false); }
void CachedPN(benchmark::State& state) { Stream<VertexPN>(state, Normals::Cached, false); }
void SmoothPNC(benchmark::State& state) { Stream<VertexPNC>(state, Normals::Smooth, true); }

// Smooth normals end to end as a first drawing: a new source, its first Reset (in the compact
// state it switches the store's neighbour information on), the whole stream and CleanUp.
void FirstSmoothPN(benchmark::State& state) {
    auto& mesh = GridMesh(static_cast<std::size_t>(state.range(0)), static_cast<KStlHybridState>(state.range(1)));
    std::vector<VertexPN> buffer(3 * mesh.GetStlHybrid().GetNumTriangles());
    for (auto _ : state) {
        state.PauseTiming();
        // A first request: nothing kept from the one before.
        if (auto* compact = mesh.GetStlHybrid().GetStlCompact()) compact->EnableNeighbourInfo(false);
        state.ResumeTiming();
        auto source = MakeTriangleVertexSource(mesh, Configuration(Normals::Smooth, false));
        source->Reset();
        VertexPN* out = buffer.data();
        while (std::size_t const n = source->GetVertices(out, ChunkVertices)) out += n;
        benchmark::ClobberMemory();
        source->CleanUp();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.GetStlHybrid().GetNumTriangles()));
}

// Building the cache: a new source each time, so that its first Reset prepares anew.
void CachedPreparation(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(2)));
    auto& mesh = GridMesh(static_cast<std::size_t>(state.range(0)), static_cast<KStlHybridState>(state.range(1)));
    for (auto _ : state) {
        auto source = MakeTriangleVertexSource(mesh, Configuration(Normals::Cached, false));
        source->Reset();
        source->CleanUp();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.GetStlHybrid().GetNumTriangles()));
}

// Smooth normals around one point shared by many triangles, streamed: `copies` of one
// triangle (range 1 = 0), or a cone of that many triangles around its apex (range 1 = 1),
// whose normals lie further apart than the smoothing angle.
void LargeFanPN(benchmark::State& state) {
    auto const count = static_cast<int>(state.range(0));
    Vornix::Triangles::KStlBuilder builder;
    auto const surface = builder.AddSurface("fan");
    if (state.range(1) == 0) {
        auto const p = builder.AddPoint(0, 0, 0), q = builder.AddPoint(1000, 0, 0), r = builder.AddPoint(0, 1000, 300);
        for (int i = 0; i < count; ++i) builder.AddTriangle(p, q, r, surface);
    } else {
        auto const apex = builder.AddPoint(0, 0, 1000000);
        std::vector<std::uint32_t> rim;
        for (int i = 0; i < count; ++i) {
            double const angle = 2.0 * std::numbers::pi * i / count;
            rim.push_back(builder.AddPoint(
                static_cast<Vornix::Triangles::Coordinate>(std::lround(1000000 * std::cos(angle))),
                static_cast<Vornix::Triangles::Coordinate>(std::lround(1000000 * std::sin(angle))), 0));
        }
        for (int i = 0; i < count; ++i) builder.AddTriangle(apex, rim[i], rim[(i + 1) % count], surface);
    }
    auto mesh = builder.Build(static_cast<KStlHybridState>(state.range(2)));
    auto source = MakeTriangleVertexSource(*mesh, Configuration(Normals::Smooth, false));
    std::vector<VertexPN> buffer(source->GetVertexCountUpperBound());
    for (auto _ : state) {
        source->Reset();
        VertexPN* out = buffer.data();
        while (std::size_t const n = source->GetVertices(out, ChunkVertices)) out += n;
        benchmark::ClobberMemory();
    }
    source->CleanUp();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

// Shapes with busy vertices, each made once per run: a cone of 200,000 and one of 2,000,000
// segments around its apex and the centre of its base, and a UV sphere of 8 rings and 100,000
// segments around each pole.
Vornix::Triangles::KStlBase& BusyMesh(int shape, KStlHybridState meshState) {
    static std::map<std::pair<int, int>, std::unique_ptr<Vornix::Triangles::KStlBase>> meshes;
    auto& mesh = meshes[{shape, static_cast<int>(meshState)}];
    if (!mesh) {
        constexpr int Size = 10000000;
        mesh = Vornix::Tests::MakeMesh(
            [shape](Vornix::Triangles::KStlBuilder& b) {
                if (shape == 2) {
                    Vornix::Tests::Fixtures::Sphere(b, 8, 100000, Size);
                } else {
                    Vornix::Tests::Fixtures::Cone(b, shape == 0 ? 200000 : 2000000, Size, Size);
                }
            },
            meshState);
    }
    return *mesh;
}

// Smooth (range 1 = 0) or cached (1) normals of a busy shape (range 0: 0 and 1 the cones, 2
// the sphere), end to end as a first drawing: a new source, its first Reset (which prepares
// the cache or switches the neighbour information on) and the whole stream.
void BusyVertexPN(benchmark::State& state) {
    auto& mesh = BusyMesh(static_cast<int>(state.range(0)), static_cast<KStlHybridState>(state.range(2)));
    auto const normals = state.range(1) == 0 ? Normals::Smooth : Normals::Cached;
    std::vector<VertexPN> buffer(3 * mesh.GetStlHybrid().GetNumTriangles());
    for (auto _ : state) {
        auto source = MakeTriangleVertexSource(mesh, Configuration(normals, false));
        source->Reset();
        VertexPN* out = buffer.data();
        while (std::size_t const n = source->GetVertices(out, ChunkVertices)) out += n;
        benchmark::ClobberMemory();
        source->CleanUp();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.GetStlHybrid().GetNumTriangles()));
}

// Switching the compact store's neighbour information on (the triangles around each vertex
// and each triangle's normal), on one and on two threads.
void NeighbourInfo(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
    auto& mesh = GridMesh(static_cast<std::size_t>(state.range(0)), KStlHybridState::Compact);
    auto& compact = *mesh.GetStlHybrid().GetStlCompact();
    for (auto _ : state) {
        compact.EnableNeighbourInfo(true);
        state.PauseTiming();
        compact.EnableNeighbourInfo(false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * compact.GetNumTriangles()));
}

// A live geometry's smoothing angle changed between 15 and 30 degrees, up to the records the
// renderer holds: in place (the records kept, those at creases rewritten), or with the new
// source read whole (a renderer that cannot swap a source). `edited`: a triangle is turned
// over before each change and the geometry updated (untimed), so that the fans around it are
// measured again, as after an edit; else the changes follow each other as while a slider is
// dragged. The first change after a mesh is read measures every fan (vornix-bench-viewer).
void CreaseChange(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    bool const inPlace = state.range(1) != 0;
    bool const edited = state.range(2) != 0;
    auto& mesh = GridMesh(triangles, KStlHybridState::Triangles);
    auto renderer = std::make_shared<HoldingRenderer>();
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetSmoothingAngle(std::numbers::pi / 12.0);
    renderer->geometry->refuseReplace = !inPlace;
    renderer->geometry->readChunk = ChunkVertices;
    renderer->geometry->Read();
    bool wide = false;
    std::size_t flips = 0;
    for (auto _ : state) {
        if (edited) {
            state.PauseTiming();
            mesh.FlipTriangle(7);
            ++flips;
            geometry->Update();
            state.ResumeTiming();
        }
        wide = !wide;
        geometry->SetSmoothingAngle(std::numbers::pi / (wide ? 6.0 : 12.0));
        renderer->geometry->Read();
    }
    if (flips % 2 != 0) mesh.FlipTriangle(7);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * triangles));
}

// Streaming may work on several threads: items per second by wall time, and the CPU time of
// all threads beside it.
void Timing(benchmark::internal::Benchmark* b) { b->UseRealTime()->MeasureProcessCPUTime(); }

// The grid fixture rounds the triangle count: 999698 and 9999392 triangles.
void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t triangles : {999698, 9999392}) {
        for (std::int64_t meshState : {0, 1}) b->Args({triangles, meshState});
    }
}

BENCHMARK(MemcpyPN)->Arg(999698)->Arg(9999392)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyPNC)->Arg(999698)->Arg(9999392)->Unit(benchmark::kMillisecond);
BENCHMARK(FlatPN)->Apply(Sizes)->ArgNames({"triangles", "state"})->Unit(benchmark::kMillisecond)->Apply(Timing);
BENCHMARK(SmoothPN)->Apply(Sizes)->ArgNames({"triangles", "state"})->Unit(benchmark::kMillisecond)->Apply(Timing);
BENCHMARK(CachedPN)->Apply(Sizes)->ArgNames({"triangles", "state"})->Unit(benchmark::kMillisecond)->Apply(Timing);
BENCHMARK(SmoothPNC)->Apply(Sizes)->ArgNames({"triangles", "state"})->Unit(benchmark::kMillisecond)->Apply(Timing);
BENCHMARK(FirstSmoothPN)->Apply(Sizes)->ArgNames({"triangles", "state"})->Unit(benchmark::kMillisecond)->Apply(Timing);
BENCHMARK(LargeFanPN)
    ->ArgsProduct({{20000}, {0, 1}, {0, 1}})
    ->ArgNames({"triangles", "cone", "state"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BusyVertexPN)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"shape", "cached", "state"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(CreaseChange)
    ->ArgsProduct({{999698}, {0, 1}, {0, 1}})
    ->ArgNames({"triangles", "inplace", "edited"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(NeighbourInfo)
    ->ArgsProduct({{999698, 9999392}, {1, 2}})
    ->ArgNames({"triangles", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(CachedPreparation)
    ->ArgsProduct({{999698, 9999392}, {0, 1}, {1, 2}})
    ->ArgNames({"triangles", "state", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

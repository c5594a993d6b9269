// Edits of generated meshes of 1 and 10 million triangles in both states: adding, removing,
// exchanging and marking triangles, mixed and one kind at a time. Items are edits, so the
// items per second are edits per second. The mesh keeps its size: every addition is matched
// by a removal. Run: build/bin/vornix-bench-edits (or scripts/bench.sh vornix-bench-edits)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "bench_support.h"

namespace Vornix::Bench {
namespace {

using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlHybridState;

struct Edits {
    KStlBase& mesh;
    std::mt19937 random{2024};

    std::uint32_t Count() const { return static_cast<std::uint32_t>(mesh.GetStlHybrid().GetNumTriangles()); }
    std::uint32_t AnyTriangle() { return std::uniform_int_distribution<std::uint32_t>(0, Count() - 1)(random); }
    std::uint32_t AnyPoint() {
        auto const n = static_cast<std::uint32_t>(mesh.GetStlHybrid().GetNumberOfVertices());
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    }
    // A new triangle over three points of the grid near each other, in the first surface.
    void Add() {
        std::uint32_t const p = AnyPoint();
        std::uint32_t const n = static_cast<std::uint32_t>(mesh.GetStlHybrid().GetNumberOfVertices());
        mesh.AddTriangle(p, (p + 1) % n, (p + 2) % n, mesh.GetNumberOfSurfaces() != 0 ? &mesh.GetSurface(0) : nullptr);
    }
};

KStlBase& Prepare(benchmark::State& state, bool neighbourInfo) {
    KStlBase& mesh = GridMesh(static_cast<std::size_t>(state.range(0)), static_cast<KStlHybridState>(state.range(1)));
    if (auto* compact = mesh.GetStlHybrid().GetStlCompact()) compact->EnableNeighbourInfo(neighbourInfo);
    // The first addition after a build may move the storage; that is not what is measured.
    mesh.AddTriangle(0, 1, 2, nullptr);
    mesh.RemoveTriangle(static_cast<std::uint32_t>(mesh.GetStlHybrid().GetNumTriangles() - 1));
    return mesh;
}

// Four edits per round: add, exchange, remove, mark.
void Mixed(benchmark::State& state, bool neighbourInfo) {
    Edits edits{Prepare(state, neighbourInfo)};
    for (auto _ : state) {
        edits.Add();
        edits.mesh.SwapTriangles(edits.AnyTriangle(), edits.AnyTriangle());
        edits.mesh.RemoveTriangle(edits.AnyTriangle());
        std::uint32_t const t = edits.AnyTriangle();
        edits.mesh.SetTriangleMarked(t, !edits.mesh.GetStlHybrid().GetStlCompact()
                                            ? !edits.mesh.Triangles()[t].IsMarked()
                                            : !edits.mesh.GetStlHybrid().GetStlCompact()->IsMarked(t));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 4));
    if (auto* compact = edits.mesh.GetStlHybrid().GetStlCompact()) compact->EnableNeighbourInfo(false);
}

void AddRemove(benchmark::State& state) {
    Edits edits{Prepare(state, false)};
    for (auto _ : state) {
        edits.Add();
        edits.mesh.RemoveTriangle(edits.AnyTriangle());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2));
}

void Swap(benchmark::State& state) {
    Edits edits{Prepare(state, false)};
    for (auto _ : state) edits.mesh.SwapTriangles(edits.AnyTriangle(), edits.AnyTriangle());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Mark(benchmark::State& state) {
    Edits edits{Prepare(state, false)};
    bool on = true;
    for (auto _ : state) {
        edits.mesh.SetTriangleMarked(edits.AnyTriangle(), on);
        on = !on;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void MixedEdits(benchmark::State& state) { Mixed(state, false); }
void MixedEditsWithNeighbourInfo(benchmark::State& state) { Mixed(state, true); }

// Sizes and states: {triangles, state}. The 10M meshes come last, so that only one is built
// per state.
void Arguments(benchmark::internal::Benchmark* b) {
    for (std::int64_t triangles : {1'000'000, 10'000'000}) {
        for (std::int64_t s : {0, 1}) b->Args({triangles, s});
    }
    b->ArgNames({"triangles", "state"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(MixedEdits)->Apply(Arguments);
BENCHMARK(AddRemove)->Apply(Arguments);
BENCHMARK(Swap)->Apply(Arguments);
BENCHMARK(Mark)->Apply(Arguments);
BENCHMARK(MixedEditsWithNeighbourInfo)
    ->Args({1'000'000, 1})
    ->Args({10'000'000, 1})
    ->ArgNames({"triangles", "state"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

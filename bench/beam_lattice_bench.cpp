// CreateBeamLatticeData over a generated lattice of about 1 million beams (bench/lattice_mesh.h),
// in both states of the mesh: the graph's edges become beams, their ends are de-duplicated
// through the hash map, and the two lists go to a GPU that keeps nothing, so the figure is the
// library's own work. Items are beam ends de-duplicated; bytes are those of the two lists,
// beside a memcpy of as many bytes in the same run.
// Run: build/bin/vornix-bench-beam-lattice --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench_support.h"
#include "lattice_mesh.h"
#include "vornix/rendering/beam_lattice.h"

namespace Vornix::Bench {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlHybridState;

// Takes the lists' sizes and nothing else.
class CountingGpu final : public IGpu {
public:
    class Nothing final : public IGeometry {
    public:
        char const* GetName() const override { return ""; }
        void SetName(char const*) override {}
        Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return {}; }
        VertexLayout GetAttributes() const override { return {}; }
        void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
        void Dispatch(DispatchArgument, DispatchArgument) override {}
        void Dispatch(DispatchArgument) override {}
    };
    std::shared_ptr<IGeometry> CreateBeamLatticeGeometry(array_view<VertexPRC const> vertexList,
                                                         array_view<BeamLatticeEdge const> edgeList) override {
        vertices = vertexList.size();
        edges = edgeList.size();
        return std::make_shared<Nothing>();
    }
    std::size_t vertices = 0;
    std::size_t edges = 0;
};

KStlBase& Lattice(std::size_t beams, KStlHybridState state) {
    static std::map<std::pair<std::size_t, int>, std::unique_ptr<KStlBase>> meshes;
    auto& mesh = meshes[{beams, static_cast<int>(state)}];
    if (!mesh) mesh = MakeLatticeMesh(beams, state);
    return *mesh;
}

std::size_t ListBytes(std::size_t beams) {
    CountingGpu gpu;
    CreateBeamLatticeData(gpu, Lattice(beams, KStlHybridState::Triangles).GetGraph(0), true);
    return gpu.vertices * sizeof(VertexPRC) + gpu.edges * sizeof(BeamLatticeEdge);
}

void Memcpy(benchmark::State& state) { MeasureMemcpy(state, ListBytes(static_cast<std::size_t>(state.range(0)))); }

void CreateBeamLattice(benchmark::State& state) {
    auto const beams = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    KStlBase& mesh = Lattice(beams, meshState);
    CountingGpu gpu;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        auto lattice = CreateBeamLatticeData(gpu, mesh.GetGraph(0), true);
        benchmark::DoNotOptimize(lattice);
        watch.Stop();
    }
    std::size_t const bytes = gpu.vertices * sizeof(VertexPRC) + gpu.edges * sizeof(BeamLatticeEdge);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * gpu.edges));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["beams"] = static_cast<double>(gpu.edges);
    state.counters["vertices"] = static_cast<double>(gpu.vertices);
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

BENCHMARK(Memcpy)->Arg(1000000)->ArgName("beams")->Unit(benchmark::kMillisecond);
BENCHMARK(CreateBeamLattice)
    ->ArgsProduct({{1000000}, {0, 1}})
    ->ArgNames({"beams", "state"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

// Finding a mesh's bad edges and its wireframe, and streaming them as VertexP line lists in
// millimetres into a buffer as large as the whole stream, in chunks of a million vertices,
// beside a memcpy of the same bytes. The generated grid is an open sheet: its bad edges are
// its rim, its wireframe about 1.5 edges per triangle.
// FillLineContainer fills a line container with the wireframe through the library's
// CreateVertexContainer; the container copies every hand-over into a buffer allocated before
// the timed region, so the figure is the library's own work.
// Run: build/bin/vornix-bench-edges --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_support.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/line_containers.h"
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

// A line container that copies into memory it was given; it counts what it received.
class CopyingContainer final : public IVertexContainer {
public:
    explicit CopyingContainer(std::vector<VertexP>& buffer) : m_buffer(&buffer) {}
    char const* GetName() const override { return "copying"; }
    void SetName(char const*) override {}
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return {}; }
    VertexLayout GetAttributes() const override { return VertexP::Attributes(); }
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument) override {}
    std::size_t GetMaxAppendCount() const override { return std::size_t{1} << 40; }
    void AppendVertices(void const* first, std::size_t count, VertexLayout const&) override {
        if (m_count + count > m_buffer->size()) throw std::length_error("CopyingContainer: buffer too small");
        std::memcpy(m_buffer->data() + m_count, first, count * sizeof(VertexP));
        m_count += count;
        ++m_appends;
    }
    std::size_t GetCount() const noexcept { return m_count; }
    std::size_t GetAppends() const noexcept { return m_appends; }

private:
    std::vector<VertexP>* m_buffer;
    std::size_t m_count = 0;
    std::size_t m_appends = 0;
};

class CopyingFactory final : public ICoreFactory {
public:
    explicit CopyingFactory(std::vector<VertexP>& buffer) : m_buffer(&buffer) {}
    std::shared_ptr<IVertexContainer> CreateContainer() override {
        return std::make_shared<CopyingContainer>(*m_buffer);
    }

private:
    std::vector<VertexP>* m_buffer;
};

// The wireframe is found before the timed region; each iteration makes and fills a container.
void FillLineContainer(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    KStlBase& mesh = GridMesh(triangles, meshState);
    Vornix::Triangles::KStlSurfaceBorder const& wireframe = *mesh.GetWireframe(true);
    // Value-initialised, so first touched here and not in the timed region.
    std::vector<VertexP> buffer(2 * std::size_t{wireframe.GetNumEdges()});
    CopyingFactory factory(buffer);
    EdgeGeometryConfiguration const millimetres{false};
    std::size_t written = 0;
    std::size_t appends = 0;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        auto container = CreateVertexContainer(wireframe, millimetres, factory);
        benchmark::ClobberMemory();
        watch.Stop();
        auto const& copying = static_cast<CopyingContainer const&>(*container);
        written = copying.GetCount();
        appends = copying.GetAppends();
    }
    std::size_t const bytes = written * sizeof(VertexP);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * written / 2));
    state.counters["appends"] = static_cast<double>(appends);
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
BENCHMARK(FillLineContainer)
    ->ArgsProduct({{1000000, 10000000}, {0, 1}})
    ->ArgNames({"triangles", "state"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

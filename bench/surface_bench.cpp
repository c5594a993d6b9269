// Coloured surfaces and texture containers over generated grids.
//
// Recolour: a grid of 10 million triangles split into 1000 surfaces of 10000 triangles (rows
// of the grid), all held by one coloured surface geometry with the default group bound of
// 200000 triangles (50 groups). Outside the timed region the geometry is made and fully built
// once, and that first build is timed on its own (counter first_build_ms); each iteration then
// re-colours one surface and dispatches, which rebuilds only its group (counter
// rebuilt_triangles). speedup is the first build's time over one re-colouring's.
// FirstBuild: the full build itself, made and dispatched in each iteration; also over a grid
// of 1 million triangles in 50,000 surfaces of 20, as models made of many small faces are. Run first in a
// process it also pays the allocator's fresh pages for the builders' staging (up to 64 MiB a
// container, freed after each), which first_build_ms, measured later, mostly does not.
//
// FillMarkedContainer: the same grid with every triangle marked, filled through
// CreateMarkedTrianglesVertexContainer (VertexPN or VertexP) beside MemcpyMarked of the same
// bytes.
//
// FillTextureContainer: a texture over every triangle of a grid, filled into a container
// through CreateVertexContainer (VertexPNT with normals, or VertexPT without), beside a memcpy
// of the same bytes. In both fills and their memcpy rows, normals:0 is no normals, normals:1
// smooth normals of 15 degrees and normals:2 flat normals; the container copies every hand-over into a buffer
// allocated before the timed region. Both fills make one container before the timed
// iterations and give its time as first_ms (for a texture it includes sorting the texture's
// vectors, which later calls find up to date).
//
// Containers of the coloured surface geometry copy each hand-over into one scratch chunk, so
// that the copy is paid without holding 10 million triangles of output.
// Run: scripts/bench.sh vornix-bench-surfaces

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/texture_containers.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Bench {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlBuilder;
using Vornix::Triangles::KStlHybridState;

constexpr std::size_t SurfaceCount = 1000;  // unless a row asks for another number

// The bumpy grid of the other benchmarks, n x n quads, its rows split into `surfaces`
// surfaces of equal size. Only one such mesh is kept at a time.
KStlBase& SurfacedGrid(std::size_t triangles, KStlHybridState state, bool marked = false,
                       std::size_t surfaces = SurfaceCount) {
    static std::map<std::tuple<std::size_t, int, bool, std::size_t>, std::unique_ptr<KStlBase>> meshes;
    auto& slot = meshes[{triangles, static_cast<int>(state), marked, surfaces}];
    if (slot) return *slot;
    meshes.clear();
    int const n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 2.0)));
    KStlBuilder b("surfaced grid");
    b.Reserve(static_cast<std::size_t>(n + 1) * (n + 1), 2 * static_cast<std::size_t>(n) * n);
    for (std::size_t s = 0; s < surfaces; ++s) b.AddSurface("band " + std::to_string(s));
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            double const z = 500.0 * std::sin(x * 0.05) * std::cos(y * 0.05);
            b.AddPoint(x * 100, y * 100, static_cast<int>(z));
        }
    }
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    std::size_t const total = 2 * static_cast<std::size_t>(n) * n;
    std::size_t t = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x, t += 2) {
            auto const surface = static_cast<std::uint32_t>(t * surfaces / total);
            b.AddTriangle(index(x, y), index(x + 1, y), index(x + 1, y + 1), surface);
            b.AddTriangle(index(x, y), index(x + 1, y + 1), index(x, y + 1), surface);
        }
    }
    if (marked) {
        for (std::size_t k = 0; k < total; ++k) b.SetTriangleMarked(static_cast<std::uint32_t>(k), true);
    }
    auto& fresh = meshes[{triangles, static_cast<int>(state), marked, surfaces}];
    fresh = b.Build(state);
    return *fresh;
}

// Copies every hand-over into one scratch chunk and counts the vertices.
class ScratchContainer final : public IVertexContainer {
public:
    ScratchContainer(std::vector<unsigned char>& scratch, std::size_t& counter)
        : m_scratch(&scratch), m_counter(&counter) {}
    char const* GetName() const override { return "scratch"; }
    void SetName(char const*) override {}
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return EmptyFloatBoundingBox(); }
    VertexLayout GetAttributes() const override { return VertexPNC::Attributes(); }
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument) override {}
    std::size_t GetMaxAppendCount() const override { return m_scratch->size() / sizeof(VertexPNC); }
    void AppendVertices(void const* first, std::size_t count, VertexLayout const&) override {
        std::memcpy(m_scratch->data(), first, count * sizeof(VertexPNC));
        *m_counter += count;
    }

private:
    std::vector<unsigned char>* m_scratch;
    std::size_t* m_counter;
};

class ScratchFactory final : public ICoreFactory {
public:
    // Chunks of 2^20 vertices, as a renderer's staging buffer would take them.
    ScratchFactory() : m_scratch((std::size_t{1} << 20) * sizeof(VertexPNC), 1) {}
    std::shared_ptr<IVertexContainer> CreateContainer() override {
        return std::make_shared<ScratchContainer>(m_scratch, m_vertices);
    }
    std::size_t TakeVertices() noexcept { return std::exchange(m_vertices, 0); }

private:
    std::vector<unsigned char> m_scratch;
    std::size_t m_vertices = 0;
};

TriangleGeometryConfiguration SurfaceConfiguration(bool smooth) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = smooth ? configuration.smoothingAngle : 0.0;
    return configuration;
}

std::shared_ptr<IColoredSurfaceGeometry> AllSurfaces(KStlBase& mesh, std::shared_ptr<ScratchFactory> const& factory,
                                                     bool smooth) {
    auto geometry = CreateColoredSurfaceGeometry(factory);
    geometry->SetConfiguration(SurfaceConfiguration(smooth));
    for (std::size_t s = 0; s < mesh.GetNumberOfSurfaces(); ++s) {
        float const shade = static_cast<float>(s % 7) / 7.0f;
        geometry->AddSurface(&mesh.GetSurface(s), {shade, 1.0f - shade, 0.5f, 1.0f});
    }
    return geometry;
}

void FirstBuild(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    bool const smooth = state.range(2) != 0;
    KStlBase& mesh = SurfacedGrid(triangles, meshState, false, static_cast<std::size_t>(state.range(3)));
    auto factory = std::make_shared<ScratchFactory>();
    std::size_t vertices = 0;
    for (auto _ : state) {
        auto geometry = AllSurfaces(mesh, factory, smooth);
        geometry->Dispatch(nullptr);
        vertices = factory->TakeVertices();
        state.PauseTiming();
        geometry.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * vertices / 3));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vertices * sizeof(VertexPNC)));
}

void Recolour(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    auto const meshState = static_cast<KStlHybridState>(state.range(1));
    bool const smooth = state.range(2) != 0;
    KStlBase& mesh = SurfacedGrid(triangles, meshState);
    auto factory = std::make_shared<ScratchFactory>();
    auto geometry = AllSurfaces(mesh, factory, smooth);
    Stopwatch first;
    first.Start();
    geometry->Dispatch(nullptr);
    first.Stop();
    factory->TakeVertices();

    Stopwatch watch;
    std::size_t rebuilt = 0;
    std::size_t s = 0;
    for (auto _ : state) {
        watch.Start();
        float const shade = static_cast<float>(state.iterations() % 5) / 5.0f;
        geometry->AddSurface(&mesh.GetSurface(s), {1.0f, shade, 0.0f, 1.0f});
        geometry->Dispatch(nullptr);
        watch.Stop();
        rebuilt = factory->TakeVertices() / 3;
        s = (s + 137) % mesh.GetNumberOfSurfaces();
    }
    double const each = watch.Seconds() / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rebuilt));
    state.counters["rebuilt_triangles"] = static_cast<double>(rebuilt);
    state.counters["first_build_ms"] = first.Seconds() * 1000.0;
    state.counters["speedup"] = each > 0.0 ? first.Seconds() / each : 0.0;
}

// Copies every hand-over into memory it was given, like the edge benchmark's container.
template <class V>
class CopyingContainer final : public IVertexContainer {
public:
    explicit CopyingContainer(std::vector<V>& buffer) : m_buffer(&buffer) {}
    char const* GetName() const override { return "copying"; }
    void SetName(char const*) override {}
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return EmptyFloatBoundingBox(); }
    VertexLayout GetAttributes() const override { return V::Attributes(); }
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument) override {}
    std::size_t GetMaxAppendCount() const override { return std::size_t{1} << 40; }
    void AppendVertices(void const* first, std::size_t count, VertexLayout const&) override {
        if (m_count + count > m_buffer->size()) throw std::length_error("CopyingContainer: buffer too small");
        std::memcpy(m_buffer->data() + m_count, first, count * sizeof(V));
        m_count += count;
    }
    std::size_t GetCount() const noexcept { return m_count; }

private:
    std::vector<V>* m_buffer;
    std::size_t m_count = 0;
};

template <class V>
class CopyingFactory final : public ICoreFactory {
public:
    explicit CopyingFactory(std::vector<V>& buffer) : m_buffer(&buffer) {}
    std::shared_ptr<IVertexContainer> CreateContainer() override {
        return std::make_shared<CopyingContainer<V>>(*m_buffer);
    }

private:
    std::vector<V>* m_buffer;
};

// A texture over every triangle of the grid, with coordinates from the corners' x and y.
Vornix::Triangles::KStlTexture& WholeTexture(KStlBase& mesh) {
    if (mesh.GetNumberOfTextures() > 0) return mesh.GetTexture(0);
    auto& texture = mesh.AddTexture("whole");
    std::size_t const count = mesh.GetStlHybrid().GetNumTriangles();
    Vornix::Triangles::KStlTextureCoordinates coordinates;
    for (std::size_t t = 0; t < count; ++t) {
        coordinates.u[1] = static_cast<float>(t % 7) / 7.0f;
        texture.AddTriangle(static_cast<std::uint32_t>(t), coordinates);
    }
    return texture;
}

template <class V>
std::size_t TextureBytes(std::size_t triangles) {
    return 3 * triangles * sizeof(V);
}

// The normals argument of the container rows.
enum class Normals { None = 0, Smooth = 1, Flat = 2 };

Normals NormalsOf(benchmark::State const& state) { return static_cast<Normals>(state.range(1)); }

// Every triangle, normals as the row says.
TriangleGeometryConfiguration ContainerConfiguration(Normals normals) {
    TriangleGeometryConfiguration configuration;
    configuration.visibleOnly = false;
    configuration.smoothNormals = normals != Normals::None;
    if (normals == Normals::Flat) configuration.smoothingAngle = 0.0;
    return configuration;
}

void Memcpy(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    bool const normals = NormalsOf(state) != Normals::None;
    std::size_t const count = SurfacedGrid(triangles, KStlHybridState::Triangles).GetStlHybrid().GetNumTriangles();
    MeasureMemcpy(state, normals ? TextureBytes<VertexPNT>(count) : TextureBytes<VertexPT>(count));
}

template <class V>
void FillTexture(benchmark::State& state, KStlBase& mesh, TriangleGeometryConfiguration const& configuration) {
    auto& texture = WholeTexture(mesh);
    std::vector<V> buffer(3 * mesh.GetStlHybrid().GetNumTriangles());
    CopyingFactory<V> factory(buffer);
    std::size_t written = 0;
    // The first call, apart: it also brings the texture's vectors up to date and maps the
    // builder's gathering memory, which later calls reuse.
    Stopwatch first;
    first.Start();
    { auto container = CreateVertexContainer(texture, configuration, factory); }
    first.Stop();
    state.counters["first_ms"] = first.Seconds() * 1e3;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        auto container = CreateVertexContainer(texture, configuration, factory);
        benchmark::ClobberMemory();
        watch.Stop();
        written = static_cast<CopyingContainer<V> const&>(*container).GetCount();
    }
    std::size_t const bytes = written * sizeof(V);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * written / 3));
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

void FillTextureContainer(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    Normals const normals = NormalsOf(state);
    auto const meshState = static_cast<KStlHybridState>(state.range(2));
    KStlBase& mesh = SurfacedGrid(triangles, meshState);
    TriangleGeometryConfiguration const configuration = ContainerConfiguration(normals);
    if (normals != Normals::None) {
        FillTexture<VertexPNT>(state, mesh, configuration);
    } else {
        FillTexture<VertexPT>(state, mesh, configuration);
    }
}

void MemcpyMarked(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    bool const normals = NormalsOf(state) != Normals::None;
    std::size_t const count = SurfacedGrid(triangles, KStlHybridState::Triangles).GetStlHybrid().GetNumTriangles();
    MeasureMemcpy(state, normals ? TextureBytes<VertexPN>(count) : TextureBytes<VertexP>(count));
}

template <class V>
void FillMarked(benchmark::State& state, KStlBase& mesh, TriangleGeometryConfiguration const& configuration) {
    std::vector<V> buffer(3 * mesh.GetStlHybrid().GetNumTriangles());
    CopyingFactory<V> factory(buffer);
    std::size_t written = 0;
    // The first call, apart: it also brings the texture's vectors up to date and maps the
    // builder's gathering memory, which later calls reuse.
    Stopwatch first;
    first.Start();
    { auto container = CreateMarkedTrianglesVertexContainer(mesh, configuration, factory); }
    first.Stop();
    state.counters["first_ms"] = first.Seconds() * 1e3;
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        auto container = CreateMarkedTrianglesVertexContainer(mesh, configuration, factory);
        benchmark::ClobberMemory();
        watch.Stop();
        written = static_cast<CopyingContainer<V> const&>(*container).GetCount();
    }
    if (written != buffer.size()) state.SkipWithError("not every triangle was drawn");
    std::size_t const bytes = written * sizeof(V);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * written / 3));
    state.counters["vs_memcpy"] = MemcpyRatio(bytes, watch.Seconds() / static_cast<double>(state.iterations()));
}

// Every triangle of the grid marked: the marked-triangle container draws the whole mesh
// (VertexPN with normals, or VertexP).
void FillMarkedContainer(benchmark::State& state) {
    auto const triangles = static_cast<std::size_t>(state.range(0));
    Normals const normals = NormalsOf(state);
    auto const meshState = static_cast<KStlHybridState>(state.range(2));
    KStlBase& mesh = SurfacedGrid(triangles, meshState, true);
    TriangleGeometryConfiguration const configuration = ContainerConfiguration(normals);
    if (normals != Normals::None) {
        FillMarked<VertexPN>(state, mesh, configuration);
    } else {
        FillMarked<VertexP>(state, mesh, configuration);
    }
}

// The grid rounds the triangle count: 9999392 triangles for 10 million.
BENCHMARK(FirstBuild)
    ->ArgsProduct({{10000000}, {0, 1}, {0, 1}, {1000}})
    ->ArgsProduct({{1000000}, {0, 1}, {1}, {50000}})
    ->ArgNames({"triangles", "state", "smooth", "surfaces"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(Recolour)
    ->ArgsProduct({{10000000}, {0, 1}, {0, 1}})
    ->ArgNames({"triangles", "state", "smooth"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)
    ->ArgsProduct({{1000000, 10000000}, {0, 1, 2}})
    ->ArgNames({"triangles", "normals"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FillTextureContainer)
    ->ArgsProduct({{1000000, 10000000}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"triangles", "normals", "state"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyMarked)
    ->ArgsProduct({{1000000, 10000000}, {0, 1, 2}})
    ->ArgNames({"triangles", "normals"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FillMarkedContainer)
    ->ArgsProduct({{1000000, 10000000}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"triangles", "normals", "state"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Vornix::Bench

BENCHMARK_MAIN();

#include "bench_support.h"

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "meshes.h"

namespace Vornix::Bench {

Vornix::Triangles::KStlBase& GridMesh(std::size_t triangles, Vornix::Triangles::KStlHybridState state) {
    static std::map<std::pair<std::size_t, int>, std::unique_ptr<Vornix::Triangles::KStlBase>> meshes;
    auto& mesh = meshes[{triangles, static_cast<int>(state)}];
    if (!mesh) {
        // Only one large mesh at a time: the machine has room, but not for all of them.
        meshes.clear();
        int const n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 2.0)));
        auto& slot = meshes[{triangles, static_cast<int>(state)}];
        slot = Vornix::Tests::MakeMesh([n](Vornix::Triangles::KStlBuilder& b) { Vornix::Tests::Fixtures::Grid(b, n); }, state);
        return *slot;
    }
    return *mesh;
}

std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

namespace {
std::map<std::size_t, double>& MemcpyRates() {
    static std::map<std::size_t, double> rates;
    return rates;
}
}  // namespace

void MeasureMemcpy(benchmark::State& state, std::size_t bytes) {
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 0);
    Stopwatch watch;
    for (auto _ : state) {
        watch.Start();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        watch.Stop();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    MemcpyRates()[bytes] = static_cast<double>(state.iterations() * bytes) / watch.Seconds();
}

double MemcpyRatio(std::size_t bytes, double seconds) {
    auto it = MemcpyRates().find(bytes);
    if (it == MemcpyRates().end() || seconds <= 0.0) return 0.0;
    return static_cast<double>(bytes) / seconds / it->second;
}

}  // namespace Vornix::Bench

/*
 * Makes and keeps the inputs the benchmarks share, and records the memcpy reference they compare
 * against. GridMesh caches one generated grid at a time, keyed by triangle count and state.
 * TorusOf sizes a torus, WriteTorusStl streams it ring by ring into a binary STL, and TorusNormal
 * gives its exact normal. MeasureMemcpy stores a rate per byte count in a static map that
 * MemcpyRatio reads later, so a Memcpy benchmark of the same size must run earlier in the process
 * or the ratio is 0.
 */
#include "bench_support.h"

#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "meshes.h"

namespace Vornix::Bench {

Vornix::Triangles::KStlBase& GridMesh(std::size_t triangles, Vornix::Triangles::KStlHybridState state) {
    static std::map<std::pair<std::size_t, int>, std::unique_ptr<Vornix::Triangles::KStlBase>> meshes;
    auto& mesh = meshes[{triangles, static_cast<int>(state)}];
    if (!mesh) {
        // Only one large mesh at a time: the machine has room, but not for all of them.
        meshes.clear();
        // n is chosen so that 2 n² is near the request: 1000000 gives n = 707 and 2 × 707² =
        // 999698, the count the edge benchmarks quote.
        int const n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 2.0)));
        // Looked up again because clear() destroyed the entry that `mesh` referred to.
        auto& slot = meshes[{triangles, static_cast<int>(state)}];
        slot = Vornix::Tests::MakeMesh([n](Vornix::Triangles::KStlBuilder& b) { Vornix::Tests::Fixtures::Grid(b, n); },
                                       state);
        return *slot;
    }
    return *mesh;
}

Torus TorusOf(std::size_t triangles) {
    // 2 × around × across = 4 × across², so across = round(sqrt(triangles / 4)), at least 3:
    // 1000000 gives 500 across and 1000 around, exactly 1000000 triangles.
    auto const across =
        static_cast<std::size_t>(std::max(3.0, std::round(std::sqrt(static_cast<double>(triangles) / 4.0))));
    return {2 * across, across};
}

std::size_t WriteTorusStl(Torus const& torus, std::filesystem::path const& file) {
    std::size_t const triangles = 2 * torus.around * torus.across;
    if (triangles > UINT32_MAX) throw std::runtime_error("a binary STL holds at most 2^32 - 1 triangles");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // An 80-byte header zero-padded after the name, then the triangle count in host byte order.
    char header[80] = "torus";
    auto const count = static_cast<std::uint32_t>(triangles);
    std::fwrite(header, 1, sizeof header, out.get());
    std::fwrite(&count, sizeof count, 1, out.get());
    // One ring of points at a time, this one and the next, in float as the file keeps them.
    auto ring = [&torus](std::size_t i, std::vector<std::array<float, 3>>& points) {
        // i is taken modulo around, so ring(around) repeats ring(0) with the same floats and the
        // tube closes without new points.
        double const a =
            2.0 * std::numbers::pi * static_cast<double>(i % torus.around) / static_cast<double>(torus.around);
        for (std::size_t j = 0; j < torus.across; ++j) {
            double const b = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(torus.across);
            double const r = torus.major + torus.minor * std::cos(b);
            points[j] = {static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)),
                         static_cast<float>(torus.minor * std::sin(b))};
        }
    };
    std::vector<std::array<float, 3>> here(torus.across), there(torus.across);
    std::vector<char> facets;
    // 50 bytes per facet: a 12-byte normal, 36 bytes of corners and 2 attribute bytes left zero;
    // two facets per quad.
    facets.reserve(2 * torus.across * 50);
    auto facet = [&facets](std::array<float, 3> const& p, std::array<float, 3> const& q,
                           std::array<float, 3> const& r) {
        float const u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        float const v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        float const length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A degenerate facet keeps its zero normal instead of dividing by zero.
        if (length > 0.0f)
            for (float& c : n) c /= length;
        char record[50] = {};
        std::memcpy(record, n, 12);
        std::memcpy(record + 12, p.data(), 12);
        std::memcpy(record + 24, q.data(), 12);
        std::memcpy(record + 36, r.data(), 12);
        facets.insert(facets.end(), record, record + 50);
    };
    ring(0, here);
    // Each pass writes the strip between ring i and ring i + 1, then swaps, so only two rings are
    // ever in memory.
    for (std::size_t i = 0; i < torus.around; ++i) {
        ring(i + 1, there);
        facets.clear();
        for (std::size_t j = 0; j < torus.across; ++j) {
            // k wraps to 0, so the last quad of a strip joins the first.
            std::size_t const k = (j + 1) % torus.across;
            facet(here[j], there[j], there[k]);
            facet(here[j], there[k], here[k]);
        }
        if (std::fwrite(facets.data(), 1, facets.size(), out.get()) != facets.size())
            throw std::runtime_error("cannot write " + file.string());
        std::swap(here, there);
    }
    // Buffered bytes may only reach the file here, so a failure shows up on the flush.
    if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + file.string());
    return triangles;
}

std::array<double, 3> TorusNormal(Torus const& torus, double x, double y, double z) {
    double const radial = std::hypot(x, y);
    // The nearest point of the centre circle lies in the direction of (x, y); on the z axis any
    // direction will do and (major, 0) is taken.
    double const cx = radial > 0.0 ? x / radial * torus.major : torus.major;
    double const cy = radial > 0.0 ? y / radial * torus.major : 0.0;
    double const nx = x - cx, ny = y - cy, nz = z;
    double const length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A point on the centre circle has no single nearest surface point; the negated test also
    // catches NaN.
    if (!(length > 0.0)) return {0.0, 0.0, 1.0};
    return {nx / length, ny / length, nz / length};
}

// uordblks counts bytes allocated from the arenas, hblkhd bytes in mmapped blocks.
std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

namespace {
std::map<std::size_t, double>& MemcpyRates() {
    static std::map<std::size_t, double> rates;
    return rates;
}
}  // namespace

void MeasureMemcpy(benchmark::State& state, std::size_t bytes) {
    // Both buffers are written at construction, so page faults fall outside the timed region.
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
    // Bytes per second over the timed seconds only; a later run of the same size replaces the
    // rate.
    MemcpyRates()[bytes] = static_cast<double>(state.iterations() * bytes) / watch.Seconds();
}

double MemcpyRatio(std::size_t bytes, double seconds) {
    auto it = MemcpyRates().find(bytes);
    if (it == MemcpyRates().end() || seconds <= 0.0) return 0.0;
    // For example, 100 MB in 0.05 s is 2 GB/s; against a memcpy of 10 GB/s the ratio is 0.2.
    return static_cast<double>(bytes) / seconds / it->second;
}

}  // namespace Vornix::Bench

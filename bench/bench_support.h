#pragma once

// Shared by the benchmark programs: generated meshes, kept for the whole run, and the
// memcpy reference that every throughput is compared with.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Bench {

// A bumpy grid of about `triangles` triangles in the given state, made once per run.
Vornix::Triangles::KStlBase& GridMesh(std::size_t triangles, Vornix::Triangles::KStlHybridState state);

// A torus around the z axis, centred at the origin, of `around` x `across` quads of two triangles
// each, in millimetres: 2 * around * across triangles over around * across points.
struct Torus {
    std::size_t around = 0;
    std::size_t across = 0;
    double major = 50.0;  // radius of the centre circle
    double minor = 20.0;  // radius of the tube
};
// A torus of about `triangles` triangles, twice as many quads around as across.
Torus TorusOf(std::size_t triangles);
// Writes the torus as binary STL, facet by facet, without a mesh in memory; every corner of a
// point has the same coordinates, so a reader that welds finds around * across points. Returns
// the number of triangles; throws std::runtime_error when the file cannot be written.
std::size_t WriteTorusStl(Torus const& torus, std::filesystem::path const& file);
// The same torus as a 3MF package (one object, one build item): the points as WriteTorusStl
// writes them, indexed by the triangles in the same order. The model part is written to
// `file`.model beside it first and removed afterwards; its size goes to `modelBytes` if given.
std::size_t WriteTorus3mf(Torus const& torus, std::filesystem::path const& file, std::uint64_t* modelBytes = nullptr);
// The torus's unit surface normal at the point of it nearest to (x, y, z).
std::array<double, 3> TorusNormal(Torus const& torus, double x, double y, double z);

// Bytes of the heap in use right now (glibc's count).
std::size_t HeapInUse();

// Measures memcpy of `bytes` between two buffers touched beforehand, reports it as the
// benchmark's bytes per second, and remembers the rate for MemcpyRatio.
void MeasureMemcpy(benchmark::State& state, std::size_t bytes);
// The rate of `bytes` in `seconds` relative to the last memcpy of the same size; 0 if none.
double MemcpyRatio(std::size_t bytes, double seconds);

// Wall-clock seconds of the timed iterations, for the ratio counters.
class Stopwatch {
public:
    void Start() { m_start = std::chrono::steady_clock::now(); }
    void Stop() { m_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    double Seconds() const { return m_seconds; }

private:
    std::chrono::steady_clock::time_point m_start;
    double m_seconds = 0.0;
};

}  // namespace Vornix::Bench

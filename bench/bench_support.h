#pragma once

// Shared by the benchmark programs: generated meshes, kept for the whole run, and the
// memcpy reference that every throughput is compared with.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Bench {

// A bumpy grid of about `triangles` triangles in the given state, made once per run.
Vornix::Triangles::KStlBase& GridMesh(std::size_t triangles, Vornix::Triangles::KStlHybridState state);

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

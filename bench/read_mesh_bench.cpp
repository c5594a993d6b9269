// Reading a 1-million-triangle binary STL, welded, into a mesh in state 0, beside OpenMesh's
// read_mesh and assimp's ReadFile with aiProcess_JoinIdenticalVertices on the same file in the
// same run. The file is made at start with our own writer (a torus, 1000 x 500 quads, 500 000
// points). Times come from Google Benchmark (the read only; destroying the result is not
// timed); peak memory comes from one child process per reader (this program run again with
// --peak <reader> <file>), which reads the file once and reports its VmHWM, so that no reader
// pays for another's heap.
//
//   read_mesh_bench [--benchmark_* flags]

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"

// Writes a torus as a binary STL, times four readers of it with Google Benchmark, then measures
// each reader's peak resident memory in a fresh child process and prints a side-by-side table.
// main runs either as that child (--peak) or as the parent. The parent sets g_file, registers the
// benchmarks and lets Recorder store mean seconds per read in g_secondsPerRead. Then MeasurePeak
// re-executes this binary once per reader and parses the line the child prints. Readers() is the
// one name-to-function table used by both modes, so a reader added there must also be added to the
// name lists in main.
extern char** environ;

namespace {

using namespace Vornix::Triangles;

constexpr int TorusU = 1000;
constexpr int TorusV = 500;
// Each quad is split in two, so 2 x 1000 x 500 = 1 000 000 triangles on 500 000 shared points.
constexpr std::size_t NumTriangles = 2u * TorusU * TorusV;

// Set by main before any benchmark or MeasurePeak runs; a child never reads it and takes its path
// from argv instead.
std::filesystem::path g_file;
// Keys are full Google Benchmark names with their suffixes; a name never recorded reads as 0
// through operator[], which main treats as not measured.
std::map<std::string, double> g_secondsPerRead;

std::filesystem::path MakeTorusStl(std::filesystem::path const& dir) {
    KStlBuilder builder("torus");
    builder.Reserve(static_cast<std::size_t>(TorusU) * TorusV, NumTriangles);
    double const big = 50.0;
    double const small = 20.0;
    for (int i = 0; i < TorusU; ++i) {
        double const a = 2.0 * std::numbers::pi * i / TorusU;
        for (int j = 0; j < TorusV; ++j) {
            double const b = 2.0 * std::numbers::pi * j / TorusV;
            // Radius from the axis is big + small*cos(b), so b = 0 gives 70 and b = pi gives 30;
            // height is small*sin(b).
            builder.AddPointMm((big + small * std::cos(b)) * std::cos(a), (big + small * std::cos(b)) * std::sin(a),
                               small * std::sin(b));
        }
    }
    // The modulo wraps the last row and column onto the first, closing the torus without seam
    // points; index(1000, 500) is 0.
    auto index = [](int i, int j) { return static_cast<std::uint32_t>((i % TorusU) * TorusV + (j % TorusV)); };
    for (int i = 0; i < TorusU; ++i) {
        for (int j = 0; j < TorusV; ++j) {
            builder.AddTriangle(index(i, j), index(i + 1, j), index(i + 1, j + 1));
            builder.AddTriangle(index(i, j), index(i + 1, j + 1), index(i, j + 1));
        }
    }
    auto const mesh = builder.Build();
    std::filesystem::path const file = dir / "torus_1M.stl";
    // Binary STL repeats the corners of every triangle, so each reader must weld them back to 500
    // 000 points.
    IO::WriteBinaryStl(*mesh, file);
    return file;
}

// Each reader reads the file once and returns the number of triangles (faces) and points it
// holds; with a benchmark state it stops the clock before its result is destroyed.
struct Counts {
    std::size_t triangles = 0;
    std::size_t points = 0;
};

Counts ReadVornix(std::filesystem::path const& file, benchmark::State* state) {
    std::unique_ptr<KStlBase> mesh = IO::ReadMesh(file);
    // The counts are read inside the timed region, before the clock is paused.
    Counts const counts{mesh->GetStlHybrid().GetNumTriangles(), mesh->GetStlHybrid().GetNumberOfVertices()};
    // Pausing here leaves the mesh's destruction at return untimed; BM_Read resumes the clock
    // afterwards.
    if (state != nullptr) state->PauseTiming();
    return counts;
}

// Not part of the comparison's goal (which asks for state 0): the compact store, for scale.
Counts ReadVornixCompact(std::filesystem::path const& file, benchmark::State* state) {
    IO::ReadOptions options;
    options.state = KStlHybridState::Compact;
    std::unique_ptr<KStlBase> mesh = IO::ReadMesh(file, options);
    Counts const counts{mesh->GetStlHybrid().GetNumTriangles(), mesh->GetStlHybrid().GetNumberOfVertices()};
    if (state != nullptr) state->PauseTiming();
    return counts;
}

Counts ReadOpenMesh(std::filesystem::path const& file, benchmark::State* state) {
    OpenMesh::TriMesh_ArrayKernelT<> mesh;
    if (!OpenMesh::IO::read_mesh(mesh, file.string())) throw std::runtime_error("OpenMesh cannot read " + file.string());
    Counts const counts{mesh.n_faces(), mesh.n_vertices()};
    if (state != nullptr) state->PauseTiming();
    return counts;
}

Counts ReadAssimp(std::filesystem::path const& file, benchmark::State* state) {
    Assimp::Importer importer;
    // JoinIdenticalVertices makes assimp weld as the other readers do, so its point count is
    // comparable.
    aiScene const* scene = importer.ReadFile(file.string(), aiProcess_JoinIdenticalVertices);
    if (scene == nullptr) throw std::runtime_error("assimp cannot read " + file.string() + ": " + importer.GetErrorString());
    Counts counts;
    // The counts are summed because the scene may hold its faces in more than one mesh.
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        counts.triangles += scene->mMeshes[m]->mNumFaces;
        counts.points += scene->mMeshes[m]->mNumVertices;
    }
    if (state != nullptr) state->PauseTiming();
    return counts;
}

using Reader = Counts (*)(std::filesystem::path const&, benchmark::State*);

// A function-local static built on first use; at() on it throws std::out_of_range for an unknown
// name.
std::map<std::string, Reader> const& Readers() {
    static std::map<std::string, Reader> const readers{
        {"vornix", ReadVornix}, {"vornix-compact", ReadVornixCompact}, {"openmesh", ReadOpenMesh}, {"assimp", ReadAssimp}};
    return readers;
}

void BM_Read(benchmark::State& state, std::string const& name) {
    Reader const reader = Readers().at(name);
    Counts counts;
    for (auto _ : state) {
        // The reader pauses the clock before its result is destroyed.
        counts = reader(g_file, &state);
        // This pairs with the pause inside the reader, so each iteration times only the read.
        state.ResumeTiming();
    }
    // The counts come from the last iteration; items are iterations x triangles and bytes are
    // iterations x file size.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * counts.triangles));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(g_file)));
    state.counters["triangles"] = static_cast<double>(counts.triangles);
    state.counters["points"] = static_cast<double>(counts.points);
}

void BM_Memcpy(benchmark::State& state) {
    Vornix::Bench::MeasureMemcpy(state, static_cast<std::size_t>(std::filesystem::file_size(g_file)));
}

// Remembers the mean real time per read of every benchmark, for the ratios.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& run : runs) {
            // Only per-iteration runs are kept, which skips aggregate rows and runs with zero
            // iterations.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // GetAdjustedRealTime is per iteration in the run's unit, so 120 with milliseconds
            // (multiplier 1e3) gives 0.12 s.
            g_secondsPerRead[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        // The normal console output is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
};

double VmHwmKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line looks like "VmHWM:  123456 kB"; stod skips the spaces and stops before " kB". The
        // function returns 0 if no such line is found.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0.0;
}

// Child mode: one read, then the peak resident set of this process in KiB.
int PeakChild(std::string const& reader, std::filesystem::path const& file) {
    Counts counts;
    // "none" reads nothing, giving the peak of a process that only started with the libraries
    // loaded.
    if (reader != "none") counts = Readers().at(reader)(file, nullptr);
    // This is the three-field format MeasurePeak parses.
    std::printf("%.0f %zu %zu\n", VmHwmKib(), counts.triangles, counts.points);
    return 0;
}

struct Peak {
    double kib = 0.0;
    std::size_t triangles = 0;
    std::size_t points = 0;
};

Peak MeasurePeak(std::string const& reader) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes into the pipe, and its copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // /proc/self/exe re-runs this same binary in child mode.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string peakFlag = "--peak";
    std::string readerArg = reader;
    std::string fileArg = g_file.string();
    // These are mutable copies because posix_spawn takes an array of char*.
    char* argv[] = {self.data(), peakFlag.data(), readerArg.data(), fileArg.data(), nullptr};
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("posix_spawn failed");
    }
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Peak peak;
    // Anything other than three fields, such as empty output from a crashed child, throws and
    // shows what the child printed.
    if (std::sscanf(output.c_str(), "%lf %zu %zu", &peak.kib, &peak.triangles, &peak.points) != 3) {
        throw std::runtime_error("peak child for " + reader + " said: " + output);
    }
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode is checked before benchmark::Initialize so its arguments are never parsed as
    // benchmark flags.
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return PeakChild(argv[2], argv[3]);

    benchmark::Initialize(&argc, argv);
    std::filesystem::path const dir =
        std::filesystem::temp_directory_path() / ("vornix-read-mesh-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_file = MakeTorusStl(dir);
    std::printf("input: %s, %zu triangles, %ju bytes\n", g_file.c_str(), NumTriangles,
                static_cast<std::uintmax_t>(std::filesystem::file_size(g_file)));

    benchmark::RegisterBenchmark("Memcpy/file_size", BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (char const* name : {"vornix", "vornix-compact", "openmesh", "assimp"}) {
        benchmark::RegisterBenchmark((std::string("ReadBinaryStl1M/") + name).c_str(), BM_Read, std::string(name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    std::printf("\nside by side (same file, same run):\n");
    double const ours = g_secondsPerRead["ReadBinaryStl1M/vornix/min_time:1.000/real_time"];
    double const memcpySeconds = g_secondsPerRead["Memcpy/file_size/real_time"];
    double fastestOther = 0.0;
    for (char const* name : {"openmesh", "assimp"}) {
        double const s = g_secondsPerRead[std::string("ReadBinaryStl1M/") + name + "/min_time:1.000/real_time"];
        // This keeps the smaller positive time; 0 means neither library was measured.
        if (s > 0.0 && (fastestOther == 0.0 || s < fastestOther)) fastestOther = s;
    }
    std::printf("%-15s %10s %12s %14s %12s %12s %12s\n", "reader", "ms/read", "Mtri/s", "x memcpy time", "peak MiB",
                "peak-base", "points");
    // The baseline is measured first so the peak-base column can subtract it.
    Peak const base = MeasurePeak("none");
    std::map<std::string, Peak> peaks;
    for (char const* name : {"vornix", "vornix-compact", "openmesh", "assimp"}) {
        double const s = g_secondsPerRead[std::string("ReadBinaryStl1M/") + name + "/min_time:1.000/real_time"];
        Peak const peak = MeasurePeak(name);
        peaks[name] = peak;
        // Throughput uses NumTriangles rather than the counted triangles; a time of 0 prints 0
        // instead of dividing.
        std::printf("%-15s %10.1f %12.2f %14.1f %12.1f %12.1f %12zu\n", name, s * 1e3,
                    s > 0.0 ? static_cast<double>(NumTriangles) / s / 1e6 : 0.0, memcpySeconds > 0.0 ? s / memcpySeconds : 0.0,
                    peak.kib / 1024.0, (peak.kib - base.kib) / 1024.0, peak.points);
    }
    std::printf("baseline process peak: %.1f MiB\n", base.kib / 1024.0);
    if (ours > 0.0 && fastestOther > 0.0) {
        std::printf("state 0 (vornix): speed-up over the faster of OpenMesh and assimp: %.2fx (goal: at least 5x)\n",
                    fastestOther / ours);
    }
    double const lowestOtherPeak = std::min(peaks["openmesh"].kib, peaks["assimp"].kib);
    std::printf("state 0 (vornix): peak memory vs the lower of OpenMesh and assimp: %.2fx (goal: at most 1x)\n",
                peaks["vornix"].kib / lowestOtherPeak);

    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    std::filesystem::remove_all(dir, ignored);
    benchmark::Shutdown();
    return 0;
}

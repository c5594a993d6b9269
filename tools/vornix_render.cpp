// vornix-render: turns a mesh file into a picture.
//
//   vornix-render INPUT -o OUTPUT.png [options]
//
// Reads STL, OBJ, PLY or 3MF, builds the geometry through the library, frames the model
// (its outline as seen, centred, filling the picture but for a small margin; --up names the
// model's up axis, z by default) and writes a PNG. Textures with an image are drawn textured. Bad arguments and
// unreadable files, and files with nothing to draw (no triangles, only points), end with a
// one-line error and exit code 1 (2 for bad arguments); what the
// file held that cannot be drawn (a missing or corrupt texture image, a material library that
// cannot be read) is named in a warning line on standard error, and the picture is written.

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/common/progress.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_graph.h"

namespace {

using Vornix::Tools::NormalMode;
using Vornix::Tools::SceneOptions;

// Progress on standard error, on one line that is rewritten; only when it is a terminal.
class TerminalProgress final : public Vornix::Common::IProgressDelegate {
public:
    void Report(double fraction, char const* what) override {
        int const percent = static_cast<int>(std::lround(fraction * 100.0));
        if (percent == m_lastPercent) return;
        m_lastPercent = percent;
        std::fprintf(stderr, "\r%s %3d%%", what, percent);
        if (percent >= 100) std::fprintf(stderr, "\n");
    }

private:
    int m_lastPercent = -1;
};

// A field of /proc/self/status in KiB ("VmHWM" the peak, "VmRSS" now), 0 where unknown.
std::size_t StatusKiB(char const* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t value = 0;
    std::size_t const length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::strtoull(line + length + 1, nullptr, 10);
    }
    std::fclose(status);
    return value;
}

// Starts a new peak from the memory in use now; false where the system does not allow it.
bool ResetPeakMemory() {
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) return false;
    bool const done = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && done;
}

// The picture goes to a file beside the output and is renamed into place when complete; the
// time limit's handler removes it, so that no half-written picture is ever left.
char g_partialPath[4096] = {};
char g_timeoutMessage[256] = {};

void OnTimeLimit(int) {
    if (g_partialPath[0] != '\0') unlink(g_partialPath);
    ssize_t const written = write(STDERR_FILENO, g_timeoutMessage, std::strlen(g_timeoutMessage));
    (void)written;
    _exit(1);
}

void Say(bool show, char const* text) {
    if (show) std::fprintf(stderr, "%s\n", text);
}

// "R,G,B" with channels from 0 to 1, or "#rrggbb".
Vornix::Common::Color ParseColor(std::string const& text) {
    if (text.size() == 7 && text[0] == '#') {
        auto channel = [&](std::size_t at) {
            return static_cast<float>(std::stoi(text.substr(at, 2), nullptr, 16)) / 255.0f;
        };
        return {channel(1), channel(3), channel(5), 1.0f};
    }
    float r = 0, g = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%f,%f,%f%c", &r, &g, &b, &tail) != 3) {
        throw CLI::ValidationError("colour", "'" + text + "' is not R,G,B (0 to 1) nor #rrggbb");
    }
    return {r, g, b, 1.0f};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders a mesh file (STL, OBJ, PLY, 3MF) to a PNG picture."};
    std::string input;
    std::string output;
    SceneOptions options;
    std::string size = "1280x960";
    std::string view = "iso";
    std::string normals = "smooth";
    std::string surface;
    std::string background;
    double unitsPerMillimetre = Vornix::Common::KInternalUnits::Default;
    bool noColors = false;
    bool quiet = false;
    bool reportMemory = false;

    app.add_option("input", input, "Mesh file: STL (binary or ASCII), OBJ, PLY or 3MF")->required();
    app.add_option("-o,--output", output, "PNG file to write")->required();
    app.add_option("-s,--size", size, "Picture size WIDTHxHEIGHT")->capture_default_str();
    app.add_option("-v,--view", view,
                   "View direction: iso, front, back, left, right, top, bottom, or X,Y,Z from the model to the eye")
        ->capture_default_str();
    std::string upAxis = "z";
    app.add_option("--up", upAxis, "The model's up axis: x, y, z, -x, -y or -z (many OBJ and PLY models are y)")
        ->check(CLI::IsMember({"x", "y", "z", "-x", "-y", "-z"}))
        ->capture_default_str();
    app.add_option("-n,--normals", normals, "flat, smooth or cached (smooth, computed once)")
        ->check(CLI::IsMember({"flat", "smooth", "cached"}))
        ->capture_default_str();
    app.add_option("--crease", options.creaseDegrees, "Largest angle in degrees smoothed over")
        ->check(CLI::Range(0.0, 180.0))
        ->capture_default_str();
    app.add_flag("--no-colors", noColors, "Ignore the colours and textures of the file");
    app.add_option("--color", surface, "Colour of uncoloured surfaces: R,G,B (0 to 1) or #rrggbb");
    app.add_option("--background", background, "Background colour: R,G,B or #rrggbb");
    app.add_flag("--wireframe", options.wireframe, "Draw every edge of the mesh over it");
    app.add_flag("--bad-edges", options.badEdges, "Draw the bad edges (holes, non-manifold or flipped) in red");
    std::string graphs;
    app.add_option("--graphs", graphs,
                   "Graphs of the file (line elements, beam lattices): lines, tubes, beams or none; by default beams "
                   "when the graphs carry thickness, else lines")
        ->check(CLI::IsMember({"lines", "tubes", "beams", "none"}));
    app.add_flag(
        "--surfaces", options.surfaces,
        "Draw each surface (STL shell, OBJ group, 3MF object) in a colour of its own, without the file's colours");
    app.add_flag("--ortho", options.orthographic, "Orthographic instead of perspective projection");
    int samples = -1;
    app.add_option("--samples", samples,
                   "Multisampling per pixel, 0 for none; by default 4 for meshes of up to 2 million triangles")
        ->check(CLI::Range(0, 16));
    app.add_option("--units", unitsPerMillimetre, "Internal units per millimetre used to read the file")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "No progress on standard error");
    unsigned thumbnail = 0;
    app.add_option("--thumbnail", thumbnail,
                   "A square picture of SIZE x SIZE pixels for file managers: quiet, with a time limit of 30 s and a "
                   "memory limit of 4096 MiB unless given")
        ->check(CLI::Range(1u, 4096u));
    bool transparent = false;
    app.add_flag("--transparent", transparent, "A transparent background (alpha 0) instead of --background");
    double timeLimit = 0.0;
    app.add_option("--time-limit", timeLimit, "Give up after this many seconds (0: no limit)")
        ->check(CLI::Range(0.0, 86400.0));
    double memoryLimit = 0.0;
    app.add_option("--memory-limit", memoryLimit,
                   "Give up when the process would use more than this many MiB of address space (0: no limit)")
        ->check(CLI::Range(0.0, 1048576.0));
    app.add_flag("--report-memory", reportMemory,
                 "Print the peak memory of reading and of rendering on standard error");

    try {
        app.parse(argc, argv);
        unsigned width = 0, height = 0;
        char tail = 0;
        if (std::sscanf(size.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || height == 0 ||
            width > 16384 || height > 16384) {
            throw CLI::ValidationError("--size", "'" + size + "' is not WIDTHxHEIGHT between 1 and 16384");
        }
        options.width = width;
        options.height = height;
        try {
            Vornix::Tools::SetView(options, view, upAxis);
        } catch (std::invalid_argument const& e) {
            throw CLI::ValidationError("--view", e.what());
        }
        options.normals = normals == "flat"     ? NormalMode::Flat
                          : normals == "cached" ? NormalMode::Cached
                                                : NormalMode::Smooth;
        options.fileColors = !noColors;
        options.graphs = graphs != "none";
        options.graphTubes = graphs == "tubes";
        options.graphBeams = graphs == "beams";
        if (!surface.empty()) options.surfaceColor = ParseColor(surface);
        if (!background.empty()) options.background = ParseColor(background);
        if (transparent)
            options.background = {options.background.GetRed(), options.background.GetGreen(),
                                  options.background.GetBlue(), 0.0f};
        if (thumbnail > 0) {
            if (app.count("--size") > 0) throw CLI::ValidationError("--thumbnail", "takes the place of --size");
            options.width = thumbnail;
            options.height = thumbnail;
            quiet = true;
            if (app.count("--time-limit") == 0) timeLimit = 30.0;
            if (app.count("--memory-limit") == 0) memoryLimit = 4096.0;
        }
    } catch (CLI::ParseError const& e) {
        // Help is not an error; everything else about the arguments is exit code 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (timeLimit > 0.0) {
        std::snprintf(g_timeoutMessage, sizeof g_timeoutMessage,
                      "vornix-render: %s: gave up after the time limit of %g s (--time-limit)\n", input.c_str(),
                      timeLimit);
        signal(SIGALRM, OnTimeLimit);
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(timeLimit);
        timer.it_value.tv_usec = static_cast<suseconds_t>((timeLimit - std::floor(timeLimit)) * 1e6);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of address space up front; a bound on it would
    // fail every allocation. Only a limit asked for is named as left out (a thumbnail's own
    // default is dropped quietly).
    if (memoryLimit > 0.0 && app.count("--memory-limit") > 0)
        std::fprintf(stderr, "vornix-render: warning: no memory limit in a build with the address sanitizer\n");
    memoryLimit = 0.0;
#endif
    if (memoryLimit > 0.0) {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memoryLimit * 1024.0 * 1024.0);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::fprintf(stderr, "vornix-render: the memory limit of %g MiB cannot be set\n", memoryLimit);
            return 1;
        }
    }
    std::string const partial = output + ".partial-" + std::to_string(getpid());
    std::snprintf(g_partialPath, sizeof g_partialPath, "%s", partial.c_str());
    try {
        Vornix::Common::KInternalUnits::Set(unitsPerMillimetre);
        bool const showProgress = !quiet && isatty(STDERR_FILENO) != 0;
        Vornix::Triangles::IO::ReadOptions readOptions;
        if (showProgress) readOptions.progress = std::make_shared<TerminalProgress>();
        readOptions.state = options.normals == NormalMode::Cached ? Vornix::Triangles::KStlHybridState::Compact
                                                                  : Vornix::Triangles::KStlHybridState::Triangles;
        Vornix::Triangles::IO::ReadResult read = Vornix::Triangles::IO::ReadMeshWithReport(input, readOptions);
        // What the file held that could not be used (a missing texture image, say) is told,
        // even with --quiet: the picture lacks it.
        for (std::string const& warning : read.report.warnings) {
            std::fprintf(stderr, "vornix-render: warning: %s\n", warning.c_str());
        }
        std::shared_ptr<Vornix::Triangles::KStlBase> mesh = std::move(read.mesh);
        if (graphs.empty()) options.graphBeams = Vornix::Tools::GraphsCarryThickness(*mesh);
        // A blank picture is never success: a file with nothing to draw is an error that says so.
        Vornix::Tools::CheckSomethingToDraw(*mesh, options, input, read.report.unusedVertices);
        options.samples =
            samples >= 0 ? static_cast<std::uint32_t>(samples) : Vornix::Tools::DefaultSamples(*mesh, options);
        if (options.surfaces) {
            std::size_t inSurfaces = 0;
            for (std::size_t i = 0; i < mesh->GetNumberOfSurfaces(); ++i) {
                if (mesh->GetSurface(i).GetVisible()) inSurfaces += mesh->GetSurface(i).GetNumberOfTriangles();
            }
            std::size_t const all = mesh->GetStlHybrid().GetNumTriangles();
            if (inSurfaces == 0 && all > 0) {
                throw std::runtime_error(input + ": no visible surface to draw with --surfaces");
            }
            if (inSurfaces < all) {
                std::fprintf(stderr,
                             "vornix-render: warning: %s: %zu of %zu triangles lie in no visible surface and are left "
                             "out with --surfaces\n",
                             input.c_str(), all - inSurfaces, all);
            }
        }
        std::size_t const readingPeak = StatusKiB("VmHWM");
        std::size_t const withMesh = StatusKiB("VmRSS");
        bool const phases = reportMemory && ResetPeakMemory();
        Say(showProgress, "rendering");
        auto renderer = Vornix::Tools::MakeRenderer(options);
        Vornix::Tools::RenderMesh(mesh, options, renderer, partial);
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            std::remove(partial.c_str());
            throw std::runtime_error(output + ": cannot be written");
        }
        if (reportMemory) {
            std::fprintf(stderr, "memory: reading peak %zu MiB, %zu MiB in use with the mesh read", readingPeak >> 10,
                         withMesh >> 10);
            if (phases) std::fprintf(stderr, ", rendering peak %zu MiB", StatusKiB("VmHWM") >> 10);
            std::fprintf(stderr, "\n");
        }
        Say(showProgress, ("wrote " + output).c_str());
        return 0;
    } catch (std::bad_alloc const&) {
        std::remove(partial.c_str());
        if (memoryLimit > 0.0) {
            std::fprintf(stderr, "vornix-render: %s: needs more memory than the limit of %g MiB (--memory-limit)\n",
                         input.c_str(), memoryLimit);
        } else {
            std::fprintf(stderr, "vornix-render: %s: out of memory\n", input.c_str());
        }
        return 1;
    } catch (std::exception const& e) {
        std::remove(partial.c_str());
        // Under a memory limit a library that cannot load or map what it needs fails in its
        // own words; the limit is named beside them.
        if (memoryLimit > 0.0) {
            std::fprintf(stderr, "vornix-render: %s (with the memory limit of %g MiB, --memory-limit)\n", e.what(),
                         memoryLimit);
        } else {
            std::fprintf(stderr, "vornix-render: %s\n", e.what());
        }
        return 1;
    }
}

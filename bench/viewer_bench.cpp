// vornix-bench-viewer MODEL.stl [WIDTHxHEIGHT [STAND-IN-TRIANGLES]]: where the viewer's time goes, headless, with the
// viewer's own scene, camera and edits (tools/viewer) and the offscreen renderer of the same
// size. Prints, each as wall and CPU seconds of the process:
//   start to first frame (reading, making the geometry, the frame: streaming, upload, raster);
//   a frame at rest (nothing changed: raster only) and a frame while orbiting;
//   the stand-in drawn while the camera moves: the time to make it (what the viewer's thread
//   does, the copy of the visible triangles and the simplification on the worker) and a frame
//   while orbiting with it;
//   for each edit (mark, delete, undo, flip and hide 1000 triangles, re-colour one surface, a
//   new crease angle) the library's part (the edit and the objects' setters or Update, with
//   the records Update writes in place), the next frame split as the renderer took it (the
//   objects' work in Dispatch: the library's re-reading or building; the upload; the draw
//   calls and the raster), what that frame costs beyond a frame at rest, and the edit to
//   frame's library and upload work (the edit's library part, the frame's library and upload;
//   goal 50 ms), in CPU of the viewer's thread, which the stand-in's worker does not blur;
//   after the deletion, the time the worker took for the stand-in (wall only: it runs beside).
// The start follows the viewer's own order with its own code (MeshLoader, ViewerScene): the read
// and the camera's framing on the loader's worker beside the making of the renderer, then the
// scene and the first frame; the stand-in's worker starts after that frame.
// Make the model with vornix-make-mesh 1000000 torus.stl torus.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera_control.h"
#include "mesh_edits.h"
#include "mesh_loader.h"
#include "viewer_scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/io/mesh_reader.h"

namespace {

using namespace Vornix::Tools;
using namespace Vornix::Tools::Viewer;
using Vornix::Rendering::OpenGL::OpenGLRenderer;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The calling thread's CPU time: the viewer's thread alone, without the stand-in's worker.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = CpuSeconds();
    std::pair<double, double> Lap() {
        auto const now = std::chrono::steady_clock::now();
        double const c = CpuSeconds();
        std::pair<double, double> const lap{std::chrono::duration<double>(now - wall).count(), c - cpu};
        wall = now;
        cpu = c;
        return lap;
    }
};

void Print(char const* what, std::pair<double, double> const& t) {
    std::printf("  %-44s %9.1f ms wall %9.1f ms cpu\n", what, t.first * 1e3, t.second * 1e3);
}

// A part of a frame as the renderer took it: wall, and CPU of the viewer's thread.
void PrintSpan(char const* what, Vornix::Rendering::OpenGL::FrameTimes::Span const& t) {
    std::printf("  %-44s %9.1f ms wall %9.1f ms thread cpu\n", what, t.wall * 1e3, t.cpu * 1e3);
}

// The renderer's split of the last frame.
void PrintFrameSplit(OpenGLRenderer const& renderer, char const* indent) {
    auto const times = renderer.GetLastFrameTimes();
    std::string const prefix(indent);
    PrintSpan((prefix + "library: the objects' work in Dispatch").c_str(), times.geometry);
    PrintSpan((prefix + "upload: GL buffers made and written").c_str(), times.upload);
    PrintSpan((prefix + "draw calls and raster").c_str(), times.draw);
}

// The library's streaming of the mesh alone: a source of the configuration, read to the end
// into a buffer of the renderer's staging size.
std::pair<double, double> Stream(Vornix::Triangles::KStlBase& mesh, DisplayOptions const& options) {
    Vornix::Rendering::TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = options.creaseDegrees * 3.14159265358979 / 180.0;
    Clock clock;
    auto source = Vornix::Rendering::MakeTriangleVertexSource(mesh, configuration);
    std::vector<std::byte> buffer(OpenGLRenderer::StagingVertexCount * 64);
    std::size_t const stride = Vornix::Rendering::CalculateStrides(source->GetAttributes())[0];
    std::size_t const capacity = buffer.size() / stride;
    source->Reset();
    while (source->GetVertices(buffer.data(), capacity) > 0) {
    }
    source->CleanUp();
    return clock.Lap();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: vornix-bench-viewer MODEL.stl [WIDTHxHEIGHT [STAND-IN-TRIANGLES]]\n");
        return 2;
    }
    unsigned width = 1280, height = 960;
    if (argc >= 3 && std::sscanf(argv[2], "%ux%u", &width, &height) != 2) {
        std::fprintf(stderr, "vornix-bench-viewer: bad size '%s'\n", argv[2]);
        return 2;
    }
    std::size_t budget = StandInMaker::DefaultBudget;
    if (argc == 4 && (std::sscanf(argv[3], "%zu", &budget) != 1 || budget == 0)) {
        std::fprintf(stderr, "vornix-bench-viewer: bad stand-in triangle count '%s'\n", argv[3]);
        return 2;
    }
    try {
        Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
        // The viewer's order: the file is read and the camera framed on the loader's worker
        // while the renderer (the window's context and programs) is made; the scene follows,
        // then the first frame; the stand-in's worker starts after it.
        Clock total;
        Clock clock;
        CameraControl startCamera;
        startCamera.SetViewport(static_cast<float>(width), static_cast<float>(height));
        MeshLoader loader;
        loader.Start(argv[1], startCamera.WithoutModel());
        auto renderer = std::make_shared<OpenGLRenderer>(
            Vornix::Rendering::OpenGL::RendererOptions{.width = width, .height = height});
        auto const made = clock.Lap();
        std::optional<LoadedMesh> loaded = loader.Wait();
        if (!loaded || !loaded->read.mesh) throw std::runtime_error(loaded ? loaded->error : "nothing read");
        auto const read = clock.Lap();
        std::shared_ptr<Vornix::Triangles::KStlBase> mesh = std::move(loaded->read.mesh);
        std::size_t const triangles = mesh->GetStlHybrid().GetNumTriangles();
        EditHistory history(*mesh);
        DisplayOptions options;
        ViewerScene scene(mesh, renderer, options, budget);
        CameraControl camera = startCamera.WithoutModel();
        camera.TakeModel(std::move(loaded->camera));
        auto const prepared = clock.Lap();
        scene.Draw(camera.GetCamera());
        auto const firstFrame = clock.Lap();
        auto const toFirst = total.Lap();
        std::printf("%s: %zu triangles, %ux%u, %s, vertex buffers in %s\n", argv[1], triangles, width, height,
                    renderer->GetDescription(),
                    renderer->UsesPinnedMemory() ? "the renderer's own memory (pinned)" : "the driver's memory");
        Print("start to first frame", toFirst);
        Print("  renderer (context, programs; reading beside)", made);
        Print("  reading and framing, beyond the renderer", read);
        Print("  scene", prepared);
        Print("  first frame (stream, upload, raster)", firstFrame);
        PrintFrameSplit(*renderer, "    ");
        // The stand-in's worker, started after the first frame, is let finish before the
        // frames below are timed (it would take from their CPU).
        scene.WaitForStandIn();
        std::printf("    stand-in after the first frame (worker): copy %.1f ms wall, whole job %.1f ms wall\n",
                    scene.GetStandIn().GetLastCollectSeconds() * 1e3, scene.GetStandIn().GetLastMakeSeconds() * 1e3);
        clock.Lap();

        auto median = [](std::vector<std::pair<double, double>> laps) {
            std::sort(laps.begin(), laps.end());
            return laps[laps.size() / 2];
        };
        std::vector<std::pair<double, double>> rest, orbit;
        for (int i = 0; i < 5; ++i) {
            scene.Draw(camera.GetCamera());
            rest.push_back(clock.Lap());
        }
        for (int i = 0; i < 5; ++i) {
            camera.Orbit(12.0f, 3.0f);
            scene.Draw(camera.GetCamera());
            orbit.push_back(clock.Lap());
        }
        auto const atRest = median(rest);
        // The first frame split: the library's streaming of the mesh (timed apart, the same
        // walk the renderer's read makes), the raster (what a frame at rest costs) and, by
        // difference, the upload with the rest of the read.
        {
            auto const stream = Stream(*mesh, scene.GetOptions());
            clock.Lap();
            Print("  first frame: streaming (apart)", stream);
            Print("  first frame: raster (a frame at rest)", atRest);
            Print("  first frame: upload and the rest (difference)",
                  {firstFrame.first - stream.first - atRest.first, firstFrame.second - stream.second - atRest.second});
        }
        Print("frame at rest (median of 5)", atRest);
        Print("frame while orbiting (median of 5)", median(orbit));

        // The stand-in: made apart first for its own time, then the scene's.
        {
            scene.WaitForStandIn();
            StandInMaker maker(budget);
            clock.Lap();
            maker.MeshChanged(*mesh);
            auto const start = clock.Lap();
            maker.WaitForCopy();
            auto const collect = clock.Lap();
            maker.Wait();
            auto const make = clock.Lap();
            std::printf("  stand-in: %zu of %zu triangles (budget %zu)\n",
                        maker.GetMesh() ? maker.GetMesh()->Triangles().size() : std::size_t{0}, triangles,
                        maker.GetBudget());
            Print("  making it: on the viewer's thread", start);
            Print("  making it: copy of the visible triangles (worker)", collect);
            Print("  making it: simplification (worker)", make);
        }
        clock.Lap();
        scene.WaitForStandIn();
        scene.Draw(camera.GetCamera(), true);
        auto const firstStandIn = clock.Lap();
        std::vector<std::pair<double, double>> orbitStandIn;
        for (int i = 0; i < 5; ++i) {
            camera.Orbit(12.0f, 3.0f);
            scene.Draw(camera.GetCamera(), true);
            orbitStandIn.push_back(clock.Lap());
        }
        Print("first frame of the stand-in (upload)", firstStandIn);
        Print("frame while orbiting, stand-in (median of 5)", median(orbitStandIn));

        // An edit to the frame that shows it: the library's part (the edit, the objects'
        // setters or Update, and what Update writes to the renderer in place), the next frame,
        // and what that frame costs beyond a frame at rest (re-reading the mesh, if Update left
        // that to it). "Library and upload" is the first plus the last: the goal is 50 ms.
        // `change` edits the mesh, and the scene's objects follow (MeshChanged) apart, timed on
        // their own; a change of the options has no mesh part.
        // `baseline`: a frame at rest of what the next frame draws (the triangles unless given).
        auto edit = [&](char const* name, auto&& change, bool streamApart = false, bool meshEdit = true,
                        bool marksOnly = false, std::pair<double, double> baseline = {-1.0, 0.0}) {
            if (baseline.first < 0.0) baseline = atRest;
            scene.BeforeMeshChange();
            clock.Lap();
            double const threadStart = ThreadCpuSeconds();
            change();
            auto const meshPart = clock.Lap();
            if (meshEdit) scene.MeshChanged(marksOnly);
            auto const objectsPart = clock.Lap();
            double const libraryThread = ThreadCpuSeconds() - threadStart;
            std::pair<double, double> const library{meshPart.first + objectsPart.first,
                                                    meshPart.second + objectsPart.second};
            scene.Draw(camera.GetCamera());
            auto const frame = clock.Lap();
            std::pair<double, double> const beyond{frame.first - baseline.first, frame.second - baseline.second};
            std::printf("  %s\n", name);
            Print("  library (edit, setters, Update)", library);
            if (meshEdit) {
                Print("    the mesh's edit", meshPart);
                Print("    the objects' Update (records written in place)", objectsPart);
            }
            Print("  next frame", frame);
            auto const times = renderer->GetLastFrameTimes();
            PrintFrameSplit(*renderer, "    ");
            Print("    beyond a frame at rest (by difference)", beyond);
            if (streamApart) {
                auto const stream = Stream(*mesh, scene.GetOptions());
                clock.Lap();
                Print("    of which streaming the mesh (apart)", stream);
            }
            // The edit's library part and the next frame's library and upload, as the renderer
            // took them: the goal of 50 ms. CPU of the viewer's thread only.
            PrintSpan(
                "  edit to frame: library and upload",
                Vornix::Rendering::OpenGL::FrameTimes::Span{library.first + times.geometry.wall + times.upload.wall,
                                                            libraryThread + times.geometry.cpu + times.upload.cpu});
        };
        history.SetBeforeChange([&] { scene.BeforeMeshChange(); });
        auto spread = [&](std::uint32_t offset) {
            std::vector<std::uint32_t> thousand;
            std::size_t const count = mesh->Triangles().size();
            for (std::uint32_t i = 0; i < 1000 && i < count; ++i)
                thousand.push_back(static_cast<std::uint32_t>((std::size_t{i} * count / 1000 + offset) % count));
            return thousand;
        };
        // A change of the selection alone: only what draws the marks follows (as in the viewer).
        edit(
            "mark 1000 triangles", [&] { history.Select(spread(0), SelectMode::Replace); }, false, true, true);
        edit("delete 1000 marked triangles", [&] { history.DeleteMarked(); });
        scene.WaitForStandIn();
        // Wall times only: the worker ran beside the frame above.
        std::printf("    stand-in made again (worker): copy %.1f ms wall, whole job %.1f ms wall\n",
                    scene.GetStandIn().GetLastCollectSeconds() * 1e3, scene.GetStandIn().GetLastMakeSeconds() * 1e3);
        edit("undo the deletion", [&] { history.Undo(); });
        scene.WaitForStandIn();
        history.Select(spread(7), SelectMode::Replace);
        scene.MeshChanged();
        scene.Draw(camera.GetCamera());
        scene.WaitForStandIn();
        edit("flip 1000 marked triangles", [&] { history.FlipMarked(); });
        scene.WaitForStandIn();
        edit("hide 1000 triangles", [&] {
            for (std::uint32_t t : spread(13)) mesh->SetTriangleVisible(t, false);
        });
        scene.WaitForStandIn();
        history.ClearSelection();
        scene.MeshChanged();
        scene.Draw(camera.GetCamera());
        scene.WaitForStandIn();
        DisplayOptions surfaces = scene.GetOptions();
        surfaces.surfaces = true;
        scene.SetOptions(surfaces);
        scene.Draw(camera.GetCamera());
        std::vector<std::pair<double, double>> surfacesRest;
        clock.Lap();
        for (int i = 0; i < 3; ++i) {
            scene.Draw(camera.GetCamera());
            surfacesRest.push_back(clock.Lap());
        }
        Print("frame at rest, surfaces in colours (median of 3)", median(surfacesRest));
        // A new colour: the surface's group is made again; the mesh and the stand-in stay.
        edit(
            "re-colour one surface (its group is made again)",
            [&] {
                scene.SetSurfaceColor(0, {0.85f, 0.3f, 0.2f, 1.0f});
            },
            false, false, false, median(surfacesRest));
        std::printf("    stand-in made again: %s\n", scene.GetStandIn().IsPending() ? "yes" : "no");
        surfaces.surfaces = false;
        scene.SetOptions(surfaces);
        scene.Draw(camera.GetCamera());
        edit(
            "crease angle 15 to 30 degrees",
            [&] {
                DisplayOptions crease = scene.GetOptions();
                crease.creaseDegrees = 30.0;
                scene.SetOptions(crease);
            },
            true, false);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak resident memory %ld MiB\n", usage.ru_maxrss / 1024);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-bench-viewer: %s\n", e.what());
        return 1;
    }
}

#pragma once

// Reading a mesh file on a worker thread, with progress and Cancel, while the caller goes on
// (making its window, context and renderer at start, drawing while a file opens later). After
// the read the worker also frames the camera on the mesh (its points in millimetres, the fit
// from the iso view), so that the caller's thread has only the scene to make.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "camera_control.h"
#include "vornix/triangles/io/mesh_reader.h"

namespace Vornix::Tools::Viewer {

// What a load gives: the mesh and the reader's report, or the error (then no mesh), and the
// camera given to Start, with the mesh as its model, framed from the iso view.
struct LoadedMesh {
    Vornix::Triangles::IO::ReadResult read;
    std::string error;
    CameraControl camera;
};

class MeshLoader {
public:
    MeshLoader() = default;
    // Cancels a load that runs and waits for its worker.
    ~MeshLoader() { Cancel(); }
    MeshLoader(MeshLoader const&) = delete;
    MeshLoader& operator=(MeshLoader const&) = delete;

    // Cancels a load that runs, then reads `path` (in state 0, the triangle objects) on a new
    // worker; `camera` (its up axis, projection and viewport) is framed on the mesh there.
    void Start(std::string path, CameraControl camera);
    // Asks the worker to stop and waits for it; its result is dropped.
    void Cancel();
    bool IsBusy() const { return m_thread.joinable() && !m_done; }
    double Fraction() const { return m_fraction; }
    std::string const& Path() const { return m_path; }
    // The result once the worker is done, else nothing.
    std::optional<LoadedMesh> Take();
    // Waits for the worker, then Take (nothing when no load was started).
    std::optional<LoadedMesh> Wait();

private:
    class Progress;
    void Run(CameraControl camera);

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<double> m_fraction{0.0};
    std::string m_path;
    std::mutex m_mutex;
    std::optional<LoadedMesh> m_result;
};

}  // namespace Vornix::Tools::Viewer

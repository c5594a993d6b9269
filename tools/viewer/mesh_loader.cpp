/*
 * Runs one mesh read at a time on a worker thread. Start joins any previous worker. Run then reads
 * the file, frames the camera copy, stores the LoadedMesh under m_mutex and only then sets m_done.
 * Cancelling is cooperative: Progress, called by the reader, throws Cancelled once m_cancel is
 * set, and Run turns that into an error result.
 */
#include "mesh_loader.h"

#include <exception>
#include <utility>
#include <vector>

#include "vornix/common/progress.h"

namespace Vornix::Tools::Viewer {

namespace {
struct Cancelled {};
}  // namespace

class MeshLoader::Progress final : public Vornix::Common::IProgressDelegate {
public:
    explicit Progress(MeshLoader& loader) : m_loader(loader) {}
    void Report(double fraction, char const*) override {
        m_loader.m_fraction = fraction;
        if (m_loader.m_cancel) throw Cancelled{};
    }

private:
    MeshLoader& m_loader;
};

void MeshLoader::Start(std::string path, CameraControl camera) {
    // The old worker must be joined first. Assigning a new std::thread over a joinable one calls
    // std::terminate, and the old worker still reads m_path.
    Cancel();
    m_cancel = false;
    m_fraction = 0.0;
    m_done = false;
    m_path = std::move(path);
    m_thread = std::thread([this, camera = std::move(camera)]() mutable { Run(std::move(camera)); });
}

void MeshLoader::Cancel() {
    m_cancel = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    m_result.reset();
}

std::optional<LoadedMesh> MeshLoader::Take() {
    // m_done is set only after m_result is stored, so Wait's join returns at once here.
    if (!m_thread.joinable() || !m_done) return std::nullopt;
    return Wait();
}

std::optional<LoadedMesh> MeshLoader::Wait() {
    if (!m_thread.joinable()) return std::nullopt;
    m_thread.join();
    std::lock_guard lock(m_mutex);
    std::optional<LoadedMesh> result = std::move(m_result);
    m_result.reset();
    return result;
}

void MeshLoader::Run(CameraControl camera) {
    LoadedMesh loaded;
    try {
        Vornix::Triangles::IO::ReadOptions options;
        options.progress = std::make_shared<Progress>(*this);
        options.state = Vornix::Triangles::KStlHybridState::Triangles;
        loaded.read = Vornix::Triangles::IO::ReadMeshWithReport(m_path, options);
        // Catches a cancel that arrived after the reader's last progress report.
        if (m_cancel) throw Cancelled{};
        if (loaded.read.mesh && loaded.read.mesh->GetStlHybrid().GetNumTriangles() > 0) {
            std::vector<Point3> const points = PointsInMillimetres(*loaded.read.mesh);
            camera.SetModel(points);
            camera.SetView("iso");
        }
    } catch (Cancelled const&) {
        loaded.error = m_path + ": reading cancelled";
        loaded.read = {};
    } catch (std::exception const& e) {
        loaded.error = e.what();
        loaded.read = {};
    } catch (...) {
        loaded.error = m_path + ": reading failed";
        loaded.read = {};
    }
    loaded.camera = std::move(camera);
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(loaded);
    }
    // Set last, after the lock is released, so IsBusy and Take see the load as done only once the
    // result is in place.
    m_done = true;
}

}  // namespace Vornix::Tools::Viewer

#pragma once

// A simplified copy of the visible mesh for drawing while the camera moves: a full frame of a
// mesh of millions of triangles takes hundreds of milliseconds in a software rasterizer, so the
// viewer orbits a stand-in of a triangle budget and draws the full mesh as soon as the camera
// rests. The stand-in follows the mesh: after every change it is made again on a worker thread
// (meshoptimizer's simplifier over the visible triangles, welded by the mesh's points), and
// until it is ready the full mesh is drawn. A mesh within the budget never has one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

// The triangles a stand-in is made from: positions in millimetres and three point indices a
// triangle, the visible triangles of the mesh only.
struct StandInSource {
    std::vector<float> positions;  // x, y, z per point
    std::vector<std::uint32_t> indices;
};

// Copies the visible triangles of a mesh in state 0 (quick: the worker must not read a mesh
// the viewer edits meanwhile).
StandInSource CollectVisibleTriangles(Vornix::Triangles::KStlBase const& mesh);

// Simplifies to at most `budget` triangles (meshopt_simplifySloppy, which reaches a budget on
// any mesh) and makes a mesh of them in state 0, with only the points they use.
std::shared_ptr<Vornix::Triangles::KStlBase> MakeStandInMesh(StandInSource const& source, std::size_t budget);

// Whether the camera moves: it does from a movement until `restDelay` after the last one.
class MotionClock {
public:
    using Clock = std::chrono::steady_clock;
    explicit MotionClock(std::chrono::milliseconds restDelay = std::chrono::milliseconds(150))
        : m_restDelay(restDelay) {}
    void Moved(Clock::time_point now) { m_lastMove = now; }
    bool IsMoving(Clock::time_point now) const { return m_lastMove && now - *m_lastMove < m_restDelay; }
    // When the camera comes to rest, if it moves now: the frame of the full mesh is due then.
    std::optional<Clock::time_point> RestsAt(Clock::time_point now) const {
        if (!IsMoving(now)) return std::nullopt;
        return *m_lastMove + m_restDelay;
    }

private:
    std::chrono::milliseconds m_restDelay;
    std::optional<Clock::time_point> m_lastMove;
};

// The stand-in of a mesh, made again after each change on a worker thread.
class StandInMaker {
public:
    static constexpr std::size_t DefaultBudget = 100'000;
    explicit StandInMaker(std::size_t budget = DefaultBudget) : m_budget(budget) {}
    // Waits for a job that runs.
    ~StandInMaker();
    StandInMaker(StandInMaker const&) = delete;
    StandInMaker& operator=(StandInMaker const&) = delete;

    // The mesh is new or changed: the stand-in of before is dropped at once and, when the
    // visible triangles are more than the budget, a new one is made (after the job that runs,
    // if any; only the latest change waits).
    void MeshChanged(Vornix::Triangles::KStlBase const& mesh);
    // Takes a finished stand-in; true when a new one became ready (or a job failed: then none).
    bool Poll();
    // Waits until no job is running or waiting, then polls (for tests and benchmarks).
    void Wait();
    // The stand-in of the mesh as it is now, or null (within the budget, or not ready yet).
    std::shared_ptr<Vornix::Triangles::KStlBase> const& GetMesh() const noexcept { return m_mesh; }
    bool IsPending() const noexcept { return m_running.valid() || m_waiting.has_value(); }
    std::size_t GetBudget() const noexcept { return m_budget; }
    // Seconds the worker took for the last stand-in, and the main thread's copy of the triangles.
    double GetLastMakeSeconds() const noexcept { return m_lastMakeSeconds; }
    double GetLastCollectSeconds() const noexcept { return m_lastCollectSeconds; }

private:
    struct Result {
        std::shared_ptr<Vornix::Triangles::KStlBase> mesh;
        double seconds = 0.0;
    };
    void Start(StandInSource source);

    std::size_t m_budget;
    std::future<Result> m_running;
    std::optional<StandInSource> m_waiting;
    bool m_dropRunning = false;  // the mesh changed since the running job started
    std::shared_ptr<Vornix::Triangles::KStlBase> m_mesh;
    double m_lastMakeSeconds = 0.0;
    double m_lastCollectSeconds = 0.0;
};

// What to draw: the stand-in only while the camera moves and one is ready.
inline bool DrawStandIn(bool moving, StandInMaker const& maker) { return moving && maker.GetMesh() != nullptr; }

}  // namespace Vornix::Tools::Viewer

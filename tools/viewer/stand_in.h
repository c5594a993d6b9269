#pragma once

// A simplified copy of the visible mesh for drawing while the camera moves: a full frame of a
// mesh of millions of triangles takes hundreds of milliseconds in a software rasterizer, so the
// viewer orbits a stand-in of a triangle budget and draws the full mesh as soon as the camera
// rests. The stand-in follows the mesh: after every change it is made again on a worker thread
// (meshoptimizer's simplifier over the visible triangles, welded by the mesh's points), and
// until it is ready the full mesh is drawn. A mesh within the budget never has one.

#include <atomic>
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

// Copies the visible triangles of a mesh in state 0.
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

// The stand-in of a mesh, made again after each change on a worker thread. The worker also
// copies the visible triangles out of the mesh (at 10 million triangles that takes about half
// a second): the caller must not change the mesh while a copy runs, and calls WaitForCopy()
// before every change.
class StandInMaker {
public:
    static constexpr std::size_t DefaultBudget = 100'000;
    explicit StandInMaker(std::size_t budget = DefaultBudget) : m_budget(budget) {}
    // Waits for the jobs that run.
    ~StandInMaker();
    StandInMaker(StandInMaker const&) = delete;
    StandInMaker& operator=(StandInMaker const&) = delete;

    // The mesh is new or changed: the stand-in of before is dropped at once and a job starts
    // that copies the visible triangles and, when they are more than the budget, makes a new
    // one. Jobs of earlier changes end as soon as they notice they are outdated; only the
    // latest change's result is taken. The mesh must outlive the job (the destructor waits).
    void MeshChanged(Vornix::Triangles::KStlBase const& mesh);
    // Returns when no job reads the mesh any more: call before changing it.
    void WaitForCopy();
    // Takes a finished stand-in; true when a new one became ready (or a job failed: then none).
    bool Poll();
    // Waits until no job is running, then polls (for tests and benchmarks).
    void Wait();
    // The stand-in of the mesh as it is now, or null (within the budget, or not ready yet).
    std::shared_ptr<Vornix::Triangles::KStlBase> const& GetMesh() const noexcept { return m_mesh; }
    bool IsPending() const noexcept { return !m_jobs.empty(); }
    std::size_t GetBudget() const noexcept { return m_budget; }
    // Seconds the worker took for the last stand-in: the whole job, and its copy of the
    // triangles.
    double GetLastMakeSeconds() const noexcept { return m_lastMakeSeconds; }
    double GetLastCollectSeconds() const noexcept { return m_lastCollectSeconds; }

private:
    struct Result {
        std::shared_ptr<Vornix::Triangles::KStlBase> mesh;
        double seconds = 0.0;
        double collectSeconds = 0.0;
    };
    struct Job {
        std::uint64_t generation = 0;
        std::shared_future<void> copied;
        std::future<Result> result;
    };

    std::size_t m_budget;
    std::vector<Job> m_jobs;
    // The latest change; a job of an earlier one stops early. Shared with the workers.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Vornix::Triangles::KStlBase> m_mesh;
    double m_lastMakeSeconds = 0.0;
    double m_lastCollectSeconds = 0.0;
};

// What to draw: the stand-in only while the camera moves and one is ready.
inline bool DrawStandIn(bool moving, StandInMaker const& maker) { return moving && maker.GetMesh() != nullptr; }

}  // namespace Vornix::Tools::Viewer

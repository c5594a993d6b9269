#include "stand_in.h"

#include <meshoptimizer.h>

#include <array>
#include <cmath>
#include <limits>

#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tools::Viewer {

using Vornix::Triangles::Coordinate;
using Vornix::Triangles::KStlBase;

StandInSource CollectVisibleTriangles(KStlBase const& mesh) {
    StandInSource source;
    auto const points = mesh.Points();
    // Internal units per millimetre are inverted: with Get() at 1000, a coordinate of 2500 becomes
    // 2.5f.
    double const unit = 1.0 / Vornix::Common::KInternalUnits::Get();
    // Each point fills the slot of its mask index, so every mask index must be below the number of
    // points.
    source.positions.resize(points.size() * 3);
    for (auto const& p : points) {
        std::size_t const i = p.GetMaskIndex();
        source.positions[3 * i] = static_cast<float>(p.GetX() * unit);
        source.positions[3 * i + 1] = static_cast<float>(p.GetY() * unit);
        source.positions[3 * i + 2] = static_cast<float>(p.GetZ() * unit);
    }
    source.indices.reserve(mesh.Triangles().size() * 3);
    for (auto const& triangle : mesh.Triangles()) {
        if (!triangle.IsVisible()) continue;
        // A triangle of a hidden surface is not drawn either.
        auto const* surface = triangle.GetSurface();
        if (surface != nullptr && !surface->GetVisible()) continue;
        // The indices are mask indices and match the position slots; points used only by hidden
        // triangles stay in positions, but no index refers to them.
        for (int k = 0; k < 3; ++k) source.indices.push_back(triangle.GetPoint(k).GetMaskIndex());
    }
    return source;
}

std::shared_ptr<KStlBase> MakeStandInMesh(StandInSource const& source, std::size_t budget) {
    std::size_t const vertexCount = source.positions.size() / 3;
    std::vector<std::uint32_t> simplified(source.indices.size());
    // The target index count is capped at the input: with a budget of 100000 and 3 million indices
    // the target is 300000; count is the number of indices written.
    std::size_t const count =
        meshopt_simplifySloppy(simplified.data(), source.indices.data(), source.indices.size(), source.positions.data(),
                               vertexCount, 3 * sizeof(float), std::min(source.indices.size(), budget * 3), 1.0f);
    simplified.resize(count);

    // Only the points the triangles use, in the order they first appear.
    constexpr std::uint32_t Unused = std::numeric_limits<std::uint32_t>::max();
    // Maps a source vertex to its new point index; Unused marks a vertex that has not appeared
    // yet.
    std::vector<std::uint32_t> remap(vertexCount, Unused);
    std::vector<std::array<Coordinate, 3>> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    triangles.reserve(count / 3);
    double const perMillimetre = Vornix::Common::KInternalUnits::Get();
    // On first use a vertex is rounded back to internal units (2.5f at 1000 per millimetre gives
    // 2500); later uses reuse its index.
    auto const pointOf = [&](std::uint32_t v) {
        if (remap[v] == Unused) {
            remap[v] = static_cast<std::uint32_t>(points.size());
            points.push_back({static_cast<Coordinate>(std::lround(source.positions[3 * v] * perMillimetre)),
                              static_cast<Coordinate>(std::lround(source.positions[3 * v + 1] * perMillimetre)),
                              static_cast<Coordinate>(std::lround(source.positions[3 * v + 2] * perMillimetre))});
        }
        return remap[v];
    };
    // t + 2 < count keeps the reads within bounds if count is not a multiple of three.
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        std::array<std::uint32_t, 3> const triangle{pointOf(simplified[t]), pointOf(simplified[t + 1]),
                                                    pointOf(simplified[t + 2])};
        // A triangle whose corners coincide is no triangle of the mesh.
        if (points[triangle[0]] == points[triangle[1]] || points[triangle[1]] == points[triangle[2]] ||
            points[triangle[0]] == points[triangle[2]])
            continue;
        triangles.push_back(triangle);
    }
    Vornix::Triangles::KStlBuilder builder("stand-in");
    builder.AddPointsAndTriangles(std::move(points), std::move(triangles));
    return builder.Build();
}

// The jobs hold the mesh by reference, so each one must finish before the maker goes away.
StandInMaker::~StandInMaker() {
    for (Job& job : m_jobs)
        if (job.result.valid()) job.result.wait();
}

void StandInMaker::MeshChanged(KStlBase const& mesh) {
    m_mesh.reset();
    // Two jobs never read the mesh at once, and nobody changes it while one does.
    WaitForCopy();
    // Raising the shared counter makes every earlier job see that it is outdated at its next
    // check.
    std::uint64_t const generation = ++*m_latest;
    auto copied = std::make_shared<std::promise<void>>();
    Job job;
    job.generation = generation;
    job.copied = copied->get_future().share();
    job.result = std::async(std::launch::async, [&mesh, budget = m_budget, latest = m_latest, copied, generation] {
        auto const start = std::chrono::steady_clock::now();
        Result result;
        StandInSource source;
        try {
            if (latest->load() == generation) source = CollectVisibleTriangles(mesh);
        } catch (...) {
            // The copy is signalled even on failure, or WaitForCopy would block forever; the
            // rethrow reaches Poll through the future.
            copied->set_value();
            throw;
        }
        copied->set_value();
        auto const collected = std::chrono::steady_clock::now();
        result.collectSeconds = std::chrono::duration<double>(collected - start).count();
        // A second check after the copy. A source within the budget (80000 triangles against
        // 100000) leaves the mesh null.
        if (latest->load() == generation && source.indices.size() / 3 > budget)
            result.mesh = MakeStandInMesh(source, budget);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    });
    m_jobs.push_back(std::move(job));
}

void StandInMaker::WaitForCopy() {
    for (Job const& job : m_jobs) job.copied.wait();
}

bool StandInMaker::Poll() {
    bool fresh = false;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        // A zero-second wait checks readiness without blocking.
        if (it->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        bool const latest = it->generation == m_latest->load();
        Result result;
        bool failed = false;
        try {
            result = it->result.get();
        } catch (std::exception const&) {
            // Out of memory or the like: the full mesh is drawn, as for a mesh within the budget.
            failed = true;
        }
        // Every ready job is erased; only the latest generation's result is kept below.
        it = m_jobs.erase(it);
        if (!latest) continue;
        m_mesh = failed ? nullptr : std::move(result.mesh);
        m_lastMakeSeconds = result.seconds;
        m_lastCollectSeconds = result.collectSeconds;
        fresh = failed || m_mesh != nullptr;
    }
    return fresh;
}

void StandInMaker::Wait() {
    // Each pass waits on the oldest job, and Poll erases every ready one, until none is left.
    while (IsPending()) {
        m_jobs.front().result.wait();
        Poll();
    }
}

}  // namespace Vornix::Tools::Viewer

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
    double const unit = 1.0 / Vornix::Common::KInternalUnits::Get();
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
        for (int k = 0; k < 3; ++k) source.indices.push_back(triangle.GetPoint(k).GetMaskIndex());
    }
    return source;
}

std::shared_ptr<KStlBase> MakeStandInMesh(StandInSource const& source, std::size_t budget) {
    std::size_t const vertexCount = source.positions.size() / 3;
    std::vector<std::uint32_t> simplified(source.indices.size());
    std::size_t const count =
        meshopt_simplifySloppy(simplified.data(), source.indices.data(), source.indices.size(), source.positions.data(),
                               vertexCount, 3 * sizeof(float), std::min(source.indices.size(), budget * 3), 1.0f);
    simplified.resize(count);

    // Only the points the triangles use, in the order they first appear.
    constexpr std::uint32_t Unused = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> remap(vertexCount, Unused);
    std::vector<std::array<Coordinate, 3>> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    triangles.reserve(count / 3);
    double const perMillimetre = Vornix::Common::KInternalUnits::Get();
    auto const pointOf = [&](std::uint32_t v) {
        if (remap[v] == Unused) {
            remap[v] = static_cast<std::uint32_t>(points.size());
            points.push_back({static_cast<Coordinate>(std::lround(source.positions[3 * v] * perMillimetre)),
                              static_cast<Coordinate>(std::lround(source.positions[3 * v + 1] * perMillimetre)),
                              static_cast<Coordinate>(std::lround(source.positions[3 * v + 2] * perMillimetre))});
        }
        return remap[v];
    };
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

StandInMaker::~StandInMaker() {
    if (m_running.valid()) m_running.wait();
}

void StandInMaker::MeshChanged(KStlBase const& mesh) {
    m_mesh.reset();
    auto const start = std::chrono::steady_clock::now();
    std::size_t visible = 0;
    for (auto const& triangle : mesh.Triangles())
        if (triangle.IsVisible()) ++visible;
    if (visible <= m_budget) {
        // Nothing to make; a job that runs still finishes, but its result is dropped.
        m_waiting.reset();
        m_dropRunning = m_running.valid();
        return;
    }
    StandInSource source = CollectVisibleTriangles(mesh);
    m_lastCollectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (source.indices.size() / 3 <= m_budget) {
        m_waiting.reset();
        m_dropRunning = m_running.valid();
        return;
    }
    if (m_running.valid())
        m_waiting = std::move(source);
    else
        Start(std::move(source));
}

void StandInMaker::Start(StandInSource source) {
    m_dropRunning = false;
    m_running = std::async(std::launch::async, [budget = m_budget, source = std::move(source)] {
        auto const start = std::chrono::steady_clock::now();
        Result result;
        result.mesh = MakeStandInMesh(source, budget);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    });
}

bool StandInMaker::Poll() {
    if (!m_running.valid() || m_running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    bool const outdated = m_dropRunning || m_waiting.has_value();
    Result result;
    bool failed = false;
    try {
        result = m_running.get();
    } catch (std::exception const&) {
        // Out of memory or the like: the full mesh is drawn, as for a mesh within the budget.
        failed = true;
    }
    if (m_waiting) {
        Start(std::move(*m_waiting));
        m_waiting.reset();
        return false;
    }
    if (outdated) return false;
    m_mesh = failed ? nullptr : std::move(result.mesh);
    m_lastMakeSeconds = result.seconds;
    return true;
}

void StandInMaker::Wait() {
    while (IsPending()) {
        m_running.wait();
        Poll();
    }
}

}  // namespace Vornix::Tools::Viewer

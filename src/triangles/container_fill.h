#pragma once

// Fills renderer vertex containers with whole triangles through the calculators of the
// triangle sources: three records per taken triangle, corner 0, 1, 2, one triangle per Add.
// A walk goes over the triangle objects and then over the compact triangles, in the order of
// the triangle walks, and filters both by the same flags, so that a mesh draws the same
// triangles in either state.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "triangles/triangle_source.h"
#include "vornix/rendering/vertex_container_builder.h"
#include "vornix/triangles/stl_iterators.h"

namespace Vornix::Rendering::detail {

using Vornix::Triangles::KStlSurface;

// The records are written in place into a container builder's gathering memory and handed
// over a chunk of this size at a time: small enough to stay in the cache, so that the
// container's copy reads them from there and no fill has the system clear fresh pages for a
// whole 64 MiB chunk; large enough that the hand-overs are few (a million triangles of 32-byte
// records make about 90).
inline constexpr std::size_t GatheringBytes = std::size_t{1} << 20;

// Which triangles a container takes. The compact store keeps the flags of the triangle
// objects it took over, so the filter reads the same marks and visibility in both states.
struct TriangleFlagFilter {
    bool visibleOnly = false;
    bool markedOnly = false;

    bool Takes(KStlTriangle const& triangle) const noexcept {
        return (!visibleOnly || triangle.IsVisible()) && (!markedOnly || triangle.IsMarked());
    }
    bool Takes(KStlCompact const& compact, std::size_t index) const noexcept {
        return (!visibleOnly || compact.IsVisible(index)) && (!markedOnly || compact.IsMarked(index));
    }
};

// A calculator between Reset and CleanUp, feeding a builder. Records are written straight into
// the builder's gathering memory by the calculator's staged road, and finished (positions
// converted) in runs that stay in the cache, so that each record is copied once, into the
// container. Call Finish() after the last Add: it hands the last run to the builder, and
// may throw what the container throws. CleanUp runs on every way out, so that neighbour
// information and caches the calculator made for the mesh are given back also when the
// container or an allocation throws; records of an unfinished run are then dropped.
template <class Calculator>
class TriangleFill {
public:
    using Vertex = typename Calculator::Vertex;

    TriangleFill(Calculator& calculator, VertexContainerBuilder<Vertex>& builder, TriangleFlagFilter filter)
        : m_calculator(&calculator), m_builder(&builder), m_filter(filter) {
        try {
            m_calculator->Reset();
        } catch (...) {
            m_calculator->CleanUp();
            throw;
        }
    }
    TriangleFill(TriangleFill const&) = delete;
    TriangleFill& operator=(TriangleFill const&) = delete;
    ~TriangleFill() {
        try {
            m_calculator->CleanUp();
        } catch (...) {
            // Giving back memory does not fail in practice; a destructor cannot report.
        }
    }

    void Add(KStlTriangle const& triangle) {
        if (!m_filter.Takes(triangle)) return;
        if (m_next == m_end) NextRun();
        m_calculator->Stage(triangle, m_next);
        m_next += 3;
    }
    void Add(std::size_t compactIndex, CompactContext const& context) {
        if (!m_filter.Takes(*context.compact, compactIndex)) return;
        if (m_next == m_end) NextRun();
        m_calculator->Stage(compactIndex, context, m_next);
        m_next += 3;
    }

    // Adds item(0), ..., item(count - 1) in order: each a triangle object, or a compact
    // index read with `context`. The loop keeps its place in the run in registers rather than
    // in the fill; item(i) is called once per triangle, just before it is added (a walk that
    // tracks its place for the calculator sets it there).
    template <class Item>
    void AddAll(std::size_t count, Item&& item) {
        for (std::size_t i = 0; i < count;) {
            if (m_next == m_end) NextRun();
            Vertex* out = m_next;
            Vertex* const end = m_end;
            for (; i < count && out != end; ++i) {
                KStlTriangle const& triangle = item(i);
                if (!m_filter.Takes(triangle)) continue;
                m_calculator->Stage(triangle, out);
                out += 3;
            }
            m_next = out;
        }
    }
    template <class Item>
    void AddAll(std::size_t count, Item&& item, CompactContext const& context) {
        for (std::size_t i = 0; i < count;) {
            if (m_next == m_end) NextRun();
            Vertex* out = m_next;
            Vertex* const end = m_end;
            for (; i < count && out != end; ++i) {
                std::size_t const index = item(i);
                if (!m_filter.Takes(*context.compact, index)) continue;
                m_calculator->Stage(index, context, out);
                out += 3;
            }
            m_next = out;
        }
    }

    // Finishes the present run and hands it to the builder.
    void Finish() {
        Vertex* const first = std::exchange(m_first, nullptr);
        auto const count = static_cast<std::size_t>(m_next - first);
        m_next = m_end = nullptr;
        if (count == 0) return;
        m_calculator->Finish(first, count);
        m_builder->Commit(count);
    }

private:
    // About 16 KiB of records, whole triangles: the positions of a run are still in the cache
    // when it is finished.
    static constexpr std::size_t Run = std::max<std::size_t>(3, 16384 / sizeof(Vertex) / 3 * 3);

    void NextRun() {
        Finish();
        std::span<Vertex> const room = m_builder->Room(3);
        m_first = m_next = room.data();
        m_end = m_first + std::min(room.size() / 3 * 3, Run);
    }

    Calculator* m_calculator;
    VertexContainerBuilder<Vertex>* m_builder;
    TriangleFlagFilter m_filter;
    // The run being written, in the builder's room: [m_first, m_next) staged, up to m_end.
    Vertex* m_first = nullptr;
    Vertex* m_next = nullptr;
    Vertex* m_end = nullptr;
};

// The compact store of a mesh in state 1, else null.
inline KStlCompact const* CompactStoreOf(KStlBase& mesh) noexcept {
    KStlHybrid& hybrid = mesh.GetStlHybrid();
    return hybrid.GetState() == KStlHybridState::Compact ? hybrid.GetStlCompact() : nullptr;
}

// A walk over triangle objects waits on each triangle's load and then on its points' loads:
// the triangle `TrianglesAhead` on, and the points of the one `PointsAhead` on, are asked for
// early, as the triangle sources do. `at(k)` is the k-th of `count` triangles.
template <class At>
void PrefetchAhead(At const& at, std::size_t k, std::size_t count) noexcept {
    constexpr std::size_t TrianglesAhead = 16;
    constexpr std::size_t PointsAhead = 8;
    if (k + TrianglesAhead < count) __builtin_prefetch(&at(k + TrianglesAhead));
    if (k + PointsAhead < count) {
        KStlTriangle const& ahead = at(k + PointsAhead);
        for (int c = 0; c < 3; ++c) __builtin_prefetch(&ahead.GetPoint(c));
    }
}

// The triangles of one surface: its list of triangle objects, then its compact triangles.
template <class Calculator>
void FillSurface(TriangleFill<Calculator>& fill, KStlSurface const& surface) {
    using Iterator = Vornix::Triangles::KStlIteratorSurfaceTriangleConst;
    for (auto it = Iterator::Begin(surface); it != Iterator::End(surface); ++it) fill.Add(*it);
    KStlBase& mesh = surface.GetStl();
    if (KStlCompact const* compact = CompactStoreOf(mesh)) {
        CompactContext const context{mesh, mesh.GetStlHybrid(), compact};
        std::size_t const count = compact->StartGettingSurfaceTriangles(surface);
        fill.AddAll(
            count, [&](std::size_t k) { return compact->GetTriangleIndex(k, surface); }, context);
    }
}

// All triangles of a mesh, in storage order.
template <class Calculator>
void FillMesh(TriangleFill<Calculator>& fill, KStlBase& mesh) {
    auto const triangles = std::as_const(mesh).Triangles();
    KStlTriangle const* const first = triangles.data();
    auto const at = [first](std::size_t k) -> KStlTriangle const& { return first[k]; };
    fill.AddAll(triangles.size(), [&](std::size_t k) -> KStlTriangle const& {
        PrefetchAhead(at, k, triangles.size());
        return first[k];
    });
    if (KStlCompact const* compact = CompactStoreOf(mesh)) {
        CompactContext const context{mesh, mesh.GetStlHybrid(), compact};
        fill.AddAll(
            compact->GetNumTriangles(), [](std::size_t i) { return i; }, context);
    }
}

// The triangles of a texture, in the texture's order: its triangle objects in state 0, its
// compact triangle indices in state 1. Brings the texture's vectors up to date first, and
// keeps `position` at the place in them of the triangle being added, for calculators that
// read the texture's records in the same order.
template <class Calculator>
void FillTexture(TriangleFill<Calculator>& fill, KStlTexture const& texture, std::size_t& position) {
    texture._SpreadInvalidity();
    if (!texture.IsVectorValid()) texture._ValidateVector();
    auto const& triangles = texture.GetTriangles();
    KStlTriangle* const* const objects = triangles.data();
    auto const at = [objects](std::size_t k) -> KStlTriangle const& { return *objects[k]; };
    fill.AddAll(triangles.size(), [&](std::size_t k) -> KStlTriangle const& {
        PrefetchAhead(at, k, triangles.size());
        position = k;
        return *objects[k];
    });
    KStlBase& mesh = texture.GetStl();
    if (KStlCompact const* compact = CompactStoreOf(mesh)) {
        CompactContext const context{mesh, mesh.GetStlHybrid(), compact};
        std::uint32_t const* const indices = texture.GetCompactIndices().data();
        fill.AddAll(
            texture.GetCompactIndices().size(),
            [&](std::size_t k) -> std::size_t {
                position = k;
                return indices[k];
            },
            context);
    }
}

}  // namespace Vornix::Rendering::detail

// Edits of a mesh: adding, removing and exchanging triangles, adding points, and the flags and
// colour of a triangle. The checks, the masks, the counts and the revision are the mesh's;
// the storage is the active store's (detail/stores.h), called once per edit.

#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "detail/stores.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_color_masks.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Triangles {
namespace {

constexpr std::uint32_t None = KStlMeshArrays::NoSurface;

// Grows every mask of `owner` from `count` records to `count + 1`, then runs `reserve`; when
// either throws, the masks grown so far shrink back and the exception goes on.
template <class Reserve>
void GrowMasksThen(Vornix::Common::KDataMaskRegistry const& owner, std::size_t count, Reserve&& reserve) {
    std::size_t resized = 0;
    try {
        owner.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            mask.Resize(count + 1);
            ++resized;
        });
        reserve();
    } catch (...) {
        std::size_t undone = 0;
        owner.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            if (undone++ < resized) mask.Resize(count);
        });
        throw;
    }
}

}  // namespace

void KStlBase::EditDone() noexcept {
    DropTopology();
    ++m_revision;
    ++m_markRevision;
}

// The object store moved its points: graph edges and curves follow.
void KStlBase::RepointFeatures(KStlPoint const* before) noexcept {
    KStlPoint* const now = Objects().Points().data();
    auto follow = [&](KStlPoint const* p) { return p != nullptr ? now + (p - before) : nullptr; };
    for (auto& graph : m_graphs) {
        for (KStlGraphEdge& edge : graph->m_edges.m_edges) {
            for (KStlPoint const*& p : edge.m_points) p = follow(p);
        }
    }
    for (auto& curve : m_curves) {
        for (KStlSurfaceBorderPoint& point : curve->m_points) point.m_point = follow(point.m_point);
    }
}

std::uint32_t KStlBase::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, KStlSurface* surface) {
    std::size_t const numVertices = m_hybrid.GetNumberOfVertices();
    if (a >= numVertices || b >= numVertices || c >= numVertices) {
        throw std::out_of_range("KStlBase::AddTriangle: a corner is not a point of the mesh");
    }
    if (surface != nullptr && &surface->GetStl() != this) {
        throw std::invalid_argument("KStlBase::AddTriangle: the surface belongs to another mesh");
    }
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::length_error("KStlBase::AddTriangle: too many triangles");
    }
    auto const index = static_cast<std::uint32_t>(count);
    std::uint32_t const surfaceIndex = surface != nullptr ? surface->GetIndex() : None;

    // Everything that can fail comes first: every mask's new record and room in the store, so
    // that a failure leaves the mesh as it was.
    WithStore([&](auto& store) {
        GrowMasksThen(m_masks, count, [&] { store.ReserveTriangle(detail::DistinctCorners(a, b, c), surfaceIndex); });
        store.AppendTriangle(a, b, c, surfaceIndex);
        if (surface != nullptr) store.LinkIntoSurface(index);
        store.RepackNeighbours();
    });
    if (surface != nullptr) ++surface->m_numTriangles;
    EditDone();
    m_changes.Record({KStlChange::Kind::Added, index, 0});
    for (std::uint32_t p : detail::DistinctCorners(a, b, c)) m_changes.Record({KStlChange::Kind::Point, p, 0});
    return index;
}

void KStlBase::RemoveTriangle(std::uint32_t index) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (index >= count) throw std::out_of_range("KStlBase::RemoveTriangle: no triangle " + std::to_string(index));
    auto const last = static_cast<std::uint32_t>(count - 1);
    // The fans of the removed triangle's points change, and those of the last triangle's
    // points change order when it takes the index.
    auto const [removedCorners, movedCorners] = WithStore([&](auto const& store) {
        return std::pair{store.CornersOf(index), store.CornersOf(last)};
    });

    // Masks first: the last record moves into the hole, then the records shrink.
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (index != last) mask.CopyInfo(last, index);
        mask.Resize(last);
    });
    WithStore([&](auto& store) {
        if (store.IsMarked(index)) --m_numMarked;
        std::uint32_t const surface = store.UnlinkFromSurface(index);
        if (surface != None) --m_surfaces[surface]->m_numTriangles;
        store.MoveLastInto(index);
    });
    EditDone();
    m_changes.Record({KStlChange::Kind::Removed, index, 0});
    for (std::uint32_t p : removedCorners) m_changes.Record({KStlChange::Kind::Point, p, 0});
    if (index != last)
        for (std::uint32_t p : movedCorners) m_changes.Record({KStlChange::Kind::Point, p, 0});
}

void KStlBase::SwapTriangles(std::uint32_t first, std::uint32_t second) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (first >= count || second >= count) throw std::out_of_range("KStlBase::SwapTriangles: no such triangle");
    if (first == second) return;
    // The fans of both triangles' points change order.
    auto const [firstCorners, secondCorners] = WithStore([&](auto const& store) {
        return std::pair{store.CornersOf(first), store.CornersOf(second)};
    });
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) { mask.SwapInfo(first, second); });
    WithStore([&](auto& store) { store.Exchange(first, second); });
    EditDone();
    m_changes.Record({KStlChange::Kind::Swapped, first, second});
    for (std::uint32_t p : firstCorners) m_changes.Record({KStlChange::Kind::Point, p, 0});
    for (std::uint32_t p : secondCorners) m_changes.Record({KStlChange::Kind::Point, p, 0});
}

void KStlBase::FlipTriangle(std::uint32_t index) {
    if (index >= m_hybrid.GetNumTriangles()) {
        throw std::out_of_range("KStlBase::FlipTriangle: no triangle " + std::to_string(index));
    }
    auto const corners = WithStore([&](auto& store) {
        store.Flip(index);
        return store.CornersOf(index);
    });
    for (auto const& mask : m_colorMasks.m_trianglePoints) {
        KStlColorTrianglePoints colors = mask->GetInfo(index);
        std::swap(colors[1], colors[2]);
        mask->SetInfo(index, colors);
    }
    for (auto const& texture : m_textures) texture->FlipCoordinates(index);
    EditDone();
    // The normals around its points follow the turned triangle.
    m_changes.Record({KStlChange::Kind::Triangle, index, 0});
    for (std::uint32_t p : corners) m_changes.Record({KStlChange::Kind::Point, p, 0});
}

std::uint32_t KStlBase::AddPoint(Coordinate x, Coordinate y, Coordinate z) {
    std::size_t const count = m_hybrid.GetNumberOfVertices();
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::length_error("KStlBase::AddPoint: too many points");
    }
    auto const index = static_cast<std::uint32_t>(count);
    KStlPoint const* const pointsBefore = Objects().Points().data();
    WithStore([&](auto& store) {
        GrowMasksThen(m_pointMasks, count, [&] { store.ReservePoint(); });
        store.AppendPoint(x, y, z);
    });
    if (Objects().Points().data() != pointsBefore) RepointFeatures(pointsBefore);
    KStlBaseProperties::Extremes& e = m_properties.m_extremes;
    e.xMin = std::min(e.xMin, x);
    e.yMin = std::min(e.yMin, y);
    e.zMin = std::min(e.zMin, z);
    e.xMax = std::max(e.xMax, x);
    e.yMax = std::max(e.yMax, y);
    e.zMax = std::max(e.zMax, z);
    EditDone();
    return index;
}

void KStlBase::SetTriangleVisible(std::uint32_t index, bool visible) {
    if (index >= m_hybrid.GetNumTriangles()) {
        throw std::out_of_range("KStlBase::SetTriangleVisible: no triangle " + std::to_string(index));
    }
    if (WithStore([&](auto& store) { return store.SetFlag(index, KStlMeshArrays::VisibleFlag, visible); })) {
        m_changes.Record({KStlChange::Kind::Triangle, index, 0});
    }
}

void KStlBase::SetTriangleMarked(std::uint32_t index, bool marked) {
    if (index >= m_hybrid.GetNumTriangles()) {
        throw std::out_of_range("KStlBase::SetTriangleMarked: no triangle " + std::to_string(index));
    }
    if (!WithStore([&](auto& store) { return store.SetFlag(index, KStlMeshArrays::MarkedFlag, marked); })) return;
    ++m_markRevision;
    m_changes.Record({KStlChange::Kind::Triangle, index, 0});
    if (marked) {
        ++m_numMarked;
    } else {
        --m_numMarked;
    }
}

void KStlBase::SetTriangleColor(std::uint32_t index, KStlColor color) {
    if (index >= m_hybrid.GetNumTriangles()) {
        throw std::out_of_range("KStlBase::SetTriangleColor: no triangle " + std::to_string(index));
    }
    // (A triangle object records its own change.)
    if (WithStore([&](auto& store) { return store.SetColor(index, color); })) return;
    // A store without colours of its own: they go into the main colour mask.
    KStlColorMaskTriangles* colours = m_colorMasks.m_mainTriangles.get();
    if (colours == nullptr) {
        if (!color.IsDefined()) return;
        auto made = std::make_unique<KStlColorMaskTriangles>(*this, "triangle colours");
        made->Register();
        m_colorMasks.m_mainTriangles = std::move(made);
        colours = m_colorMasks.m_mainTriangles.get();
    }
    colours->SetInfo(index, color);
    m_changes.Record({KStlChange::Kind::Triangle, index, 0});
}

}  // namespace Vornix::Triangles

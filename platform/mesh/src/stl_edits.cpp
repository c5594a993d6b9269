// Edits of a mesh: adding, removing and exchanging triangles, adding points, and the flags and
// colour of a triangle, each in time of what it changes, in either state.

#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "detail/huge_pages.h"
#include "detail/neighbour_lists.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles {
namespace {

constexpr std::uint32_t None = KStlMeshArrays::NoSurface;

// The distinct corners of a triangle, in corner order.
struct DistinctCorners {
    std::array<std::uint32_t, 3> points{};
    int count = 0;

    DistinctCorners(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
        points[count++] = a;
        if (b != a) points[count++] = b;
        if (c != a && c != b) points[count++] = c;
    }
    std::uint32_t const* begin() const noexcept { return points.data(); }
    std::uint32_t const* end() const noexcept { return points.data() + count; }
};

}  // namespace

void KStlBase::EditDone() noexcept {
    DropTopology();
    ++m_revision;
    ++m_markRevision;
}

// Triangle objects move to storage of twice the size; everything that points at them follows,
// the triangles' own links as they are copied.
void KStlBase::GrowTriangleObjects() {
    std::vector<KStlTriangle> grown;
    detail::ReserveOnHugePages(grown, std::max<std::size_t>(16, 2 * m_triangles.capacity()));
    KStlTriangle const* const old = m_triangles.data();
    auto follow = [&](KStlTriangle* t) { return t != nullptr ? grown.data() + (t - old) : nullptr; };
    for (KStlTriangle const& t : m_triangles) {
        grown.push_back(t);
        grown.back().m_nextInSurface = follow(t.m_nextInSurface);
    }
    for (auto& surface : m_surfaces) surface->m_firstTriangle = follow(surface->m_firstTriangle);
    m_triangles.swap(grown);
    m_neighbourTable.triangles = m_triangles.data();
}

// Point objects move likewise; triangles, graph edges and curves follow.
void KStlBase::GrowPointObjects() {
    std::vector<KStlPoint> grown;
    detail::ReserveOnHugePages(grown, std::max<std::size_t>(16, 2 * m_points.capacity()));
    grown.assign(m_points.begin(), m_points.end());
    KStlPoint const* const old = m_points.data();
    auto follow = [&](KStlPoint const* p) { return p != nullptr ? grown.data() + (p - old) : nullptr; };
    for (KStlTriangle& t : m_triangles) {
        for (KStlPoint*& p : t.m_points) p = follow(p);
    }
    for (auto& graph : m_graphs) {
        for (KStlGraphEdge& edge : graph->m_edges.m_edges) {
            for (KStlPoint const*& p : edge.m_points) p = follow(p);
        }
    }
    for (auto& curve : m_curves) {
        for (KStlSurfaceBorderPoint& point : curve->m_points) point.m_point = follow(point.m_point);
    }
    m_points.swap(grown);
}

// Packs the neighbour lists again once the places that grown lists left outweigh them. Only
// memory is at stake, so a failure to allocate leaves the lists as they are.
void KStlBase::RepackPointNeighbours() noexcept {
    try {
        if (m_hybrid.m_state == KStlHybridState::Compact) {
            KStlCompact& compact = *m_hybrid.m_compact;
            if (!compact.m_hasNeighbourInfo) return;
            detail::NeighbourLists lists(compact.m_vertexTriangles, compact.m_vertexPackedEnd, compact.m_vertexGarbage);
            compact.m_vertexPackedEnd = lists.RepackIfWasteful([&](auto&& f) {
                for (std::size_t v = 0; v < compact.m_vertexFirst.size(); ++v) {
                    f(compact.m_vertexFirst[v], compact.m_vertexCount[v]);
                }
            });
            return;
        }
        detail::NeighbourLists lists(m_neighbourStore, m_neighbourPackedEnd, m_neighbourGarbage);
        m_neighbourPackedEnd = lists.RepackIfWasteful([&](auto&& f) {
            for (KStlPoint& p : m_points) f(p.m_firstNeighbour, p.m_numNeighbours);
        });
    } catch (std::bad_alloc const&) {
    }
    m_neighbourTable.indices = m_neighbourStore.data();
}

// Appends the triangle to its surface's list (the surface is already set).
void KStlBase::LinkInSurface(std::uint32_t triangle) {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        std::uint32_t const surface = compact.m_triangleSurface[triangle];
        std::vector<std::uint32_t>& list = compact.m_surfaceTriangles[surface];
        compact.m_surfacePosition[triangle] = static_cast<std::uint32_t>(list.size());
        list.push_back(triangle);
        ++m_surfaces[surface]->m_numTriangles;
        return;
    }
    KStlTriangle& t = m_triangles[triangle];
    KStlSurface& surface = *m_surfaces[t.m_surface - 1];
    m_previousInSurface[triangle] = surface.m_lastTriangle;
    if (surface.m_lastTriangle == None) {
        surface.m_firstTriangle = &t;
    } else {
        m_triangles[surface.m_lastTriangle].m_nextInSurface = &t;
    }
    surface.m_lastTriangle = triangle;
    t.m_nextInSurface = nullptr;
    ++surface.m_numTriangles;
}

// Takes the triangle out of its surface's list: the surface's last triangle takes its place.
void KStlBase::TakeOutOfSurface(std::uint32_t triangle) noexcept {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        if (m_surfaces.empty() || compact.m_triangleSurface[triangle] == None) return;
        std::uint32_t const surface = compact.m_triangleSurface[triangle];
        std::vector<std::uint32_t>& list = compact.m_surfaceTriangles[surface];
        std::uint32_t const position = compact.m_surfacePosition[triangle];
        std::uint32_t const last = list.back();
        list[position] = last;
        compact.m_surfacePosition[last] = position;
        list.pop_back();
        compact.m_triangleSurface[triangle] = None;
        --m_surfaces[surface]->m_numTriangles;
        return;
    }
    KStlTriangle& t = m_triangles[triangle];
    if (t.m_surface == 0) return;
    KStlSurface& surface = *m_surfaces[t.m_surface - 1];
    auto indexOf = [&](KStlTriangle const* p) {
        return p != nullptr ? static_cast<std::uint32_t>(p - m_triangles.data()) : None;
    };
    auto setNext = [&](std::uint32_t of, std::uint32_t next) {
        KStlTriangle* const target = next == None ? nullptr : &m_triangles[next];
        if (of == None) {
            surface.m_firstTriangle = target;
        } else {
            m_triangles[of].m_nextInSurface = target;
        }
    };
    std::uint32_t const tail = surface.m_lastTriangle;
    if (tail != triangle) {
        // Detach the tail, then put it where the triangle is.
        std::uint32_t const beforeTail = m_previousInSurface[tail];
        setNext(beforeTail, None);
        surface.m_lastTriangle = beforeTail;
        std::uint32_t const before = m_previousInSurface[triangle];
        std::uint32_t const after = indexOf(t.m_nextInSurface);
        m_previousInSurface[tail] = before;
        setNext(tail, after);
        setNext(before, tail);
        if (after == None) {
            surface.m_lastTriangle = tail;
        } else {
            m_previousInSurface[after] = tail;
        }
    } else {
        std::uint32_t const before = m_previousInSurface[triangle];
        setNext(before, None);
        surface.m_lastTriangle = before;
    }
    t.m_nextInSurface = nullptr;
    m_previousInSurface[triangle] = None;
    t.m_surface = 0;
    --surface.m_numTriangles;
}

// Moves triangle `from` (the last) into position `to`, which nothing refers to any more, and
// shortens the storage by one. Surface lists and neighbour lists follow; masks are the caller's.
void KStlBase::MoveTriangle(std::uint32_t from, std::uint32_t to) noexcept {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        std::copy_n(&compact.m_corners[3 * std::size_t{from}], 3, &compact.m_corners[3 * std::size_t{to}]);
        compact.m_flags[to] = compact.m_flags[from];
        if (!m_surfaces.empty()) {
            std::uint32_t const surface = compact.m_triangleSurface[from];
            compact.m_triangleSurface[to] = surface;
            compact.m_surfacePosition[to] = compact.m_surfacePosition[from];
            if (surface != None) compact.m_surfaceTriangles[surface][compact.m_surfacePosition[to]] = to;
        }
        if (compact.m_hasNeighbourInfo) {
            std::copy_n(&compact.m_normals[3 * std::size_t{from}], 3, &compact.m_normals[3 * std::size_t{to}]);
        }
        return;
    }
    KStlTriangle& t = m_triangles[to];
    t = m_triangles[from];
    t.m_maskIndex = to;
    if (t.m_surface != 0) {
        KStlSurface& surface = *m_surfaces[t.m_surface - 1];
        std::uint32_t const before = m_previousInSurface[from];
        m_previousInSurface[to] = before;
        if (before == None) {
            surface.m_firstTriangle = &t;
        } else {
            m_triangles[before].m_nextInSurface = &t;
        }
        if (t.m_nextInSurface == nullptr) {
            surface.m_lastTriangle = to;
        } else {
            m_previousInSurface[static_cast<std::size_t>(t.m_nextInSurface - m_triangles.data())] = to;
        }
    }
}

// Exchanges the storage of two triangles; each keeps its place in its surface's list.
void KStlBase::ExchangeTriangles(std::uint32_t a, std::uint32_t b) noexcept {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        std::swap_ranges(&compact.m_corners[3 * std::size_t{a}], &compact.m_corners[3 * std::size_t{a} + 3],
                         &compact.m_corners[3 * std::size_t{b}]);
        std::swap(compact.m_flags[a], compact.m_flags[b]);
        if (!m_surfaces.empty()) {
            std::swap(compact.m_triangleSurface[a], compact.m_triangleSurface[b]);
            std::swap(compact.m_surfacePosition[a], compact.m_surfacePosition[b]);
            for (std::uint32_t t : {a, b}) {
                std::uint32_t const surface = compact.m_triangleSurface[t];
                if (surface != None) compact.m_surfaceTriangles[surface][compact.m_surfacePosition[t]] = t;
            }
        }
        if (compact.m_hasNeighbourInfo) {
            std::swap_ranges(&compact.m_normals[3 * std::size_t{a}], &compact.m_normals[3 * std::size_t{a} + 3],
                             &compact.m_normals[3 * std::size_t{b}]);
        }
        return;
    }
    auto indexOf = [&](KStlTriangle const* p) {
        return p != nullptr ? static_cast<std::uint32_t>(p - m_triangles.data()) : None;
    };
    auto exchanged = [&](std::uint32_t t) { return t == a ? b : t == b ? a : t; };
    bool const linked = !m_surfaces.empty();
    // The neighbours in the lists, as they will be named after the exchange.
    std::uint32_t beforeOfA = None, afterOfA = None, beforeOfB = None, afterOfB = None;
    if (linked) {
        beforeOfA = exchanged(m_previousInSurface[a]);
        afterOfA = exchanged(indexOf(m_triangles[a].m_nextInSurface));
        beforeOfB = exchanged(m_previousInSurface[b]);
        afterOfB = exchanged(indexOf(m_triangles[b].m_nextInSurface));
    }
    std::swap(m_triangles[a], m_triangles[b]);
    m_triangles[a].m_maskIndex = a;
    m_triangles[b].m_maskIndex = b;
    if (!linked) return;
    // Triangle that was at a now sits at b, with a's neighbours, and the other way round.
    auto relink = [&](std::uint32_t at, std::uint32_t before, std::uint32_t after) {
        KStlTriangle& t = m_triangles[at];
        if (t.m_surface == 0) {
            m_previousInSurface[at] = None;
            return;
        }
        KStlSurface& surface = *m_surfaces[t.m_surface - 1];
        m_previousInSurface[at] = before;
        t.m_nextInSurface = after == None ? nullptr : &m_triangles[after];
        if (before == None) {
            surface.m_firstTriangle = &t;
        } else {
            m_triangles[before].m_nextInSurface = &t;
        }
        if (after == None) {
            surface.m_lastTriangle = at;
        } else {
            m_previousInSurface[after] = at;
        }
    };
    relink(b, beforeOfA, afterOfA);
    relink(a, beforeOfB, afterOfB);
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
    DistinctCorners const corners(a, b, c);
    bool const compactState = m_hybrid.m_state == KStlHybridState::Compact;
    KStlCompact* const compact = m_hybrid.m_compact.get();

    // Everything that can fail comes first: room in every vector and every mask's new record,
    // so that a failure leaves the mesh as it was.
    std::size_t resized = 0;
    try {
        m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            mask.Resize(count + 1);
            ++resized;
        });
        auto roomForOne = [](auto& v, std::size_t per = 1) {
            if (v.size() + per > v.capacity()) detail::GrowOnHugePages(v, std::max(v.size() + per, 2 * v.capacity()));
        };
        if (compactState) {
            roomForOne(compact->m_corners, 3);
            roomForOne(compact->m_flags);
            if (!m_surfaces.empty()) {
                roomForOne(compact->m_triangleSurface);
                roomForOne(compact->m_surfacePosition);
            }
            if (surface != nullptr) roomForOne(compact->m_surfaceTriangles[surface->GetIndex()]);
            if (compact->m_hasNeighbourInfo) {
                roomForOne(compact->m_normals, 3);
                detail::NeighbourLists lists(compact->m_vertexTriangles, compact->m_vertexPackedEnd,
                                             compact->m_vertexGarbage);
                std::size_t need = 0;
                for (std::uint32_t v : corners)
                    need += lists.GrowthNeed(compact->m_vertexFirst[v], compact->m_vertexCount[v]);
                lists.Reserve(need);
            }
        } else {
            if (m_triangles.size() == m_triangles.capacity()) GrowTriangleObjects();
            if (!m_surfaces.empty()) roomForOne(m_previousInSurface);
            detail::NeighbourLists lists(m_neighbourStore, m_neighbourPackedEnd, m_neighbourGarbage);
            std::size_t need = 0;
            for (std::uint32_t p : corners)
                need += lists.GrowthNeed(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours);
            lists.Reserve(need);
            m_neighbourTable.indices = m_neighbourStore.data();
        }
    } catch (...) {
        std::size_t undone = 0;
        m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            if (undone++ < resized) mask.Resize(count);
        });
        throw;
    }

    if (compactState) {
        compact->m_corners.insert(compact->m_corners.end(), {a, b, c});
        compact->m_flags.push_back(KStlMeshArrays::VisibleFlag);
        if (!m_surfaces.empty()) {
            compact->m_triangleSurface.push_back(surface != nullptr ? surface->GetIndex() : None);
            compact->m_surfacePosition.push_back(0);
        }
        if (compact->m_hasNeighbourInfo) {
            auto const n = compact->GetTriangle(index).GetNormal();
            compact->m_normals.insert(compact->m_normals.end(), {n.x, n.y, n.z});
            detail::NeighbourLists lists(compact->m_vertexTriangles, compact->m_vertexPackedEnd,
                                         compact->m_vertexGarbage);
            for (std::uint32_t v : corners) lists.Append(compact->m_vertexFirst[v], compact->m_vertexCount[v], index);
        }
    } else {
        m_triangles.emplace_back();
        KStlTriangle& t = m_triangles.back();
        t.m_maskIndex = index;
        t.m_stl = this;
        t.m_points[0] = &m_points[a];
        t.m_points[1] = &m_points[b];
        t.m_points[2] = &m_points[c];
        t.m_surface = surface != nullptr ? surface->GetIndex() + 1 : 0;
        if (!m_surfaces.empty()) m_previousInSurface.push_back(None);
        detail::NeighbourLists lists(m_neighbourStore, m_neighbourPackedEnd, m_neighbourGarbage);
        for (std::uint32_t p : corners) lists.Append(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, index);
        m_neighbourTable.indices = m_neighbourStore.data();
    }
    if (surface != nullptr) LinkInSurface(index);
    RepackPointNeighbours();
    EditDone();
    m_changes.Record({KStlChange::Kind::Added, index, 0});
    for (std::uint32_t p : corners) m_changes.Record({KStlChange::Kind::Point, p, 0});
    return index;
}

void KStlBase::RemoveTriangle(std::uint32_t index) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (index >= count) throw std::out_of_range("KStlBase::RemoveTriangle: no triangle " + std::to_string(index));
    auto const last = static_cast<std::uint32_t>(count - 1);
    bool const compactState = m_hybrid.m_state == KStlHybridState::Compact;
    KStlCompact* const compact = m_hybrid.m_compact.get();

    // Masks first: the last record moves into the hole, then the records shrink.
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (index != last) mask.CopyInfo(last, index);
        mask.Resize(last);
    });

    bool const wasMarked = compactState ? compact->IsMarked(index) : m_triangles[index].IsMarked();
    if (wasMarked) --m_numMarked;
    TakeOutOfSurface(index);

    // Neighbour lists: the triangle leaves its points' lists, and the last triangle is renamed
    // in its points' lists, which stay sorted.
    auto cornersOf = [&](std::uint32_t t) {
        if (compactState) {
            std::uint32_t const* c = &compact->m_corners[3 * std::size_t{t}];
            return DistinctCorners(c[0], c[1], c[2]);
        }
        KStlPoint const* first = m_points.data();
        KStlPoint* const* c = m_triangles[t].m_points;
        return DistinctCorners(static_cast<std::uint32_t>(c[0] - first), static_cast<std::uint32_t>(c[1] - first),
                               static_cast<std::uint32_t>(c[2] - first));
    };
    // The fans of the last triangle's points change order when it takes the index.
    DistinctCorners const removedCorners = cornersOf(index);
    DistinctCorners const movedCorners = index != last ? cornersOf(last) : DistinctCorners(0, 0, 0);
    if (compactState) {
        if (compact->m_hasNeighbourInfo) {
            detail::NeighbourLists lists(compact->m_vertexTriangles, compact->m_vertexPackedEnd,
                                         compact->m_vertexGarbage);
            for (std::uint32_t v : cornersOf(index))
                lists.Erase(compact->m_vertexFirst[v], compact->m_vertexCount[v], index);
            if (index != last) {
                for (std::uint32_t v : cornersOf(last))
                    lists.Rename(compact->m_vertexFirst[v], compact->m_vertexCount[v], last, index);
            }
        }
    } else {
        detail::NeighbourLists lists(m_neighbourStore, m_neighbourPackedEnd, m_neighbourGarbage);
        for (std::uint32_t p : cornersOf(index))
            lists.Erase(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, index);
        if (index != last) {
            for (std::uint32_t p : cornersOf(last))
                lists.Rename(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, last, index);
        }
    }

    if (index != last) MoveTriangle(last, index);
    if (compactState) {
        compact->m_corners.resize(3 * std::size_t{last});
        compact->m_flags.pop_back();
        if (!m_surfaces.empty()) {
            compact->m_triangleSurface.pop_back();
            compact->m_surfacePosition.pop_back();
        }
        if (compact->m_hasNeighbourInfo) compact->m_normals.resize(3 * std::size_t{last});
    } else {
        m_triangles.pop_back();
        if (!m_surfaces.empty()) m_previousInSurface.pop_back();
    }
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
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) { mask.SwapInfo(first, second); });

    // Neighbour lists: a point of only one of the two renames it; a point of both keeps its list.
    auto swapIn = [&](auto& lists, std::uint32_t listFirst, std::uint32_t listCount) {
        bool const hasFirst = lists.Contains(listFirst, listCount, first);
        bool const hasSecond = lists.Contains(listFirst, listCount, second);
        if (hasFirst && !hasSecond) lists.Rename(listFirst, listCount, first, second);
        if (hasSecond && !hasFirst) lists.Rename(listFirst, listCount, second, first);
    };
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        if (compact.m_hasNeighbourInfo) {
            detail::NeighbourLists lists(compact.m_vertexTriangles, compact.m_vertexPackedEnd, compact.m_vertexGarbage);
            for (std::uint32_t t : {first, second}) {
                std::uint32_t const* c = &compact.m_corners[3 * std::size_t{t}];
                for (std::uint32_t v : DistinctCorners(c[0], c[1], c[2])) {
                    // A point of both is met twice; the second visit finds both and does nothing.
                    swapIn(lists, compact.m_vertexFirst[v], compact.m_vertexCount[v]);
                }
            }
        }
    } else {
        detail::NeighbourLists lists(m_neighbourStore, m_neighbourPackedEnd, m_neighbourGarbage);
        KStlPoint const* base = m_points.data();
        for (std::uint32_t t : {first, second}) {
            KStlPoint* const* c = m_triangles[t].m_points;
            for (std::uint32_t p :
                 DistinctCorners(static_cast<std::uint32_t>(c[0] - base), static_cast<std::uint32_t>(c[1] - base),
                                 static_cast<std::uint32_t>(c[2] - base))) {
                swapIn(lists, m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours);
            }
        }
    }
    // Corners of both, whose fans change order, for the journal.
    std::array<std::uint32_t, 6> corners{};
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 3; ++k) {
            std::uint32_t const triangle = t == 0 ? first : second;
            corners[static_cast<std::size_t>(3 * t + k)] =
                m_hybrid.m_state == KStlHybridState::Compact
                    ? m_hybrid.m_compact->m_corners[3 * std::size_t{triangle} + static_cast<std::size_t>(k)]
                    : static_cast<std::uint32_t>(m_triangles[triangle].m_points[k] - m_points.data());
        }
    }
    ExchangeTriangles(first, second);
    EditDone();
    m_changes.Record({KStlChange::Kind::Swapped, first, second});
    for (std::uint32_t p : corners) m_changes.Record({KStlChange::Kind::Point, p, 0});
}

std::uint32_t KStlBase::AddPoint(Coordinate x, Coordinate y, Coordinate z) {
    std::size_t const count = m_hybrid.GetNumberOfVertices();
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::length_error("KStlBase::AddPoint: too many points");
    }
    auto const index = static_cast<std::uint32_t>(count);
    bool const compactState = m_hybrid.m_state == KStlHybridState::Compact;
    KStlCompact* const compact = m_hybrid.m_compact.get();
    std::size_t resized = 0;
    try {
        m_pointMasks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            mask.Resize(count + 1);
            ++resized;
        });
        auto roomForOne = [](auto& v) {
            if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, 2 * v.capacity()));
        };
        if (compactState) {
            roomForOne(compact->m_vertices);
            if (compact->m_hasNeighbourInfo) {
                roomForOne(compact->m_vertexFirst);
                roomForOne(compact->m_vertexCount);
            }
        } else if (m_points.size() == m_points.capacity()) {
            GrowPointObjects();
        }
    } catch (...) {
        std::size_t undone = 0;
        m_pointMasks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
            if (undone++ < resized) mask.Resize(count);
        });
        throw;
    }
    if (compactState) {
        compact->m_vertices.emplace_back();
        Coordinate* c = compact->m_vertices.back().m_coordinates;
        c[0] = x;
        c[1] = y;
        c[2] = z;
        if (compact->m_hasNeighbourInfo) {
            compact->m_vertexFirst.push_back(0);
            compact->m_vertexCount.push_back(0);
        }
    } else {
        m_points.emplace_back();
        KStlPoint& p = m_points.back();
        p.m_x = x;
        p.m_y = y;
        p.m_z = z;
        p.m_maskIndex = index;
        p.m_table = &m_neighbourTable;
    }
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
    if (m_hybrid.m_state == KStlHybridState::Triangles) {
        m_triangles[index].SetVisible(visible);
        return;
    }
    std::uint8_t& flags = m_hybrid.m_compact->m_flags[index];
    if (((flags & KStlMeshArrays::VisibleFlag) != 0) == visible) return;
    flags = static_cast<std::uint8_t>(visible ? (flags | KStlMeshArrays::VisibleFlag)
                                              : (flags & ~KStlMeshArrays::VisibleFlag));
    m_changes.Record({KStlChange::Kind::Triangle, index, 0});
}

void KStlBase::SetTriangleMarked(std::uint32_t index, bool marked) {
    if (index >= m_hybrid.GetNumTriangles()) {
        throw std::out_of_range("KStlBase::SetTriangleMarked: no triangle " + std::to_string(index));
    }
    if (m_hybrid.m_state == KStlHybridState::Triangles) {
        m_triangles[index].SetMarked(marked);
        return;
    }
    std::uint8_t& flags = m_hybrid.m_compact->m_flags[index];
    if (((flags & KStlMeshArrays::MarkedFlag) != 0) == marked) return;
    flags = static_cast<std::uint8_t>(marked ? (flags | KStlMeshArrays::MarkedFlag)
                                             : (flags & ~KStlMeshArrays::MarkedFlag));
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
    if (m_hybrid.m_state == KStlHybridState::Triangles) {
        m_triangles[index].SetColor(color);
        return;
    }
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

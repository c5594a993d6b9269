// The store of a mesh in state 0: its operations, each in time of what it changes.

#include "detail/object_store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles::detail {
namespace {

constexpr std::uint32_t None = KStlMeshArrays::NoSurface;

template <class Vector>
void RoomForOne(Vector& v) {
    if (v.size() == v.capacity()) GrowOnHugePages(v, std::max<std::size_t>(16, 2 * v.capacity()));
}

}  // namespace

std::uint32_t ObjectStore::IndexOf(KStlTriangle const* t) const noexcept {
    return t != nullptr ? static_cast<std::uint32_t>(t - m_triangles.data()) : None;
}

DistinctCorners ObjectStore::CornersOf(std::uint32_t t) const noexcept {
    KStlPoint const* first = m_points.data();
    KStlPoint* const* c = m_triangles[t].m_points;
    return {static_cast<std::uint32_t>(c[0] - first), static_cast<std::uint32_t>(c[1] - first),
            static_cast<std::uint32_t>(c[2] - first)};
}

// Points the list entry before `next` at it: triangle `of`, or the head of `surface`'s list.
void ObjectStore::SetNext(std::uint32_t of, std::uint32_t surface, std::uint32_t next) noexcept {
    if (of == None) {
        m_surfaceFirst[surface] = next;
    } else {
        m_triangles[of].m_nextInSurface = next == None ? nullptr : &m_triangles[next];
    }
}

KStlTriangle* ObjectStore::FirstInSurface(std::uint32_t surface) const noexcept {
    if (surface >= m_surfaceFirst.size() || m_surfaceFirst[surface] == None) return nullptr;
    return &GetTriangleObject(m_surfaceFirst[surface]);
}

// Triangle objects move to storage of twice the size; the triangles' links follow as they are
// copied (the surfaces' heads are indices).
void ObjectStore::GrowTriangles() {
    std::vector<KStlTriangle> grown;
    ReserveOnHugePages(grown, std::max<std::size_t>(16, 2 * m_triangles.capacity()));
    KStlTriangle const* const old = m_triangles.data();
    for (KStlTriangle const& t : m_triangles) {
        grown.push_back(t);
        if (t.m_nextInSurface != nullptr) grown.back().m_nextInSurface = grown.data() + (t.m_nextInSurface - old);
    }
    m_triangles.swap(grown);
}

// Point objects move likewise, and the triangles follow; the mesh re-points its graphs and
// curves (KStlBase::RepointFeatures).
void ObjectStore::GrowPoints() {
    std::vector<KStlPoint> grown;
    ReserveOnHugePages(grown, std::max<std::size_t>(16, 2 * m_points.capacity()));
    grown.assign(m_points.begin(), m_points.end());
    KStlPoint const* const old = m_points.data();
    for (KStlTriangle& t : m_triangles) {
        for (KStlPoint*& p : t.m_points) p = grown.data() + (p - old);
    }
    m_points.swap(grown);
}

void ObjectStore::ReserveTriangle(DistinctCorners const& corners, std::uint32_t /*surface*/) {
    if (m_triangles.size() == m_triangles.capacity()) GrowTriangles();
    if (!m_surfaceFirst.empty()) RoomForOne(m_previousInSurface);
    NeighbourLists lists = Lists();
    std::size_t need = 0;
    for (std::uint32_t p : corners) need += lists.GrowthNeed(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours);
    lists.Reserve(need);
}

void ObjectStore::AppendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) noexcept {
    auto const index = static_cast<std::uint32_t>(m_triangles.size());
    KStlTriangle& t = m_triangles.emplace_back();
    t.m_maskIndex = index;
    t.m_stl = m_stl;
    t.m_points[0] = &m_points[a];
    t.m_points[1] = &m_points[b];
    t.m_points[2] = &m_points[c];
    t.m_surface = surface != None ? surface + 1 : 0;
    if (!m_surfaceFirst.empty()) m_previousInSurface.push_back(None);
    NeighbourLists lists = Lists();
    for (std::uint32_t p : DistinctCorners(a, b, c))
        lists.Append(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, index);
}

void ObjectStore::LinkIntoSurface(std::uint32_t triangle) noexcept {
    KStlTriangle& t = m_triangles[triangle];
    std::uint32_t const surface = t.m_surface - 1;
    std::uint32_t const last = m_surfaceLast[surface];
    m_previousInSurface[triangle] = last;
    SetNext(last, surface, triangle);
    m_surfaceLast[surface] = triangle;
    t.m_nextInSurface = nullptr;
}

std::uint32_t ObjectStore::UnlinkFromSurface(std::uint32_t triangle) noexcept {
    KStlTriangle& t = m_triangles[triangle];
    if (t.m_surface == 0) return None;
    std::uint32_t const surface = t.m_surface - 1;
    std::uint32_t const tail = m_surfaceLast[surface];
    if (tail != triangle) {
        // Detach the tail, then put it where the triangle is.
        std::uint32_t const beforeTail = m_previousInSurface[tail];
        SetNext(beforeTail, surface, None);
        m_surfaceLast[surface] = beforeTail;
        std::uint32_t const before = m_previousInSurface[triangle];
        std::uint32_t const after = IndexOf(t.m_nextInSurface);
        m_previousInSurface[tail] = before;
        SetNext(tail, surface, after);
        SetNext(before, surface, tail);
        if (after == None) {
            m_surfaceLast[surface] = tail;
        } else {
            m_previousInSurface[after] = tail;
        }
    } else {
        std::uint32_t const before = m_previousInSurface[triangle];
        SetNext(before, surface, None);
        m_surfaceLast[surface] = before;
    }
    t.m_nextInSurface = nullptr;
    m_previousInSurface[triangle] = None;
    t.m_surface = 0;
    return surface;
}

void ObjectStore::MoveLastInto(std::uint32_t hole) noexcept {
    auto const last = static_cast<std::uint32_t>(m_triangles.size() - 1);
    // The triangle leaves its points' lists, and the last one is renamed in its points' lists,
    // which stay sorted.
    NeighbourLists lists = Lists();
    for (std::uint32_t p : CornersOf(hole))
        lists.Erase(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, hole);
    if (hole != last) {
        for (std::uint32_t p : CornersOf(last))
            lists.Rename(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, last, hole);
        KStlTriangle& t = m_triangles[hole];
        t = m_triangles[last];
        t.m_maskIndex = hole;
        if (t.m_surface != 0) {
            std::uint32_t const surface = t.m_surface - 1;
            std::uint32_t const before = m_previousInSurface[last];
            m_previousInSurface[hole] = before;
            SetNext(before, surface, hole);
            if (t.m_nextInSurface == nullptr) {
                m_surfaceLast[surface] = hole;
            } else {
                m_previousInSurface[IndexOf(t.m_nextInSurface)] = hole;
            }
        }
    }
    m_triangles.pop_back();
    if (!m_surfaceFirst.empty()) m_previousInSurface.pop_back();
}

void ObjectStore::Exchange(std::uint32_t a, std::uint32_t b) noexcept {
    // Neighbour lists: a point of only one of the two renames it; a point of both keeps its
    // list (met twice, the second visit finds both and does nothing).
    NeighbourLists lists = Lists();
    for (std::uint32_t t : {a, b}) {
        for (std::uint32_t p : CornersOf(t))
            lists.Exchange(m_points[p].m_firstNeighbour, m_points[p].m_numNeighbours, a, b);
    }

    auto exchanged = [&](std::uint32_t t) { return t == a ? b : t == b ? a : t; };
    bool const linked = !m_surfaceFirst.empty();
    // The neighbours in the lists, as they will be named after the exchange.
    std::uint32_t beforeOfA = None, afterOfA = None, beforeOfB = None, afterOfB = None;
    if (linked) {
        beforeOfA = exchanged(m_previousInSurface[a]);
        afterOfA = exchanged(IndexOf(m_triangles[a].m_nextInSurface));
        beforeOfB = exchanged(m_previousInSurface[b]);
        afterOfB = exchanged(IndexOf(m_triangles[b].m_nextInSurface));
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
        std::uint32_t const surface = t.m_surface - 1;
        m_previousInSurface[at] = before;
        t.m_nextInSurface = after == None ? nullptr : &m_triangles[after];
        SetNext(before, surface, at);
        if (after == None) {
            m_surfaceLast[surface] = at;
        } else {
            m_previousInSurface[after] = at;
        }
    };
    relink(b, beforeOfA, afterOfA);
    relink(a, beforeOfB, afterOfB);
}

void ObjectStore::ReservePoint() {
    if (m_points.size() == m_points.capacity()) GrowPoints();
}

void ObjectStore::AppendPoint(Coordinate x, Coordinate y, Coordinate z) noexcept {
    auto const index = static_cast<std::uint32_t>(m_points.size());
    KStlPoint& p = m_points.emplace_back();
    p.m_x = x;
    p.m_y = y;
    p.m_z = z;
    p.m_maskIndex = index;
    p.m_storage = this;
}

// Only memory is at stake, so a failure to allocate leaves the lists as they are.
void ObjectStore::RepackNeighbours() noexcept {
    try {
        m_neighbourPackedEnd = Lists().RepackIfWasteful([&](auto&& f) {
            for (KStlPoint& p : m_points) f(p.m_firstNeighbour, p.m_numNeighbours);
        });
    } catch (std::bad_alloc const&) {
    }
}

bool ObjectStore::SetFlag(std::uint32_t i, std::uint8_t flag, bool on) noexcept {
    KStlTriangle& t = m_triangles[i];
    if (((t.m_flags & flag) != 0) == on) return false;
    t.SetFlag(flag, on);
    return true;
}

bool ObjectStore::SetColor(std::uint32_t i, KStlColor color) noexcept {
    m_triangles[i].SetColor(color);
    return true;
}

void ObjectStore::CollectSurface(std::uint32_t surface, std::vector<std::uint32_t>& triangles) const {
    for (KStlTriangle const* t = FirstInSurface(surface); t != nullptr; t = t->GetNextInSurface())
        triangles.push_back(IndexOf(t));
}

void ObjectStore::CollectMarked(std::vector<std::uint32_t>& triangles) const {
    for (std::size_t t = 0; t < m_triangles.size(); ++t) {
        if (m_triangles[t].IsMarked()) triangles.push_back(static_cast<std::uint32_t>(t));
    }
}

void ObjectStore::Extract(KStlMeshArrays& arrays) const {
    std::size_t const numTriangles = m_triangles.size();
    arrays.points.resize(m_points.size());
    for (std::size_t p = 0; p < m_points.size(); ++p) {
        arrays.points[p] = {m_points[p].GetX(), m_points[p].GetY(), m_points[p].GetZ()};
    }
    KStlPoint const* firstPoint = m_points.data();
    bool anyColour = false;
    for (std::size_t t = 0; t < numTriangles; ++t) {
        KStlTriangle const& triangle = m_triangles[t];
        for (std::size_t k = 0; k < 3; ++k)
            arrays.triangles[t][k] = static_cast<std::uint32_t>(triangle.m_points[k] - firstPoint);
        arrays.triangleFlags[t] = triangle.m_flags;
        if (triangle.m_surface != 0) arrays.triangleSurfaces[t] = triangle.m_surface - 1;
        anyColour = anyColour || triangle.m_color.IsDefined();
    }
    if (anyColour) {
        arrays.triangleColors.resize(numTriangles);
        for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = m_triangles[t].m_color;
    }
}

void ObjectStore::Clear() noexcept {
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<std::uint32_t>().swap(m_neighbours);
    std::vector<std::uint32_t>().swap(m_previousInSurface);
    std::vector<std::uint32_t>().swap(m_surfaceFirst);
    std::vector<std::uint32_t>().swap(m_surfaceLast);
    m_neighbourPackedEnd = 0;
    m_neighbourGarbage = 0;
}

void ObjectStore::Assign(KStlMeshArrays& arrays, std::size_t numSurfaces) {
    Clear();
    std::size_t const numPoints = arrays.points.size();
    std::size_t const numTriangles = arrays.triangles.size();
    if (3 * numTriangles > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlBase: too many triangles for the point neighbour lists");
    }
    m_surfaceFirst.assign(numSurfaces, None);
    m_surfaceLast.assign(numSurfaces, None);

    // The big arrays are made once at their final size, on huge pages (huge_pages.h).
    ReserveOnHugePages(m_points, numPoints);
    m_points.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) {
        m_points[p].m_x = arrays.points[p][0];
        m_points[p].m_y = arrays.points[p][1];
        m_points[p].m_z = arrays.points[p][2];
        m_points[p].m_maskIndex = static_cast<std::uint32_t>(p);
        m_points[p].m_storage = this;
    }
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);

    // The triangles' pages are faulted in on another thread while this one fills them.
    ReserveOnHugePages(m_triangles, numTriangles);
    if (numSurfaces != 0) ReserveOnHugePages(m_previousInSurface, numTriangles);
    PagePrefaulter prefaulter;
    prefaulter.Start({PagePrefaulter::StorageOf(m_triangles), PagePrefaulter::StorageOf(m_previousInSurface)});

    // One pass makes each triangle, links it to the end of its surface's list (edits unlink
    // through the previous triangle of each list) and counts it at its points for the
    // neighbour lists below; a triangle that uses a point at two corners counts once. The
    // storage is reserved, so pointers to triangles made stay valid.
    if (numSurfaces != 0) m_previousInSurface.assign(numTriangles, None);
    PageReleaser releaseTriangles(arrays.triangles);
    PageReleaser releaseSurfaces(arrays.triangleSurfaces);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        if (t % 65536 == 0) {
            releaseTriangles.ReleaseBefore(arrays.triangles.data() + t);
            releaseSurfaces.ReleaseBefore(arrays.triangleSurfaces.data() + t);
        }
        KStlTriangle& triangle = m_triangles.emplace_back();
        auto const index = static_cast<std::uint32_t>(t);
        triangle.m_maskIndex = index;
        triangle.m_stl = m_stl;
        KStlPoint* const c[3] = {&m_points[arrays.triangles[t][0]], &m_points[arrays.triangles[t][1]],
                                 &m_points[arrays.triangles[t][2]]};
        for (std::size_t k = 0; k < 3; ++k) triangle.m_points[k] = c[k];
        ++c[0]->m_numNeighbours;
        if (c[1] != c[0]) ++c[1]->m_numNeighbours;
        if (c[2] != c[0] && c[2] != c[1]) ++c[2]->m_numNeighbours;
        if (!arrays.triangleFlags.empty()) triangle.m_flags = arrays.triangleFlags[t];
        if (!arrays.triangleColors.empty()) triangle.m_color = arrays.triangleColors[t];
        if (arrays.triangleSurfaces.empty() || arrays.triangleSurfaces[t] == None) continue;
        std::uint32_t const surface = arrays.triangleSurfaces[t];
        triangle.m_surface = surface + 1;
        std::uint32_t const last = m_surfaceLast[surface];
        if (last != None) {
            m_triangles[last].m_nextInSurface = &triangle;
            m_previousInSurface[t] = last;
        } else {
            m_surfaceFirst[surface] = index;
        }
        m_surfaceLast[surface] = index;
    }

    // The triangles are objects now: give the arrays' memory back before the neighbour lists
    // take theirs, which lowers the peak of building a large mesh.
    std::vector<std::array<std::uint32_t, 3>>().swap(arrays.triangles);
    std::vector<std::uint32_t>().swap(arrays.triangleSurfaces);
    std::vector<KStlColor>().swap(arrays.triangleColors);
    std::vector<std::uint8_t>().swap(arrays.triangleFlags);

    // Neighbour triangles of every point, by counting sort over the counts taken above; the
    // points' own fields serve as counters and cursors.
    std::uint32_t total = 0;
    for (KStlPoint& p : m_points) {
        p.m_firstNeighbour = total;
        total += p.m_numNeighbours;
    }
    ReserveOnHugePages(m_neighbours, total);
    m_neighbours.resize(total);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        auto const index = static_cast<std::uint32_t>(t);
        KStlPoint* const* c = m_triangles[t].m_points;
        m_neighbours[c[0]->m_firstNeighbour++] = index;
        if (c[1] != c[0]) m_neighbours[c[1]->m_firstNeighbour++] = index;
        if (c[2] != c[0] && c[2] != c[1]) m_neighbours[c[2]->m_firstNeighbour++] = index;
    }
    m_neighbourPackedEnd = total;
    m_neighbourGarbage = 0;
    for (KStlPoint& p : m_points) p.m_firstNeighbour -= p.m_numNeighbours;
}

}  // namespace Vornix::Triangles::detail

// The store of a mesh in state 1: its operations, each in time of what it changes.

#include "detail/compact_store.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles {

// Downcasts without a check, so this is valid only on an object that was built as a CompactStore.
detail::CompactStore& KStlCompact::Store() noexcept { return static_cast<detail::CompactStore&>(*this); }

// Leases are counted, so nested or concurrent acquires pair with the same number of releases.
void KStlCompact::AcquireNeighbourInfo() { Store().Acquire(); }

void KStlCompact::ReleaseNeighbourInfo() noexcept { Store().Release(); }

namespace detail {
namespace {

constexpr std::uint32_t None = KStlMeshArrays::NoSurface;

// Grows a vector only when `per` more elements would not fit, to at least double its capacity.
// With size 10, capacity 10 and per 3, the new capacity is max(13, 20) = 20. Storage goes through
// GrowOnHugePages rather than the vector's own growth.
template <class Vector>
void RoomFor(Vector& v, std::size_t per = 1) {
    if (v.size() + per > v.capacity()) GrowOnHugePages(v, std::max(v.size() + per, 2 * v.capacity()));
}

}  // namespace

// Only the first lease can switch neighbour information on. If it was already on, m_leasedOn stays
// false, so the last release will not treat the information as the leases' own.
void CompactStore::Acquire() {
    std::lock_guard const lock(m_leaseMutex);
    if (m_leases == 0 && !HasNeighbourInfo()) {
        EnableNeighbourInfo(true);
        m_leasedOn = true;
    }
    ++m_leases;
}

void CompactStore::Release() noexcept {
    std::lock_guard const lock(m_leaseMutex);
    // A release without a lease does nothing. Only the release that brings the count to zero goes
    // on.
    if (m_leases == 0 || --m_leases > 0) return;
    // Information the leases switched on is marked to be kept rather than switched off here.
    if (m_leasedOn) m_neighbourInfoKept = true;
    m_leasedOn = false;
}

// A fresh layout leaves no holes between the lists, so the garbage count starts again from zero.
void CompactStore::ResetNeighbourLists(std::uint32_t packedEnd) noexcept {
    m_vertexPackedEnd = packedEnd;
    m_vertexGarbage = 0;
}

// Takes every allocation that AppendTriangle will need for the same triangle, so that the noexcept
// append cannot fail halfway. Call this first with the same corners and surface. A throw here
// leaves the mesh unchanged.
void CompactStore::ReserveTriangle(DistinctCorners const& corners, std::uint32_t surface) {
    RoomFor(m_corners, 3);
    RoomFor(m_flags);
    if (!m_surfaceTriangles.empty()) {
        RoomFor(m_triangleSurface);
        RoomFor(m_surfacePosition);
    }
    // `surface` must be None or an index below m_surfaceTriangles.size().
    if (surface != None) RoomFor(m_surfaceTriangles[surface]);
    if (m_hasNeighbourInfo) {
        RoomFor(m_normals, 3);
        NeighbourLists lists = Lists();
        std::size_t need = 0;
        // Only lists that are full need words. Each needs one capacity word plus the new capacity,
        // for example 1 + max(4, 2 * count).
        for (std::uint32_t v : corners) need += lists.GrowthNeed(m_vertexFirst[v], m_vertexCount[v]);
        lists.Reserve(need);
    }
}

void CompactStore::AppendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) noexcept {
    // The new triangle takes the next index, which is larger than every index already listed.
    // Append relies on this to keep each list sorted.
    auto const index = static_cast<std::uint32_t>(GetNumTriangles());
    m_corners.insert(m_corners.end(), {a, b, c});
    m_flags.push_back(KStlMeshArrays::VisibleFlag);
    if (!m_surfaceTriangles.empty()) {
        m_triangleSurface.push_back(surface);
        // The position is a placeholder until LinkIntoSurface puts the triangle into its list.
        m_surfacePosition.push_back(0);
    }
    if (m_hasNeighbourInfo) {
        // The normal is read through GetTriangle after the corners are appended, so it comes from
        // the new corners.
        auto const n = GetTriangle(index).GetNormal();
        m_normals.insert(m_normals.end(), {n.x, n.y, n.z});
        NeighbourLists lists = Lists();
        for (std::uint32_t v : DistinctCorners(a, b, c)) lists.Append(m_vertexFirst[v], m_vertexCount[v], index);
    }
}

void CompactStore::LinkIntoSurface(std::uint32_t triangle) noexcept {
    // The triangle's surface must not be None here.
    std::vector<std::uint32_t>& list = m_surfaceTriangles[m_triangleSurface[triangle]];
    m_surfacePosition[triangle] = static_cast<std::uint32_t>(list.size());
    list.push_back(triangle);
}

// Removes in constant time by moving the list's last entry into the freed slot. For list [4, 9,
// 7], removing 9 at position 1 gives [4, 7], and 7's position becomes 1. When the triangle is
// itself last, it overwrites itself and is popped. Returns the old surface, or None if it had
// none.
std::uint32_t CompactStore::UnlinkFromSurface(std::uint32_t triangle) noexcept {
    if (m_surfaceTriangles.empty() || m_triangleSurface[triangle] == None) return None;
    std::uint32_t const surface = m_triangleSurface[triangle];
    std::vector<std::uint32_t>& list = m_surfaceTriangles[surface];
    std::uint32_t const position = m_surfacePosition[triangle];
    std::uint32_t const last = list.back();
    list[position] = last;
    m_surfacePosition[last] = position;
    list.pop_back();
    m_triangleSurface[triangle] = None;
    return surface;
}

// Closes the gap at `hole` by moving the last triangle into it, then shrinks every array by one.
// With hole == last, the triangle is simply dropped.
void CompactStore::MoveLastInto(std::uint32_t hole) noexcept {
    auto const last = static_cast<std::uint32_t>(GetNumTriangles() - 1);
    if (m_hasNeighbourInfo) {
        NeighbourLists lists = Lists();
        // The hole's index leaves the lists of its own corners first. Renaming last to hole
        // afterwards then never meets a list that still holds the hole.
        for (std::uint32_t v : CornersOf(hole)) lists.Erase(m_vertexFirst[v], m_vertexCount[v], hole);
        if (hole != last) {
            for (std::uint32_t v : CornersOf(last)) lists.Rename(m_vertexFirst[v], m_vertexCount[v], last, hole);
        }
    }
    if (hole != last) {
        std::copy_n(&m_corners[3 * std::size_t{last}], 3, &m_corners[3 * std::size_t{hole}]);
        m_flags[hole] = m_flags[last];
        if (!m_surfaceTriangles.empty()) {
            std::uint32_t const surface = m_triangleSurface[last];
            m_triangleSurface[hole] = surface;
            m_surfacePosition[hole] = m_surfacePosition[last];
            // The moved triangle's entry in its surface list still reads `last`, so it is pointed
            // at `hole`.
            if (surface != None) m_surfaceTriangles[surface][m_surfacePosition[hole]] = hole;
        }
        if (m_hasNeighbourInfo) std::copy_n(&m_normals[3 * std::size_t{last}], 3, &m_normals[3 * std::size_t{hole}]);
    }
    m_corners.resize(3 * std::size_t{last});
    m_flags.pop_back();
    if (!m_surfaceTriangles.empty()) {
        m_triangleSurface.pop_back();
        m_surfacePosition.pop_back();
    }
    if (m_hasNeighbourInfo) m_normals.resize(3 * std::size_t{last});
}

void CompactStore::Exchange(std::uint32_t a, std::uint32_t b) noexcept {
    if (m_hasNeighbourInfo) {
        NeighbourLists lists = Lists();
        // A corner shared by both triangles has a list holding both, which Exchange leaves as it
        // is. So visiting such a list twice changes nothing.
        for (std::uint32_t t : {a, b}) {
            for (std::uint32_t v : CornersOf(t)) lists.Exchange(m_vertexFirst[v], m_vertexCount[v], a, b);
        }
    }
    std::swap_ranges(&m_corners[3 * std::size_t{a}], &m_corners[3 * std::size_t{a} + 3],
                     &m_corners[3 * std::size_t{b}]);
    std::swap(m_flags[a], m_flags[b]);
    if (!m_surfaceTriangles.empty()) {
        std::swap(m_triangleSurface[a], m_triangleSurface[b]);
        std::swap(m_surfacePosition[a], m_surfacePosition[b]);
        // After the swap, each triangle carries the other's surface and position. The list entries
        // at those positions are rewritten to the new indices.
        for (std::uint32_t t : {a, b}) {
            std::uint32_t const surface = m_triangleSurface[t];
            if (surface != None) m_surfaceTriangles[surface][m_surfacePosition[t]] = t;
        }
    }
    if (m_hasNeighbourInfo) {
        std::swap_ranges(&m_normals[3 * std::size_t{a}], &m_normals[3 * std::size_t{a} + 3],
                         &m_normals[3 * std::size_t{b}]);
    }
}

void CompactStore::Flip(std::uint32_t t) noexcept {
    // Swapping the second and third corners reverses the winding and keeps the first corner. The
    // set of points is unchanged, so the neighbour lists stay valid.
    std::swap(m_corners[3 * std::size_t{t} + 1], m_corners[3 * std::size_t{t} + 2]);
    // The kept face normal turns with the triangle.
    if (m_hasNeighbourInfo)
        for (std::size_t k = 0; k < 3; ++k) m_normals[3 * std::size_t{t} + k] = -m_normals[3 * std::size_t{t} + k];
}

void CompactStore::ReservePoint() {
    // Grows only when full, to at least 16: from capacity 0 to 16, and from a full 16 to 32.
    auto roomForOne = [](auto& v) {
        if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, 2 * v.capacity()));
    };
    roomForOne(m_vertices);
    if (m_hasNeighbourInfo) {
        roomForOne(m_vertexFirst);
        roomForOne(m_vertexCount);
    }
}

void CompactStore::AppendPoint(Coordinate x, Coordinate y, Coordinate z) noexcept {
    m_vertices.emplace_back(x, y, z);
    if (m_hasNeighbourInfo) {
        // An empty list at 0 has capacity equal to its count of 0. The first Append therefore
        // moves it to the end of the array with room for 4.
        m_vertexFirst.push_back(0);
        m_vertexCount.push_back(0);
    }
}

// Only memory is at stake, so a failure to allocate leaves the lists as they are.
void CompactStore::RepackNeighbours() noexcept {
    if (!m_hasNeighbourInfo) return;
    try {
        // Repacks only once the garbage is both at least 4096 words and at least half the array.
        // With 10000 words of which 5000 are garbage, it repacks. With 3000 garbage words, it
        // leaves the lists and keeps the packed end.
        m_vertexPackedEnd = Lists().RepackIfWasteful([&](auto&& f) {
            for (std::size_t v = 0; v < m_vertexFirst.size(); ++v) f(m_vertexFirst[v], m_vertexCount[v]);
        });
    } catch (std::bad_alloc const&) {
    }
}

bool CompactStore::SetFlag(std::uint32_t i, std::uint8_t flag, bool on) noexcept {
    std::uint8_t& flags = m_flags[i];
    // Returns whether anything changed. With flags 0b0101, flag 0b0100 and on = true, the bit is
    // already set, so it returns false and writes nothing.
    if (((flags & flag) != 0) == on) return false;
    flags = static_cast<std::uint8_t>(on ? (flags | flag) : (flags & ~flag));
    return true;
}

void CompactStore::CollectSurface(std::uint32_t surface, std::vector<std::uint32_t>& triangles) const {
    // A surface index out of range adds nothing. The list's triangles are appended to `triangles`,
    // which is not cleared first.
    if (surface < m_surfaceTriangles.size()) {
        triangles.insert(triangles.end(), m_surfaceTriangles[surface].begin(), m_surfaceTriangles[surface].end());
    }
}

void CompactStore::CollectMarked(std::vector<std::uint32_t>& triangles) const {
    // Appends marked triangles in ascending index order.
    for (std::size_t t = 0; t < m_flags.size(); ++t) {
        if ((m_flags[t] & KStlMeshArrays::MarkedFlag) != 0) triangles.push_back(static_cast<std::uint32_t>(t));
    }
}

// m_graphStart holds prefix sums, so the difference is graph g's edge count. The contour pointer
// set by BeginContour is dropped here.
std::size_t CompactStore::BeginGraph(std::uint32_t g) const noexcept {
    m_contourPoints = nullptr;
    return m_graphStart[g + 1] - m_graphStart[g];
}

void CompactStore::ExtractGraphEdges(std::uint32_t g, std::vector<std::array<std::uint32_t, 2>>& edges) const {
    std::size_t const end = m_graphStart[g + 1];
    for (std::size_t k = m_graphStart[g]; k < end; ++k)
        edges.push_back({m_graphEdges[k].GetVertexIndex(0), m_graphEdges[k].GetVertexIndex(1)});
}

void CompactStore::AssignGraphEdges(KStlMeshArrays const& arrays) {
    std::size_t const count = arrays.graphs.size();
    m_graphStart.assign(count + 1, 0);
    // Edge counts 3, 0 and 2 give starts 0, 3, 3 and 5. The last entry is the total, which sizes
    // m_graphEdges.
    for (std::size_t g = 0; g < count; ++g) m_graphStart[g + 1] = m_graphStart[g] + arrays.graphs[g].edges.size();
    m_graphEdges.clear();
    m_graphEdges.reserve(m_graphStart[count]);
    for (auto const& info : arrays.graphs) {
        for (auto const& e : info.edges) m_graphEdges.emplace_back(e[0], e[1]);
    }
}

void CompactStore::Extract(KStlMeshArrays& arrays) const {
    std::size_t const numTriangles = GetNumTriangles();
    arrays.points.resize(m_vertices.size());
    for (std::size_t v = 0; v < m_vertices.size(); ++v) {
        arrays.points[v] = {m_vertices[v].GetX(), m_vertices[v].GetY(), m_vertices[v].GetZ()};
    }
    // arrays.triangles and arrays.triangleSurfaces are written by index without resizing, so they
    // must already hold numTriangles entries. Triangles in no surface keep whatever
    // arrays.triangleSurfaces held before.
    for (std::size_t t = 0; t < numTriangles; ++t)
        arrays.triangles[t] = {m_corners[3 * t], m_corners[3 * t + 1], m_corners[3 * t + 2]};
    arrays.triangleFlags = m_flags;
    for (std::size_t s = 0; s < m_surfaceTriangles.size(); ++s) {
        for (std::uint32_t t : m_surfaceTriangles[s]) arrays.triangleSurfaces[t] = static_cast<std::uint32_t>(s);
    }
}

void CompactStore::Assign(KStlMeshArrays& arrays, std::vector<std::size_t> const& surfaceSizes) {
    std::size_t const numTriangles = arrays.triangles.size();
    std::size_t const numSurfaces = surfaceSizes.size();
    // The big arrays are made once at their final size, on huge pages (huge_pages.h), and
    // faulted in on another thread while this one fills them; each array taken over is given
    // back before the next is made, which lowers the peak.
    ReserveOnHugePages(m_vertices, arrays.points.size());
    PagePrefaulter prefaulter;
    prefaulter.Start({PagePrefaulter::StorageOf(m_vertices)});
    m_vertices.resize(arrays.points.size());
    for (std::size_t v = 0; v < arrays.points.size(); ++v) {
        m_vertices[v] = KVertex(arrays.points[v][0], arrays.points[v][1], arrays.points[v][2]);
    }
    // Swapping with an empty vector gives the points' memory back before the corners are made.
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);
    ReserveOnHugePages(m_corners, 3 * numTriangles);
    prefaulter.Start({PagePrefaulter::StorageOf(m_corners)});
    m_corners.resize(3 * numTriangles);
    PageReleaser releaseTriangles(arrays.triangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        // Every 65536 triangles, the pages of arrays.triangles already copied are handed back.
        if (t % 65536 == 0) releaseTriangles.ReleaseBefore(arrays.triangles.data() + t);
        for (std::size_t k = 0; k < 3; ++k) m_corners[3 * t + k] = arrays.triangles[t][k];
    }
    std::vector<std::array<std::uint32_t, 3>>().swap(arrays.triangles);
    // Flags taken over from the arrays are moved in, so fresh storage is reserved only when they
    // must be built.
    if (arrays.triangleFlags.empty()) ReserveOnHugePages(m_flags, numTriangles);
    if (numSurfaces != 0) {
        ReserveOnHugePages(m_triangleSurface, numTriangles);
        ReserveOnHugePages(m_surfacePosition, numTriangles);
    }
    m_surfaceTriangles.resize(numSurfaces);
    for (std::size_t s = 0; s < numSurfaces; ++s) ReserveOnHugePages(m_surfaceTriangles[s], surfaceSizes[s]);
    std::vector<std::pair<void*, std::size_t>> rest{PagePrefaulter::StorageOf(m_flags),
                                                    PagePrefaulter::StorageOf(m_triangleSurface),
                                                    PagePrefaulter::StorageOf(m_surfacePosition)};
    for (auto& list : m_surfaceTriangles) rest.push_back(PagePrefaulter::StorageOf(list));
    prefaulter.Start(std::move(rest));
    if (arrays.triangleFlags.empty()) {
        m_flags.assign(numTriangles, KStlMeshArrays::VisibleFlag);
    } else {
        m_flags = std::move(arrays.triangleFlags);
    }

    // Surface lists in triangle order, and where each triangle is in its list, so that edits
    // take it out in constant time.
    if (numSurfaces != 0) {
        m_triangleSurface.assign(numTriangles, None);
        m_surfacePosition.assign(numTriangles, 0);
    }
    // Triangles are visited in ascending order, so each surface list comes out sorted. Each
    // triangle's position is its index in that list.
    for (std::size_t t = 0; t < arrays.triangleSurfaces.size(); ++t) {
        std::uint32_t const surface = arrays.triangleSurfaces[t];
        if (surface == None) continue;
        std::vector<std::uint32_t>& list = m_surfaceTriangles[surface];
        m_triangleSurface[t] = surface;
        m_surfacePosition[t] = static_cast<std::uint32_t>(list.size());
        list.push_back(static_cast<std::uint32_t>(t));
    }
}

}  // namespace detail
}  // namespace Vornix::Triangles

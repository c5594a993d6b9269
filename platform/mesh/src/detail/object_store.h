#pragma once

// The store of a mesh in state 0: point and triangle objects, the points' neighbour lists and
// the surfaces' linked lists. It offers the same operations as the compact store
// (compact_store.h), so that KStlBase writes each edit once for both.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "neighbour_lists.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles::detail {

class ObjectStore final : public KStlTriangleObjects {
public:
    explicit ObjectStore(KStlBase& stl) noexcept : m_stl(&stl) {}

    std::size_t NumTriangles() const noexcept { return m_triangles.size(); }
    std::size_t NumPoints() const noexcept { return m_points.size(); }

    // Room for one more triangle over `corners` in `surface` (NoSurface for none): may throw
    // std::bad_alloc or std::length_error, and then nothing has changed that shows.
    void ReserveTriangle(DistinctCorners const& corners, std::uint32_t surface);
    // Appends the triangle (visible, unmarked, no colour) to the storage and its points' lists;
    // ReserveTriangle first. It is not yet in its surface's list (LinkIntoSurface).
    void AppendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) noexcept;
    // Appends the triangle, whose surface is set, to the end of its surface's list.
    void LinkIntoSurface(std::uint32_t triangle) noexcept;
    // Takes the triangle out of its surface's list (the list's last triangle takes its place)
    // and returns that surface, or NoSurface.
    std::uint32_t UnlinkFromSurface(std::uint32_t triangle) noexcept;
    // Removes triangle `hole` (already out of its surface) from its points' lists, moves the
    // last triangle into its position and shortens the storage by one.
    void MoveLastInto(std::uint32_t hole) noexcept;
    // Exchanges the positions of two triangles; each keeps its place in its surface's list.
    void Exchange(std::uint32_t a, std::uint32_t b) noexcept;
    // Exchanges corners 1 and 2 of triangle t; its points, and so their lists, stay.
    void Flip(std::uint32_t t) noexcept { std::swap(m_triangles[t].m_points[1], m_triangles[t].m_points[2]); }
    // Room for one more point (may move all points), then the point itself.
    void ReservePoint();
    void AppendPoint(Coordinate x, Coordinate y, Coordinate z) noexcept;
    // Packs the neighbour lists again once grown lists left more garbage than they hold.
    void RepackNeighbours() noexcept;

    // The flags and colour of triangle i. SetFlag returns whether the flag changed; SetColor
    // returns true: the objects keep their colours themselves.
    bool IsMarked(std::uint32_t i) const noexcept { return m_triangles[i].IsMarked(); }
    bool SetFlag(std::uint32_t i, std::uint8_t flag, bool on) noexcept;
    bool SetColor(std::uint32_t i, KStlColor color) noexcept;

    // The surface's triangles, in the order of its list, and the marked triangles.
    void CollectSurface(std::uint32_t surface, std::vector<std::uint32_t>& triangles) const;
    void CollectMarked(std::vector<std::uint32_t>& triangles) const;
    KStlTriangle* FirstInSurface(std::uint32_t surface) const noexcept;

    // The points, triangles and their flags, surfaces and colours into `arrays`; and the store
    // rebuilt from them (taking their memory as it goes), or emptied.
    void Extract(KStlMeshArrays& arrays) const;
    void Assign(KStlMeshArrays& arrays, std::size_t numSurfaces);
    void Clear() noexcept;

    // The distinct points of triangle t (unchecked).
    DistinctCorners CornersOf(std::uint32_t t) const noexcept;

private:
    void GrowTriangles();
    void GrowPoints();
    NeighbourLists Lists() noexcept { return {m_neighbours, m_neighbourPackedEnd, m_neighbourGarbage}; }
    std::uint32_t IndexOf(KStlTriangle const* t) const noexcept;
    void SetNext(std::uint32_t of, std::uint32_t surface, std::uint32_t next) noexcept;

    KStlBase* m_stl;
    // Neighbour lists that grew by edits move to the end of the array (neighbour_lists.h).
    std::uint32_t m_neighbourPackedEnd = 0;
    std::size_t m_neighbourGarbage = 0;
    // With surfaces: per triangle the previous triangle of its surface's list, and per surface
    // its first and last triangle (NoSurface for none), so that edits unlink in constant time.
    std::vector<std::uint32_t> m_previousInSurface;
    std::vector<std::uint32_t> m_surfaceFirst;
    std::vector<std::uint32_t> m_surfaceLast;
};

}  // namespace Vornix::Triangles::detail

#pragma once

// The store of a mesh in state 1: vertices, corners and flags of the triangles, the
// surfaces' lists of triangle indices, the graphs' edges and, while it is on, the neighbour
// information. It offers the same operations as the object store (object_store.h), so that
// KStlBase writes each edit once for both.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "neighbour_lists.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles::detail {

class CompactStore final : public KStlCompact {
public:
    CompactStore() = default;

    std::size_t NumTriangles() const noexcept { return GetNumTriangles(); }
    std::size_t NumPoints() const noexcept { return GetNumVertices(); }

    // The operations of the object store, with the same contracts.
    void ReserveTriangle(DistinctCorners const& corners, std::uint32_t surface);
    void AppendTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) noexcept;
    void LinkIntoSurface(std::uint32_t triangle) noexcept;
    std::uint32_t UnlinkFromSurface(std::uint32_t triangle) noexcept;
    void MoveLastInto(std::uint32_t hole) noexcept;
    void Exchange(std::uint32_t a, std::uint32_t b) noexcept;
    void Flip(std::uint32_t t) noexcept;
    void ReservePoint();
    void AppendPoint(Coordinate x, Coordinate y, Coordinate z) noexcept;
    void RepackNeighbours() noexcept;

    // The store keeps flags; colours are the mesh's main triangle colour mask (SetColor
    // returns false).
    bool SetFlag(std::uint32_t i, std::uint8_t flag, bool on) noexcept;
    bool SetColor(std::uint32_t /*i*/, KStlColor /*color*/) noexcept { return false; }

    void CollectSurface(std::uint32_t surface, std::vector<std::uint32_t>& triangles) const;
    void CollectMarked(std::vector<std::uint32_t>& triangles) const;

    // Everything but colours and graphs into `arrays`, and the store rebuilt from them.
    void Extract(KStlMeshArrays& arrays) const;
    void Assign(KStlMeshArrays& arrays, std::vector<std::size_t> const& surfaceSizes);
    // The graphs' edges: from the arrays, and graph g's edges into `edges`.
    void AssignGraphEdges(KStlMeshArrays const& arrays);
    void ExtractGraphEdges(std::uint32_t g, std::vector<std::array<std::uint32_t, 2>>& edges) const;
    // The compact enumerations (KStlHybrid::StartGettingContourPoints, StartGettingGraphEdges).
    void BeginContour(std::uint32_t const* indices) const noexcept { m_contourPoints = indices; }
    std::size_t BeginGraph(std::uint32_t g) const noexcept;

    // Neighbour information: the lists were just laid out packed up to `packedEnd`; and the
    // leases (KStlCompact::AcquireNeighbourInfo).
    void ResetNeighbourLists(std::uint32_t packedEnd) noexcept;
    void Acquire();
    void Release() noexcept;
    // The distinct points of triangle t (unchecked).
    DistinctCorners CornersOf(std::uint32_t t) const noexcept {
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        return {c[0], c[1], c[2]};
    }

private:
    NeighbourLists Lists() noexcept { return {m_vertexTriangles, m_vertexPackedEnd, m_vertexGarbage}; }

    // With surfaces, one per triangle: its surface (NoSurface for none) and its position in
    // that surface's list; empty without surfaces.
    std::vector<std::uint32_t> m_triangleSurface;
    std::vector<std::uint32_t> m_surfacePosition;
    // Neighbour lists that grew by edits move to the end of the array (neighbour_lists.h).
    std::uint32_t m_vertexPackedEnd = 0;
    std::size_t m_vertexGarbage = 0;
    std::mutex m_leaseMutex;
    std::size_t m_leases = 0;
    bool m_leasedOn = false;  // the leases switched the neighbour information on
};

}  // namespace Vornix::Triangles::detail

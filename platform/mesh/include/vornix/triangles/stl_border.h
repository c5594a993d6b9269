#pragma once

// Borders of a mesh: sets of its edges chained into contours. A contour is a ring of border
// points; an open contour of n points has n - 1 edges, a closed one n (its last edge goes
// from its last point back to its first). The mesh owns its borders
// (KStlBase::GetBorderBadEdges, KStlBase::GetWireframe); they are valid until the next edit
// or change of state of the mesh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

// A point of a contour.
class KStlSurfaceBorderPoint {
public:
    // State 0: the mesh's point. State 1: null; the point is the compact vertex
    // GetVertexIndex(), also read through KStlCompactHybrid::GetContourPointIndex.
    KStlPoint* GetStlPoint() const noexcept { return m_point; }
    // The index of the point (state 0) or vertex (state 1) in the mesh.
    std::uint32_t GetVertexIndex() const noexcept { return m_index; }
    // The next point of the ring; after the last point of a contour, open or closed, its first.
    KStlSurfaceBorderPoint* GetNextPoint() const noexcept { return m_next; }

private:
    friend class KStlBorderMaker;
    KStlPoint* m_point = nullptr;
    KStlSurfaceBorderPoint* m_next = nullptr;
    std::uint32_t m_index = 0;
};

// A chain of edges.
class KStlSurfaceBorderContour {
public:
    std::uint32_t GetNumPoints() const noexcept { return m_numPoints; }
    // Closed: as many as points; open: one fewer.
    std::uint32_t GetNumEdges() const noexcept { return m_closed ? m_numPoints : m_numPoints - 1; }
    bool GetIsClosed() const noexcept { return m_closed; }
    KStlSurfaceBorderPoint* GetFirstPoint() const noexcept { return m_firstPoint; }
    // The next contour of the same border, or null.
    KStlSurfaceBorderContour* GetNextContour() const noexcept { return m_next; }
    KStlBase& GetStl() const noexcept { return *m_stl; }

private:
    friend class KStlBorderMaker;
    friend class KStlHybrid;
    KStlBase* m_stl = nullptr;
    KStlSurfaceBorderPoint* m_firstPoint = nullptr;
    KStlSurfaceBorderContour* m_next = nullptr;
    std::uint32_t const* m_indices = nullptr;  // the points' indices, contiguous
    std::uint32_t m_numPoints = 0;
    bool m_closed = false;
};

// A set of edges of a mesh as contours. Every contour has at least one edge.
class VORNIX_TRIANGLES_API KStlSurfaceBorder {
public:
    virtual ~KStlSurfaceBorder();
    KStlSurfaceBorder(KStlSurfaceBorder const&) = delete;
    KStlSurfaceBorder& operator=(KStlSurfaceBorder const&) = delete;

    // The first contour (GetNextContour goes on), or null for a border without edges.
    KStlSurfaceBorderContour* GetFirstContour() const noexcept {
        return m_contours.empty() ? nullptr : const_cast<KStlSurfaceBorderContour*>(m_contours.data());
    }
    std::uint32_t GetNumContours() const noexcept { return static_cast<std::uint32_t>(m_contours.size()); }
    // All edges of all contours.
    std::uint32_t GetNumEdges() const noexcept { return m_numEdges; }
    KStlBase& GetStl() const noexcept { return *m_stl; }
    // True for the border of a mesh's bad edges, false for other borders (the wireframe).
    bool HasBadEdges() const noexcept { return m_badEdges; }

protected:
    KStlSurfaceBorder(KStlBase& stl, bool badEdges) noexcept : m_stl(&stl), m_badEdges(badEdges) {}

private:
    friend class KStlBorderMaker;
    KStlBase* m_stl;
    bool m_badEdges;
    std::uint32_t m_numEdges = 0;
    std::vector<KStlSurfaceBorderContour> m_contours;
    std::vector<KStlSurfaceBorderPoint> m_points;
    std::vector<std::uint32_t> m_indices;
};

// The wireframe of a mesh: every edge once. Open contours run between the points where an
// odd number of edges meet, so there are no more of them than needed.
class VORNIX_TRIANGLES_API KStlDataWireFrame : public KStlSurfaceBorder {
public:
    ~KStlDataWireFrame() override;

private:
    friend class KStlBorderMaker;
    explicit KStlDataWireFrame(KStlBase& stl) noexcept : KStlSurfaceBorder(stl, false) {}
};

// The bad-edge border of a mesh.
class VORNIX_TRIANGLES_API KStlBadEdgeBorder : public KStlSurfaceBorder {
public:
    ~KStlBadEdgeBorder() override;

private:
    friend class KStlBorderMaker;
    explicit KStlBadEdgeBorder(KStlBase& stl) noexcept : KStlSurfaceBorder(stl, true) {}
};

}  // namespace Vornix::Triangles

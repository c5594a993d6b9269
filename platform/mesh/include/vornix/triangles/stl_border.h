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
    friend class KStlBase;
    KStlPoint* m_point = nullptr;
    KStlSurfaceBorderPoint* m_next = nullptr;
    std::uint32_t m_index = 0;
};

// A chain of edges.
class KStlSurfaceBorderContour {
public:
    // The number of its points.
    std::uint32_t GetNumPoints() const noexcept { return m_numPoints; }
    // Closed: as many as points; open: one fewer; 0 for a contour without points.
    std::uint32_t GetNumEdges() const noexcept { return m_closed || m_numPoints == 0 ? m_numPoints : m_numPoints - 1; }
    bool GetIsClosed() const noexcept { return m_closed; }
    KStlSurfaceBorderPoint* GetFirstPoint() const noexcept { return m_firstPoint; }
    // The next contour of the same border, or null.
    KStlSurfaceBorderContour* GetNextContour() const noexcept { return m_next; }
    KStlBase& GetStl() const noexcept { return *m_stl; }
    // True for a contour of the bad-edge border and for the contour of a detached curve
    // (stl_curve.h); false for the wireframe, surface borders and attached curves.
    bool HasBadEdges() const noexcept { return m_badEdges; }

private:
    friend class KStlBorderMaker;
    friend class KStlHybrid;
    friend class KStlBase;
    KStlBase* m_stl = nullptr;
    KStlSurfaceBorderPoint* m_firstPoint = nullptr;
    KStlSurfaceBorderContour* m_next = nullptr;
    std::uint32_t const* m_indices = nullptr;  // the points' indices, contiguous
    std::uint32_t m_numPoints = 0;
    bool m_closed = false;
    bool m_badEdges = false;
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
    // True for the border of a mesh's bad edges, false for other borders (the wireframe,
    // surface borders, the border of marked triangles).
    bool HasBadEdges() const noexcept { return m_badEdges; }

protected:
    // An empty border of `stl`; the mesh makes borders and owns them.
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

// The border of a set of triangles: the edges of those triangles that are not shared by
// exactly two of them (KStlSurface::GetBorder, KStlBase::GetBorderOfMarkedTriangles).
// Its contours run as the chaining finds them; their direction says nothing about the
// triangles' orientation.
class VORNIX_TRIANGLES_API KStlTriangleSetBorder : public KStlSurfaceBorder {
public:
    ~KStlTriangleSetBorder() override;

private:
    friend class KStlBorderMaker;
    explicit KStlTriangleSetBorder(KStlBase& stl) noexcept : KStlSurfaceBorder(stl, false) {}
};

// The contours of a border, in order (GetNextContour). For a border without contours
// Begin equals End.
class KStlIteratorBorderContourConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Valid as long as
    // the border.
    KStlIteratorBorderContourConst() noexcept = default;
    static KStlIteratorBorderContourConst Begin(KStlSurfaceBorder const& border) noexcept {
        return {border.GetFirstContour()};
    }
    static KStlIteratorBorderContourConst End(KStlSurfaceBorder const&) noexcept { return {}; }

    // The current contour (not at the end), and the step to the next.
    KStlSurfaceBorderContour const& operator*() const noexcept { return *m_current; }
    KStlSurfaceBorderContour const* operator->() const noexcept { return m_current; }
    KStlIteratorBorderContourConst& operator++() noexcept {
        m_current = m_current->GetNextContour();
        return *this;
    }
    friend bool operator==(KStlIteratorBorderContourConst, KStlIteratorBorderContourConst) = default;

private:
    KStlIteratorBorderContourConst(KStlSurfaceBorderContour const* current) noexcept : m_current(current) {}
    KStlSurfaceBorderContour const* m_current = nullptr;
};

}  // namespace Vornix::Triangles

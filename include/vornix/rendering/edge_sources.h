#pragma once

// Edges of a mesh: walks over the contours of its bad-edge border and of its wireframe and
// over its graphs, and vertex sources that stream those edges as line lists.
//
// A contour or graph is walked by a pair of edge sources: a standard one, which yields the
// edges of a mesh in state 0 (triangle objects) as two point objects, and a compact one,
// which yields those of a mesh in state 1 (compact store) as two vertex indices. Of each
// pair exactly one yields edges, as the mesh's state says; the other is empty.
//
// The compact sources read the mesh library's enumeration of one contour or graph
// (KStlHybrid::StartGettingContourPoints, StartGettingGraphEdges), which their Reset begins;
// only one enumeration is open per mesh, so do not interleave walks over one mesh in state 1:
// read all edges of one compact contour (graph) before resetting another source on it.
//
// None of these classes notices changes of the mesh: keep the mesh alive and unchanged while
// a walk or stream runs. Made from a reference, the mesh must outlive the object; made from a
// shared pointer, the object keeps it alive. Objects are used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vornix/renderer/interfaces.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Rendering {

// What an edge source writes. Records equal when all fields do.
struct EdgeGeometryConfiguration {
    // true: positions and bounding boxes in internal units as float; false: millimetres.
    bool useInternalUnits = false;
    friend bool operator==(EdgeGeometryConfiguration const&, EdgeGeometryConfiguration const&) = default;
};

// --- Contours and graphs ---------------------------------------------------------------
//
// Each is made positioned at its first contour (graph) and walked with HasContourLeft,
// GetCurrentContour, MoveToNextContour (the graph names alike); Reset starts again.
// GetBoundingBox is the whole mesh's box in internal units (StlUtilities::GetStlBoundingBox).

// The contours of the mesh's bad-edge border; none when the mesh has no bad edge.
class VORNIX_RENDERING_API BadContourSource {
public:
    // Positioned at the first contour (graph). From a reference the mesh must outlive the
    // source; from a shared pointer the source keeps it alive.
    explicit BadContourSource(Vornix::Triangles::KStlBase& mesh);
    explicit BadContourSource(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh);

    // Asks the mesh for its bad-edge border (found on the first request after an edit).
    void Reset();
    bool HasContourLeft() const noexcept { return m_currentContour != nullptr; }
    Vornix::Triangles::KStlSurfaceBorderContour& GetCurrentContour() const noexcept { return *m_currentContour; }
    void MoveToNextContour() noexcept { m_currentContour = m_currentContour->GetNextContour(); }
    // The mesh's number of bad edges, asked at every call.
    std::size_t GetEdgeCountUpperBound() const;
    StlBoundingBox GetBoundingBox() const noexcept;
    void CleanUp() noexcept {}

private:
    Vornix::Triangles::KStlBase* m_mesh;
    std::shared_ptr<Vornix::Triangles::KStlBase> m_ownedMesh;
    Vornix::Triangles::KStlSurfaceBorderContour* m_currentContour = nullptr;
};

// The contours of the mesh's wireframe: every edge of the mesh once.
class VORNIX_RENDERING_API WireframeContourSource {
public:
    // Positioned at the first contour (graph). From a reference the mesh must outlive the
    // source; from a shared pointer the source keeps it alive.
    explicit WireframeContourSource(Vornix::Triangles::KStlBase& mesh);
    explicit WireframeContourSource(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh);

    // Asks the mesh for its wireframe and counts its edges. In state 1 the count goes through
    // the compact enumeration of every contour, so it ends any enumeration open on the mesh.
    void Reset();
    bool HasContourLeft() const noexcept { return m_currentContour != nullptr; }
    Vornix::Triangles::KStlSurfaceBorderContour& GetCurrentContour() const noexcept { return *m_currentContour; }
    void MoveToNextContour() noexcept { m_currentContour = m_currentContour->GetNextContour(); }
    // The wireframe's edges as counted by the last Reset; 0 without a wireframe.
    std::size_t GetEdgeCountUpperBound() const noexcept { return m_edgeCountUpperBound; }
    StlBoundingBox GetBoundingBox() const noexcept;
    void CleanUp() noexcept {}

private:
    Vornix::Triangles::KStlBase* m_mesh;
    std::shared_ptr<Vornix::Triangles::KStlBase> m_ownedMesh;
    Vornix::Triangles::KStlSurfaceBorderContour* m_currentContour = nullptr;
    std::uint64_t m_edgeCountUpperBound = 0;
};

// The graphs of the mesh, in order.
class VORNIX_RENDERING_API PartGraphSource {
public:
    // Positioned at the first contour (graph). From a reference the mesh must outlive the
    // source; from a shared pointer the source keeps it alive.
    explicit PartGraphSource(Vornix::Triangles::KStlBase& mesh);
    explicit PartGraphSource(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh);

    // Back to the first graph, and counts all graphs' edges (in state 1 through the compact
    // enumeration, which ends any enumeration open on the mesh).
    void Reset();
    bool HasGraphLeft() const noexcept { return m_currentGraph != m_endGraph; }
    Vornix::Triangles::KStlGraph const& GetCurrentGraph() const noexcept { return *m_currentGraph; }
    void MoveToNextGraph() noexcept { ++m_currentGraph; }
    // All graphs' edges as counted by the last Reset.
    std::size_t GetEdgeCountUpperBound() const noexcept { return m_edgeCountUpperBound; }
    StlBoundingBox GetBoundingBox() const noexcept;
    void CleanUp() noexcept {}

private:
    Vornix::Triangles::KStlBase* m_mesh;
    std::shared_ptr<Vornix::Triangles::KStlBase> m_ownedMesh;
    Vornix::Triangles::KStlIteratorFeatureGraphConst m_currentGraph;
    Vornix::Triangles::KStlIteratorFeatureGraphConst m_endGraph;
    std::uint64_t m_edgeCountUpperBound = 0;
};

// --- Edges of one contour or graph -----------------------------------------------------
//
// Default-constructed, and after Reset on a contour (graph) whose edges the other source of
// the pair yields, a source has no edge. Call Reset, then HasEdgeLeft, GetCurrentEdge,
// MoveToNextEdge while HasEdgeLeft is true.

// The edges of a contour of a mesh in state 0, along its ring of border points; a closed
// contour's last edge ends at its first point.
class VORNIX_RENDERING_API StandardContourEdgeSource {
public:
    // An edge as its two end points.
    using Edge = std::array<Vornix::Triangles::KStlPoint const*, 2>;

    // Starts at the contour's first edge; then HasEdgeLeft, GetCurrentEdge, MoveToNextEdge.
    void Reset(Vornix::Triangles::KStlSurfaceBorderContour& contour) noexcept;
    bool HasEdgeLeft() const noexcept { return m_edgeIndex < m_edgeCount; }
    Edge GetCurrentEdge() const noexcept {
        return {m_currentPoint->GetStlPoint(), m_currentPoint->GetNextPoint()->GetStlPoint()};
    }
    void MoveToNextEdge() noexcept {
        ++m_edgeIndex;
        m_currentPoint = m_currentPoint->GetNextPoint();
    }

private:
    std::uint64_t m_edgeIndex = 0;
    std::uint64_t m_edgeCount = 0;
    Vornix::Triangles::KStlSurfaceBorderPoint* m_currentPoint = nullptr;
};

// The edges of a contour of a mesh in state 1, as vertex indices of its compact store
// (KStlCompact::GetVertex): n points give n edges when the contour is closed (the last from
// point n-1 to point 0), n-1 when it is open.
class VORNIX_RENDERING_API CompactContourEdgeSource {
public:
    // An edge as the compact store's vertex indices of its two ends.
    using Edge = std::array<std::size_t, 2>;

    // Begins the mesh's enumeration of the contour.
    void Reset(Vornix::Triangles::KStlSurfaceBorderContour& contour) noexcept;
    bool HasEdgeLeft() const noexcept { return m_edgeIndex < m_edgeCount; }
    Edge GetCurrentEdge() const noexcept {
        std::uint64_t const next = m_edgeIndex + 1 == m_pointCount ? 0 : m_edgeIndex + 1;
        return {m_compact->GetContourPointIndex(m_edgeIndex), m_compact->GetContourPointIndex(next)};
    }
    void MoveToNextEdge() noexcept { ++m_edgeIndex; }

private:
    std::uint64_t m_edgeIndex = 0;
    std::uint64_t m_edgeCount = 0;
    std::uint64_t m_pointCount = 0;
    Vornix::Triangles::KStlCompactHybrid const* m_compact = nullptr;
};

// The edges of a graph of a mesh in state 0, in order.
class VORNIX_RENDERING_API StandardGraphEdgeSource {
public:
    // An edge as its two end points.
    using Edge = std::array<Vornix::Triangles::KStlPoint const*, 2>;

    // Starts at the graph's first edge; then HasEdgeLeft, GetCurrentEdge, MoveToNextEdge.
    void Reset(Vornix::Triangles::KStlGraph const& graph) noexcept;
    bool HasEdgeLeft() const noexcept { return m_current != m_end; }
    Edge GetCurrentEdge() const noexcept { return {m_current->GetVertex(0), m_current->GetVertex(1)}; }
    void MoveToNextEdge() noexcept { ++m_current; }

private:
    Vornix::Triangles::KStlIteratorGraphEdgeConst m_current;
    Vornix::Triangles::KStlIteratorGraphEdgeConst m_end;
};

// The edges of a graph of a mesh in state 1, as vertex indices of its compact store.
class VORNIX_RENDERING_API CompactGraphEdgeSource {
public:
    // An edge as the compact store's vertex indices of its two ends.
    using Edge = std::array<std::size_t, 2>;

    // Begins the mesh's enumeration of the graph.
    void Reset(Vornix::Triangles::KStlGraph const& graph) noexcept;
    bool HasEdgeLeft() const noexcept { return m_edgeIndex < m_edgeCount; }
    Edge GetCurrentEdge() const noexcept {
        Vornix::Triangles::KStlCompactEdge const edge = m_compact->GetGraphEdge(m_edgeIndex, *m_graph);
        return {edge.GetVertexIndex(0), edge.GetVertexIndex(1)};
    }
    void MoveToNextEdge() noexcept { ++m_edgeIndex; }

private:
    std::uint64_t m_edgeIndex = 0;
    std::uint64_t m_edgeCount = 0;
    Vornix::Triangles::KStlCompactHybrid const* m_compact = nullptr;
    Vornix::Triangles::KStlGraph const* m_graph = nullptr;
};

// --- Vertex sources --------------------------------------------------------------------
//
// Each edge becomes two VertexP records, its two ends; only whole edges are written, so a
// GetVertices call with room for fewer than two records writes nothing and returns 0. A call
// may return fewer records than there is room for while edges remain (where the walk moves
// from one representation's edges to the other's); the stream ends only when a call returns 0.
// GetVertexCountUpperBound is twice the element source's edge bound; GetBoundingBox is the
// whole mesh's box, the empty float box for a mesh without points. The mesh is borrowed.

// The edges of the mesh's bad-edge border, of its wireframe, or of its graphs.
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeBadEdgeVertexSource(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration);
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeWireframeVertexSource(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration);
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeGraphVertexSource(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration);

}  // namespace Vornix::Rendering

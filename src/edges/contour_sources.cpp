/*
 * Supplies the edge walks of edge_source.h with three element sources (bad-edge contours,
 * wireframe contours and part graphs) and with the resets of the standard and compact edge sources
 * for one contour or graph. Each element source points at a mesh, finds its first contour or graph
 * in Reset and works out a bound on the edge count there. The edge sources split the work by the
 * mesh's hybrid state: the standard ones have edges only in Triangles state and the compact ones
 * only in Compact state, so each edge comes from one of them.
 */
#include "vornix/rendering/edge_sources.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlGraph;
using Vornix::Triangles::KStlHybrid;
using Vornix::Triangles::KStlHybridState;
using Vornix::Triangles::KStlIteratorFeatureGraphConst;
using Vornix::Triangles::KStlIteratorGraphEdgeConst;
using Vornix::Triangles::KStlSurfaceBorder;
using Vornix::Triangles::KStlSurfaceBorderContour;

// Borrows the mesh, so the caller must keep it alive; the shared-pointer overload also keeps the
// mesh alive.
BadContourSource::BadContourSource(KStlBase& mesh) : m_mesh(&mesh) { Reset(); }

BadContourSource::BadContourSource(std::shared_ptr<KStlBase> const& mesh) : m_mesh(mesh.get()), m_ownedMesh(mesh) {
    Reset();
}

void BadContourSource::Reset() {
    m_currentContour = nullptr;
    if (KStlSurfaceBorder const* border = m_mesh->GetBorderBadEdges(true)) m_currentContour = border->GetFirstContour();
}

std::size_t BadContourSource::GetEdgeCountUpperBound() const {
    // GetVertexCountUpperBound doubles this bound, because each edge writes two records.
    return m_mesh->GetProperties().GetNumBadEdges(std::shared_ptr<Vornix::Common::IProgressDelegate>());
}

StlBoundingBox BadContourSource::GetBoundingBox() const noexcept { return StlUtilities::GetStlBoundingBox(*m_mesh); }

WireframeContourSource::WireframeContourSource(KStlBase& mesh) : m_mesh(&mesh) { Reset(); }

WireframeContourSource::WireframeContourSource(std::shared_ptr<KStlBase> const& mesh)
    : m_mesh(mesh.get()), m_ownedMesh(mesh) {
    Reset();
}

void WireframeContourSource::Reset() {
    m_currentContour = nullptr;
    m_edgeCountUpperBound = 0;
    KStlSurfaceBorder const* wireframe = m_mesh->GetWireframe(true, {});
    if (wireframe == nullptr) return;
    m_currentContour = wireframe->GetFirstContour();
    // In Triangles state the wireframe's own edge count is the bound; otherwise the bound is
    // summed from the compact contour points below.
    if (m_mesh->GetStlHybrid().GetState() == KStlHybridState::Triangles) {
        m_edgeCountUpperBound = wireframe->GetNumEdges();
        return;
    }
    KStlHybrid const& hybrid = wireframe->GetStl().GetStlHybrid();
    for (KStlSurfaceBorderContour const* contour = m_currentContour; contour != nullptr;
         contour = contour->GetNextContour()) {
        // Each call begins a point enumeration for one contour. This count must therefore run
        // before the compact edge source begins the enumeration it walks, and
        // ElementEdgeWalk::Reset keeps that order.
        std::size_t const points = hybrid.StartGettingContourPoints(*contour);
        // A contour with zero points is skipped because points - 1 would wrap. A closed ring of 4
        // points has 4 edges, the last one joining back to the first; an open chain of 4 points
        // has 3.
        if (points == 0) continue;
        m_edgeCountUpperBound += contour->GetIsClosed() ? points : points - 1;
    }
}

StlBoundingBox WireframeContourSource::GetBoundingBox() const noexcept {
    return StlUtilities::GetStlBoundingBox(*m_mesh);
}

PartGraphSource::PartGraphSource(KStlBase& mesh) : m_mesh(&mesh) { Reset(); }

PartGraphSource::PartGraphSource(std::shared_ptr<KStlBase> const& mesh) : m_mesh(mesh.get()), m_ownedMesh(mesh) {
    Reset();
}

void PartGraphSource::Reset() {
    m_currentGraph = KStlIteratorFeatureGraphConst::Begin(*m_mesh);
    m_endGraph = KStlIteratorFeatureGraphConst::End(*m_mesh);
    m_edgeCountUpperBound = 0;
    KStlHybrid const& hybrid = m_mesh->GetStlHybrid();
    bool const objects = hybrid.GetState() == KStlHybridState::Triangles;
    // The count uses its own iterator, so m_currentGraph stays at the first graph.
    for (auto graph = KStlIteratorFeatureGraphConst::Begin(*m_mesh); graph != m_endGraph; ++graph) {
        // Outside Triangles state, StartGettingGraphEdges returns the compact count and begins
        // that graph's enumeration, as the contour count does.
        m_edgeCountUpperBound += objects ? graph->GetEdges().GetNumEdges() : hybrid.StartGettingGraphEdges(*graph);
    }
}

StlBoundingBox PartGraphSource::GetBoundingBox() const noexcept { return StlUtilities::GetStlBoundingBox(*m_mesh); }

void StandardContourEdgeSource::Reset(KStlSurfaceBorderContour& contour) noexcept {
    m_edgeIndex = 0;
    m_currentPoint = contour.GetFirstPoint();
    // In state 1 the ring's points carry vertex indices only (no point objects), and the
    // compact source yields the same edges: walking the ring here too would give every edge
    // twice, with null ends the first time.
    bool const objects = contour.GetStl().GetStlHybrid().GetState() == KStlHybridState::Triangles;
    m_edgeCount = objects ? contour.GetNumEdges() : 0;
}

void CompactContourEdgeSource::Reset(KStlSurfaceBorderContour& contour) noexcept {
    KStlHybrid const& hybrid = contour.GetStl().GetStlHybrid();
    m_compact = hybrid.GetStlCompact();
    m_edgeIndex = m_edgeCount = m_pointCount = 0;
    if (hybrid.GetState() != KStlHybridState::Compact) return;
    m_pointCount = hybrid.StartGettingContourPoints(contour);
    // With zero points the edge count stays zero instead of wrapping. With 5 points the count is 5
    // edges if the contour is closed and 4 if it is open.
    if (m_pointCount != 0) m_edgeCount = contour.GetIsClosed() ? m_pointCount : m_pointCount - 1;
}

void StandardGraphEdgeSource::Reset(KStlGraph const& graph) noexcept {
    if (graph.GetStl().GetStlHybrid().GetState() != KStlHybridState::Triangles) {
        // Both ends are the same default-constructed iterator, so the range is empty; in Compact
        // state the compact source yields these edges.
        m_current = m_end = KStlIteratorGraphEdgeConst();
        return;
    }
    m_current = KStlIteratorGraphEdgeConst::Begin(graph);
    m_end = KStlIteratorGraphEdgeConst::End(graph);
}

void CompactGraphEdgeSource::Reset(KStlGraph const& graph) noexcept {
    KStlHybrid const& hybrid = graph.GetStl().GetStlHybrid();
    m_edgeIndex = 0;
    m_graph = &graph;
    m_compact = hybrid.GetStlCompact();
    // Only Compact state begins the graph's edge enumeration; any other state leaves no edges
    // here.
    m_edgeCount = hybrid.GetState() == KStlHybridState::Compact ? hybrid.StartGettingGraphEdges(graph) : 0;
}

}  // namespace Vornix::Rendering

// Storage of a mesh: building it from plain arrays in either state, and the arrays back.

#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "detail/stores.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles {

// Changing state sends the whole mesh through plain arrays: ExtractArrays reads the active store,
// and Assign rebuilds it in the requested state, which replaces the old store. Asking for the
// current state does nothing.
void KStlHybrid::SetState(KStlHybridState state) {
    if (state == m_state) return;
    m_stl->Assign(m_stl->ExtractArrays(), state);
}

// Surfaces, graphs and curves are copied in index order, so their positions in the arrays match
// their indices. The triangle and point data come from whichever store is active, through
// WithStore.
KStlMeshArrays KStlBase::ExtractArrays() const {
    KStlMeshArrays arrays;
    arrays.surfaces.reserve(m_surfaces.size());
    for (auto const& surface : m_surfaces) arrays.surfaces.push_back({surface->GetName(), surface->GetVisible()});
    std::size_t const numTriangles = m_hybrid.GetNumTriangles();
    arrays.triangles.resize(numTriangles);
    arrays.triangleFlags.resize(numTriangles);
    // Without surfaces, triangleSurfaces stays empty. With surfaces, every triangle starts as
    // NoSurface before the store's Extract runs.
    if (!m_surfaces.empty()) arrays.triangleSurfaces.assign(numTriangles, KStlMeshArrays::NoSurface);
    arrays.graphs.reserve(m_graphs.size());
    // In the compact state the graph edges live inside the compact store. Otherwise each graph
    // holds its own edge list, and only the two end indices of each edge are copied out.
    bool const compact = m_hybrid.m_state == KStlHybridState::Compact;
    for (auto const& graph : m_graphs) {
        KStlGraphInfo info{graph->GetName(),   graph->GetVisible(), {},
                           graph->m_thickness, graph->m_caps,       graph->m_defaultThickness};
        if (compact) {
            static_cast<detail::CompactStore const&>(*m_hybrid.m_compact).ExtractGraphEdges(graph->m_index, info.edges);
        } else {
            for (KStlGraphEdge const& edge : graph->m_edges.m_edges) {
                info.edges.push_back({edge.m_indices[0], edge.m_indices[1]});
            }
        }
        arrays.graphs.push_back(std::move(info));
    }
    arrays.curves.reserve(m_curves.size());
    for (auto const& curve : m_curves) {
        arrays.curves.push_back({curve->GetName(), curve->GetVisible(), curve->m_contour.GetIsClosed(),
                                 curve->IsAttached(), curve->m_indices});
    }
    WithStore([&](auto const& store) { store.Extract(arrays); });
    // A store without colours of its own keeps them in the main colour mask.
    KStlColorMaskTriangles const* colours = m_colorMasks.GetMainTriangleColorMask();
    // Colours are written only in the compact state, one per triangle from the main colour mask.
    // Otherwise triangleColors is left as the store's Extract leaves it.
    if (compact && colours != nullptr) {
        arrays.triangleColors.resize(numTriangles);
        for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = colours->GetInfo(t);
    }
    return arrays;
}

// The order matters. Surfaces come first because their triangle counts size the compact store.
// Graphs and curves come after the storage because they point into its points. The masks are
// resized only once the new triangle and vertex counts are known.
void KStlBase::Assign(KStlMeshArrays&& arrays, KStlHybridState state) {
    // The main colour mask is rebuilt from the arrays, so it must not also be resized below.
    m_colorMasks.m_mainTriangles.reset();
    DropTopology();
    AssignSurfaces(arrays);
    ComputeExtremes(arrays);
    m_numMarked = 0;
    // Counts the triangles whose flags have MarkedFlag set: for example, flags {MarkedFlag, 0,
    // MarkedFlag} give 2.
    for (std::uint8_t flags : arrays.triangleFlags) m_numMarked += (flags & KStlMeshArrays::MarkedFlag) != 0 ? 1 : 0;
    // The store of the other state is emptied first, which lowers the peak.
    m_hybrid.m_compact.reset();
    m_hybrid.m_state = KStlHybridState::Triangles;
    // The triangle objects are cleared as well, so only the newly built store holds data.
    Objects().Clear();
    if (state == KStlHybridState::Compact) {
        std::vector<std::size_t> surfaceSizes;
        surfaceSizes.reserve(m_surfaces.size());
        // These counts come from AssignSurfaces, which tallied triangleSurfaces.
        for (auto const& surface : m_surfaces) surfaceSizes.push_back(surface->m_numTriangles);
        auto store = std::make_unique<detail::CompactStore>();
        store->Assign(arrays, surfaceSizes);
        m_hybrid.m_compact = std::move(store);
        m_hybrid.m_state = KStlHybridState::Compact;
    } else {
        Objects().Assign(arrays, m_surfaces.size());
    }
    AssignGraphs(arrays);
    AssignCurves(arrays);
    ++m_revision;
    m_changes.Clear();
    // Bumping the mark revision makes a cached border of marked triangles stale.
    ++m_markRevision;
    std::size_t const count = m_hybrid.GetNumTriangles();
    m_masks.ForEachMask([count](Vornix::Common::IDataMask& mask) { mask.Resize(count); });
    std::size_t const numVertices = m_hybrid.GetNumberOfVertices();
    m_pointMasks.ForEachMask([numVertices](Vornix::Common::IDataMask& mask) { mask.Resize(numVertices); });
    // The colour mask is registered before it is filled. SetInfo reads triangleColors for every t
    // below count, so the array needs at least count entries.
    if (state == KStlHybridState::Compact && !arrays.triangleColors.empty()) {
        auto colours = std::make_unique<KStlColorMaskTriangles>(*this, "triangle colours");
        colours->Register();
        for (std::size_t t = 0; t < count; ++t) colours->SetInfo(t, arrays.triangleColors[t]);
        m_colorMasks.m_mainTriangles = std::move(colours);
    }
}

// Existing surface objects are kept by index and renamed, extra ones are destroyed, and missing
// ones are appended. For example, with 3 old surfaces and 2 in the arrays, the third is destroyed
// and the first two take the new names. The triangle counts are then rebuilt from
// triangleSurfaces.
void KStlBase::AssignSurfaces(KStlMeshArrays const& arrays) {
    // Surface objects outlive rebuilds: callers keep pointers to them.
    std::size_t const count = arrays.surfaces.size();
    m_surfaces.resize(std::min(m_surfaces.size(), count));
    for (std::size_t s = 0; s < count; ++s) {
        if (s < m_surfaces.size()) {
            m_surfaces[s]->m_name = arrays.surfaces[s].name;
            m_surfaces[s]->m_visible = arrays.surfaces[s].visible;
        } else {
            m_surfaces.push_back(std::make_unique<KStlSurface>(*this, static_cast<std::uint32_t>(s),
                                                               arrays.surfaces[s].name, arrays.surfaces[s].visible));
        }
        m_surfaces[s]->m_numTriangles = 0;
    }
    for (std::uint32_t surface : arrays.triangleSurfaces) {
        // Every entry other than NoSurface is used directly as an index into m_surfaces.
        if (surface != KStlMeshArrays::NoSurface) ++m_surfaces[surface]->m_numTriangles;
    }
}

void KStlBase::AssignCurves(KStlMeshArrays const& arrays) {
    // Curve objects outlive rebuilds, as surfaces and graphs do; their contours are remade
    // over the new storage.
    std::size_t const count = arrays.curves.size();
    m_curves.resize(std::min(m_curves.size(), count));
    // Point pointers exist only in the triangles state. In the compact state each border point
    // keeps just its index, and m_point stays null.
    KStlPoint* const points = m_hybrid.m_state == KStlHybridState::Triangles ? Objects().Points().data() : nullptr;
    for (std::size_t c = 0; c < count; ++c) {
        KStlCurveInfo const& info = arrays.curves[c];
        if (c < m_curves.size()) {
            m_curves[c]->m_name = info.name;
            m_curves[c]->m_visible = info.visible;
        } else {
            auto const index = static_cast<std::uint32_t>(c);
            m_curves.push_back(std::make_unique<KStlFeatureItemCurve>(*this, index, info.name, info.visible));
        }
        KStlFeatureItemCurve& curve = *m_curves[c];
        curve.m_indices = info.points;
        std::size_t const n = curve.m_indices.size();
        curve.m_points.assign(n, KStlSurfaceBorderPoint{});
        for (std::size_t i = 0; i < n; ++i) {
            KStlSurfaceBorderPoint& point = curve.m_points[i];
            point.m_index = curve.m_indices[i];
            point.m_point = points != nullptr ? points + point.m_index : nullptr;
            // Points are linked into a ring, with the last pointing back to the first, even for an
            // open curve; openness is kept in m_closed. For n = 3 the links run 0→1, 1→2, 2→0.
            point.m_next = &curve.m_points[(i + 1) % n];
        }
        KStlSurfaceBorderContour& contour = curve.m_contour;
        contour.m_stl = this;
        contour.m_firstPoint = n != 0 ? curve.m_points.data() : nullptr;
        contour.m_next = nullptr;
        // The contour points into curve.m_indices and curve.m_points, so neither vector may
        // reallocate while the contour is in use.
        contour.m_indices = curve.m_indices.data();
        contour.m_numPoints = static_cast<std::uint32_t>(n);
        contour.m_closed = info.closed;
        // A curve that is not attached is marked as a contour of bad edges.
        contour.m_badEdges = !info.attached;
    }
}

// Graph objects are matched by index just like surfaces. Each graph's edge list is freed, and its
// thickness and cap data are replaced. The edges are then rebuilt either inside the compact store
// or as per-graph edges that point into the triangle store's points.
void KStlBase::AssignGraphs(KStlMeshArrays const& arrays) {
    // Graph objects outlive rebuilds, as surfaces do.
    std::size_t const count = arrays.graphs.size();
    m_graphs.resize(std::min(m_graphs.size(), count));
    for (std::size_t g = 0; g < count; ++g) {
        KStlGraphInfo const& info = arrays.graphs[g];
        if (g < m_graphs.size()) {
            m_graphs[g]->m_name = info.name;
            m_graphs[g]->m_visible = info.visible;
        } else {
            auto const index = static_cast<std::uint32_t>(g);
            m_graphs.push_back(std::make_unique<KStlGraph>(*this, index, info.name, info.visible));
        }
        // Swapping with an empty vector releases the old edges' memory, not just their contents.
        std::vector<KStlGraphEdge>().swap(m_graphs[g]->m_edges.m_edges);
        KStlGraph& graph = *m_graphs[g];
        graph.m_numEdges = info.edges.size();
        // Element information is either absent or one record per edge.
        graph.m_thickness =
            info.edgeThickness.size() == info.edges.size() ? info.edgeThickness : std::vector<KStlGraphEdgeThickness>();
        graph.m_caps = info.edgeCaps.size() == info.edges.size() ? info.edgeCaps : std::vector<KStlGraphEdgeCaps>();
        graph.m_defaultThickness = info.defaultThickness;
        bool const hasInfo =
            !graph.m_thickness.empty() || !graph.m_caps.empty() || graph.m_defaultThickness.IsDefined();
        // The element-info object is created the first time any graph has information. It is never
        // removed here when later graphs have none.
        if (hasInfo && !m_elementInfo) m_elementInfo = std::make_unique<KStlBaseElementInfoStlDependency>(*this);
    }
    // In the compact state the per-graph edge lists stay empty, because the compact store takes
    // all the edges.
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        static_cast<detail::CompactStore&>(*m_hybrid.m_compact).AssignGraphEdges(arrays);
        return;
    }
    KStlPoint* const points = Objects().Points().data();
    for (std::size_t g = 0; g < count; ++g) {
        auto& edges = m_graphs[g]->m_edges.m_edges;
        edges.resize(arrays.graphs[g].edges.size());
        for (std::size_t k = 0; k < edges.size(); ++k) {
            for (int end = 0; end < 2; ++end) {
                std::uint32_t const index = arrays.graphs[g].edges[k][static_cast<std::size_t>(end)];
                edges[k].m_indices[end] = index;
                // Each edge end points into the Points() array at its index, and that address is
                // valid only until the array reallocates.
                edges[k].m_points[end] = points + index;
            }
            edges[k].m_graph = static_cast<std::uint32_t>(g);
            edges[k].m_index = static_cast<std::uint32_t>(k);
        }
    }
}

// Extremes come from the points in the arrays alone. With no points, the limits keep the default
// values of Extremes.
void KStlBase::ComputeExtremes(KStlMeshArrays const& arrays) {
    KStlBaseProperties::Extremes e;
    for (auto const& p : arrays.points) {
        e.xMin = std::min(e.xMin, p[0]);
        e.yMin = std::min(e.yMin, p[1]);
        e.zMin = std::min(e.zMin, p[2]);
        e.xMax = std::max(e.xMax, p[0]);
        e.yMax = std::max(e.yMax, p[1]);
        e.zMax = std::max(e.zMax, p[2]);
    }
    m_properties.m_extremes = e;
}

}  // namespace Vornix::Triangles

// Storage of a mesh: building it from plain arrays in either state, and the arrays back.

#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "detail/huge_pages.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles {

void KStlHybrid::SetState(KStlHybridState state) {
    if (state == m_state) return;
    m_stl->Assign(m_stl->ExtractArrays(), state);
}

KStlMeshArrays KStlBase::ExtractArrays() const {
    KStlMeshArrays arrays;
    arrays.surfaces.reserve(m_surfaces.size());
    for (auto const& surface : m_surfaces) arrays.surfaces.push_back({surface->GetName(), surface->GetVisible()});
    std::size_t const numTriangles = m_hybrid.GetNumTriangles();
    arrays.triangles.resize(numTriangles);
    arrays.triangleFlags.resize(numTriangles);
    if (!m_surfaces.empty()) arrays.triangleSurfaces.assign(numTriangles, KStlMeshArrays::NoSurface);
    arrays.graphs.reserve(m_graphs.size());
    for (auto const& graph : m_graphs) {
        KStlGraphInfo info{graph->GetName(),   graph->GetVisible(), {},
                           graph->m_thickness, graph->m_caps,       graph->m_defaultThickness};
        if (m_hybrid.m_state == KStlHybridState::Compact) {
            KStlCompact const& compact = *m_hybrid.m_compact;
            std::size_t const end = compact.m_graphStart[graph->m_index + 1];
            for (std::size_t k = compact.m_graphStart[graph->m_index]; k < end; ++k) {
                KStlCompactEdge const& edge = compact.m_graphEdges[k];
                info.edges.push_back({edge.GetVertexIndex(0), edge.GetVertexIndex(1)});
            }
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

    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact const& compact = *m_hybrid.m_compact;
        arrays.points.resize(compact.m_vertices.size());
        for (std::size_t v = 0; v < compact.m_vertices.size(); ++v) {
            auto const& c = compact.m_vertices[v].m_coordinates;
            arrays.points[v] = {c[0], c[1], c[2]};
        }
        for (std::size_t t = 0; t < numTriangles; ++t) {
            arrays.triangles[t] = {compact.m_corners[3 * t], compact.m_corners[3 * t + 1],
                                   compact.m_corners[3 * t + 2]};
        }
        arrays.triangleFlags = compact.m_flags;
        for (std::size_t s = 0; s < m_surfaces.size(); ++s) {
            for (std::uint32_t t : compact.m_surfaceTriangles[s]) {
                arrays.triangleSurfaces[t] = static_cast<std::uint32_t>(s);
            }
        }
        if (KStlColorMaskTriangles const* colours = m_colorMasks.GetMainTriangleColorMask()) {
            arrays.triangleColors.resize(numTriangles);
            for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = colours->GetInfo(t);
        }
        return arrays;
    }

    arrays.points.resize(m_points.size());
    for (std::size_t p = 0; p < m_points.size(); ++p) {
        arrays.points[p] = {m_points[p].GetX(), m_points[p].GetY(), m_points[p].GetZ()};
    }
    KStlPoint const* firstPoint = m_points.data();
    bool anyColour = false;
    for (std::size_t t = 0; t < numTriangles; ++t) {
        KStlTriangle const& triangle = m_triangles[t];
        for (int k = 0; k < 3; ++k)
            arrays.triangles[t][k] = static_cast<std::uint32_t>(triangle.m_points[k] - firstPoint);
        arrays.triangleFlags[t] = triangle.m_flags;
        if (triangle.m_surface != 0) arrays.triangleSurfaces[t] = triangle.m_surface - 1;
        anyColour = anyColour || triangle.m_color.IsDefined();
    }
    if (anyColour) {
        arrays.triangleColors.resize(numTriangles);
        for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = m_triangles[t].m_color;
    }
    return arrays;
}

void KStlBase::Assign(KStlMeshArrays&& arrays, KStlHybridState state) {
    // The main colour mask is rebuilt from the arrays, so it must not also be resized below.
    m_colorMasks.m_mainTriangles.reset();
    DropTopology();
    AssignSurfaces(arrays);
    ComputeExtremes(arrays);
    m_numMarked = 0;
    for (std::uint8_t flags : arrays.triangleFlags) m_numMarked += (flags & KStlMeshArrays::MarkedFlag) != 0 ? 1 : 0;
    if (state == KStlHybridState::Compact) {
        AssignCompact(arrays);
    } else {
        AssignObjects(arrays);
    }
    AssignGraphs(arrays);
    AssignCurves(arrays);
    ++m_revision;
    m_changes.Clear();
    ++m_markRevision;
    std::size_t const count = m_hybrid.GetNumTriangles();
    m_masks.ForEachMask([count](Vornix::Common::IDataMask& mask) { mask.Resize(count); });
    std::size_t const numVertices = m_hybrid.GetNumberOfVertices();
    m_pointMasks.ForEachMask([numVertices](Vornix::Common::IDataMask& mask) { mask.Resize(numVertices); });
    if (state == KStlHybridState::Compact && !arrays.triangleColors.empty()) {
        auto colours = std::make_unique<KStlColorMaskTriangles>(*this, "triangle colours");
        colours->Register();
        for (std::size_t t = 0; t < count; ++t) colours->SetInfo(t, arrays.triangleColors[t]);
        m_colorMasks.m_mainTriangles = std::move(colours);
    }
}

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
        m_surfaces[s]->m_firstTriangle = nullptr;
        m_surfaces[s]->m_lastTriangle = KStlMeshArrays::NoSurface;
    }
    for (std::uint32_t surface : arrays.triangleSurfaces) {
        if (surface != KStlMeshArrays::NoSurface) ++m_surfaces[surface]->m_numTriangles;
    }
}

void KStlBase::AssignCurves(KStlMeshArrays const& arrays) {
    // Curve objects outlive rebuilds, as surfaces and graphs do; their contours are remade
    // over the new storage.
    std::size_t const count = arrays.curves.size();
    m_curves.resize(std::min(m_curves.size(), count));
    KStlPoint* const points = m_hybrid.m_state == KStlHybridState::Triangles ? m_points.data() : nullptr;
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
            point.m_next = &curve.m_points[(i + 1) % n];
        }
        KStlSurfaceBorderContour& contour = curve.m_contour;
        contour.m_stl = this;
        contour.m_firstPoint = n != 0 ? curve.m_points.data() : nullptr;
        contour.m_next = nullptr;
        contour.m_indices = curve.m_indices.data();
        contour.m_numPoints = static_cast<std::uint32_t>(n);
        contour.m_closed = info.closed;
        contour.m_badEdges = !info.attached;
    }
}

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
        if (hasInfo && !m_elementInfo) m_elementInfo = std::make_unique<KStlBaseElementInfoStlDependency>(*this);
    }
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact& compact = *m_hybrid.m_compact;
        compact.m_graphStart.assign(count + 1, 0);
        for (std::size_t g = 0; g < count; ++g) {
            compact.m_graphStart[g + 1] = compact.m_graphStart[g] + arrays.graphs[g].edges.size();
        }
        compact.m_graphEdges.clear();
        compact.m_graphEdges.reserve(compact.m_graphStart[count]);
        for (auto const& info : arrays.graphs) {
            for (auto const& e : info.edges) compact.m_graphEdges.emplace_back(e[0], e[1]);
        }
        return;
    }
    for (std::size_t g = 0; g < count; ++g) {
        auto& edges = m_graphs[g]->m_edges.m_edges;
        edges.resize(arrays.graphs[g].edges.size());
        for (std::size_t k = 0; k < edges.size(); ++k) {
            for (int end = 0; end < 2; ++end) {
                std::uint32_t const index = arrays.graphs[g].edges[k][static_cast<std::size_t>(end)];
                edges[k].m_indices[end] = index;
                edges[k].m_points[end] = &m_points[index];
            }
            edges[k].m_graph = static_cast<std::uint32_t>(g);
            edges[k].m_index = static_cast<std::uint32_t>(k);
        }
    }
}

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

void KStlBase::AssignObjects(KStlMeshArrays& arrays) {
    m_hybrid.m_compact.reset();
    m_hybrid.m_state = KStlHybridState::Triangles;

    std::size_t const numPoints = arrays.points.size();
    std::size_t const numTriangles = arrays.triangles.size();
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<std::uint32_t>().swap(m_neighbourStore);
    std::vector<std::uint32_t>().swap(m_previousInSurface);
    if (3 * numTriangles > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlBase: too many triangles for the point neighbour lists");
    }

    // The big arrays are made once at their final size, on huge pages (detail/huge_pages.h).
    detail::ReserveOnHugePages(m_points, numPoints);
    m_points.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) {
        m_points[p].m_x = arrays.points[p][0];
        m_points[p].m_y = arrays.points[p][1];
        m_points[p].m_z = arrays.points[p][2];
        m_points[p].m_maskIndex = static_cast<std::uint32_t>(p);
    }
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);

    // The triangles' pages are faulted in on another thread while this one fills them.
    detail::ReserveOnHugePages(m_triangles, numTriangles);
    if (!m_surfaces.empty()) detail::ReserveOnHugePages(m_previousInSurface, numTriangles);
    detail::PagePrefaulter prefaulter;
    prefaulter.Start(
        {detail::PagePrefaulter::StorageOf(m_triangles), detail::PagePrefaulter::StorageOf(m_previousInSurface)});

    // One pass makes each triangle, links it to the end of its surface's list (edits unlink
    // through the previous triangle of each list) and counts it at its points for the
    // neighbour lists below; a triangle that uses a point at two corners counts once. The
    // storage is reserved, so pointers to triangles made stay valid.
    if (!m_surfaces.empty()) m_previousInSurface.assign(numTriangles, KStlMeshArrays::NoSurface);
    detail::PageReleaser releaseTriangles(arrays.triangles);
    detail::PageReleaser releaseSurfaces(arrays.triangleSurfaces);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        if (t % 65536 == 0) {
            releaseTriangles.ReleaseBefore(arrays.triangles.data() + t);
            releaseSurfaces.ReleaseBefore(arrays.triangleSurfaces.data() + t);
        }
        KStlTriangle& triangle = m_triangles.emplace_back();
        auto const index = static_cast<std::uint32_t>(t);
        triangle.m_maskIndex = index;
        triangle.m_stl = this;
        KStlPoint* const c[3] = {&m_points[arrays.triangles[t][0]], &m_points[arrays.triangles[t][1]],
                                 &m_points[arrays.triangles[t][2]]};
        for (int k = 0; k < 3; ++k) triangle.m_points[k] = c[k];
        ++c[0]->m_numNeighbours;
        if (c[1] != c[0]) ++c[1]->m_numNeighbours;
        if (c[2] != c[0] && c[2] != c[1]) ++c[2]->m_numNeighbours;
        if (!arrays.triangleFlags.empty()) triangle.m_flags = arrays.triangleFlags[t];
        if (!arrays.triangleColors.empty()) triangle.m_color = arrays.triangleColors[t];
        if (arrays.triangleSurfaces.empty() || arrays.triangleSurfaces[t] == KStlMeshArrays::NoSurface) continue;
        std::uint32_t const surfaceIndex = arrays.triangleSurfaces[t];
        triangle.m_surface = surfaceIndex + 1;
        KStlSurface& surface = *m_surfaces[surfaceIndex];
        if (surface.m_lastTriangle != KStlMeshArrays::NoSurface) {
            m_triangles[surface.m_lastTriangle].m_nextInSurface = &triangle;
            m_previousInSurface[t] = surface.m_lastTriangle;
        } else {
            surface.m_firstTriangle = &triangle;
        }
        surface.m_lastTriangle = index;
    }

    // The triangles are objects now: give the arrays' memory back before the neighbour lists
    // take theirs, which lowers the peak of building a large mesh.
    std::vector<std::array<std::uint32_t, 3>>().swap(arrays.triangles);
    std::vector<std::uint32_t>().swap(arrays.triangleSurfaces);
    std::vector<KStlColor>().swap(arrays.triangleColors);
    std::vector<std::uint8_t>().swap(arrays.triangleFlags);

    // Neighbour triangles of every point, by counting sort over the counts taken above; the
    // points' own fields serve as counters and cursors.
    auto forEachDistinctCorner = [&](std::size_t t, auto&& f) {
        KStlPoint* const* c = m_triangles[t].m_points;
        f(*c[0]);
        if (c[1] != c[0]) f(*c[1]);
        if (c[2] != c[0] && c[2] != c[1]) f(*c[2]);
    };
    std::uint32_t total = 0;
    for (KStlPoint& p : m_points) {
        p.m_firstNeighbour = total;
        total += p.m_numNeighbours;
    }
    detail::ReserveOnHugePages(m_neighbourStore, total);
    m_neighbourStore.resize(total);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        auto const index = static_cast<std::uint32_t>(t);
        forEachDistinctCorner(t, [&](KStlPoint& p) { m_neighbourStore[p.m_firstNeighbour++] = index; });
    }
    m_neighbourTable = {m_triangles.data(), m_neighbourStore.data()};
    m_neighbourPackedEnd = total;
    m_neighbourGarbage = 0;
    for (KStlPoint& p : m_points) {
        p.m_firstNeighbour -= p.m_numNeighbours;
        p.m_table = &m_neighbourTable;
    }
}

void KStlBase::AssignCompact(KStlMeshArrays& arrays) {
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<std::uint32_t>().swap(m_neighbourStore);
    std::vector<std::uint32_t>().swap(m_previousInSurface);
    m_neighbourTable = {};
    m_neighbourPackedEnd = 0;
    m_neighbourGarbage = 0;

    auto compact = std::make_unique<KStlCompact>();
    std::size_t const numTriangles = arrays.triangles.size();
    // The big arrays are made once at their final size, on huge pages (detail/huge_pages.h),
    // and faulted in on another thread while this one fills them; each array taken over is
    // given back before the next is made, which lowers the peak.
    std::size_t const numSurfaces = m_surfaces.size();
    detail::ReserveOnHugePages(compact->m_vertices, arrays.points.size());
    detail::PagePrefaulter prefaulter;
    prefaulter.Start({detail::PagePrefaulter::StorageOf(compact->m_vertices)});
    compact->m_vertices.resize(arrays.points.size());
    for (std::size_t v = 0; v < arrays.points.size(); ++v) {
        for (int k = 0; k < 3; ++k) compact->m_vertices[v].m_coordinates[k] = arrays.points[v][k];
    }
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);
    detail::ReserveOnHugePages(compact->m_corners, 3 * numTriangles);
    prefaulter.Start({detail::PagePrefaulter::StorageOf(compact->m_corners)});
    compact->m_corners.resize(3 * numTriangles);
    detail::PageReleaser releaseTriangles(arrays.triangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        if (t % 65536 == 0) releaseTriangles.ReleaseBefore(arrays.triangles.data() + t);
        for (int k = 0; k < 3; ++k) compact->m_corners[3 * t + k] = arrays.triangles[t][k];
    }
    std::vector<std::array<std::uint32_t, 3>>().swap(arrays.triangles);
    if (arrays.triangleFlags.empty()) detail::ReserveOnHugePages(compact->m_flags, numTriangles);
    if (numSurfaces != 0) {
        detail::ReserveOnHugePages(compact->m_triangleSurface, numTriangles);
        detail::ReserveOnHugePages(compact->m_surfacePosition, numTriangles);
    }
    compact->m_surfaceTriangles.resize(numSurfaces);
    for (std::size_t s = 0; s < numSurfaces; ++s)
        detail::ReserveOnHugePages(compact->m_surfaceTriangles[s], m_surfaces[s]->m_numTriangles);
    std::vector<std::pair<void*, std::size_t>> rest{detail::PagePrefaulter::StorageOf(compact->m_flags),
                                                    detail::PagePrefaulter::StorageOf(compact->m_triangleSurface),
                                                    detail::PagePrefaulter::StorageOf(compact->m_surfacePosition)};
    for (auto& list : compact->m_surfaceTriangles) rest.push_back(detail::PagePrefaulter::StorageOf(list));
    prefaulter.Start(std::move(rest));
    if (arrays.triangleFlags.empty()) {
        compact->m_flags.assign(numTriangles, KStlMeshArrays::VisibleFlag);
    } else {
        compact->m_flags = std::move(arrays.triangleFlags);
    }

    // Surface lists in triangle order, and where each triangle is in its list, so that edits
    // take it out in constant time.
    if (numSurfaces != 0) {
        compact->m_triangleSurface.assign(numTriangles, KStlMeshArrays::NoSurface);
        compact->m_surfacePosition.assign(numTriangles, 0);
    }
    for (std::size_t t = 0; t < arrays.triangleSurfaces.size(); ++t) {
        std::uint32_t const surface = arrays.triangleSurfaces[t];
        if (surface == KStlMeshArrays::NoSurface) continue;
        std::vector<std::uint32_t>& list = compact->m_surfaceTriangles[surface];
        compact->m_triangleSurface[t] = surface;
        compact->m_surfacePosition[t] = static_cast<std::uint32_t>(list.size());
        list.push_back(static_cast<std::uint32_t>(t));
    }

    m_hybrid.m_compact = std::move(compact);
    m_hybrid.m_state = KStlHybridState::Compact;
}

}  // namespace Vornix::Triangles

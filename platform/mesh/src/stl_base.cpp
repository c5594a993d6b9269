#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Triangles {

KStlSurface* KStlTriangle::GetSurface() const noexcept {
    return m_surface == 0 ? nullptr : &m_stl->GetSurface(m_surface - 1);
}

void KStlTriangle::SetMarked(bool marked) noexcept {
    if (marked == IsMarked()) return;
    SetFlag(MarkedFlag, marked);
    ++m_stl->m_markRevision;
    if (marked) {
        ++m_stl->m_numMarked;
    } else {
        --m_stl->m_numMarked;
    }
}

KStlFeatureItem::~KStlFeatureItem() = default;

KStlCompactHybrid::~KStlCompactHybrid() = default;

std::size_t KStlCompactHybrid::StartGettingSurfaceTriangles(KStlSurface const& surface) const noexcept {
    std::uint32_t const index = surface.GetIndex();
    if (index + 1 >= m_surfaceStart.size()) return 0;
    return m_surfaceStart[index + 1] - m_surfaceStart[index];
}

KStlCompactEdge const& KStlCompactHybrid::GetGraphEdge(std::size_t k, KStlGraph const& graph) const noexcept {
    return m_graphEdges[m_graphStart[graph.GetIndex()] + k];
}

KStlGraph::~KStlGraph() = default;

KStlFeatureItemCurve::~KStlFeatureItemCurve() = default;

KStlHybrid::~KStlHybrid() = default;

std::size_t KStlHybrid::StartGettingContourPoints(KStlSurfaceBorderContour const& contour) const noexcept {
    if (m_state != KStlHybridState::Compact || &contour.GetStl() != m_stl) return 0;
    m_compact->m_contourPoints = contour.m_indices;
    return contour.GetNumPoints();
}

std::size_t KStlHybrid::StartGettingGraphEdges(KStlGraph const& graph) const noexcept {
    if (m_state != KStlHybridState::Compact || &graph.GetStl() != m_stl) return 0;
    m_compact->m_contourPoints = nullptr;
    std::uint32_t const index = graph.GetIndex();
    return m_compact->m_graphStart[index + 1] - m_compact->m_graphStart[index];
}

std::size_t KStlHybrid::GetNumTriangles() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumTriangles() : m_stl->Triangles().size();
}

std::size_t KStlHybrid::GetNumberOfVertices() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumVertices() : m_stl->Points().size();
}

void KStlHybrid::SetState(KStlHybridState state) {
    if (state == m_state) return;
    m_stl->Assign(m_stl->ExtractArrays(), state);
}

IAmANamedStlMask::~IAmANamedStlMask() = default;

KStlColorMaskTriangles::KStlColorMaskTriangles(KStlBase& stl, std::string name)
    : KDataMask(stl.GetMasks()), m_stl(&stl), m_name(std::move(name)) {}

KStlColorMaskTriangles::~KStlColorMaskTriangles() = default;

KStlColorMaskPoints::KStlColorMaskPoints(KStlBase& stl, std::string name)
    : KDataMask(stl.GetPointMasks()), m_stl(&stl), m_name(std::move(name)) {}

KStlColorMaskPoints::~KStlColorMaskPoints() = default;

KStlColorMaskTrianglePoints::KStlColorMaskTrianglePoints(KStlBase& stl, std::string name)
    : KDataMask(stl.GetMasks()), m_stl(&stl), m_name(std::move(name)) {}

KStlColorMaskTrianglePoints::~KStlColorMaskTrianglePoints() = default;

KStlColorMasks::~KStlColorMasks() = default;

namespace {

template <class Mask>
Mask& AddRegistered(std::vector<std::unique_ptr<Mask>>& list, KStlBase& stl, std::string name) {
    // Room first, so that a failed push cannot leave a registered mask without an owner.
    list.reserve(list.size() + 1);
    auto mask = std::make_unique<Mask>(stl, std::move(name));
    mask->Register();
    list.push_back(std::move(mask));
    return *list.back();
}

template <class Mask>
Mask* FindByName(std::vector<std::unique_ptr<Mask>> const& list, std::string const& name) noexcept {
    for (auto const& mask : list) {
        if (name == mask->GetMaskName()) return mask.get();
    }
    return nullptr;
}

}  // namespace

KStlColorMaskPoints& KStlColorMasks::AddPointColorMask(std::string name) {
    return AddRegistered(m_points, *m_stl, std::move(name));
}

KStlColorMaskTriangles& KStlColorMasks::AddTriangleColorMask(std::string name) {
    return AddRegistered(m_triangles, *m_stl, std::move(name));
}

KStlColorMaskTrianglePoints& KStlColorMasks::AddTrianglePointColorMask(std::string name) {
    return AddRegistered(m_trianglePoints, *m_stl, std::move(name));
}

KStlColorMaskPoints* KStlColorMasks::FindPointColorMask(std::string const& name) const noexcept {
    return FindByName(m_points, name);
}

KStlColorMaskTriangles* KStlColorMasks::FindTriangleColorMask(std::string const& name) const noexcept {
    return FindByName(m_triangles, name);
}

KStlColorMaskTrianglePoints* KStlColorMasks::FindTrianglePointColorMask(std::string const& name) const noexcept {
    return FindByName(m_trianglePoints, name);
}

std::size_t KStlBase::MaskOwner::GetNumberOfElements() const { return m_stl->m_hybrid.GetNumTriangles(); }

std::size_t KStlBase::PointMaskOwner::GetNumberOfElements() const { return m_stl->m_hybrid.GetNumberOfVertices(); }

KStlBaseElementInfo::~KStlBaseElementInfo() = default;

KStlBaseElementInfoStlDependency::~KStlBaseElementInfoStlDependency() = default;

KStlBaseElementInfoStlDependency* KStlBaseElementInfoStlDependency::GetDependency(KStlBase& stl, bool create) {
    if (!stl.m_elementInfo && create) stl.m_elementInfo = std::make_unique<KStlBaseElementInfoStlDependency>(stl);
    return stl.m_elementInfo.get();
}

KStlGraph const* KStlBaseElementInfo::GraphOf(KStlGraphEdge const& edge) const noexcept {
    if (edge.GetGraphIndex() >= m_stl->GetNumberOfGraphs()) return nullptr;
    KStlGraph const& graph = m_stl->GetGraph(edge.GetGraphIndex());
    // An edge of another mesh's graph of the same index is not this mesh's.
    auto const& edges = graph.GetEdges();
    if (edge.GetIndex() >= edges.GetNumEdges() || &edges.GetEdge(edge.GetIndex()) != &edge) return nullptr;
    return &graph;
}

KStlGraphEdgeThickness KStlBaseElementInfo::GetEdgeThickness(KStlGraphEdge const& edge) const noexcept {
    KStlGraph const* graph = GraphOf(edge);
    return graph != nullptr ? GetEdgeThickness(*graph, edge.GetIndex()) : KStlGraphEdgeThickness();
}

KStlGraphEdgeThickness KStlBaseElementInfo::GetEdgeThickness(KStlGraph const& graph, std::size_t edge) const noexcept {
    if (&graph.GetStl() != m_stl) return {};
    if (edge < graph.m_thickness.size() && graph.m_thickness[edge].IsDefined()) return graph.m_thickness[edge];
    return graph.m_defaultThickness;
}

KStlGraphEdgeCaps KStlBaseElementInfo::GetEdgeCaps(KStlGraphEdge const& edge, bool withDefault) const noexcept {
    KStlGraph const* graph = GraphOf(edge);
    if (graph != nullptr) return GetEdgeCaps(*graph, edge.GetIndex(), withDefault);
    return withDefault ? KStlGraphEdgeCaps(KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Sphere) : KStlGraphEdgeCaps();
}

KStlGraphEdgeCaps KStlBaseElementInfo::GetEdgeCaps(KStlGraph const& graph, std::size_t edge,
                                                   bool withDefault) const noexcept {
    KStlGraphEdgeCaps caps;
    if (&graph.GetStl() == m_stl && edge < graph.m_caps.size()) caps = graph.m_caps[edge];
    if (!withDefault) return caps;
    auto const fill = [](KStlGraphEdgeCap cap) {
        return cap == KStlGraphEdgeCap::Default ? KStlGraphEdgeCap::Sphere : cap;
    };
    return {fill(caps.GetCap(0)), fill(caps.GetCap(1))};
}

KStlGraphEdgeThickness KStlBaseElementInfo::GetDefaultEdgeThickness(KStlGraph const& graph) const noexcept {
    return &graph.GetStl() == m_stl ? graph.m_defaultThickness : KStlGraphEdgeThickness();
}

void KStlBaseElementInfo::CheckEdge(KStlGraph const& graph, std::size_t edge, char const* what) const {
    if (&graph.GetStl() != m_stl) {
        throw std::invalid_argument(std::string("KStlBaseElementInfo::") + what +
                                    ": the graph belongs to another mesh");
    }
    if (edge >= graph.GetNumberOfEdges()) {
        throw std::out_of_range(std::string("KStlBaseElementInfo::") + what + ": graph " +
                                std::to_string(graph.GetIndex()) + " has no edge " + std::to_string(edge));
    }
}

void KStlBaseElementInfo::SetEdgeThickness(KStlGraph& graph, std::size_t edge, KStlGraphEdgeThickness thickness) {
    CheckEdge(graph, edge, "SetEdgeThickness");
    if (graph.m_thickness.empty()) {
        if (!thickness.IsDefined()) return;
        graph.m_thickness.resize(graph.GetNumberOfEdges());
    }
    graph.m_thickness[edge] = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

void KStlBaseElementInfo::SetEdgeCaps(KStlGraph& graph, std::size_t edge, KStlGraphEdgeCaps caps) {
    CheckEdge(graph, edge, "SetEdgeCaps");
    if (graph.m_caps.empty()) {
        if (caps == KStlGraphEdgeCaps()) return;
        graph.m_caps.resize(graph.GetNumberOfEdges());
    }
    graph.m_caps[edge] = caps;
}

void KStlBaseElementInfo::SetDefaultEdgeThickness(KStlGraph& graph, KStlGraphEdgeThickness thickness) {
    if (&graph.GetStl() != m_stl) {
        throw std::invalid_argument("KStlBaseElementInfo::SetDefaultEdgeThickness: the graph belongs to another mesh");
    }
    graph.m_defaultThickness = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

KStlBase::KStlBase() = default;

KStlBase::~KStlBase() = default;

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
            for (std::size_t k = compact.m_surfaceStart[s]; k < compact.m_surfaceStart[s + 1]; ++k) {
                arrays.triangleSurfaces[compact.m_surfaceTriangles[k]] = static_cast<std::uint32_t>(s);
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
    }
    for (std::uint32_t surface : arrays.triangleSurfaces) {
        if (surface != KStlMeshArrays::NoSurface) ++m_surfaces[surface]->m_numTriangles;
    }
}

void KStlBase::DropTopology() noexcept {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    m_badEdgesFound = false;
    m_badEdgeBorder.reset();
    m_wireframe.reset();
    m_surfaceBorders.clear();
    m_surfaceBorderFound.clear();
    m_markedBorderFound = false;
    m_markedBorder.reset();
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

    m_points.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) {
        m_points[p].m_x = arrays.points[p][0];
        m_points[p].m_y = arrays.points[p][1];
        m_points[p].m_z = arrays.points[p][2];
        m_points[p].m_maskIndex = static_cast<std::uint32_t>(p);
    }
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);

    m_triangles.resize(numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        KStlTriangle& triangle = m_triangles[t];
        triangle.m_maskIndex = static_cast<std::uint32_t>(t);
        triangle.m_stl = this;
        for (int k = 0; k < 3; ++k) triangle.m_points[k] = &m_points[arrays.triangles[t][k]];
        if (!arrays.triangleFlags.empty()) triangle.m_flags = arrays.triangleFlags[t];
        if (!arrays.triangleColors.empty()) triangle.m_color = arrays.triangleColors[t];
        if (!arrays.triangleSurfaces.empty() && arrays.triangleSurfaces[t] != KStlMeshArrays::NoSurface) {
            triangle.m_surface = arrays.triangleSurfaces[t] + 1;
        }
    }

    // Surface lists in triangle order: link from the back.
    for (std::size_t t = numTriangles; t-- > 0;) {
        KStlTriangle& triangle = m_triangles[t];
        if (triangle.m_surface == 0) continue;
        KStlSurface& surface = *m_surfaces[triangle.m_surface - 1];
        triangle.m_nextInSurface = surface.m_firstTriangle;
        surface.m_firstTriangle = &triangle;
    }

    // The triangles are objects now: give the arrays' memory back before the neighbour lists
    // take theirs, which lowers the peak of building a large mesh.
    std::vector<std::array<std::uint32_t, 3>>().swap(arrays.triangles);
    std::vector<std::uint32_t>().swap(arrays.triangleSurfaces);
    std::vector<KStlColor>().swap(arrays.triangleColors);
    std::vector<std::uint8_t>().swap(arrays.triangleFlags);

    // Neighbour triangles of every point, by counting sort; a triangle that uses a point at
    // two corners is listed once. The points' own fields serve as counters and cursors.
    if (3 * numTriangles > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlBase: too many triangles for the point neighbour lists");
    }
    auto forEachDistinctCorner = [&](std::size_t t, auto&& f) {
        KStlPoint* const* c = m_triangles[t].m_points;
        f(*c[0]);
        if (c[1] != c[0]) f(*c[1]);
        if (c[2] != c[0] && c[2] != c[1]) f(*c[2]);
    };
    for (std::size_t t = 0; t < numTriangles; ++t) forEachDistinctCorner(t, [](KStlPoint& p) { ++p.m_numNeighbours; });
    std::uint32_t total = 0;
    for (KStlPoint& p : m_points) {
        p.m_firstNeighbour = total;
        total += p.m_numNeighbours;
    }
    m_neighbourStore.resize(total);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        auto const index = static_cast<std::uint32_t>(t);
        forEachDistinctCorner(t, [&](KStlPoint& p) { m_neighbourStore[p.m_firstNeighbour++] = index; });
    }
    m_neighbourTable = {m_triangles.data(), m_neighbourStore.data()};
    for (KStlPoint& p : m_points) {
        p.m_firstNeighbour -= p.m_numNeighbours;
        p.m_table = &m_neighbourTable;
    }
}

void KStlBase::AssignCompact(KStlMeshArrays& arrays) {
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<std::uint32_t>().swap(m_neighbourStore);

    auto compact = std::make_unique<KStlCompact>();
    std::size_t const numTriangles = arrays.triangles.size();
    compact->m_vertices.resize(arrays.points.size());
    for (std::size_t v = 0; v < arrays.points.size(); ++v) {
        for (int k = 0; k < 3; ++k) compact->m_vertices[v].m_coordinates[k] = arrays.points[v][k];
    }
    compact->m_corners.resize(3 * numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        for (int k = 0; k < 3; ++k) compact->m_corners[3 * t + k] = arrays.triangles[t][k];
    }
    if (arrays.triangleFlags.empty()) {
        compact->m_flags.assign(numTriangles, KStlMeshArrays::VisibleFlag);
    } else {
        compact->m_flags = std::move(arrays.triangleFlags);
    }

    std::size_t const numSurfaces = m_surfaces.size();
    compact->m_surfaceStart.assign(numSurfaces + 1, 0);
    for (std::size_t s = 0; s < numSurfaces; ++s) {
        compact->m_surfaceStart[s + 1] = compact->m_surfaceStart[s] + m_surfaces[s]->m_numTriangles;
    }
    compact->m_surfaceTriangles.resize(compact->m_surfaceStart[numSurfaces]);
    std::vector<std::size_t> fill(compact->m_surfaceStart.begin(), compact->m_surfaceStart.end() - 1);
    for (std::size_t t = 0; t < arrays.triangleSurfaces.size(); ++t) {
        std::uint32_t const surface = arrays.triangleSurfaces[t];
        if (surface != KStlMeshArrays::NoSurface)
            compact->m_surfaceTriangles[fill[surface]++] = static_cast<std::uint32_t>(t);
    }

    m_hybrid.m_compact = std::move(compact);
    m_hybrid.m_state = KStlHybridState::Compact;
}

std::uint32_t KStlBase::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, KStlSurface* surface) {
    std::size_t const numVertices = m_hybrid.GetNumberOfVertices();
    if (a >= numVertices || b >= numVertices || c >= numVertices) {
        throw std::out_of_range("KStlBase::AddTriangle: a corner is not a point of the mesh");
    }
    if (surface != nullptr && &surface->GetStl() != this) {
        throw std::invalid_argument("KStlBase::AddTriangle: the surface belongs to another mesh");
    }
    if (m_hybrid.GetNumTriangles() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlBase::AddTriangle: too many triangles");
    }
    KStlMeshArrays arrays = ExtractArrays();
    auto const index = static_cast<std::uint32_t>(arrays.triangles.size());
    arrays.triangles.push_back({a, b, c});
    arrays.triangleFlags.push_back(KStlMeshArrays::VisibleFlag);
    if (!arrays.triangleColors.empty()) arrays.triangleColors.emplace_back();
    if (surface != nullptr || !arrays.triangleSurfaces.empty()) {
        arrays.triangleSurfaces.resize(index, KStlMeshArrays::NoSurface);
        arrays.triangleSurfaces.push_back(surface != nullptr ? surface->GetIndex() : KStlMeshArrays::NoSurface);
    }
    Assign(std::move(arrays), m_hybrid.m_state);
    return index;
}

void KStlBase::RemoveTriangle(std::uint32_t index) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (index >= count) throw std::out_of_range("KStlBase::RemoveTriangle: no triangle " + std::to_string(index));
    KStlMeshArrays arrays = ExtractArrays();
    std::size_t const last = count - 1;
    auto moveLast = [&](auto& v) {
        if (v.empty()) return;
        v[index] = v[last];
        v.pop_back();
    };
    moveLast(arrays.triangles);
    moveLast(arrays.triangleFlags);
    moveLast(arrays.triangleColors);
    moveLast(arrays.triangleSurfaces);
    // Masks follow the triangles: the last record moves into the hole before the shrink.
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (&mask != m_colorMasks.GetMainTriangleColorMask()) mask.CopyInfo(last, index);
    });
    Assign(std::move(arrays), m_hybrid.m_state);
}

void KStlBase::SwapTriangles(std::uint32_t first, std::uint32_t second) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (first >= count || second >= count) throw std::out_of_range("KStlBase::SwapTriangles: no such triangle");
    if (first == second) return;
    KStlMeshArrays arrays = ExtractArrays();
    auto swapBoth = [&](auto& v) {
        if (!v.empty()) std::swap(v[first], v[second]);
    };
    swapBoth(arrays.triangles);
    swapBoth(arrays.triangleFlags);
    swapBoth(arrays.triangleColors);
    swapBoth(arrays.triangleSurfaces);
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (&mask != m_colorMasks.GetMainTriangleColorMask()) mask.SwapInfo(first, second);
    });
    Assign(std::move(arrays), m_hybrid.m_state);
}

KStlTexture& KStlBase::AddTexture(std::string name) {
    m_textures.push_back(std::make_unique<KStlTexture>(*this, std::move(name)));
    return *m_textures.back();
}

}  // namespace Vornix::Triangles

namespace Vornix::Triangles {
namespace {

Vornix::Math::point<float, 3> UnitNormal(KStlCompact::KVertex const& a, KStlCompact::KVertex const& b,
                                         KStlCompact::KVertex const& c) noexcept {
    auto d = [](Coordinate from, Coordinate to) { return static_cast<double>(to) - static_cast<double>(from); };
    double const ux = d(a.GetX(), b.GetX()), uy = d(a.GetY(), b.GetY()), uz = d(a.GetZ(), b.GetZ());
    double const vx = d(a.GetX(), c.GetX()), vy = d(a.GetY(), c.GetY()), vz = d(a.GetZ(), c.GetZ());
    double const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double const length = std::hypot(nx, ny, nz);
    if (length == 0.0) return {0.0f, 0.0f, 0.0f};
    return {static_cast<float>(nx / length), static_cast<float>(ny / length), static_cast<float>(nz / length)};
}

}  // namespace

Vornix::Math::point<float, 3> KStlCompact::KTriangle::ComputeNormal() const noexcept {
    return UnitNormal(GetVertex(0), GetVertex(1), GetVertex(2));
}

void KStlCompact::AcquireNeighbourInfo() {
    std::lock_guard const lock(m_neighbourLeaseMutex);
    if (m_neighbourLeases == 0 && !HasNeighbourInfo()) {
        EnableNeighbourInfo(true);
        m_neighbourInfoLeased = true;
    }
    ++m_neighbourLeases;
}

void KStlCompact::ReleaseNeighbourInfo() noexcept {
    std::lock_guard const lock(m_neighbourLeaseMutex);
    if (m_neighbourLeases == 0 || --m_neighbourLeases > 0) return;
    if (m_neighbourInfoLeased) EnableNeighbourInfo(false);
    m_neighbourInfoLeased = false;
}

void KStlCompact::EnableNeighbourInfo(bool enable) {
    if (!enable) {
        std::vector<std::uint32_t>().swap(m_vertexStart);
        std::vector<std::uint32_t>().swap(m_vertexTriangles);
        std::vector<float>().swap(m_normals);
        return;
    }
    if (HasNeighbourInfo()) return;
    if (m_corners.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlCompact::EnableNeighbourInfo: too many triangles");
    }
    std::size_t const numTriangles = GetNumTriangles();
    std::vector<std::uint32_t> start(m_vertices.size() + 1, 0);
    auto forEachDistinctCorner = [&](std::size_t t, auto&& f) {
        std::uint32_t const* c = &m_corners[3 * t];
        f(c[0]);
        if (c[1] != c[0]) f(c[1]);
        if (c[2] != c[0] && c[2] != c[1]) f(c[2]);
    };
    for (std::size_t t = 0; t < numTriangles; ++t) forEachDistinctCorner(t, [&](std::uint32_t v) { ++start[v + 1]; });
    for (std::size_t v = 0; v < m_vertices.size(); ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> triangles(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        forEachDistinctCorner(t, [&](std::uint32_t v) { triangles[fill[v]++] = static_cast<std::uint32_t>(t); });
    }
    std::vector<float> normals(3 * numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        auto const n = UnitNormal(m_vertices[m_corners[3 * t]], m_vertices[m_corners[3 * t + 1]],
                                  m_vertices[m_corners[3 * t + 2]]);
        normals[3 * t] = n.x;
        normals[3 * t + 1] = n.y;
        normals[3 * t + 2] = n.z;
    }
    m_vertexStart = std::move(start);
    m_vertexTriangles = std::move(triangles);
    m_normals = std::move(normals);
}

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, float* normal) const {
    static double const cosCrease = std::cos(SharedNormalCreaseDegrees * 3.14159265358979323846 / 180.0);
    CalculateSharedNormal(triangle, vertex, cosCrease, normal);
}

void KStlCompact::CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, double cosThreshold,
                                        float* normal) const {
    std::uint32_t const first = m_vertexStart[vertex];
    std::uint32_t const count = m_vertexStart[vertex + 1] - first;
    std::uint32_t const* fan = &m_vertexTriangles[first];
    auto normalOf = [&](std::uint32_t t) { return &m_normals[3 * std::size_t{t}]; };
    // The vertex that follows `from` in triangle t's corner order, and the one before it.
    auto nextAfter = [&](std::uint32_t t, std::uint32_t from) {
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        return c[0] == from ? c[1] : c[1] == from ? c[2] : c[0];
    };
    auto previousBefore = [&](std::uint32_t t, std::uint32_t from) {
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        return c[0] == from ? c[2] : c[1] == from ? c[0] : c[1];
    };

    // The fan's edges at the vertex, as (far vertex, position in the fan), sorted, so that the
    // triangles across an edge are found by a binary search: the walk costs O(n log n) for a
    // fan of n triangles. Fans of up to SmallFan triangles stay on the stack.
    struct FanEdge {
        std::uint32_t far;
        std::uint32_t position;
        bool operator<(FanEdge const& o) const noexcept {
            return far < o.far || (far == o.far && position < o.position);
        }
    };
    constexpr std::uint32_t SmallFan = 64;
    FanEdge smallEdges[2 * SmallFan];
    std::uint32_t smallReached[SmallFan];
    std::uint8_t smallSeen[SmallFan];
    std::vector<FanEdge> largeEdges;
    std::vector<std::uint32_t> largeReached;
    std::vector<std::uint8_t> largeSeen;
    FanEdge* edges = smallEdges;
    std::uint32_t* reached = smallReached;
    std::uint8_t* seen = smallSeen;
    if (count > SmallFan) {
        largeEdges.resize(2 * std::size_t{count});
        largeReached.resize(count);
        largeSeen.assign(count, 0);
        edges = largeEdges.data();
        reached = largeReached.data();
        seen = largeSeen.data();
    }
    std::uint32_t numEdges = 0;
    std::uint32_t start = count;
    for (std::uint32_t j = 0; j < count; ++j) {
        seen[j] = 0;
        std::uint32_t const t = fan[j];
        if (t == triangle) start = j;
        std::uint32_t const* c = &m_corners[3 * std::size_t{t}];
        for (int k = 0; k < 3; ++k) {
            // Each distinct far corner once per triangle.
            if (c[k] == vertex || (k > 0 && c[k] == c[0]) || (k == 2 && c[2] == c[1])) continue;
            edges[numEdges++] = {c[k], j};
        }
    }
    std::sort(edges, edges + numEdges);

    float const* own = normalOf(static_cast<std::uint32_t>(triangle));
    float sum[3] = {own[0], own[1], own[2]};
    if (start == count) {  // not a triangle of this vertex: its own normal alone
        for (int k = 0; k < 3; ++k) normal[k] = sum[k];
        return;
    }
    std::uint32_t numReached = 0;
    reached[numReached++] = start;
    seen[start] = 1;
    for (std::uint32_t r = 0; r < numReached; ++r) {
        std::uint32_t const t = fan[reached[r]];
        // The two edges of t at the vertex: to the next corner and to the previous one.
        for (std::uint32_t const other : {nextAfter(t, vertex), previousBefore(t, vertex)}) {
            if (other == vertex) continue;  // degenerate corner
            FanEdge const* const low = std::lower_bound(edges, edges + numEdges, FanEdge{other, 0});
            FanEdge const* high = low;
            while (high != edges + numEdges && high->far == other) ++high;
            // The edge must have exactly two triangles: t and one across.
            if (high - low != 2) continue;  // open or non-manifold edge
            std::uint32_t const acrossPosition = low->position == reached[r] ? (low + 1)->position : low->position;
            std::uint32_t const across = fan[acrossPosition];
            // Consistent orientation: the neighbour runs the edge the other way.
            bool const tForward = nextAfter(t, vertex) == other;
            bool const acrossForward = nextAfter(across, vertex) == other;
            if (tForward == acrossForward) continue;
            float const* a = normalOf(t);
            float const* b = normalOf(across);
            if (double{a[0] * b[0] + a[1] * b[1] + a[2] * b[2]} <= cosThreshold) continue;
            if (seen[acrossPosition] != 0) continue;
            seen[acrossPosition] = 1;
            reached[numReached++] = acrossPosition;
            for (int k = 0; k < 3; ++k) sum[k] += b[k];
        }
    }
    for (int k = 0; k < 3; ++k) normal[k] = sum[k];
}

}  // namespace Vornix::Triangles

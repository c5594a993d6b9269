// The mesh and what it holds beside its storage: triangles' accessors, surfaces, the hybrid,
// colour masks, element information of graphs and textures.

#include "vornix/triangles/stl_base.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/stores.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Triangles {

// Never returns: it throws std::out_of_range with the call's name, the index and the count, so a
// call "GetTriangle" with index 7 and count 5 reads "GetTriangle: index 7, count 5".
void ThrowIndexOutOfRange(char const* call, std::size_t index, std::size_t count) {
    throw std::out_of_range(std::string(call) + ": index " + std::to_string(index) + ", count " +
                            std::to_string(count));
}

// m_surface holds the surface index plus one and 0 for none, so a stored 3 stands for surface 2 of
// the mesh.
KStlSurface* KStlTriangle::GetSurface() const noexcept {
    return m_surface == 0 ? nullptr : &m_stl->GetSurface(m_surface - 1);
}

// Only a real change sets the flag and records it; setting the visibility a triangle already has
// records nothing.
void KStlTriangle::SetVisible(bool visible) noexcept {
    if (visible == IsVisible()) return;
    SetFlag(VisibleFlag, visible);
    m_stl->m_changes.Record({KStlChange::Kind::Triangle, GetMaskIndex(), 0});
}

// Unlike the flag setters, this records a change on every call, without comparing against the
// current colour.
void KStlTriangle::SetColor(KStlColor color) noexcept {
    m_color = color;
    m_stl->m_changes.Record({KStlChange::Kind::Triangle, GetMaskIndex(), 0});
}

// The early return keeps m_numMarked and m_markRevision from moving when the mark does not change;
// each real change bumps the revision once and moves the count by one in the direction of the new
// mark.
void KStlTriangle::SetMarked(bool marked) noexcept {
    if (marked == IsMarked()) return;
    SetFlag(MarkedFlag, marked);
    m_stl->m_changes.Record({KStlChange::Kind::Triangle, GetMaskIndex(), 0});
    ++m_stl->m_markRevision;
    if (marked) {
        ++m_stl->m_numMarked;
    } else {
        --m_stl->m_numMarked;
    }
}

KStlFeatureItem::~KStlFeatureItem() = default;

KStlCompactHybrid::~KStlCompactHybrid() = default;

// The number of triangles in the compact list of the surface, or 0 when its index lies beyond the
// lists held.
std::size_t KStlCompactHybrid::StartGettingSurfaceTriangles(KStlSurface const& surface) const noexcept {
    std::uint32_t const index = surface.GetIndex();
    return index < m_surfaceTriangles.size() ? m_surfaceTriangles[index].size() : 0;
}

// The edges of all graphs sit in one flat array and m_graphStart gives where each graph's edges
// begin: a start of 10 and k of 2 read element 12. k must be below the graph's edge count.
KStlCompactEdge const& KStlCompactHybrid::GetGraphEdge(std::size_t k, KStlGraph const& graph) const noexcept {
    return m_graphEdges[m_graphStart[graph.GetIndex()] + k];
}

KStlGraph::~KStlGraph() = default;

KStlFeatureItemCurve::~KStlFeatureItemCurve() = default;

KStlHybrid::~KStlHybrid() = default;

// Answers only in the compact state and for a contour of this mesh, else 0; otherwise it hands the
// contour's indices to the compact store and returns the contour's point count.
std::size_t KStlHybrid::StartGettingContourPoints(KStlSurfaceBorderContour const& contour) const noexcept {
    if (m_state != KStlHybridState::Compact || &contour.GetStl() != m_stl) return 0;
    static_cast<detail::CompactStore const&>(*m_compact).BeginContour(contour.m_indices);
    return contour.GetNumPoints();
}

// Same guard as for contours; the count comes from the compact store's BeginGraph.
std::size_t KStlHybrid::StartGettingGraphEdges(KStlGraph const& graph) const noexcept {
    if (m_state != KStlHybridState::Compact || &graph.GetStl() != m_stl) return 0;
    return static_cast<detail::CompactStore const&>(*m_compact).BeginGraph(graph.GetIndex());
}

// The count comes from whichever storage is active: the compact store in the Compact state, the
// mesh's triangle objects otherwise.
std::size_t KStlHybrid::GetNumTriangles() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumTriangles() : m_stl->Triangles().size();
}

std::size_t KStlHybrid::GetNumberOfVertices() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumVertices() : m_stl->Points().size();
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

// The returned reference stays valid when the list grows later, since the vector moves only the
// owning pointers and not the masks.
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

// m_points chooses between vertices and triangles, and the count goes through the hybrid, so it
// follows the mesh's current state.
std::size_t KStlBase::MaskOwner::GetNumberOfElements() const {
    return m_points ? m_stl->m_hybrid.GetNumberOfVertices() : m_stl->m_hybrid.GetNumTriangles();
}

KStlBaseElementInfo::~KStlBaseElementInfo() = default;

KStlBaseElementInfoStlDependency::~KStlBaseElementInfoStlDependency() = default;

// The dependency is made on the first request with create set; without it the result is null until
// then.
KStlBaseElementInfoStlDependency* KStlBaseElementInfoStlDependency::GetDependency(KStlBase& stl, bool create) {
    if (!stl.m_elementInfo && create) stl.m_elementInfo = std::make_unique<KStlBaseElementInfoStlDependency>(stl);
    return stl.m_elementInfo.get();
}

// Null both when the graph index is past the mesh's graphs and when the edge index is past that
// graph's edges.
KStlGraph const* KStlBaseElementInfo::GraphOf(KStlGraphEdge const& edge) const noexcept {
    if (edge.GetGraphIndex() >= m_stl->GetNumberOfGraphs()) return nullptr;
    KStlGraph const& graph = m_stl->GetGraph(edge.GetGraphIndex());
    // An edge of another mesh's graph of the same index is not this mesh's.
    auto const& edges = graph.GetEdges();
    if (edge.GetIndex() >= edges.GetNumEdges() || &edges.GetEdge(edge.GetIndex()) != &edge) return nullptr;
    return &graph;
}

// An edge that belongs to no graph of this mesh gets a default-constructed thickness.
KStlGraphEdgeThickness KStlBaseElementInfo::GetEdgeThickness(KStlGraphEdge const& edge) const noexcept {
    KStlGraph const* graph = GraphOf(edge);
    return graph != nullptr ? GetEdgeThickness(*graph, edge.GetIndex()) : KStlGraphEdgeThickness();
}

// An edge's own thickness is used only when stored and defined; otherwise the graph's default, and
// a graph of another mesh gives a default-constructed value.
KStlGraphEdgeThickness KStlBaseElementInfo::GetEdgeThickness(KStlGraph const& graph, std::size_t edge) const noexcept {
    if (&graph.GetStl() != m_stl) return {};
    if (edge < graph.m_thickness.size() && graph.m_thickness[edge].IsDefined()) return graph.m_thickness[edge];
    return graph.m_defaultThickness;
}

// Without a graph, withDefault still yields sphere caps at both ends.
KStlGraphEdgeCaps KStlBaseElementInfo::GetEdgeCaps(KStlGraphEdge const& edge, bool withDefault) const noexcept {
    KStlGraph const* graph = GraphOf(edge);
    if (graph != nullptr) return GetEdgeCaps(*graph, edge.GetIndex(), withDefault);
    return withDefault ? KStlGraphEdgeCaps(KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Sphere) : KStlGraphEdgeCaps();
}

// Stored caps or default-constructed ones; withDefault then turns each Default end into Sphere, so
// (Default, Default) becomes (Sphere, Sphere).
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

// A graph of another mesh throws std::invalid_argument and an edge at or past the graph's edge
// count throws std::out_of_range, each message naming `what`.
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

// The per-edge array stays empty until the first defined thickness, then takes one entry per edge;
// an undefined thickness is stored as a default-constructed value.
void KStlBaseElementInfo::SetEdgeThickness(KStlGraph& graph, std::size_t edge, KStlGraphEdgeThickness thickness) {
    CheckEdge(graph, edge, "SetEdgeThickness");
    if (graph.m_thickness.empty()) {
        if (!thickness.IsDefined()) return;
        graph.m_thickness.resize(graph.GetNumberOfEdges());
    }
    graph.m_thickness[edge] = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

// Likewise the caps array is made only once caps other than the default-constructed ones are set.
void KStlBaseElementInfo::SetEdgeCaps(KStlGraph& graph, std::size_t edge, KStlGraphEdgeCaps caps) {
    CheckEdge(graph, edge, "SetEdgeCaps");
    if (graph.m_caps.empty()) {
        if (caps == KStlGraphEdgeCaps()) return;
        graph.m_caps.resize(graph.GetNumberOfEdges());
    }
    graph.m_caps[edge] = caps;
}

// An undefined thickness is normalised to a default-constructed value, as for single edges.
void KStlBaseElementInfo::SetDefaultEdgeThickness(KStlGraph& graph, KStlGraphEdgeThickness thickness) {
    if (&graph.GetStl() != m_stl) {
        throw std::invalid_argument("KStlBaseElementInfo::SetDefaultEdgeThickness: the graph belongs to another mesh");
    }
    graph.m_defaultThickness = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

KStlTriangleObjects::~KStlTriangleObjects() = default;

// Reads the object store directly by the surface's index; null when the surface has no triangles
// or its index lies beyond the store's lists.
KStlTriangle* KStlSurface::GetFirstTriangle() const noexcept { return GetStl().Objects().FirstInSurface(m_index); }

// The mesh starts with an object store bound to itself, which WithStore calls outside the Compact
// state.
KStlBase::KStlBase() : m_objects(std::make_unique<detail::ObjectStore>(*this)) {}

KStlBase::~KStlBase() = default;

// The mesh owns the texture through a unique_ptr, so the returned reference survives later
// additions.
KStlTexture& KStlBase::AddTexture(std::string name) {
    m_textures.push_back(std::make_unique<KStlTexture>(*this, std::move(name)));
    return *m_textures.back();
}

}  // namespace Vornix::Triangles

#pragma once

// Graphs of a mesh: named sets of edges between its points, made by KStlBuilder::AddGraph
// and AddGraphEdge. A graph object lives as long as the mesh; its edges are rebuilt with the
// mesh's storage. In state 0 the edges are KStlGraphEdge objects that point at KStlPoint
// objects; in state 1 the graph's own edge list is empty and its edges are read through
// KStlHybrid::StartGettingGraphEdges and KStlCompactHybrid::GetGraphEdge.
//
// Element information: a graph's edges may carry a thickness and caps at each end, and a
// graph a default thickness (KStlBaseElementInfo below). It is indexed by the edge's
// position in its graph, which is the same in both states, and survives edits and changes
// of state like the edges themselves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornix/common/beam_caps.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

// An edge of a graph in state 0.
class KStlGraphEdge {
public:
    // k = 0 or 1.
    KStlPoint const* GetVertex(int k) const noexcept { return m_points[k]; }
    std::uint32_t GetVertexIndex(int k) const noexcept { return m_indices[k]; }
    // The index of its graph among the mesh's graphs, and its own index in that graph.
    std::uint32_t GetGraphIndex() const noexcept { return m_graph; }
    std::uint32_t GetIndex() const noexcept { return m_index; }

private:
    friend class KStlBase;
    KStlPoint const* m_points[2] = {nullptr, nullptr};
    std::uint32_t m_indices[2] = {0, 0};
    std::uint32_t m_graph = 0;
    std::uint32_t m_index = 0;
};

// The edges of a graph in state 0 (none in state 1), in the order they were added.
class KStlGraphEdgeList {
public:
    // The number of edges (0 in state 1).
    std::uint32_t GetNumEdges() const noexcept { return static_cast<std::uint32_t>(m_edges.size()); }
    // Edge i, unchecked (i below GetNumEdges()); GetEdgeAt checks and throws std::out_of_range.
    KStlGraphEdge const& GetEdge(std::size_t i) const noexcept { return m_edges[i]; }
    KStlGraphEdge const& GetEdgeAt(std::size_t i) const {
        if (i >= m_edges.size()) ThrowIndexOutOfRange("KStlGraphEdgeList::GetEdgeAt", i, m_edges.size());
        return m_edges[i];
    }
    KStlGraphEdge const* begin() const noexcept { return m_edges.data(); }
    KStlGraphEdge const* end() const noexcept { return m_edges.data() + m_edges.size(); }

private:
    friend class KStlBase;
    std::vector<KStlGraphEdge> m_edges;
};

// A graph of a mesh, owned by the mesh (KStlBase::GetGraph).
class VORNIX_TRIANGLES_API KStlGraph : public KStlFeatureItem {
public:
    // Graph number `index` of `stl`, without edges; the mesh makes its graphs (KStlBuilder,
    // Assign).
    KStlGraph(KStlBase& stl, std::uint32_t index, std::string name, bool visible)
        : KStlFeatureItem(stl, std::move(name), visible), m_index(index) {}
    ~KStlGraph() override;

    // Its position among the mesh's graphs.
    std::uint32_t GetIndex() const noexcept { return m_index; }
    KStlGraphEdgeList const& GetEdges() const noexcept { return m_edges; }
    // Its number of edges in either state.
    std::size_t GetNumberOfEdges() const noexcept { return m_numEdges; }

private:
    friend class KStlBase;
    friend class KStlBaseElementInfo;
    std::uint32_t m_index;
    KStlGraphEdgeList m_edges;
    std::size_t m_numEdges = 0;
    // Element information: each empty or one per edge.
    std::vector<KStlGraphEdgeThickness> m_thickness;
    std::vector<KStlGraphEdgeCaps> m_caps;
    KStlGraphEdgeThickness m_defaultThickness;
};

// Edge caps as the beam-lattice library takes them, and back. This is the one place the two
// encodings meet: Butt <-> Butt, Hemisphere <-> Hemisphere, and Sphere, Default and every
// unknown byte -> Sphere (the default cap of a beam). So bytes 2 and 3 give 2 and 0 and all
// others 1, the rule every reader of cap bytes follows.
constexpr Vornix::Common::BeamCap ToBeamCap(std::int8_t capByte) noexcept {
    switch (static_cast<KStlGraphEdgeCap>(capByte)) {
        case KStlGraphEdgeCap::Butt:
            return Vornix::Common::BeamCap::Butt;
        case KStlGraphEdgeCap::Hemisphere:
            return Vornix::Common::BeamCap::Hemisphere;
        default:
            return Vornix::Common::BeamCap::Sphere;
    }
}
constexpr KStlGraphEdgeCap ToGraphEdgeCap(Vornix::Common::BeamCap cap) noexcept {
    switch (cap) {
        case Vornix::Common::BeamCap::Butt:
            return KStlGraphEdgeCap::Butt;
        case Vornix::Common::BeamCap::Hemisphere:
            return KStlGraphEdgeCap::Hemisphere;
        default:
            return KStlGraphEdgeCap::Sphere;
    }
}

// The element information of a mesh's graphs: per edge a thickness and caps, per graph a
// default thickness. Edges are named by a state-0 edge object or by (graph, index in the
// graph), which works in both states. The data lives in the graphs, so it survives edits and
// changes of state; a rebuild from arrays takes it from KStlGraphInfo.
class VORNIX_TRIANGLES_API KStlBaseElementInfo {
public:
    virtual ~KStlBaseElementInfo();
    KStlBaseElementInfo(KStlBaseElementInfo const&) = delete;
    KStlBaseElementInfo& operator=(KStlBaseElementInfo const&) = delete;

    // The edge's own thickness if it has one, else its graph's default thickness, else an
    // undefined record (also for an edge that is not one of this mesh's).
    KStlGraphEdgeThickness GetEdgeThickness(KStlGraphEdge const& edge) const noexcept;
    KStlGraphEdgeThickness GetEdgeThickness(KStlGraph const& graph, std::size_t edge) const noexcept;
    // The edge's caps. With `withDefault`, ends without a cap of their own (Default) read as
    // Sphere; without, they read as stored.
    KStlGraphEdgeCaps GetEdgeCaps(KStlGraphEdge const& edge, bool withDefault) const noexcept;
    KStlGraphEdgeCaps GetEdgeCaps(KStlGraph const& graph, std::size_t edge, bool withDefault) const noexcept;
    // The graph's default thickness, undefined when it has none.
    KStlGraphEdgeThickness GetDefaultEdgeThickness(KStlGraph const& graph) const noexcept;

    // std::invalid_argument for a graph of another mesh, std::out_of_range for an edge index
    // at or above the graph's GetNumberOfEdges(). An undefined thickness removes the edge's own.
    void SetEdgeThickness(KStlGraph& graph, std::size_t edge, KStlGraphEdgeThickness thickness);
    void SetEdgeCaps(KStlGraph& graph, std::size_t edge, KStlGraphEdgeCaps caps);
    void SetDefaultEdgeThickness(KStlGraph& graph, KStlGraphEdgeThickness thickness);

protected:
    // The information of the graphs of `stl`, which must outlive it.
    explicit KStlBaseElementInfo(KStlBase& stl) noexcept : m_stl(&stl) {}
    KStlBase* m_stl;  // the mesh whose graphs it describes

private:
    KStlGraph const* GraphOf(KStlGraphEdge const& edge) const noexcept;
    void CheckEdge(KStlGraph const& graph, std::size_t edge, char const* what) const;
};

// The element information as a dependant of its mesh: one per mesh, owned by it.
class VORNIX_TRIANGLES_API KStlBaseElementInfoStlDependency : public KStlBaseElementInfo {
public:
    // Made by GetDependency; a caller has no need to make one.
    explicit KStlBaseElementInfoStlDependency(KStlBase& stl) noexcept : KStlBaseElementInfo(stl) {}
    ~KStlBaseElementInfoStlDependency() override;

    // The mesh's element information. It exists once a graph carried any (a mesh built or
    // rebuilt with it) or once asked for with `create` true; else null. It lives as long as
    // the mesh.
    static KStlBaseElementInfoStlDependency* GetDependency(KStlBase& stl, bool create);
    KStlBase& GetStl() const noexcept { return *m_stl; }
};

// The graphs of a mesh, in order. A default-constructed iterator equals every End.
class KStlIteratorFeatureGraphConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. The graph objects
    // stay where they are until the mesh dies.
    KStlIteratorFeatureGraphConst() noexcept = default;
    static KStlIteratorFeatureGraphConst Begin(KStlBase const& stl) noexcept {
        return stl.GetNumberOfGraphs() == 0 ? KStlIteratorFeatureGraphConst() : KStlIteratorFeatureGraphConst(stl, 0);
    }
    static KStlIteratorFeatureGraphConst End(KStlBase const&) noexcept { return {}; }

    // The current graph (not at the end), and the step to the next.
    KStlGraph const& operator*() const noexcept { return m_stl->GetGraph(m_counter); }
    KStlGraph const* operator->() const noexcept { return &m_stl->GetGraph(m_counter); }
    KStlIteratorFeatureGraphConst& operator++() noexcept {
        if (++m_counter >= m_stl->GetNumberOfGraphs()) *this = {};
        return *this;
    }
    friend bool operator==(KStlIteratorFeatureGraphConst const&, KStlIteratorFeatureGraphConst const&) = default;

private:
    KStlIteratorFeatureGraphConst(KStlBase const& stl, std::size_t counter) noexcept
        : m_stl(&stl), m_counter(counter) {}
    KStlBase const* m_stl = nullptr;
    std::size_t m_counter = 0;
};

// The edges of one graph in state 0. A default-constructed iterator equals only another
// default-constructed one.
class KStlIteratorGraphEdgeConst {
public:
    // Begin and End of the walk over the graph's edge list; they hold pointers into it, which
    // every edit and change of state rebuilds.
    KStlIteratorGraphEdgeConst() noexcept = default;
    static KStlIteratorGraphEdgeConst Begin(KStlGraph const& graph) noexcept { return {graph.GetEdges().begin()}; }
    static KStlIteratorGraphEdgeConst End(KStlGraph const& graph) noexcept { return {graph.GetEdges().end()}; }

    // The current edge (not at the end), and the step to the next.
    KStlGraphEdge const& operator*() const noexcept { return *m_current; }
    KStlGraphEdge const* operator->() const noexcept { return m_current; }
    KStlIteratorGraphEdgeConst& operator++() noexcept {
        ++m_current;
        return *this;
    }
    friend bool operator==(KStlIteratorGraphEdgeConst, KStlIteratorGraphEdgeConst) = default;

private:
    KStlIteratorGraphEdgeConst(KStlGraphEdge const* current) noexcept : m_current(current) {}
    KStlGraphEdge const* m_current = nullptr;
};

}  // namespace Vornix::Triangles

#pragma once

// Graphs of a mesh: named sets of edges between its points, made by KStlBuilder::AddGraph
// and AddGraphEdge. A graph object lives as long as the mesh; its edges are rebuilt with the
// mesh's storage. In state 0 the edges are KStlGraphEdge objects that point at KStlPoint
// objects; in state 1 the graph's own edge list is empty and its edges are read through
// KStlHybrid::StartGettingGraphEdges and KStlCompactHybrid::GetGraphEdge.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

// An edge of a graph in state 0.
class KStlGraphEdge {
public:
    // k = 0 or 1.
    KStlPoint const* GetVertex(int k) const noexcept { return m_points[k]; }
    std::uint32_t GetVertexIndex(int k) const noexcept { return m_indices[k]; }

private:
    friend class KStlBase;
    KStlPoint const* m_points[2] = {nullptr, nullptr};
    std::uint32_t m_indices[2] = {0, 0};
};

// The edges of a graph in state 0 (none in state 1), in the order they were added.
class KStlGraphEdgeList {
public:
    std::uint32_t GetNumEdges() const noexcept { return static_cast<std::uint32_t>(m_edges.size()); }
    KStlGraphEdge const& GetEdge(std::size_t i) const noexcept { return m_edges[i]; }
    KStlGraphEdge const* begin() const noexcept { return m_edges.data(); }
    KStlGraphEdge const* end() const noexcept { return m_edges.data() + m_edges.size(); }

private:
    friend class KStlBase;
    std::vector<KStlGraphEdge> m_edges;
};

class VORNIX_TRIANGLES_API KStlGraph : public KStlFeatureItem {
public:
    KStlGraph(KStlBase& stl, std::uint32_t index, std::string name, bool visible)
        : KStlFeatureItem(stl, std::move(name), visible), m_index(index) {}
    ~KStlGraph() override;

    // Its position among the mesh's graphs.
    std::uint32_t GetIndex() const noexcept { return m_index; }
    KStlGraphEdgeList const& GetEdges() const noexcept { return m_edges; }

private:
    friend class KStlBase;
    std::uint32_t m_index;
    KStlGraphEdgeList m_edges;
};

// The graphs of a mesh, in order. A default-constructed iterator equals every End.
class KStlIteratorFeatureGraphConst {
public:
    KStlIteratorFeatureGraphConst() noexcept = default;
    static KStlIteratorFeatureGraphConst Begin(KStlBase const& stl) noexcept {
        return stl.GetNumberOfGraphs() == 0 ? KStlIteratorFeatureGraphConst() : KStlIteratorFeatureGraphConst(stl, 0);
    }
    static KStlIteratorFeatureGraphConst End(KStlBase const&) noexcept { return {}; }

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
    KStlIteratorGraphEdgeConst() noexcept = default;
    static KStlIteratorGraphEdgeConst Begin(KStlGraph const& graph) noexcept { return {graph.GetEdges().begin()}; }
    static KStlIteratorGraphEdgeConst End(KStlGraph const& graph) noexcept { return {graph.GetEdges().end()}; }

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

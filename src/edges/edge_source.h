#pragma once

// Edge vertex sources, composed at compile time: an edge walk (which contours or graphs, and
// their edges in both representations) and a position calculator under the IVertexSource
// shell. Each edge yields two VertexP records, its two ends, written straight into the
// caller's buffer.

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "foundations/detail/millimetre_converter.h"
#include "triangles/triangle_source.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlCompactHybrid;
using Vornix::Triangles::KStlGraph;
using Vornix::Triangles::KStlPoint;
using Vornix::Triangles::KStlSurfaceBorderContour;

// --- Selectors: which contours, graphs and edges a walk takes ------------------------------

struct AnyContourSelector {
    static constexpr bool Takes(KStlSurfaceBorderContour const&) noexcept { return true; }
};
struct AnyGraphSelector {
    static constexpr bool Takes(KStlGraph const&) noexcept { return true; }
};
struct AnyEdgeSelector {
    template <class Edge>
    static constexpr bool Takes(Edge const&) noexcept {
        return true;
    }
};

// --- Positions ---------------------------------------------------------------------------

// An edge end's position: N = 1 in internal units as float, N = 0 in millimetres (each
// coordinate divided by the scale in double and rounded once, as StlUtilities::IU2Mmf and
// KStlPoint::GetXMMf do).
template <int N>
class StlEdgePosition {
public:
    static_assert(N == 0 || N == 1);
    static constexpr bool InInternalUnits = N == 1;

    void Write(KStlPoint const& point, VertexP& out) noexcept { Store(point.GetX(), point.GetY(), point.GetZ(), out); }
    void Write(std::size_t vertex, KStlCompact const& compact, VertexP& out) noexcept {
        KStlCompact::KVertex const& v = compact.GetVertex(vertex);
        Store(v.GetX(), v.GetY(), v.GetZ(), out);
    }
    void Reset() noexcept { FollowScale(); }
    // The scale may change between any two calls; the converter follows it.
    void FollowScale() noexcept {
        if constexpr (!InInternalUnits) {
            double const scale = Vornix::Common::KInternalUnits::Get();
            if (scale != m_toMillimetres.GetScale()) m_toMillimetres = detail::MillimetreConverter(scale);
        }
    }
    void CleanUp() noexcept {}

private:
    void Store(Coordinate x, Coordinate y, Coordinate z, VertexP& out) const noexcept {
        if constexpr (InInternalUnits) {
            out.position = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        } else {
            out.position = {m_toMillimetres(x), m_toMillimetres(y), m_toMillimetres(z)};
        }
    }

    detail::MillimetreConverter m_toMillimetres{Vornix::Common::KInternalUnits::Get()};
};

// The box of a whole mesh as floats, from the element source's box in internal units.
template <int N>
Vornix::Math::boundingbox<float, 3> EdgeBoundingBox(StlBoundingBox const& box) noexcept {
    if (!IsInitialized(box)) return EmptyFloatBoundingBox();
    Coordinate const raw[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = N == 1 ? static_cast<float>(raw[i]) : StlUtilities::IU2Mmf(raw[i]);
    return {{std::min(v[0], v[3]), std::min(v[1], v[4]), std::min(v[2], v[5])},
            {std::max(v[0], v[3]), std::max(v[1], v[4]), std::max(v[2], v[5])}};
}

// --- Walks -------------------------------------------------------------------------------
//
// A walk holds an element source (contours or graphs), the pair of edge sources of the
// current element and the element's mesh, hybrid and compact store. Its position is always
// at an edge that one of the pair has, or past the end: Advance moves on across elements,
// skipping empty and refused ones. The shell drains the standard source, then the compact one.

namespace detail {

// What the contour and graph walks have in common; Traits tells contours from graphs.
template <class ElementSource, class ElementSelector, class Traits>
class ElementEdgeWalk {
public:
    using Standard = typename Traits::Standard;
    using Compact = typename Traits::Compact;

    explicit ElementEdgeWalk(ElementSource elements) : m_elements(std::move(elements)) {}

    // Back to the first edge. Both edge sources start empty, so that a walk that finds no
    // element yields nothing rather than what an earlier walk left.
    void Reset() {
        m_standard = Standard();
        m_compact = Compact();
        m_mesh = nullptr;
        m_hybrid = nullptr;
        m_compactStore = nullptr;
        m_elements.Reset();
        if (!Traits::HasLeft(m_elements)) return;
        if (ElementSelector::Takes(Traits::Current(m_elements))) Enter();
        Advance();
    }

    // After an edge was taken from either source: on to the next edge that exists.
    void Advance() {
        while (Traits::HasLeft(m_elements)) {
            if (m_standard.HasEdgeLeft() || m_compact.HasEdgeLeft()) return;
            Traits::MoveNext(m_elements);
            if (!Traits::HasLeft(m_elements)) return;
            if (ElementSelector::Takes(Traits::Current(m_elements))) Enter();
        }
    }

    Standard& GetStandard() noexcept { return m_standard; }
    Compact& GetCompact() noexcept { return m_compact; }
    // The compact store of the current element's mesh; null before the first element and
    // in state 0.
    KStlCompact const* GetCompactStore() const noexcept { return m_compactStore; }
    ElementSource const& GetElements() const noexcept { return m_elements; }
    void CleanUp() { m_elements.CleanUp(); }

private:
    // Caches the element's mesh triple and resets both edge sources on it, standard first:
    // the compact one begins the mesh's enumeration, which must be the last one begun.
    void Enter() {
        auto& element = Traits::Current(m_elements);
        m_mesh = &element.GetStl();
        m_hybrid = &m_mesh->GetStlHybrid();
        m_compactStore = m_hybrid->GetStlCompact();
        m_standard.Reset(element);
        m_compact.Reset(element);
    }

    ElementSource m_elements;
    Standard m_standard;
    Compact m_compact;
    KStlBase* m_mesh = nullptr;
    KStlHybrid* m_hybrid = nullptr;
    KStlCompact const* m_compactStore = nullptr;
};

template <class ContourSource>
struct ContourTraits {
    using Standard = StandardContourEdgeSource;
    using Compact = CompactContourEdgeSource;
    static bool HasLeft(ContourSource const& s) noexcept { return s.HasContourLeft(); }
    static KStlSurfaceBorderContour& Current(ContourSource const& s) noexcept { return s.GetCurrentContour(); }
    static void MoveNext(ContourSource& s) noexcept { s.MoveToNextContour(); }
};

template <class GraphSource>
struct GraphTraits {
    using Standard = StandardGraphEdgeSource;
    using Compact = CompactGraphEdgeSource;
    static bool HasLeft(GraphSource const& s) noexcept { return s.HasGraphLeft(); }
    static KStlGraph const& Current(GraphSource const& s) noexcept { return s.GetCurrentGraph(); }
    static void MoveNext(GraphSource& s) noexcept { s.MoveToNextGraph(); }
};

}  // namespace detail

// The edges of every contour of a border: BadContourSource or WireframeContourSource.
template <class ContourSource, class ContourSelector, class EdgeSelector>
class ContourBasedEdgeSource
    : public detail::ElementEdgeWalk<ContourSource, ContourSelector, detail::ContourTraits<ContourSource>> {
public:
    using Selector = EdgeSelector;
    using detail::ElementEdgeWalk<ContourSource, ContourSelector,
                                  detail::ContourTraits<ContourSource>>::ElementEdgeWalk;
};

// The edges of every graph: PartGraphSource.
template <class GraphSource, class GraphSelector, class EdgeSelector>
class GraphBasedEdgeSource
    : public detail::ElementEdgeWalk<GraphSource, GraphSelector, detail::GraphTraits<GraphSource>> {
public:
    using Selector = EdgeSelector;
    using detail::ElementEdgeWalk<GraphSource, GraphSelector, detail::GraphTraits<GraphSource>>::ElementEdgeWalk;
};

// --- The shell ---------------------------------------------------------------------------

// Calculator: CustomVertexCalculator<VertexP, StlEdgePosition<N>, NullVertexCalculator, ...>;
// its position calculator writes the ends.
template <class Calculator, class EdgeSource>
class CustomEdgeSource final : public IVertexSource {
public:
    using Vertex = typename Calculator::Vertex;
    using Position = typename Calculator::Position;
    static_assert(std::is_same_v<Vertex, VertexP>);

    // Positioned at the first edge.
    explicit CustomEdgeSource(EdgeSource source) : m_source(std::move(source)) { Reset(); }

    VertexLayout GetAttributes() const override { return Vertex::Attributes(); }

    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override {
        constexpr int N = Position::InInternalUnits ? 1 : 0;
        return EdgeBoundingBox<N>(m_source.GetElements().GetBoundingBox());
    }

    std::size_t GetVertexCountUpperBound() const override {
        return 2 * m_source.GetElements().GetEdgeCountUpperBound();
    }

    void Reset() override {
        m_source.Reset();
        m_position.Reset();
    }

    // Whole edges only, never past `capacity`: with room for fewer than two records nothing.
    std::size_t GetVertices(void* buffer, std::size_t capacity) override {
        if (capacity < 2) return 0;
        m_position.FollowScale();
        auto* out = static_cast<Vertex*>(buffer);
        std::size_t const limit = capacity - 2;
        std::size_t written = 0;
        auto& standard = m_source.GetStandard();
        while (standard.HasEdgeLeft()) {
            auto const edge = standard.GetCurrentEdge();
            bool const take = EdgeSource::Selector::Takes(edge);
            if (take) {
                m_position.Write(*edge[0], out[0]);
                m_position.Write(*edge[1], out[1]);
            }
            standard.MoveToNextEdge();
            m_source.Advance();
            if (!take) continue;
            written += 2;
            out += 2;
            if (written > limit) return written;
        }
        auto& compact = m_source.GetCompact();
        while (written <= limit && compact.HasEdgeLeft()) {
            auto const edge = compact.GetCurrentEdge();
            bool const take = EdgeSource::Selector::Takes(edge);
            if (take) {
                KStlCompact const& store = *m_source.GetCompactStore();
                m_position.Write(edge[0], store, out[0]);
                m_position.Write(edge[1], store, out[1]);
                written += 2;
                out += 2;
            }
            compact.MoveToNextEdge();
            m_source.Advance();
        }
        return written;
    }

    void CleanUp() override {
        m_position.CleanUp();
        m_source.CleanUp();
    }

    EdgeSource const& GetSource() const noexcept { return m_source; }

private:
    Position m_position;
    EdgeSource m_source;
};

template <int N>
using EdgePositionCalculator = CustomVertexCalculator<VertexP, StlEdgePosition<N>, NullVertexCalculator,
                                                      NullVertexCalculator, NullVertexCalculator>;

}  // namespace Vornix::Rendering

/*
 * Builds renderer geometry for the edges of a triangle graph: one line segment per edge, or, with
 * three or more segments configured, an open triangle tube around each edge. Both paths get each
 * edge's ends from ForEachEdge, which reads edge objects or the compact store depending on the
 * hybrid state. Both write records through a VertexContainerBuilder that is finished before its
 * container is returned. Tube end radii come from Radii, which uses per-edge thickness unless a
 * fixed radius is configured.
 */
#include "vornix/rendering/graph_geometry.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

#include "foundations/detail/normals.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_container_builder.h"
#include "vornix/rendering/vertex_layouts.h"

namespace Vornix::Rendering {
namespace {

using Vornix::Math::point;
using Vornix::Triangles::Coordinate;
using Vornix::Triangles::KStlGraph;
using Vector = point<float, 3>;

// Calls f(end0, end1, edgeIndex) with each edge's ends in internal units, in the graph's
// order: the edge objects in state 0, the hybrid's enumeration in state 1.
template <class F>
void ForEachEdge(KStlGraph const& graph, F&& f) {
    using Ends = std::array<Coordinate, 3>;
    auto const& hybrid = graph.GetStl().GetStlHybrid();
    if (hybrid.GetState() == Vornix::Triangles::KStlHybridState::Triangles) {
        std::size_t index = 0;
        for (auto it = Vornix::Triangles::KStlIteratorGraphEdgeConst::Begin(graph);
             it != Vornix::Triangles::KStlIteratorGraphEdgeConst::End(graph); ++it, ++index) {
            auto const* a = it->GetVertex(0);
            auto const* b = it->GetVertex(1);
            f(Ends{a->GetX(), a->GetY(), a->GetZ()}, Ends{b->GetX(), b->GetY(), b->GetZ()}, index);
        }
        return;
    }
    auto const* compact = hybrid.GetStlCompact();
    // In the compact state without a compact store, no edge is reported at all.
    if (compact == nullptr) return;
    // The count comes from StartGettingGraphEdges, and edges 0 to count - 1 are then read by
    // index; that position is the edge index passed to f.
    std::size_t const count = hybrid.StartGettingGraphEdges(graph);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& edge = compact->GetGraphEdge(i, graph);
        auto const& a = compact->GetVertex(edge.GetVertexIndex(0));
        auto const& b = compact->GetVertex(edge.GetVertexIndex(1));
        f(Ends{a.GetX(), a.GetY(), a.GetZ()}, Ends{b.GetX(), b.GetY(), b.GetZ()}, i);
    }
}

Vector Position(std::array<Coordinate, 3> const& p, bool internalUnits) {
    // Internal units are only cast to float; otherwise each coordinate is converted to millimetres
    // by IU2Mmf.
    if (internalUnits) return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return {StlUtilities::IU2Mmf(p[0]), StlUtilities::IU2Mmf(p[1]), StlUtilities::IU2Mmf(p[2])};
}

// Unit length with the overflow-safe hypotenuse in double; a zero vector stays zero.
Vector Normalise(double x, double y, double z) {
    double const length = detail::Hypot3(x, y, z);
    // A zero-length input comes back unchanged, so it stays all zero; Tubes relies on this to spot
    // coinciding ends.
    if (length == 0.0) return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

std::shared_ptr<IGeometry> Lines(KStlGraph const& graph, ICoreFactory& factory, bool internalUnits) {
    std::shared_ptr<IVertexContainer> container = factory.CreateContainer();
    VertexContainerBuilder<VertexP> builder(*container);
    ForEachEdge(graph, [&](auto const& a, auto const& b, std::size_t) {
        VertexP const ends[2] = {{Position(a, internalUnits)}, {Position(b, internalUnits)}};
        // Two VertexP records per edge make a line list, so n edges give 2n records.
        builder.Add(ends, 2);
    });
    // Finish follows the walk so that the last gathered records reach the container before it is
    // returned.
    builder.Finish();
    return container;
}

// The radii of an edge's two ends.
class Radii {
public:
    Radii(KStlGraph const& graph, GraphGeometryConfiguration const& configuration)
        : m_graph(&graph), m_internalUnits(configuration.useInternalUnits), m_radius(configuration.radius) {
        if (!configuration.useFixedRadius) {
            m_info = Vornix::Triangles::KStlBaseElementInfoStlDependency::GetDependency(graph.GetStl(), false);
        }
    }
    std::array<float, 2> Of(std::size_t edge) const {
        // With useFixedRadius set, m_info stays null, so both ends always get the configured
        // radius.
        if (m_info == nullptr) return {m_radius, m_radius};
        // The edge's own thickness, else the graph's default, else the configured radius.
        Vornix::Triangles::KStlGraphEdgeThickness const t = m_info->GetEdgeThickness(*m_graph, edge);
        if (!t.IsDefined()) return {m_radius, m_radius};
        // Each end's thickness is halved into a radius, for example 40 gives 20 in internal units,
        // or half of IU2Mm(40) in millimetres.
        return {Half(t[0]), Half(t[1])};
    }

private:
    float Half(std::int32_t thickness) const {
        if (m_internalUnits) return static_cast<float>(thickness) * 0.5f;
        return static_cast<float>(StlUtilities::IU2Mm(thickness) * 0.5);
    }

    KStlGraph const* m_graph;
    bool m_internalUnits;
    float m_radius;
    Vornix::Triangles::KStlBaseElementInfoStlDependency* m_info = nullptr;
};

std::shared_ptr<IGeometry> Tubes(KStlGraph const& graph, ICoreFactory& factory,
                                 GraphGeometryConfiguration const& configuration) {
    std::uint64_t const sides = configuration.segmentCount;
    // Side counts whose 6-per-side tube buffer would overflow size_t bytes or exceed the vector's
    // max_size are refused before anything is allocated.
    if (sides > std::numeric_limits<std::size_t>::max() / 6 / sizeof(VertexPN) ||
        6 * sides > std::vector<VertexPN>().max_size()) {
        throw std::length_error("CreateGraphGeometry: " + std::to_string(sides) + " sides per tube are too many");
    }
    std::vector<std::array<float, 2>> ring(sides);  // (cos, sin) of each side's angle
    for (std::size_t i = 0; i < sides; ++i) {
        // The angle grows in equal steps from 0 at i = 0; with 4 sides, i = 2 gives 0.5 ×
        // 6.283184.
        float const a = static_cast<float>(i) / static_cast<float>(sides) * 6.283184f;
        ring[i] = {std::cos(a), std::sin(a)};
    }
    Radii const radii(graph, configuration);
    std::shared_ptr<IVertexContainer> container = factory.CreateContainer();
    VertexContainerBuilder<VertexPN> builder(*container);
    std::vector<VertexPN> tube(6 * sides);
    // These buffers and tube are reused for every edge and fully overwritten each time.
    std::vector<VertexPN> upperRing(sides), lowerRing(sides);

    ForEachEdge(graph, [&](auto const& a, auto const& b, std::size_t edge) {
        Vector const p0 = Position(a, configuration.useInternalUnits);
        Vector const p1 = Position(b, configuration.useInternalUnits);
        std::array<float, 2> const r = radii.Of(edge);
        // The upper end comes first in x, then y, then z, so that an edge and its reverse
        // give the same tube.
        bool const p1Upper = p1.x != p0.x ? p1.x > p0.x : p1.y != p0.y ? p1.y > p0.y : p1.z > p0.z;
        Vector const& upper = p1Upper ? p1 : p0;
        Vector const& lower = p1Upper ? p0 : p1;
        float const upperRadius = p1Upper ? r[1] : r[0];
        float const lowerRadius = p1Upper ? r[0] : r[1];
        Vector const d = Normalise(double{upper.x} - lower.x, double{upper.y} - lower.y, double{upper.z} - lower.z);
        if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;  // coinciding ends: no axis, no tube
        double const dx = d.x, dy = d.y, dz = d.z;
        // A first perpendicular, computed in double and kept as float before it is normalised.
        Vector raw;
        // The divisor is the component of largest magnitude, so it is nonzero for a unit d, and
        // raw is perpendicular to d. For example, d = (0.6, 0, 0.8) takes the last branch, giving
        // raw = (0, 1, 0), whose dot product with d is 0.
        if (std::fabs(dx) > std::fabs(dy) && std::fabs(dx) > std::fabs(dz)) {
            raw = {static_cast<float>(-dz / dx), 0.0f, 1.0f};
        } else if (std::fabs(dy) > std::fabs(dz)) {
            raw = {1.0f, static_cast<float>(-dx / dy), 0.0f};
        } else {
            raw = {0.0f, 1.0f, static_cast<float>(-dy / dz)};
        }
        Vector const u = Normalise(raw.x, raw.y, raw.z);
        // w is d × u, so d, u and w form a right-handed frame with u and w across the axis.
        Vector const w = Normalise(double{d.y} * u.z - double{d.z} * u.y, double{d.z} * u.x - double{d.x} * u.z,
                                   double{d.x} * u.y - double{d.y} * u.x);
        auto const fillRing = [&](Vector const& end, float radius, std::vector<VertexPN>& out) {
            for (std::size_t i = 0; i < sides; ++i) {
                float const c = ring[i][0], s = ring[i][1];
                // The ring direction c·u + s·w is normalised again to keep the normal at unit
                // length despite float rounding; the vertex lies at end + radius·n.
                Vector const n = Normalise(s * w.x + c * u.x, s * w.y + c * u.y, s * w.z + c * u.z);
                out[i].position = {end.x + radius * n.x, end.y + radius * n.y, end.z + radius * n.z};
                out[i].normal = n;
            }
        };
        fillRing(upper, upperRadius, upperRing);
        fillRing(lower, lowerRadius, lowerRing);
        for (std::size_t i = 0; i < sides; ++i) {
            // j wraps to 0 for the last side, closing the ring.
            std::size_t const j = (i + 1) % sides;
            VertexPN* t = &tube[6 * i];
            // Each side becomes a quad of two triangles between rings, (upper i, lower i, lower j)
            // and (upper i, lower j, upper j), so each edge adds 6·sides records and no end caps.
            t[0] = upperRing[i], t[1] = lowerRing[i], t[2] = lowerRing[j];
            t[3] = upperRing[i], t[4] = lowerRing[j], t[5] = upperRing[j];
        }
        builder.Add(tube.data(), tube.size());
    });
    builder.Finish();
    return container;
}

}  // namespace

std::shared_ptr<IGeometry> CreateGraphGeometry(KStlGraph const& graph, ICoreFactory& factory) {
    // Without a configuration, only lines in millimetres are drawn.
    return Lines(graph, factory, false);
}

std::shared_ptr<IGeometry> CreateGraphGeometry(KStlGraph const& graph, ICoreFactory& factory,
                                               GraphGeometryConfiguration const& configuration) {
    // Fewer than three segments fall back to lines, keeping the configured units.
    if (configuration.segmentCount < 3) return Lines(graph, factory, configuration.useInternalUnits);
    return Tubes(graph, factory, configuration);
}

}  // namespace Vornix::Rendering

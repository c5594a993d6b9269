#include "vornix/rendering/beam_lattice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <unordered_map>
#include <vector>

#include "foundations/detail/normals.h"
#include "foundations/detail/transient_array.h"
#include "vornix/common/internal_units.h"

namespace Vornix::Rendering {
namespace {

using Vornix::Triangles::KStlBaseElementInfoStlDependency;
using Vornix::Triangles::KStlGraph;
using Vornix::Triangles::KStlGraphEdge;
using Vornix::Triangles::KStlGraphEdgeCaps;
using Vornix::Triangles::KStlGraphEdgeThickness;
using Ends = std::array<double, 3>;
using detail::TransientArray;

constexpr std::array<std::uint8_t, 4> BeamColor{170, 170, 170, 255};
constexpr float InternalUnitRadius = 0.5f;  // radius per unit of thickness, internal units
constexpr float MillimetreRadius = 5e-05f;  // the same in millimetres, a fixed factor

template <class P>
Ends InternalUnits(P const& p) {
    return {static_cast<double>(p.GetX()), static_cast<double>(p.GetY()), static_cast<double>(p.GetZ())};
}

// As KStlPoint::GetMM, for points of the compact store too.
template <class P>
Ends Millimetres(P const& p) {
    double const scale = Vornix::Common::KInternalUnits::Get();
    return {p.GetX() / scale, p.GetY() / scale, p.GetZ() / scale};
}

// The beam between two ends. `thickness` and `caps` are null without element information.
Beam MakeBeam(Ends const& a, Ends const& b, KStlGraphEdgeThickness const* thickness, KStlGraphEdgeCaps const* caps,
              float unitRadius) {
    Beam beam;
    beam.start.position = {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
    beam.end.position = {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
    beam.start.color = BeamColor;
    beam.end.color = BeamColor;
    if (thickness != nullptr && thickness->IsDefined()) {
        beam.start.radius = static_cast<float>((*thickness)[0]) * unitRadius;
        beam.end.radius = static_cast<float>((*thickness)[1]) * unitRadius;
    } else {
        float const radius = static_cast<float>(0.05 * detail::Hypot3(b[0] - a[0], b[1] - a[1], b[2] - a[2]));
        beam.start.radius = radius;
        beam.end.radius = radius;
    }
    if (caps != nullptr) {
        beam.startCap = static_cast<std::int32_t>(Vornix::Triangles::ToBeamCap((*caps)[0]));
        beam.endCap = static_cast<std::int32_t>(Vornix::Triangles::ToBeamCap((*caps)[1]));
    }
    return beam;
}

// The beam of `edge`; with element information, its caps and thickness as
// `read(caps, thickness)` reads them.
template <class ReadInfo>
Beam BeamWith(KStlBaseElementInfoStlDependency* info, KStlGraphEdge const& edge, bool inMillimetres,
              ReadInfo const& read) {
    auto const& p0 = *edge.GetVertex(0);
    auto const& p1 = *edge.GetVertex(1);
    Ends const a = inMillimetres ? Millimetres(p0) : InternalUnits(p0);
    Ends const b = inMillimetres ? Millimetres(p1) : InternalUnits(p1);
    float const unit = inMillimetres ? MillimetreRadius : InternalUnitRadius;
    if (info == nullptr) return MakeBeam(a, b, nullptr, nullptr, unit);
    KStlGraphEdgeCaps caps;
    KStlGraphEdgeThickness thickness;
    read(caps, thickness);
    return MakeBeam(a, b, &thickness, &caps, unit);
}

Beam BeamOf(KStlBaseElementInfoStlDependency* info, KStlGraphEdge const& edge, bool inMillimetres) {
    return BeamWith(info, edge, inMillimetres, [&](KStlGraphEdgeCaps& caps, KStlGraphEdgeThickness& thickness) {
        caps = info->GetEdgeCaps(edge, true);
        thickness = info->GetEdgeThickness(edge);
    });
}

// The number of edges ForEachBeam visits.
std::size_t BeamCount(KStlGraph const& graph) {
    auto const& hybrid = graph.GetStl().GetStlHybrid();
    if (hybrid.GetState() == Vornix::Triangles::KStlHybridState::Triangles) return graph.GetEdges().GetNumEdges();
    return hybrid.GetStlCompact() != nullptr ? hybrid.StartGettingGraphEdges(graph) : 0;
}

// The number of points the ends' point indices of ForEachBeam run below.
std::size_t PointCount(KStlGraph const& graph) {
    auto const& hybrid = graph.GetStl().GetStlHybrid();
    if (hybrid.GetState() == Vornix::Triangles::KStlHybridState::Triangles) return graph.GetStl().Points().size();
    auto const* compact = hybrid.GetStlCompact();
    return compact != nullptr ? compact->GetNumVertices() : 0;
}

// As BeamOf(info, edge, ...) for an edge known to be the graph's own: the element
// information is read by the edge's index, without finding its graph again.
Beam BeamOf(KStlBaseElementInfoStlDependency* info, KStlGraph const& graph, KStlGraphEdge const& edge,
            bool inMillimetres) {
    return BeamWith(info, edge, inMillimetres, [&](KStlGraphEdgeCaps& caps, KStlGraphEdgeThickness& thickness) {
        caps = info->GetEdgeCaps(graph, edge.GetIndex(), true);
        thickness = info->GetEdgeThickness(graph, edge.GetIndex());
    });
}

// Calls f(beam, start point, end point) for each edge of the graph in its order, with the
// mesh's indices of the two points: the edge objects in state 0, the hybrid's enumeration of
// compact edges in state 1 (the edge objects' list is empty there).
template <class F>
void ForEachBeam(KStlGraph const& graph, KStlBaseElementInfoStlDependency* info, bool inMillimetres, F&& f) {
    auto const& hybrid = graph.GetStl().GetStlHybrid();
    if (hybrid.GetState() == Vornix::Triangles::KStlHybridState::Triangles) {
        for (auto it = Vornix::Triangles::KStlIteratorGraphEdgeConst::Begin(graph);
             it != Vornix::Triangles::KStlIteratorGraphEdgeConst::End(graph); ++it) {
            f(BeamOf(info, graph, *it, inMillimetres), it->GetVertexIndex(0), it->GetVertexIndex(1));
        }
        return;
    }
    auto const* compact = hybrid.GetStlCompact();
    if (compact == nullptr) return;
    float const unit = inMillimetres ? MillimetreRadius : InternalUnitRadius;
    std::size_t const count = hybrid.StartGettingGraphEdges(graph);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& edge = compact->GetGraphEdge(i, graph);
        std::uint32_t const i0 = edge.GetVertexIndex(0);
        std::uint32_t const i1 = edge.GetVertexIndex(1);
        auto const& p0 = compact->GetVertex(i0);
        auto const& p1 = compact->GetVertex(i1);
        Ends const a = inMillimetres ? Millimetres(p0) : InternalUnits(p0);
        Ends const b = inMillimetres ? Millimetres(p1) : InternalUnits(p1);
        if (info == nullptr) {
            f(MakeBeam(a, b, nullptr, nullptr, unit), i0, i1);
        } else {
            KStlGraphEdgeCaps const caps = info->GetEdgeCaps(graph, i, true);
            KStlGraphEdgeThickness const thickness = info->GetEdgeThickness(graph, i);
            f(MakeBeam(a, b, &thickness, &caps, unit), i0, i1);
        }
    }
}

// Bits of a float that equal floats share (zeros of either sign alike).
std::uint32_t EqualityBits(float f) noexcept { return std::bit_cast<std::uint32_t>(f == 0.0f ? 0.0f : f); }

bool SamePosition(Vornix::Math::point<float, 3> const& a, Vornix::Math::point<float, 3> const& b) noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The vertex list of beam ends in order of first appearance, and each end's index in it:
// what GetIndex gives end by end, without a hash lookup per end. The ends at one point of
// the mesh are nearly always equal or differ only in radius, so each point remembers its
// position class (the ends of all points at one position, as floats); a class keeps a short
// chain of its vertices, compared in full. Only a point seen for the first time looks its
// position up in a table, whose size follows the points rather than the ends, so that the
// lookups of a large lattice mostly stay in cache. A class with many vertices (one hub with
// many radii) moves them into a hash map. An end with a NaN equals nothing: a vertex of its
// own, never found again.
class EndIndexer {
public:
    EndIndexer(std::size_t ends, std::size_t points)
        : m_vertices(ends), m_next(ends), m_classOf(points), m_classPosition(ends), m_head(ends), m_chainLength(ends) {
        m_classOf.Assign(points, None);
        std::size_t capacity = 64;
        while (capacity < 2 * std::min(ends, points + 1)) capacity *= 2;
        ResizeTable(capacity);
    }

    std::uint32_t Index(VertexPRC const& end, std::uint32_t point) {
        if (!(end == end)) return Append(end);
        std::uint32_t c = None;
        bool const known = point < m_classOf.Size();
        if (known) {
            c = m_classOf[point];
            if (c != None && !SamePosition(m_classPosition[c], end.position)) c = None;
        }
        if (c == None) {
            c = Classify(end.position);
            if (known) m_classOf[point] = c;
        }
        if (m_chainLength[c] > CrowdedChain) {
            auto const found = m_crowded.find(end);
            if (found != m_crowded.end()) return found->second;
            std::uint32_t const v = Append(end);
            m_crowded.emplace(end, v);
            return v;
        }
        for (std::uint32_t v = m_head[c]; v != None; v = m_next[v]) {
            if (m_vertices[v] == end) return v;
        }
        std::uint32_t const v = Append(end);
        m_next[v] = m_head[c];
        m_head[c] = v;
        if (++m_chainLength[c] > CrowdedChain) {
            for (std::uint32_t w = m_head[c]; w != None; w = m_next[w]) m_crowded.emplace(m_vertices[w], w);
        }
        return v;
    }

    // Asks for the cache line that Index(end, point) will look the position up in, when the
    // point is new: batches of ends prefetched first keep several lookups in flight.
    void Prefetch(VertexPRC const& end, std::uint32_t point) const noexcept {
        if (point < m_classOf.Size() && m_classOf[point] != None) return;
        std::uint64_t const* slot = &m_table[(PositionHash(end.position) >> 32) & (m_table.Size() - 1)];
#if defined(__x86_64__)
        // The compiler drops a prefetch whose loop does nothing else; this one it keeps.
        asm volatile("prefetcht0 %0" : : "m"(*slot));
#else
        __builtin_prefetch(slot);
#endif
    }

    TransientArray<VertexPRC> const& Vertices() const noexcept { return m_vertices; }

private:
    static constexpr std::uint32_t None = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t CrowdedChain = 16;
    static constexpr std::uint64_t HashLow = 0xFFFFFFFFULL;
    static constexpr std::uint64_t EmptySlot = ~std::uint64_t{0};

    // Every input bit reaches the low bits that pick the slot: the positions of a lattice are
    // floats of whole numbers, whose low mantissa bits are all zero.
    static std::uint64_t PositionHash(Vornix::Math::point<float, 3> const& p) noexcept {
        std::uint64_t h = (std::uint64_t{EqualityBits(p.x)} << 32 | EqualityBits(p.y)) ^
                          std::uint64_t{EqualityBits(p.z)} * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 33);
    }

    std::uint32_t Append(VertexPRC const& end) noexcept {
        auto const v = static_cast<std::uint32_t>(m_vertices.Size());
        m_vertices.PushBack(end);
        m_next.PushBack(None);
        return v;
    }

    // A table slot holds a class and the high half of its position's hash, so that a probe
    // passing other classes rarely reads their positions.
    static std::uint64_t Slot(std::uint32_t c, std::uint64_t hash) noexcept { return (hash & ~HashLow) | c; }

    // The class of a position, made if it is new.
    std::uint32_t Classify(Vornix::Math::point<float, 3> const& position) {
        std::uint64_t const hash = PositionHash(position);
        std::size_t const mask = m_table.Size() - 1;
        for (std::size_t slot = (hash >> 32) & mask;; slot = (slot + 1) & mask) {
            std::uint64_t const entry = m_table[slot];
            if (entry == EmptySlot) break;
            auto const c = static_cast<std::uint32_t>(entry & HashLow);
            if ((entry & ~HashLow) == (hash & ~HashLow) && SamePosition(m_classPosition[c], position)) return c;
        }
        auto const c = static_cast<std::uint32_t>(m_classPosition.Size());
        m_classPosition.PushBack(position);
        m_head.PushBack(None);
        m_chainLength.PushBack(0);
        if (2 * m_classPosition.Size() > m_table.Size()) {
            ResizeTable(2 * m_table.Size());
        } else {
            Place(Slot(c, hash));
        }
        return c;
    }

    void ResizeTable(std::size_t capacity) {
        m_table = TransientArray<std::uint64_t>(capacity);
        m_table.Assign(capacity, EmptySlot);
        for (std::uint32_t c = 0; c < m_classPosition.Size(); ++c) Place(Slot(c, PositionHash(m_classPosition[c])));
    }

    void Place(std::uint64_t entry) noexcept {
        std::size_t const mask = m_table.Size() - 1;
        std::size_t slot = (entry >> 32) & mask;
        while (m_table[slot] != EmptySlot) slot = (slot + 1) & mask;
        m_table[slot] = entry;
    }

    TransientArray<VertexPRC> m_vertices;
    TransientArray<std::uint32_t> m_next;     // per vertex: the next vertex of its class
    TransientArray<std::uint32_t> m_classOf;  // per point of the mesh
    TransientArray<Vornix::Math::point<float, 3>> m_classPosition;
    TransientArray<std::uint32_t> m_head;  // per class: its latest vertex
    TransientArray<std::uint32_t> m_chainLength;
    TransientArray<std::uint64_t> m_table;  // open addressing over class positions
    std::unordered_map<VertexPRC, std::uint32_t> m_crowded;
};

}  // namespace

namespace beam_lattice_factory_detail {

Beam GetBeamIU(KStlGraphEdge const& edge) { return BeamOf(nullptr, edge, false); }
Beam GetBeamIU(KStlBaseElementInfoStlDependency& info, KStlGraphEdge const& edge) { return BeamOf(&info, edge, false); }
Beam GetBeamMM(KStlGraphEdge const& edge) { return BeamOf(nullptr, edge, true); }
Beam GetBeamMM(KStlBaseElementInfoStlDependency& info, KStlGraphEdge const& edge) { return BeamOf(&info, edge, true); }

std::size_t GetIndex(VertexPRC const& vertex, std::vector<VertexPRC>& vertices,
                     std::unordered_map<VertexPRC, std::size_t>& indices) {
    if (!(vertex == vertex)) {
        vertices.push_back(vertex);
        return vertices.size() - 1;
    }
    if (auto it = indices.find(vertex); it != indices.end()) return it->second;
    std::size_t const index = vertices.size();
    vertices.push_back(vertex);
    try {
        indices.emplace(vertex, index);
    } catch (...) {
        vertices.pop_back();  // the list and the map stay in step
        throw;
    }
    return index;
}

}  // namespace beam_lattice_factory_detail

std::shared_ptr<BeamLatticeData> CreateBeamLatticeData(IGpu& gpu, KStlGraph const& graph, bool inMillimetres) {
    KStlBaseElementInfoStlDependency* const info =
        KStlBaseElementInfoStlDependency::GetDependency(graph.GetStl(), false);
    std::size_t const beams = BeamCount(graph);
    if (2 * beams < std::numeric_limits<std::uint32_t>::max()) {
        detail::TransientArray<BeamLatticeEdge> edges(beams);
        EndIndexer indexer(2 * beams, PointCount(graph));
        // Beams are taken in small batches, whose new points are prefetched before they are
        // looked up.
        struct Pending {
            Beam beam;
            std::uint32_t points[2];
        };
        constexpr std::size_t Batch = 256;
        std::array<Pending, Batch> pending;
        std::size_t held = 0;
        auto const flush = [&] {
            for (std::size_t k = 0; k < held; ++k) {
                indexer.Prefetch(pending[k].beam.start, pending[k].points[0]);
                indexer.Prefetch(pending[k].beam.end, pending[k].points[1]);
            }
            for (std::size_t k = 0; k < held; ++k) {
                Pending const& p = pending[k];
                std::uint32_t const start = indexer.Index(p.beam.start, p.points[0]);
                std::uint32_t const end = indexer.Index(p.beam.end, p.points[1]);
                edges.PushBack({start, end, p.beam.startCap, p.beam.endCap});
            }
            held = 0;
        };
        ForEachBeam(graph, info, inMillimetres, [&](Beam const& beam, std::uint32_t p0, std::uint32_t p1) {
            pending[held++] = {beam, {p0, p1}};
            if (held == Batch) flush();
        });
        flush();
        auto const& vertices = indexer.Vertices();
        return CreateBeamLatticeData(gpu, array_view<VertexPRC const>(vertices.Data(), vertices.Size()),
                                     array_view<BeamLatticeEdge const>(edges.Data(), edges.Size()));
    }
    std::vector<BeamLatticeEdge> edges;
    edges.reserve(beams);
    std::vector<VertexPRC> vertices;
    std::unordered_map<VertexPRC, std::size_t> indices;
    indices.reserve(2 * beams);
    ForEachBeam(graph, info, inMillimetres, [&](Beam const& beam, std::uint32_t, std::uint32_t) {
        std::size_t const start = beam_lattice_factory_detail::GetIndex(beam.start, vertices, indices);
        std::size_t const end = beam_lattice_factory_detail::GetIndex(beam.end, vertices, indices);
        edges.push_back({start, end, beam.startCap, beam.endCap});
    });
    return CreateBeamLatticeData(gpu, array_view<VertexPRC const>(vertices), array_view<BeamLatticeEdge const>(edges));
}

}  // namespace Vornix::Rendering

#include "vornix/rendering/beam_lattice.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "foundations/detail/normals.h"
#include "vornix/common/internal_units.h"

namespace Vornix::Rendering {
namespace {

using Vornix::Triangles::KStlBaseElementInfoStlDependency;
using Vornix::Triangles::KStlGraph;
using Vornix::Triangles::KStlGraphEdge;
using Vornix::Triangles::KStlGraphEdgeCaps;
using Vornix::Triangles::KStlGraphEdgeThickness;
using Ends = std::array<double, 3>;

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

Beam BeamOf(KStlBaseElementInfoStlDependency* info, KStlGraphEdge const& edge, bool inMillimetres) {
    auto const& p0 = *edge.GetVertex(0);
    auto const& p1 = *edge.GetVertex(1);
    Ends const a = inMillimetres ? Millimetres(p0) : InternalUnits(p0);
    Ends const b = inMillimetres ? Millimetres(p1) : InternalUnits(p1);
    float const unit = inMillimetres ? MillimetreRadius : InternalUnitRadius;
    if (info == nullptr) return MakeBeam(a, b, nullptr, nullptr, unit);
    KStlGraphEdgeCaps const caps = info->GetEdgeCaps(edge, true);
    KStlGraphEdgeThickness const thickness = info->GetEdgeThickness(edge);
    return MakeBeam(a, b, &thickness, &caps, unit);
}

// Calls f(beam) for each edge of the graph in its order: the edge objects in state 0, the
// hybrid's enumeration of compact edges in state 1 (the edge objects' list is empty there).
template <class F>
void ForEachBeam(KStlGraph const& graph, KStlBaseElementInfoStlDependency* info, bool inMillimetres, F&& f) {
    auto const& hybrid = graph.GetStl().GetStlHybrid();
    if (hybrid.GetState() == Vornix::Triangles::KStlHybridState::Triangles) {
        for (auto it = Vornix::Triangles::KStlIteratorGraphEdgeConst::Begin(graph);
             it != Vornix::Triangles::KStlIteratorGraphEdgeConst::End(graph); ++it) {
            f(BeamOf(info, *it, inMillimetres));
        }
        return;
    }
    auto const* compact = hybrid.GetStlCompact();
    if (compact == nullptr) return;
    float const unit = inMillimetres ? MillimetreRadius : InternalUnitRadius;
    std::size_t const count = hybrid.StartGettingGraphEdges(graph);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& edge = compact->GetGraphEdge(i, graph);
        auto const& p0 = compact->GetVertex(edge.GetVertexIndex(0));
        auto const& p1 = compact->GetVertex(edge.GetVertexIndex(1));
        Ends const a = inMillimetres ? Millimetres(p0) : InternalUnits(p0);
        Ends const b = inMillimetres ? Millimetres(p1) : InternalUnits(p1);
        if (info == nullptr) {
            f(MakeBeam(a, b, nullptr, nullptr, unit));
        } else {
            KStlGraphEdgeCaps const caps = info->GetEdgeCaps(graph, i, true);
            KStlGraphEdgeThickness const thickness = info->GetEdgeThickness(graph, i);
            f(MakeBeam(a, b, &thickness, &caps, unit));
        }
    }
}

// A 32-bit hash of what VertexPRC's equality compares (zeros of either sign alike).
std::uint32_t EndHash(VertexPRC const& v) noexcept {
    auto const bits = [](float f) { return std::bit_cast<std::uint32_t>(f == 0.0f ? 0.0f : f); };
    std::uint32_t colour = 0;
    std::memcpy(&colour, v.color.data(), sizeof colour);
    std::uint64_t h = (std::uint64_t{bits(v.position.x)} << 32 | bits(v.position.y)) * 0x9E3779B97F4A7C15ULL;
    h ^= (std::uint64_t{bits(v.position.z)} << 32 | bits(v.radius)) * 0xC2B2AE3D27D4EB4FULL;
    h ^= std::uint64_t{colour} * 0x165667B19E3779F9ULL;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::uint32_t>(h >> 32);
}

// The vertex list of `ends` in order of first appearance, and each end's index in it: what
// GetIndex gives end by end, found by sorting instead of a hash table, whose lookups miss the
// cache on every end of a large lattice. The ends are sorted by hash (two stable passes of 16
// bits, so equal hashes keep the order of the ends); within a run of one hash each end joins
// the first earlier end equal to it. A NaN end equals nothing and stays a vertex of its own.
std::vector<std::uint32_t> DeduplicateEnds(std::vector<VertexPRC> const& ends, std::vector<VertexPRC>& vertices) {
    std::size_t const n = ends.size();
    struct Keyed {
        std::uint32_t hash;
        std::uint32_t end;
    };
    std::vector<Keyed> keyed(n), sorted(n);
    for (std::size_t i = 0; i < n; ++i) keyed[i] = {EndHash(ends[i]), static_cast<std::uint32_t>(i)};
    for (int shift : {0, 16}) {
        std::vector<std::uint32_t> start(65537, 0);
        for (Keyed const& k : keyed) ++start[((k.hash >> shift) & 0xffffu) + 1];
        for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (Keyed const& k : keyed) sorted[start[(k.hash >> shift) & 0xffffu]++] = k;
        keyed.swap(sorted);
    }
    std::vector<Keyed>().swap(sorted);
    // first[i]: the first end equal to end i (i itself when none comes before it).
    std::vector<std::uint32_t> first(n);
    for (std::size_t r = 0; r < n;) {
        std::size_t runEnd = r + 1;
        while (runEnd < n && keyed[runEnd].hash == keyed[r].hash) ++runEnd;
        for (std::size_t a = r; a < runEnd; ++a) {
            std::uint32_t const end = keyed[a].end;
            first[end] = end;
            // Earlier ends of the run come first (the sort is stable); most runs are one vertex.
            for (std::size_t b = r; b < a; ++b) {
                std::uint32_t const other = keyed[b].end;
                if (first[other] == other && ends[other] == ends[end]) {
                    first[end] = other;
                    break;
                }
            }
        }
        r = runEnd;
    }
    std::vector<Keyed>().swap(keyed);
    std::vector<std::uint32_t> index(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i] == i) {
            index[i] = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back(ends[i]);
        } else {
            index[i] = index[first[i]];
        }
    }
    return index;
}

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
    std::vector<BeamLatticeEdge> edges;
    edges.reserve(graph.GetNumberOfEdges());
    std::vector<VertexPRC> vertices;
    if (2 * graph.GetNumberOfEdges() < std::numeric_limits<std::uint32_t>::max()) {
        // All ends first, then their indices at once.
        std::vector<VertexPRC> ends;
        ends.reserve(2 * graph.GetNumberOfEdges());
        ForEachBeam(graph, info, inMillimetres, [&](Beam const& beam) {
            ends.push_back(beam.start);
            ends.push_back(beam.end);
            edges.push_back({0, 0, beam.startCap, beam.endCap});
        });
        std::vector<std::uint32_t> const index = DeduplicateEnds(ends, vertices);
        for (std::size_t e = 0; e < edges.size(); ++e) {
            edges[e].startIndex = index[2 * e];
            edges[e].endIndex = index[2 * e + 1];
        }
    } else {
        std::unordered_map<VertexPRC, std::size_t> indices;
        indices.reserve(2 * graph.GetNumberOfEdges());
        ForEachBeam(graph, info, inMillimetres, [&](Beam const& beam) {
            std::size_t const start = beam_lattice_factory_detail::GetIndex(beam.start, vertices, indices);
            std::size_t const end = beam_lattice_factory_detail::GetIndex(beam.end, vertices, indices);
            edges.push_back({start, end, beam.startCap, beam.endCap});
        });
    }
    return CreateBeamLatticeData(gpu, array_view<VertexPRC const>(vertices), array_view<BeamLatticeEdge const>(edges));
}

}  // namespace Vornix::Rendering

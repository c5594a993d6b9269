#pragma once

// A graph of a mesh as a beam lattice on the GPU. Every edge becomes a beam with a radius and
// a cap at each end; the beam ends go into a de-duplicated vertex list (an end is shared by
// edges that meet there with the same radius and colour) and the beams into an edge list,
// both handed to the beam-lattice library's CreateBeamLatticeData, which copies them to the
// GPU. Nothing of the graph or of the lists is kept.
//
// A beam's ends are its edge's points 0 and 1, in internal units or millimetres. With the
// mesh's element information (KStlBaseElementInfo) an end's radius is half the edge's
// thickness there (thickness in internal units times 0.5, or times 5e-05 for millimetres,
// a fixed factor), and its caps are the edge's cap bytes read with defaults (bytes 2 and 3
// give Butt and Hemisphere, all others Sphere). Without element information, or where the
// edge has no defined thickness, both ends get 5% of the edge's length and, without element
// information, Sphere caps. A thickness record is defined only when both ends are 0 or more:
// a negative thickness at one end gives both ends the default radius. Every end is coloured
// (170, 170, 170, 255).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "vornix/beamlattice/beam_lattice_data.h"
#include "vornix/rendering/export.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Rendering {

static_assert(sizeof(VertexPRC) == 20 && alignof(VertexPRC) == 4, "VertexPRC is 20 packed bytes");
static_assert(offsetof(VertexPRC, position) == 0 && offsetof(VertexPRC, radius) == 12 &&
              offsetof(VertexPRC, color) == 16);
static_assert(sizeof(BeamLatticeEdge) == 24, "BeamLatticeEdge is 24 bytes");
static_assert(offsetof(BeamLatticeEdge, startIndex) == 0 && offsetof(BeamLatticeEdge, endIndex) == 8 &&
              offsetof(BeamLatticeEdge, startCap) == 16 && offsetof(BeamLatticeEdge, endCap) == 20);
static_assert(sizeof(array_view<VertexPRC const>) == 16, "array_view is a pointer and a 64-bit count");
static_assert(std::is_trivially_copyable_v<VertexPRC> && std::is_trivially_copyable_v<BeamLatticeEdge>);

// One edge as a beam: its two ends and their caps (Vornix::Common::BeamCap values).
struct Beam {
    VertexPRC start;            // the first end: position, radius, colour
    VertexPRC end;              // the second end
    std::int32_t startCap = 1;  // the cap of the first end
    std::int32_t endCap = 1;    // the cap of the second end
    friend constexpr bool operator==(Beam const&, Beam const&) = default;
};

}  // namespace Vornix::Rendering

// Hashes what VertexPRC's equality compares: x, y, z, radius, then the colour bytes, each with
// the standard hash, combined in 64 bits. Zeros of either sign hash alike.
template <>
struct std::hash<Vornix::Rendering::VertexPRC> {
    std::size_t operator()(Vornix::Rendering::VertexPRC const& v) const noexcept {
        std::uint64_t seed = 0;
        auto const combine = [&seed](std::uint64_t h) {
            seed ^= h + 0x9E3779B97F4A7C15ULL + (seed << 12) + (seed >> 4);
        };
        auto const real = [](float f) { return f == 0.0f ? 0.0f : f; };
        combine(std::hash<float>{}(real(v.position.x)));
        combine(std::hash<float>{}(real(v.position.y)));
        combine(std::hash<float>{}(real(v.position.z)));
        combine(std::hash<float>{}(real(v.radius)));
        for (std::uint8_t byte : v.color) combine(std::hash<std::uint8_t>{}(byte));
        return static_cast<std::size_t>(seed);
    }
};

namespace Vornix::Rendering {

// Reads every edge of the graph, in the graph's order, in either state of its mesh (both give
// the same lists), and returns the beam-lattice library's CreateBeamLatticeData of the two
// lists: a graph without edges passes two empty lists. `inMillimetres` false gives internal
// units. Throws std::bad_alloc and whatever the beam-lattice library or the GPU throw; the
// lists are freed first.
VORNIX_RENDERING_API std::shared_ptr<BeamLatticeData> CreateBeamLatticeData(IGpu& gpu,
                                                                            Vornix::Triangles::KStlGraph const& graph,
                                                                            bool inMillimetres);

namespace beam_lattice_factory_detail {

// The beam of a state-0 edge, in internal units or millimetres, without element information
// (default radii, Sphere caps) or with the mesh's (`info`).
VORNIX_RENDERING_API Beam GetBeamIU(Vornix::Triangles::KStlGraphEdge const& edge);
VORNIX_RENDERING_API Beam GetBeamIU(Vornix::Triangles::KStlBaseElementInfoStlDependency& info,
                                    Vornix::Triangles::KStlGraphEdge const& edge);
VORNIX_RENDERING_API Beam GetBeamMM(Vornix::Triangles::KStlGraphEdge const& edge);
VORNIX_RENDERING_API Beam GetBeamMM(Vornix::Triangles::KStlBaseElementInfoStlDependency& info,
                                    Vornix::Triangles::KStlGraphEdge const& edge);

// The index of `vertex` in `vertices`, appending it (and entering it in `indices`) when no
// equal vertex is there yet. A vertex with a NaN equals nothing: it is appended every time
// and never entered in the map, whose keys must equal themselves.
VORNIX_RENDERING_API std::size_t GetIndex(VertexPRC const& vertex, std::vector<VertexPRC>& vertices,
                                          std::unordered_map<VertexPRC, std::size_t>& indices);

}  // namespace beam_lattice_factory_detail
}  // namespace Vornix::Rendering

/*
 * Checks a beam lattice's vertex and edge lists, computes the box of the balls at every used beam
 * end, and hands the lists to the renderer's IGpu. It then wraps the returned geometry in a
 * BeamLatticeData, which relays drawing to it. CreateBeamLatticeData checks in a fixed order: the
 * two views for null data, then every vertex, then every edge. The GPU is therefore only called
 * with lists that passed all checks. BeamLatticeData keeps only the geometry, the two counts, the
 * box and a name.
 */
#include "vornix/beamlattice/beam_lattice_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Vornix::Rendering {

namespace {

using Box = Vornix::Math::boundingbox<float, 3>;

// Exactly the three BeamCap values pass; any other integer, such as 3 or -1, is refused.
bool IsCap(std::int32_t cap) noexcept {
    return cap == static_cast<std::int32_t>(Vornix::Common::BeamCap::Hemisphere) ||
           cap == static_cast<std::int32_t>(Vornix::Common::BeamCap::Sphere) ||
           cap == static_cast<std::int32_t>(Vornix::Common::BeamCap::Butt);
}

void CheckVertices(array_view<VertexPRC const> vertices) {
    for (std::uint64_t i = 0; i < vertices.size(); ++i) {
        VertexPRC const& v = vertices[i];
        if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) || !std::isfinite(v.position.z))
            throw std::invalid_argument("CreateBeamLatticeData: vertex " + std::to_string(i) +
                                        " has a position that is not finite");
        // The finiteness test comes first because NaN fails `radius < 0.0f` and would otherwise
        // slip through.
        if (!std::isfinite(v.radius) || v.radius < 0.0f)
            throw std::invalid_argument("CreateBeamLatticeData: vertex " + std::to_string(i) + " has radius " +
                                        std::to_string(v.radius) + "; radii are finite and 0 or more");
    }
}

// Checks the edges and returns the box of their ends' balls, which holds every beam and cap.
Box CheckEdges(array_view<VertexPRC const> vertices, array_view<BeamLatticeEdge const> edges) {
    float const big = std::numeric_limits<float>::max();
    // The box starts inverted so that the first ball sets it; with no edges it stays inverted. A
    // vertex at x = 2 with radius 0.5 makes the box cover x from 1.5 to 2.5.
    Box box{{big, big, big}, {-big, -big, -big}};
    auto const grow = [&box](VertexPRC const& v) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            box.min[axis] = std::min(box.min[axis], v.position[axis] - v.radius);
            box.max[axis] = std::max(box.max[axis], v.position[axis] + v.radius);
        }
    };
    for (std::uint64_t i = 0; i < edges.size(); ++i) {
        BeamLatticeEdge const& e = edges[i];
        for (std::uint64_t index : {e.startIndex, e.endIndex}) {
            // Both indices are checked before grow reads the vertices, so grow never indexes past
            // the list.
            if (index >= vertices.size())
                throw std::out_of_range("CreateBeamLatticeData: edge " + std::to_string(i) + " refers to vertex " +
                                        std::to_string(index) + " of " + std::to_string(vertices.size()));
        }
        for (std::int32_t cap : {e.startCap, e.endCap}) {
            if (!IsCap(cap))
                throw std::invalid_argument("CreateBeamLatticeData: edge " + std::to_string(i) + " has cap " +
                                            std::to_string(cap) + "; caps are 0, 1 or 2");
        }
        // Only vertices that some edge uses enter the box; vertices no edge uses are left out.
        grow(vertices[e.startIndex]);
        grow(vertices[e.endIndex]);
    }
    return box;
}

}  // namespace

IGpu::~IGpu() = default;

BeamLatticeData::BeamLatticeData(std::shared_ptr<IGeometry> geometry, std::uint64_t vertexCount,
                                 std::uint64_t edgeCount, Vornix::Math::boundingbox<float, 3> const& box)
    : m_geometry(std::move(geometry)), m_vertexCount(vertexCount), m_edgeCount(edgeCount), m_box(box) {
    if (!m_geometry) throw std::invalid_argument("BeamLatticeData: no geometry");
}

BeamLatticeData::~BeamLatticeData() = default;

// A null name is stored as an empty string, so GetName always returns a valid C string.
void BeamLatticeData::SetName(char const* name) { m_name = name != nullptr ? name : ""; }

std::shared_ptr<BeamLatticeData> CreateBeamLatticeData(IGpu& gpu, array_view<VertexPRC const> vertices,
                                                       array_view<BeamLatticeEdge const> edges) {
    if (vertices.data() == nullptr && vertices.size() != 0)
        throw std::invalid_argument("CreateBeamLatticeData: a vertex view without data");
    if (edges.data() == nullptr && edges.size() != 0)
        throw std::invalid_argument("CreateBeamLatticeData: an edge view without data");
    CheckVertices(vertices);
    Box const box = CheckEdges(vertices, edges);
    // The caller's views go to the GPU as they are.
    std::shared_ptr<IGeometry> geometry = gpu.CreateBeamLatticeGeometry(vertices, edges);
    if (!geometry) throw std::runtime_error("CreateBeamLatticeData: the GPU returned no geometry");
    return std::make_shared<BeamLatticeData>(std::move(geometry), vertices.size(), edges.size(), box);
}

}  // namespace Vornix::Rendering

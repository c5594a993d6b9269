#pragma once

// A graph of a mesh as static geometry, in one call: its edges as lines, or as tubes (open
// cylinders, or truncated cones where the ends' radii differ) of a fixed number of sides. The
// vertices go into a container of the factory, which is returned; nothing of the graph is kept.
// Edges come in the graph's order, in either state of the mesh.

#include <cstdint>
#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/export.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Rendering {

// What CreateGraphGeometry takes: units, and the tubes' radius and roundness.
struct GraphGeometryConfiguration {
    // true: positions and radii in internal units as float; false: millimetres.
    bool useInternalUnits = false;
    // true: every tube gets `radius` at both ends, whatever thickness the mesh gives its edges.
    bool useFixedRadius = false;
    // The radius for fixed tubes, and for edges without a thickness (own or the graph's
    // default), in the unit chosen above.
    float radius = 1.0f;
    // Sides of each tube; 0, 1 or 2 draws lines (VertexP), 3 and more tubes (VertexPN, a
    // triangle list without end caps, normals radial).
    std::uint64_t segmentCount = 0;
};

// Lines in millimetres.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateGraphGeometry(Vornix::Triangles::KStlGraph const& graph,
                                                                    ICoreFactory& factory);
// An edge whose ends coincide has no axis: as a tube it yields nothing. Throws
// std::length_error, before reading any edge, for a segment count too large to hold.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateGraphGeometry(Vornix::Triangles::KStlGraph const& graph,
                                                                    ICoreFactory& factory,
                                                                    GraphGeometryConfiguration const& configuration);

}  // namespace Vornix::Rendering

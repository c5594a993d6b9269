#pragma once

// The caps of a beam's ends as the beam-lattice library takes them: 32-bit values in its
// vertex and edge records. Meshes keep caps as bytes of their own; the one mapping between
// the two is in vornix/triangles/stl_graph.h.

#include <cstdint>

namespace Vornix::Common {

// The cap of a beam's end.
enum class BeamCap : std::int32_t {
    Hemisphere = 0,  // a half ball of the end's radius, closing the beam outwards
    Sphere = 1,      // a whole ball of the end's radius around the end point (the default)
    Butt = 2,        // flat, cut square to the beam at the end point
};

}  // namespace Vornix::Common

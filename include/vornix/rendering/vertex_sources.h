#pragma once

// Triangle vertex sources of a mesh or of one of its textures. A source streams three
// records per taken triangle, corner 0, 1, 2, into the consumer's buffer: call Reset, then
// GetVertices until it returns 0, then CleanUp. The mesh (texture) is borrowed: keep it alive
// and unchanged while the source lives.

#include <memory>
#include <numbers>

#include "vornix/common/color.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Rendering {

// What a triangle source takes and writes.
struct TriangleGeometryConfiguration {
    // Records carry normals.
    bool smoothNormals = true;
    // The geometry is streamed again and again: smooth normals are computed once and cached
    // in the mesh, one byte per component.
    bool streamable = false;
    // Radians. 0 or less: flat normals, each corner its triangle's own. Above 0 (NaN counts
    // as above 0), smooth normals, each corner a unit sum of the normals of triangles around
    // its point, and which triangles are summed depends on the road:
    // - triangle objects (state 0), streamed or cached, and the cache of the compact state
    //   (state 1): every triangle around the point whose normal lies within this angle of the
    //   corner's own triangle's normal, that triangle included; a corner whose sum is zero
    //   keeps its triangle's normal (streamed) or gets zero (cached).
    // - the compact state streamed, not cached: the triangles reached from the corner's own
    //   around the point by crossing smooth edges, edges with exactly two triangles that run
    //   them in opposite directions and whose normals lie within this angle of each other. A
    //   triangle beyond the angle of the corner's own can so be reached through others in
    //   between (a finely curved fan), and none is reached across an open or non-manifold edge.
    // Fans of more than 1024 triangles around a point add their normals in double and round
    // once; smaller fans add them in float in a fixed order.
    double smoothingAngle = std::numbers::pi / 12.0;
    // Only visible triangles of visible surfaces.
    bool visibleOnly = true;
    // Only marked triangles (in either state: the compact store keeps the marks).
    bool markedOnly = false;
    // Records carry a colour: a triangle's own, opaque, or else uniformColor.
    bool useUniformColor = false;
    Vornix::Common::Color uniformColor{1.0f, 0.0f, 0.0f, 1.0f};
    // true: positions in internal units as float; false: millimetres.
    bool positionVariant = false;
};

// A source over the mesh's triangles, with the record and calculators the configuration
// names: VertexP, VertexPC, VertexPN or VertexPNC.
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeTriangleVertexSource(
    Vornix::Triangles::KStlBase& mesh, TriangleGeometryConfiguration const& configuration);

// The same over the marked triangles only, whatever configuration.markedOnly says.
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeMarkedTriangleVertexSource(
    Vornix::Triangles::KStlBase& mesh, TriangleGeometryConfiguration const& configuration);

// A source over the triangles of a texture, with texture coordinates: VertexPT, VertexPTC,
// VertexPNT or VertexPNTC. Triangles without coordinates get (0, 0), (1, 0), (0, 1).
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeTexturedVertexSource(
    Vornix::Triangles::KStlTexture const& texture, TriangleGeometryConfiguration const& configuration);

}  // namespace Vornix::Rendering

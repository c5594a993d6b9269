#pragma once

// Triangle vertex sources of a mesh or of one of its textures. A source streams three
// records per taken triangle, corner 0, 1, 2, into the consumer's buffer: call Reset, then
// GetVertices until it returns 0, then CleanUp. The mesh (texture) is borrowed: keep it alive
// and unchanged while the source lives.

#include <memory>
#include <numbers>

#include "vornix/common/color.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/renderer/interfaces.h"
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
    // Radians. Above 0: smooth normals within this angle of a triangle's own normal (NaN
    // counts as above 0); 0 or less: flat normals.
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

#pragma once

// Finished triangle containers of a texture's triangles and of a mesh's marked triangles.
//
// Each function asks the factory for an empty vertex container, fills it with three records
// per triangle, corner 0, 1, 2, and returns it complete. The configuration picks, once per
// call, the record and what goes into it:
//
//   smoothNormals  useUniformColor  texture     marked triangles
//   true           true             VertexPNTC  VertexPNC
//   true           false            VertexPNT   VertexPN
//   false          true             VertexPTC   VertexPC
//   false          false            VertexPT    VertexP
//
// Positions in internal units as float (positionVariant) or millimetres; normals flat at a
// smoothing angle of 0 or less, else smooth, computed from the neighbouring triangles or
// (streamable) cached in the mesh for the call and dropped at its end; colours the
// triangle's own, opaque, or else the uniform colour's bytes; texture coordinates those the
// texture gives the triangle, or (0, 0), (1, 0), (0, 1) for a triangle without. visibleOnly
// leaves hidden triangles out, markedOnly unmarked ones. Meshes in either state give the same
// triangles: the compact store keeps the marks, visibility and colours of the triangle
// objects, and a texture its compact triangle indices.
//
// The mesh and texture are borrowed for the call only; the container keeps nothing of them.
// What matches no triangle gives an empty container, never a null one. Exceptions of the
// factory, the container, the mesh library or allocation reach the caller, and the container
// made so far is released. A container that accepts fewer than 6 vertices per hand-over is
// refused with std::invalid_argument before anything is handed to it.

#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Rendering {

// The triangles of the texture, in the texture's order.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateVertexContainer(
    Vornix::Triangles::KStlTexture const& texture, TriangleGeometryConfiguration const& configuration,
    ICoreFactory& factory);

// The marked triangles of the mesh, in the mesh's order, whatever configuration.markedOnly
// says. The mesh's content does not change; smooth normals switch the compact store's
// neighbour information on for the call (the store keeps it, switched off, for the next) and cached ones register a
// cache with the mesh's masks, both taken down again before the call returns (as for a texture's mesh), so the mesh
// must not be shared with another thread during the call.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateMarkedTrianglesVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, TriangleGeometryConfiguration const& configuration, ICoreFactory& factory);

}  // namespace Vornix::Rendering

#pragma once

// Triangle geometry of a mesh or of a texture, bound to a renderer.
//
// A live geometry asks the renderer once for a geometry of its own, keeps a configuration
// (TriangleGeometryConfiguration's defaults to begin with) and a vertex source made for it,
// and rebuilds the source on every change of configuration and on Update(). Drawing calls
// are relayed to the renderer's geometry.
//
// Update() of a mesh's live geometry follows the edits cheaply where it can: when the mesh
// holds triangle objects, the normals are not cached (streamable off), and the renderer's
// geometry holds a complete read of the current source and takes writes of records
// (IDynamicGeometry::WriteVertices), it rewrites only the records of the triangles the
// mesh's change journal names since that read (KStlBase::GetChanges), those around them
// whose smooth normals follow, and those of surfaces shown or hidden since; the source stays.
// Triangles that leave the walk leave three zero records (no area, nothing drawn) that
// joining triangles take again; past a quarter of the mesh changed or of the slots empty, or
// when the journal lost the steps, it rebuilds as above. The picture is a rebuild's; the order
// of the triangles in the renderer's records may differ. Made from a reference, the mesh (texture) must
// outlive the geometry; made from a shared pointer, the geometry keeps the mesh alive.
//
// A static geometry is read by the renderer during the call and keeps nothing of the mesh.
//
// Exceptions of the renderer pass through; nothing half-built is returned.

#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/geometry.h"

namespace Vornix::Rendering {

// A live geometry of the mesh's triangles, registered with the renderer (see above).
VORNIX_RENDERING_API std::shared_ptr<ITriangleGeometry> MakeTriangleGeometry(
    Vornix::Triangles::KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<ITriangleGeometry> MakeTriangleGeometry(
    std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, std::shared_ptr<IRenderer> const& renderer);

// As MakeTriangleGeometry, then SetMarkedOnly(true). With no marked triangle in the mesh the
// geometry draws nothing.
VORNIX_RENDERING_API std::shared_ptr<ITriangleGeometry> MakeMarkedTriangleGeometry(
    Vornix::Triangles::KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<ITriangleGeometry> MakeMarkedTriangleGeometry(
    std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, std::shared_ptr<IRenderer> const& renderer);

// The mesh's triangles as the configuration says, read by the renderer during the call.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticTriangleGeometry(
    Vornix::Triangles::KStlBase& mesh, TriangleGeometryConfiguration const& configuration, IRenderer& renderer);
// The configuration with markedOnly set; the caller's record is not changed.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticMarkedTriangleGeometry(
    Vornix::Triangles::KStlBase& mesh, TriangleGeometryConfiguration const& configuration, IRenderer& renderer);

// Geometry of a texture's triangles, with texture coordinates. Drawn whatever markedOnly says
// about the mesh's marks; the source decides what is taken.
VORNIX_RENDERING_API std::shared_ptr<ITriangleGeometry> MakeTexturedGeometry(
    Vornix::Triangles::KStlTexture const& texture, std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticTexturedGeometry(
    Vornix::Triangles::KStlTexture const& texture, TriangleGeometryConfiguration const& configuration,
    IRenderer& renderer);

}  // namespace Vornix::Rendering

#pragma once

// Coloured surface geometry: chosen surfaces of one or more meshes, each drawn in a colour of
// its own, registered with the renderer as an ordinary IGeometry.
//
// The object packs its surfaces into groups whose triangle totals stay within a bound, and
// keeps one vertex container of the factory per group; adding, re-colouring or removing a
// surface releases only its group's container. Containers are built on the next Dispatch
// (any overload), which then relays the call to every group's container in group order.
// Every vertex is a VertexPNC: position and normal as the configuration says (normals are
// always computed; smoothNormals false only makes GetAttributes report the VertexPC layout)
// and the surface's colour, each channel c written as the byte trunc(clamp(c, 0, 1) * 255),
// NaN as 0. A surface added without a colour is drawn in the configuration's uniformColor;
// useUniformColor is not read, nor are the mesh's own triangle colours. With visibleOnly,
// hidden triangles are left out; with markedOnly, all but the marked ones; surfaces are drawn
// whether visible or not, since the caller chose them. Meshes in either state are read, the
// compact store through its own list of a surface's triangles.
//
// Smooth normals of a mesh in the compact state need the store's neighbour information: a
// Dispatch that builds groups switches it on for the time of the builds and off again, unless
// it was on already. The first time costs time in the size of the whole mesh; the store keeps
// what it made (KStlCompact::ReleaseNeighbourInfo) and edits keep that in step, so that later
// rebuilds cost their groups only. KStlCompact::EnableNeighbourInfo(false) frees it.
//
// A group built alone (a new colour, as a rule) keeps its smooth normals, 36 bytes a triangle,
// for groups of up to 2^21 triangles; the next build of the same group copies them instead of
// working them out again, as long as the group holds the same surfaces, the configuration is
// the same and the mesh's change journal (KStlBase::GetChanges) has not moved. So re-colouring
// a surface again and again costs its group's records, not its normals. The normals of one
// group at a time are kept; a new configuration gives them back.
//
// The surfaces and their meshes are borrowed: keep them alive and unchanged while the object
// holds them, and remove a surface before destroying it. After the mesh changed, re-add its
// surfaces (or set a new configuration) so that their groups are built again. The object
// takes no locks; use it from one thread at a time. Allocation failures and the exceptions of
// the factory and its containers reach the caller; a group whose build fails keeps no
// container and is built again on the next Dispatch.

#include <cstddef>
#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering {

// Chosen surfaces each in a colour of its own, drawn as one geometry (see above).
class VORNIX_RENDERING_API IColoredSurfaceGeometry : public IGeometry {
public:
    ~IColoredSurfaceGeometry() override;

    // Compares every field (NaN never equal); if any differs, stores the record and releases
    // every group's container. The configuration at creation: smooth normals within
    // 15 degrees, not streamable, visible triangles only, not marked only, uniform colour
    // opaque red (not enabled), millimetres.
    virtual void SetConfiguration(TriangleGeometryConfiguration const& configuration) = 0;
    // Adds the surface if it is not held yet, and gives it `color` (red, green, blue, alpha,
    // nominally 0 to 1). The reported box grows at once by the box of the surface's whole
    // mesh, in the configuration's unit; the next Dispatch makes it the box of what is drawn.
    // A null surface is ignored.
    virtual void AddSurface(Vornix::Triangles::KStlSurface const* surface, Rgba const& color) = 0;
    // The same with the undefined colour (-1, -1, -1, -1): drawn in the configuration's colour.
    virtual void AddSurface(Vornix::Triangles::KStlSurface const* surface) = 0;
    // Removes the surface if it is held; otherwise does nothing. Its group stays and its free
    // entry is taken by a later surface.
    virtual void RemoveSurface(Vornix::Triangles::KStlSurface const* surface) = 0;
};

// Groups hold at most `maxTrianglesPerGroup` triangles, counted when a surface joins; a
// surface larger than that gets a group of its own. The object shares ownership of the
// factory.
VORNIX_RENDERING_API std::shared_ptr<IColoredSurfaceGeometry> CreateColoredSurfaceGeometry(
    std::shared_ptr<ICoreFactory> const& factory, std::size_t maxTrianglesPerGroup);
// The same with groups of at most 200000 triangles.
VORNIX_RENDERING_API std::shared_ptr<IColoredSurfaceGeometry> CreateColoredSurfaceGeometry(
    std::shared_ptr<ICoreFactory> const& factory);

}  // namespace Vornix::Rendering

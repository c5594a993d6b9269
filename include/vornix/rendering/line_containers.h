#pragma once

// Finished line containers of borders, contours and curves of a mesh.
//
// Each Create... function asks the factory for an empty vertex container, fills it with a
// line list of VertexP records (two per edge: its first end, then its second; no vertex is
// shared between edges) and returns it complete. Positions follow the configuration:
// internal units as float, or millimetres rounded as KStlPoint::GetXMMf does. A contour's
// edges follow its ring of points from its first point; a closed contour ends with the edge
// back to that point. Contours of meshes in either state are read (in state 1 through the
// compact store).
//
// The mesh is borrowed for the call only; the container keeps nothing of it. Exceptions of
// the factory, the container, the mesh library or allocation reach the caller, and the
// container made so far is released. A container that accepts fewer than 6 vertices per
// hand-over is refused with std::invalid_argument before anything is handed to it. What
// the mesh has none of (no bad edges, no marked triangles, a surface without a border, no
// curves) contributes no vertices; the container may then be returned empty.

#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/geometry.h"
#include "vornix/rendering/vertex_container_builder.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Rendering {

// Give the builder every edge of every contour of the border, contour by contour.
VORNIX_RENDERING_API void AddVertices(Vornix::Triangles::KStlSurfaceBorder const& border,
                                      EdgeGeometryConfiguration const& configuration,
                                      VertexContainerBuilder<VertexP>& builder);
// Give the builder the contour's GetNumEdges() edges: nothing for a contour without edges.
VORNIX_RENDERING_API void AddVertices(Vornix::Triangles::KStlSurfaceBorderContour const& contour,
                                      EdgeGeometryConfiguration const& configuration,
                                      VertexContainerBuilder<VertexP>& builder);

// The border's (contour's) edges.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateVertexContainer(
    Vornix::Triangles::KStlSurfaceBorder const& border, EdgeGeometryConfiguration const& configuration,
    ICoreFactory& factory);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateVertexContainer(
    Vornix::Triangles::KStlSurfaceBorderContour const& contour, EdgeGeometryConfiguration const& configuration,
    ICoreFactory& factory);

// The border of every surface (KStlSurface::GetBorder), surface by surface.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateSurfaceBordersVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);
// The mesh's bad-edge border (found if it was not yet).
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateBadContourVertexContainer(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);
// The border of the mesh's marked triangles (KStlBase::GetBorderOfMarkedTriangles).
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateMarkedTrianglesBorderVertexContainer(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);

// Curves (stl_curve.h), in the mesh's order: all of them, those attached to the surface
// (their contour has no bad edges) and those detached from it. Attached and detached
// together are all curves.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateCurvesVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateAttachedCurvesVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> CreateDetachedCurvesVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, ICoreFactory& factory);

}  // namespace Vornix::Rendering

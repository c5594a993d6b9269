#pragma once

// Wide-line containers of borders and contours: the same line lists as the containers of
// line_containers.h, handed over in the same pieces, into a wide-line container that the
// factory makes (CreateWideLineContainer(true, 0)). The library writes positions only; width,
// joins and caps are the container's business.
//
// Ownership, units, failures and empty results as in line_containers.h.

#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/export.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Rendering {

// The border's (contour's) edges.
VORNIX_RENDERING_API std::shared_ptr<IWideLineVertexContainer> CreateWideLineVertexContainer(
    Vornix::Triangles::KStlSurfaceBorder const& border, EdgeGeometryConfiguration const& configuration,
    IMeshFactory& factory);
VORNIX_RENDERING_API std::shared_ptr<IWideLineVertexContainer> CreateWideLineVertexContainer(
    Vornix::Triangles::KStlSurfaceBorderContour const& contour, EdgeGeometryConfiguration const& configuration,
    IMeshFactory& factory);
// The border of every surface, surface by surface.
VORNIX_RENDERING_API std::shared_ptr<IWideLineVertexContainer> CreateSurfaceBordersWideLineVertexContainer(
    Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, IMeshFactory& factory);
// The mesh's bad-edge border (found if it was not yet).
VORNIX_RENDERING_API std::shared_ptr<IWideLineVertexContainer> CreateBadContourWideVertexContainer(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration, IMeshFactory& factory);

}  // namespace Vornix::Rendering

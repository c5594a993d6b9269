/*
 * Builds the same border geometry as the plain line containers, but into wide-line containers
 * taken from an IMeshFactory. Each public function pairs a feed with CreateWideLines. The feeds
 * reuse AddVertices and detail::AddSurfaceBorders, so a wide-line container gets the same vertex
 * pairs, in the same order, as its plain counterpart. No curve variants are built here.
 */
#include "vornix/rendering/wide_lines.h"

#include "edges/detail/line_fill.h"
#include "vornix/rendering/line_containers.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlSurfaceBorder;
using Vornix::Triangles::KStlSurfaceBorderContour;

namespace {

// Each wide-line container comes from CreateWideLineContainer(true, 0) and is handed with the feed
// to detail::FillLines, as CreateLines does for plain containers.
template <class Feed>
std::shared_ptr<IWideLineVertexContainer> CreateWideLines(IMeshFactory& factory, Feed&& feed) {
    return detail::FillLines(factory.CreateWideLineContainer(true, 0), std::forward<Feed>(feed));
}

}  // namespace

std::shared_ptr<IWideLineVertexContainer> CreateWideLineVertexContainer(KStlSurfaceBorder const& border,
                                                                        EdgeGeometryConfiguration const& configuration,
                                                                        IMeshFactory& factory) {
    return CreateWideLines(factory, [&](auto& builder) { AddVertices(border, configuration, builder); });
}

std::shared_ptr<IWideLineVertexContainer> CreateWideLineVertexContainer(KStlSurfaceBorderContour const& contour,
                                                                        EdgeGeometryConfiguration const& configuration,
                                                                        IMeshFactory& factory) {
    return CreateWideLines(factory, [&](auto& builder) { AddVertices(contour, configuration, builder); });
}

std::shared_ptr<IWideLineVertexContainer> CreateSurfaceBordersWideLineVertexContainer(
    KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, IMeshFactory& factory) {
    return CreateWideLines(factory, [&](auto& builder) { detail::AddSurfaceBorders(mesh, configuration, builder); });
}

// When the mesh has no bad-edge border, the container is returned with no vertices added.
std::shared_ptr<IWideLineVertexContainer> CreateBadContourWideVertexContainer(
    KStlBase& mesh, EdgeGeometryConfiguration const& configuration, IMeshFactory& factory) {
    return CreateWideLines(factory, [&](auto& builder) {
        if (KStlSurfaceBorder const* border = mesh.GetBorderBadEdges(true))
            AddVertices(*border, configuration, builder);
    });
}

}  // namespace Vornix::Rendering

#pragma once

// What the line and wide-line containers share: filling a fresh container through a builder,
// and the walk over a mesh's surface borders.

#include <memory>
#include <utility>

#include "vornix/rendering/vertex_container_builder.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

// Feeds the builder over `container` and hands over the rest with Finish(), so that a
// failing container reports here and not from the builder's destructor. On an exception the
// caller's shared pointer goes with the stack and releases the container.
template <class Container, class Feed>
std::shared_ptr<Container> FillLines(std::shared_ptr<Container> container, Feed&& feed) {
    VertexContainerBuilder<VertexP> builder(*container);
    std::forward<Feed>(feed)(builder);
    builder.Finish();
    return container;
}

void AddSurfaceBorders(Vornix::Triangles::KStlBase const& mesh, EdgeGeometryConfiguration const& configuration,
                       VertexContainerBuilder<VertexP>& builder);

}  // namespace Vornix::Rendering::detail

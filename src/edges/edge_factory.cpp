/*
 * Builds the vertex sources for bad edges, wireframe and part graphs. Each one pairs its element
 * source with an edge walk whose selectors take every contour or graph and every edge, and wraps
 * the walk in CustomEdgeSource.
 */
#include <memory>

#include "edges/edge_source.h"
#include "vornix/rendering/edge_sources.h"

namespace Vornix::Rendering {
namespace {

template <class Walk, class ElementSource>
std::shared_ptr<IVertexSource> MakeEdgeSource(KStlBase& mesh, EdgeGeometryConfiguration const& configuration) {
    // The unit choice is fixed per source at compile time: EdgePositionCalculator<1> writes
    // internal units as float and <0> writes millimetres, so switching units needs a new source.
    if (configuration.useInternalUnits) {
        // ElementSource(mesh) uses the reference constructor, so the source only borrows the mesh
        // and whoever holds the mesh must outlive the source.
        return std::make_shared<CustomEdgeSource<EdgePositionCalculator<1>, Walk>>(Walk(ElementSource(mesh)));
    }
    return std::make_shared<CustomEdgeSource<EdgePositionCalculator<0>, Walk>>(Walk(ElementSource(mesh)));
}

}  // namespace

std::shared_ptr<IVertexSource> MakeBadEdgeVertexSource(KStlBase& mesh, EdgeGeometryConfiguration const& configuration) {
    using Walk = ContourBasedEdgeSource<BadContourSource, AnyContourSelector, AnyEdgeSelector>;
    return MakeEdgeSource<Walk, BadContourSource>(mesh, configuration);
}

std::shared_ptr<IVertexSource> MakeWireframeVertexSource(KStlBase& mesh,
                                                         EdgeGeometryConfiguration const& configuration) {
    using Walk = ContourBasedEdgeSource<WireframeContourSource, AnyContourSelector, AnyEdgeSelector>;
    return MakeEdgeSource<Walk, WireframeContourSource>(mesh, configuration);
}

std::shared_ptr<IVertexSource> MakeGraphVertexSource(KStlBase& mesh, EdgeGeometryConfiguration const& configuration) {
    using Walk = GraphBasedEdgeSource<PartGraphSource, AnyGraphSelector, AnyEdgeSelector>;
    return MakeEdgeSource<Walk, PartGraphSource>(mesh, configuration);
}

}  // namespace Vornix::Rendering

#include "vornix/rendering/texture_containers.h"

#include <utility>

#include "triangles/calculator_choice.h"
#include "triangles/container_fill.h"
#include "vornix/rendering/vertex_container_builder.h"

namespace Vornix::Rendering {
namespace {

// Asks for the container, fills it with the calculator over what `walk` gives, and hands it
// back complete. The calculator serves the whole call.
template <class Calculator, class Walk>
std::shared_ptr<IGeometry> Fill(ICoreFactory& factory, Calculator calculator, detail::TriangleFlagFilter filter,
                                Walk&& walk) {
    std::shared_ptr<IVertexContainer> container = factory.CreateContainer();
    VertexContainerBuilder<typename Calculator::Vertex> builder(*container, detail::GatheringBytes);
    {
        detail::TriangleFill fill(calculator, builder, filter);
        walk(fill);
        fill.Finish();
    }
    builder.Finish();
    return container;
}

}  // namespace

std::shared_ptr<IGeometry> CreateVertexContainer(Vornix::Triangles::KStlTexture const& texture,
                                                 TriangleGeometryConfiguration const& configuration,
                                                 ICoreFactory& factory) {
    detail::TriangleFlagFilter const filter{configuration.visibleOnly, configuration.markedOnly};
    std::size_t place = 0;  // the walk's place in the texture's vectors
    return detail::WithPosition(configuration, [&](auto position) {
        return detail::WithNormal(texture.GetStl(), configuration, [&](auto normal) {
            return detail::WithColour(configuration, [&](auto colour) {
                return Fill(factory,
                            detail::TextureCalculator(std::move(position), std::move(normal),
                                                      StlTextureVectorCoordinate(texture, place), std::move(colour)),
                            filter, [&](auto& fill) { detail::FillTexture(fill, texture, place); });
            });
        });
    });
}

std::shared_ptr<IGeometry> CreateMarkedTrianglesVertexContainer(Vornix::Triangles::KStlBase const& constMesh,
                                                                TriangleGeometryConfiguration const& configuration,
                                                                ICoreFactory& factory) {
    // The normal calculators set up their caches in the mesh (neighbour information, a
    // cached-normal mask) and take them down again; the triangles themselves are only read.
    auto& mesh = const_cast<Vornix::Triangles::KStlBase&>(constMesh);
    // The walk takes the marked triangles itself.
    detail::TriangleFlagFilter const filter{configuration.visibleOnly, true};
    return detail::WithPosition(configuration, [&](auto position) {
        return detail::WithNormal(mesh, configuration, [&](auto normal) {
            return detail::WithColour(configuration, [&](auto colour) {
                return Fill(factory, detail::MeshCalculator(std::move(position), std::move(normal), std::move(colour)),
                            filter, [&](auto& fill) { detail::FillMesh(fill, mesh); });
            });
        });
    });
}

}  // namespace Vornix::Rendering

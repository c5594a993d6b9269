// Chooses one composition of record, calculators and walk from a configuration. Every
// combination exists at compile time: each With... step turns one choice into a type and
// hands it to the next, so the compiler enumerates the products.

#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

#include "colour/mask_calculators.h"
#include "triangles/attribute_calculators.h"
#include "triangles/calculator_choice.h"
#include "triangles/normal_calculators.h"
#include "triangles/partial_source.h"
#include "triangles/triangle_source.h"
#include "vornix/rendering/colour_masks.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Rendering {
namespace {

using detail::WithColour;
using detail::WithNormal;
using detail::WithPosition;

// The triangle selector, and the surface selector that goes with it for whole meshes.
template <class F>
std::shared_ptr<IVertexSource> WithSelectors(TriangleGeometryConfiguration const& configuration, F&& next) {
    // With visibleOnly the surface selector is VisibleSurfaceSelector, so a triangle is taken only
    // if its own flags pass and its surface is visible too; markedOnly then narrows the triangle
    // selector further.
    if (configuration.visibleOnly) {
        if (configuration.markedOnly) return next(VisibleMarkedTriangleSelector{}, VisibleSurfaceSelector{});
        return next(VisibleTriangleSelector{}, VisibleSurfaceSelector{});
    }
    // Without visibleOnly, surface visibility plays no part: AnySurfaceSelector lets every surface
    // through, and only the triangle selector filters.
    if (configuration.markedOnly) return next(MarkedTriangleSelector{}, AnySurfaceSelector{});
    return next(AnyTriangleSelector{}, AnySurfaceSelector{});
}

// Wraps a calculator and a walk in a plain CustomTriangleSource, whose record type follows from
// the calculator. Sources made here do not implement IPartialTriangleSource, so geometry built on
// them cannot be rewritten triangle by triangle.
template <class Calculator, class Walk>
std::shared_ptr<IVertexSource> Compose(Calculator calculator, Walk walk) {
    return std::make_shared<CustomTriangleSource<Calculator, Walk>>(std::move(calculator), std::move(walk));
}

// The record follows from the attributes: VertexP, VertexPC, VertexPN, VertexPNC.
template <class Position, class Normal, class Colour, class Walk>
std::shared_ptr<IVertexSource> MeshSource(Position position, Normal normal, Colour colour, Walk walk) {
    return Compose(detail::MeshCalculator(std::move(position), std::move(normal), std::move(colour)), std::move(walk));
}

// With texture coordinates: VertexPT, VertexPTC, VertexPNT, VertexPNTC.
template <class Position, class Normal, class Colour, class Walk>
std::shared_ptr<IVertexSource> TextureSource(Position position, Normal normal, StlTriangleTextureCoordinate texture,
                                             Colour colour, Walk walk) {
    // Same as MeshSource, with the texture coordinate placed between normal and colour in the
    // calculator.
    return Compose(
        detail::TextureCalculator(std::move(position), std::move(normal), std::move(texture), std::move(colour)),
        std::move(walk));
}

}  // namespace

// Each With... step hands its choice to the next lambda as a concrete type, so the innermost body
// is instantiated for every product of position, normal, colour and selectors. Only this overload
// builds a PartTriangleVertexSource, so only whole-mesh geometry can follow edits in place.
std::shared_ptr<IVertexSource> MakeTriangleVertexSource(KStlBase& mesh,
                                                        TriangleGeometryConfiguration const& configuration) {
    return WithPosition(configuration, [&](auto position) {
        return WithNormal(mesh, configuration, [&](auto normal) {
            return WithColour(configuration, [&](auto colour) {
                return WithSelectors(configuration, [&](auto triangleSelector, auto surfaceSelector) {
                    // The source of live geometry: it can also rewrite single triangles.
                    auto calculator = detail::MeshCalculator(position, std::move(normal), colour);
                    using Source = detail::PartTriangleVertexSource<decltype(calculator), decltype(triangleSelector),
                                                                    decltype(surfaceSelector)>;
                    // The explicit conversion makes every instantiation of this lambda return the
                    // same interface type, whatever Source is.
                    return std::shared_ptr<IVertexSource>(std::make_shared<Source>(std::move(calculator), mesh));
                });
            });
        });
    });
}

namespace {
// A mask's colours in place of the uniform colour; everything else as for the mesh.
template <class Colour>
std::shared_ptr<IVertexSource> MakeMaskSource(KStlBase& mesh, TriangleGeometryConfiguration const& configuration,
                                              Colour colour) {
    // There is no WithColour step: the caller's mask colour replaces the uniform colour. The walk
    // is a plain PartTriangleSource, so mask geometry is always read whole.
    return WithPosition(configuration, [&](auto position) {
        return WithNormal(mesh, configuration, [&](auto normal) {
            return WithSelectors(configuration, [&](auto triangleSelector, auto surfaceSelector) {
                using Walk = PartTriangleSource<decltype(triangleSelector), decltype(surfaceSelector)>;
                return MeshSource(position, std::move(normal), colour, Walk(mesh));
            });
        });
    });
}
}  // namespace

std::shared_ptr<IVertexSource> MakeTriangleVertexSource(Vornix::Triangles::KStlColorMaskPoints const& mask,
                                                        TriangleGeometryConfiguration const& configuration) {
    // Each mask overload draws the mask's own mesh, with a colour calculator built over that mask.
    return MakeMaskSource(mask.GetStl(), configuration, StlPointMaskColor(mask, 255));
}

std::shared_ptr<IVertexSource> MakeTriangleVertexSource(Vornix::Triangles::KStlColorMaskTriangles const& mask,
                                                        TriangleGeometryConfiguration const& configuration) {
    return MakeMaskSource(mask.GetStl(), configuration, StlTriangleMaskColor(mask, 255));
}

std::shared_ptr<IVertexSource> MakeTriangleVertexSource(Vornix::Triangles::KStlColorMaskTrianglePoints const& mask,
                                                        TriangleGeometryConfiguration const& configuration) {
    return MakeMaskSource(mask.GetStl(), configuration, StlTrianglePointMaskColor(mask, 255, KStlColor()));
}

std::shared_ptr<IVertexSource> MakeMarkedTriangleVertexSource(KStlBase& mesh,
                                                              TriangleGeometryConfiguration const& configuration) {
    // Works on a copy, so the caller's configuration is left unchanged. Forcing markedOnly makes
    // WithSelectors pick MarkedTriangleSelector, or VisibleMarkedTriangleSelector when visibleOnly
    // is also set.
    TriangleGeometryConfiguration marked = configuration;
    marked.markedOnly = true;
    return MakeTriangleVertexSource(mesh, marked);
}

std::shared_ptr<IVertexSource> MakeTexturedVertexSource(KStlTexture const& texture,
                                                        TriangleGeometryConfiguration const& configuration) {
    return WithPosition(configuration, [&](auto position) {
        // Normals are worked out over the texture's mesh.
        return WithNormal(texture.GetStl(), configuration, [&](auto normal) {
            return WithColour(configuration, [&](auto colour) {
                // The surface selector is dropped, because TextureTriangleSource is parameterised
                // on the triangle selector alone.
                return WithSelectors(configuration, [&](auto triangleSelector, auto) {
                    using Walk = TextureTriangleSource<decltype(triangleSelector)>;
                    return TextureSource(position, std::move(normal), StlTriangleTextureCoordinate(texture), colour,
                                         Walk(texture));
                });
            });
        });
    });
}

}  // namespace Vornix::Rendering

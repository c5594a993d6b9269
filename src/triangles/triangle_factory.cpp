// Chooses one composition of record, calculators and walk from a configuration. Every
// combination exists at compile time: each With... step turns one choice into a type and
// hands it to the next, so the compiler enumerates the products.

#include <cmath>
#include <memory>
#include <type_traits>
#include <utility>

#include "colour/mask_calculators.h"
#include "triangles/attribute_calculators.h"
#include "triangles/normal_calculators.h"
#include "triangles/triangle_source.h"
#include "vornix/rendering/colour_masks.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Rendering {
namespace {

using Null = NullVertexCalculator;

template <class F>
std::shared_ptr<IVertexSource> WithPosition(TriangleGeometryConfiguration const& configuration, F&& next) {
    if (configuration.positionVariant) return next(StlTrianglePosition<1>{});
    return next(StlTrianglePosition<0>{});
}

template <class F>
std::shared_ptr<IVertexSource> WithNormal(KStlBase& mesh, TriangleGeometryConfiguration const& configuration, F&& next) {
    if (!configuration.smoothNormals) return next(Null{});
    if (configuration.smoothingAngle <= 0.0) return next(StlTriangleNormal{});
    double const cosSmoothingAngle = std::cos(configuration.smoothingAngle);
    if (!configuration.streamable) return next(StlTriangleSmoothNormal(mesh.GetStlHybrid(), cosSmoothingAngle));
    return next(StlTriangleCachedSmoothNormal(mesh, cosSmoothingAngle));
}

template <class F>
std::shared_ptr<IVertexSource> WithColour(TriangleGeometryConfiguration const& configuration, F&& next) {
    if (!configuration.useUniformColor) return next(Null{});
    auto const& c = configuration.uniformColor;
    return next(StlTriangleColor({c.GetRedByte(), c.GetGreenByte(), c.GetBlueByte(), c.GetAlphaByte()}));
}

// The triangle selector, and the surface selector that goes with it for whole meshes.
template <class F>
std::shared_ptr<IVertexSource> WithSelectors(TriangleGeometryConfiguration const& configuration, F&& next) {
    if (configuration.visibleOnly) {
        if (configuration.markedOnly) return next(VisibleMarkedTriangleSelector{}, VisibleSurfaceSelector{});
        return next(VisibleTriangleSelector{}, VisibleSurfaceSelector{});
    }
    if (configuration.markedOnly) return next(MarkedTriangleSelector{}, AnySurfaceSelector{});
    return next(AnyTriangleSelector{}, AnySurfaceSelector{});
}

template <class Vertex, class Position, class A, class B, class C, class Walk>
std::shared_ptr<IVertexSource> Compose(Position position, A a, B b, C c, Walk walk) {
    using Calculator = CustomVertexCalculator<Vertex, Position, A, B, C>;
    return std::make_shared<CustomTriangleSource<Calculator, Walk>>(
        Calculator(std::move(position), std::move(a), std::move(b), std::move(c)), std::move(walk));
}

template <class T>
constexpr bool IsPresent = !std::is_same_v<T, Null>;

// The record follows from the attributes: VertexP, VertexPC, VertexPN, VertexPNC.
template <class Position, class Normal, class Colour, class Walk>
std::shared_ptr<IVertexSource> MeshSource(Position position, Normal normal, Colour colour, Walk walk) {
    if constexpr (!IsPresent<Normal> && !IsPresent<Colour>) {
        return Compose<VertexP>(position, Null{}, Null{}, Null{}, std::move(walk));
    } else if constexpr (!IsPresent<Normal>) {
        return Compose<VertexPC>(position, std::move(colour), Null{}, Null{}, std::move(walk));
    } else if constexpr (!IsPresent<Colour>) {
        return Compose<VertexPN>(position, std::move(normal), Null{}, Null{}, std::move(walk));
    } else {
        return Compose<VertexPNC>(position, std::move(normal), std::move(colour), Null{}, std::move(walk));
    }
}

// With texture coordinates: VertexPT, VertexPTC, VertexPNT, VertexPNTC.
template <class Position, class Normal, class Colour, class Walk>
std::shared_ptr<IVertexSource> TextureSource(Position position, Normal normal, StlTriangleTextureCoordinate texture,
                                             Colour colour, Walk walk) {
    if constexpr (!IsPresent<Normal> && !IsPresent<Colour>) {
        return Compose<VertexPT>(position, std::move(texture), Null{}, Null{}, std::move(walk));
    } else if constexpr (!IsPresent<Normal>) {
        return Compose<VertexPTC>(position, std::move(texture), std::move(colour), Null{}, std::move(walk));
    } else if constexpr (!IsPresent<Colour>) {
        return Compose<VertexPNT>(position, std::move(normal), std::move(texture), Null{}, std::move(walk));
    } else {
        return Compose<VertexPNTC>(position, std::move(normal), std::move(texture), std::move(colour), std::move(walk));
    }
}

}  // namespace

std::shared_ptr<IVertexSource> MakeTriangleVertexSource(KStlBase& mesh, TriangleGeometryConfiguration const& configuration) {
    return WithPosition(configuration, [&](auto position) {
        return WithNormal(mesh, configuration, [&](auto normal) {
            return WithColour(configuration, [&](auto colour) {
                return WithSelectors(configuration, [&](auto triangleSelector, auto surfaceSelector) {
                    using Walk = PartTriangleSource<decltype(triangleSelector), decltype(surfaceSelector)>;
                    return MeshSource(position, std::move(normal), colour, Walk(mesh));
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
    TriangleGeometryConfiguration marked = configuration;
    marked.markedOnly = true;
    return MakeTriangleVertexSource(mesh, marked);
}

std::shared_ptr<IVertexSource> MakeTexturedVertexSource(KStlTexture const& texture,
                                                        TriangleGeometryConfiguration const& configuration) {
    return WithPosition(configuration, [&](auto position) {
        return WithNormal(texture.GetStl(), configuration, [&](auto normal) {
            return WithColour(configuration, [&](auto colour) {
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

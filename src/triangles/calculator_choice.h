#pragma once

// Turns a configuration's choices into calculator types. Each With... step makes one choice
// and hands the calculator to the next step, so that the compiler enumerates every product;
// the ...Calculator functions then name the record that the present attributes call for.
// Shared by the triangle source factory and the functions that fill vertex containers.

#include <cmath>
#include <type_traits>
#include <utility>

#include "triangles/attribute_calculators.h"
#include "triangles/normal_calculators.h"
#include "triangles/triangle_source.h"
#include "vornix/rendering/vertex_sources.h"

namespace Vornix::Rendering::detail {

template <class T>
constexpr bool IsPresent = !std::is_same_v<T, NullVertexCalculator>;

// StlTrianglePosition<1> (internal units) or <0> (millimetres).
template <class F>
decltype(auto) WithPosition(TriangleGeometryConfiguration const& configuration, F&& next) {
    if (configuration.positionVariant) return next(StlTrianglePosition<1>{});
    return next(StlTrianglePosition<0>{});
}

// Always a normal: flat at an angle of 0 or less, else smooth, cached when streamable.
template <class F>
decltype(auto) WithNormalAlways(KStlBase& mesh, TriangleGeometryConfiguration const& configuration, F&& next) {
    if (configuration.smoothingAngle <= 0.0) return next(StlTriangleNormal{});
    double const cosSmoothingAngle = std::cos(configuration.smoothingAngle);
    if (!configuration.streamable) return next(StlTriangleSmoothNormal(mesh.GetStlHybrid(), cosSmoothingAngle));
    return next(StlTriangleCachedSmoothNormal(mesh, cosSmoothingAngle));
}

// A normal only when the records carry one (smoothNormals).
template <class F>
decltype(auto) WithNormal(KStlBase& mesh, TriangleGeometryConfiguration const& configuration, F&& next) {
    if (!configuration.smoothNormals) return next(NullVertexCalculator{});
    return WithNormalAlways(mesh, configuration, std::forward<F>(next));
}

// The triangles' own colours over the uniform colour, only with useUniformColor.
template <class F>
decltype(auto) WithColour(TriangleGeometryConfiguration const& configuration, F&& next) {
    if (!configuration.useUniformColor) return next(NullVertexCalculator{});
    auto const& c = configuration.uniformColor;
    return next(StlTriangleColor({c.GetRedByte(), c.GetGreenByte(), c.GetBlueByte(), c.GetAlphaByte()}));
}

// VertexP, VertexPC, VertexPN or VertexPNC, after the attributes present.
template <class Position, class Normal, class Colour>
auto MeshCalculator(Position position, Normal normal, Colour colour) {
    using Null = NullVertexCalculator;
    if constexpr (!IsPresent<Normal> && !IsPresent<Colour>) {
        return CustomVertexCalculator<VertexP, Position, Null, Null, Null>(std::move(position), {}, {}, {});
    } else if constexpr (!IsPresent<Normal>) {
        return CustomVertexCalculator<VertexPC, Position, Colour, Null, Null>(std::move(position), std::move(colour),
                                                                              {}, {});
    } else if constexpr (!IsPresent<Colour>) {
        return CustomVertexCalculator<VertexPN, Position, Normal, Null, Null>(std::move(position), std::move(normal),
                                                                              {}, {});
    } else {
        return CustomVertexCalculator<VertexPNC, Position, Normal, Colour, Null>(std::move(position), std::move(normal),
                                                                                 std::move(colour), {});
    }
}

// With texture coordinates: VertexPT, VertexPTC, VertexPNT or VertexPNTC.
// Texture is StlTriangleTextureCoordinate or StlTextureVectorCoordinate.
template <class Position, class Normal, class Texture, class Colour>
auto TextureCalculator(Position position, Normal normal, Texture texture, Colour colour) {
    using Null = NullVertexCalculator;
    if constexpr (!IsPresent<Normal> && !IsPresent<Colour>) {
        return CustomVertexCalculator<VertexPT, Position, Texture, Null, Null>(std::move(position), std::move(texture),
                                                                               {}, {});
    } else if constexpr (!IsPresent<Normal>) {
        return CustomVertexCalculator<VertexPTC, Position, Texture, Colour, Null>(
            std::move(position), std::move(texture), std::move(colour), {});
    } else if constexpr (!IsPresent<Colour>) {
        return CustomVertexCalculator<VertexPNT, Position, Normal, Texture, Null>(
            std::move(position), std::move(normal), std::move(texture), {});
    } else {
        return CustomVertexCalculator<VertexPNTC, Position, Normal, Texture, Colour>(
            std::move(position), std::move(normal), std::move(texture), std::move(colour));
    }
}

}  // namespace Vornix::Rendering::detail

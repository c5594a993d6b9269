#pragma once

// Colour and texture-coordinate calculators for the triangle sources (calculator protocol of
// triangle_source.h).

#include <array>

#include "triangles/triangle_source.h"

namespace Vornix::Rendering {

// A triangle's own colour, opaque; triangles without one get the default colour, alpha
// included. Compact triangles take their colour from the mesh's main triangle colour mask.
class StlTriangleColor {
public:
    explicit StlTriangleColor(ColorRgba8 defaultColor) noexcept : m_defaultColor(defaultColor) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const noexcept {
        Fill(Resolve(triangle.GetColor()), out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) const noexcept {
        auto const* mask = context.mesh.GetColorMasks().GetMainTriangleColorMask();
        Fill(mask != nullptr ? Resolve(mask->GetInfo(index)) : m_defaultColor, out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

    ColorRgba8 GetDefaultColor() const noexcept { return m_defaultColor; }

private:
    ColorRgba8 Resolve(Vornix::Triangles::KStlColor c) const noexcept {
        return c.IsDefined() ? ColorRgba8{c.GetRed(), c.GetGreen(), c.GetBlue(), 255} : m_defaultColor;
    }
    template <class V>
    static void Fill(ColorRgba8 color, V* out) noexcept {
        for (int k = 0; k < 3; ++k) out[k].color = color;
    }

    ColorRgba8 m_defaultColor;
};

// The coordinates a texture gives a triangle; (0, 0), (1, 0), (0, 1) for one without.
class StlTriangleTextureCoordinate {
public:
    explicit StlTriangleTextureCoordinate(KStlTexture const& texture) noexcept : m_texture(&texture) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const {
        Vornix::Triangles::KStlTextureCoordinates coordinates;
        Fill(m_texture->GetCoordinates(&triangle, coordinates, true), coordinates, out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const&, V* out) const {
        Vornix::Triangles::KStlTextureCoordinates coordinates;
        Fill(m_texture->GetCoordinates(index, coordinates, true), coordinates, out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    template <class V>
    void Fill(bool found, Vornix::Triangles::KStlTextureCoordinates const& c, V* out) const noexcept {
        for (int k = 0; k < 3; ++k)
            out[k].texcoord = found ? TexCoord{c.u[k], c.v[k]} : m_defaultCoordinates[static_cast<std::size_t>(k)];
    }

    std::array<TexCoord, 3> m_defaultCoordinates{TexCoord{0.0f, 0.0f}, TexCoord{1.0f, 0.0f}, TexCoord{0.0f, 1.0f}};
    KStlTexture const* m_texture;
};

// The same coordinates for a walk over the texture's own vectors: read at the walk's place in
// them (`position`, which the walk moves), in order, instead of looked up triangle by
// triangle.
class StlTextureVectorCoordinate {
public:
    StlTextureVectorCoordinate(KStlTexture const& texture, std::size_t const& position) noexcept
        : m_texture(&texture), m_position(&position) {}

    template <class V>
    void Write(KStlTriangle const&, V* out) const noexcept {
        Write(out);
    }
    template <class V>
    void Write(std::size_t, CompactContext const&, V* out) const noexcept {
        Write(out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    template <class V>
    void Write(V* out) const noexcept {
        Vornix::Triangles::KStlTextureCoordinates c;
        if (m_texture->GetVectorCoordinates(*m_position, c)) {
            for (int k = 0; k < 3; ++k) out[k].texcoord = TexCoord{c.u[k], c.v[k]};
        } else {
            out[0].texcoord = TexCoord{0.0f, 0.0f};
            out[1].texcoord = TexCoord{1.0f, 0.0f};
            out[2].texcoord = TexCoord{0.0f, 1.0f};
        }
    }

    KStlTexture const* m_texture;
    std::size_t const* m_position;
};

}  // namespace Vornix::Rendering

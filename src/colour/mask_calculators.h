#pragma once

// Colour calculators that take their colours from a mesh's colour masks (calculator protocol
// of triangles/triangle_source.h). They borrow the mask: it must outlive the source.

#include <cstdint>

#include "triangles/triangle_source.h"
#include "vornix/common/data_mask.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlColorTrianglePoints;
using Vornix::Triangles::KStlPoint;

namespace detail {
inline ColorRgba8 Opaque(KStlColor c, std::uint8_t alpha) noexcept { return {c.GetRed(), c.GetGreen(), c.GetBlue(), alpha}; }
}  // namespace detail

// Each corner the colour of its point. Undefined colours are written as they report.
class StlPointMaskColor {
public:
    StlPointMaskColor(Vornix::Common::KDataMask<KStlPoint, KStlColor> const& mask, std::uint8_t alpha) noexcept
        : m_mask(&mask), m_alpha(alpha) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const noexcept {
        for (int k = 0; k < 3; ++k) out[k].color = detail::Opaque(m_mask->GetInfo(triangle.GetPoint(k)), m_alpha);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) const noexcept {
        KStlCompact::KTriangle const triangle = context.compact->GetTriangle(index);
        for (int k = 0; k < 3; ++k) {
            out[k].color = detail::Opaque(m_mask->GetInfo(std::size_t{triangle.GetVertexIndex(k)}), m_alpha);
        }
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    Vornix::Common::KDataMask<KStlPoint, KStlColor> const* m_mask;
    std::uint8_t m_alpha;
};

// All three corners the triangle's colour. Undefined colours are written as they report.
class StlTriangleMaskColor {
public:
    StlTriangleMaskColor(Vornix::Common::KDataMask<KStlTriangle, KStlColor> const& mask, std::uint8_t alpha) noexcept
        : m_mask(&mask), m_alpha(alpha) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const noexcept {
        Fill(m_mask->GetInfo(triangle), out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const&, V* out) const noexcept {
        Fill(m_mask->GetInfo(index), out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    template <class V>
    void Fill(KStlColor c, V* out) const noexcept {
        for (int k = 0; k < 3; ++k) out[k].color = detail::Opaque(c, m_alpha);
    }

    Vornix::Common::KDataMask<KStlTriangle, KStlColor> const* m_mask;
    std::uint8_t m_alpha;
};

// Each corner its own colour; with a defined fallback, corners without a colour take it.
class StlTrianglePointMaskColor {
public:
    StlTrianglePointMaskColor(Vornix::Common::KDataMask<KStlTriangle, KStlColorTrianglePoints> const& mask,
                              std::uint8_t alpha, KStlColor fallback) noexcept
        : m_mask(&mask), m_alpha(alpha), m_fallback(fallback) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const noexcept {
        Fill(m_mask->GetInfo(triangle), out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const&, V* out) const noexcept {
        Fill(m_mask->GetInfo(index), out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    template <class V>
    void Fill(KStlColorTrianglePoints const& corners, V* out) const noexcept {
        for (int k = 0; k < 3; ++k) {
            KStlColor const own = corners[static_cast<std::size_t>(k)];
            bool const useFallback = m_fallback.IsDefined() && !own.IsDefined();
            out[k].color = detail::Opaque(useFallback ? m_fallback : own, m_alpha);
        }
    }

    Vornix::Common::KDataMask<KStlTriangle, KStlColorTrianglePoints> const* m_mask;
    std::uint8_t m_alpha;
    KStlColor m_fallback;
};

}  // namespace Vornix::Rendering

#pragma once

// How a renderer reads interleaved vertex records: one AttributeDesc per attribute.

#include <array>
#include <cstdint>

#include "vornix/renderer/export.h"

namespace Vornix::Rendering {

// Format codes of vertex attributes.
inline constexpr std::uint32_t FormatRgba8 = 6;    // four unsigned bytes, normalised to [0, 1]
inline constexpr std::uint32_t FormatFloat2 = 38;  // two 32-bit floats
inline constexpr std::uint32_t FormatFloat3 = 39;  // three 32-bit floats

// One attribute of a vertex layout. Attributes of one stream lie interleaved in field order;
// the trailing fields are for renderer use and are 0 in every layout the Vornix libraries make.
struct AttributeDesc {
    char const* name = nullptr;   // "position", "normal", "texcoord", "color"; null ends the list
    std::uint32_t stream = 0;     // 0 to 3
    std::uint32_t format = 0;     // FormatRgba8, FormatFloat2 or FormatFloat3
    std::uint32_t reserved0 = 0;  // 0
    std::uint32_t reserved1 = 0;  // 0
    std::uint32_t reserved2 = 0;  // 0
};

// A vertex layout: up to ten attributes, ended by the first entry with a null name.
using VertexLayout = std::array<AttributeDesc, 10>;

// The byte size of one attribute of the given format, or 0 for an unknown format.
VORNIX_RENDERER_API std::uint32_t FormatSize(std::uint32_t format) noexcept;

// The byte stride of each of the four streams: the sum of the sizes of their attributes,
// up to the first entry without a name.
VORNIX_RENDERER_API std::array<unsigned, 4> CalculateStrides(VertexLayout const& layout) noexcept;

}  // namespace Vornix::Rendering

#pragma once

// The vertex records that every stream of the library is made of, and their layouts.
// Records are tightly packed and 4-byte aligned: positions and normals are three floats,
// texture coordinates two floats, colours four bytes red, green, blue, alpha.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vornix/math/point.h"
#include "vornix/renderer/attributes.h"

namespace Vornix::Rendering {

// A texture coordinate: u across the image from its left edge (0) to its right edge (1), v down
// its rows from the top edge (0) to the bottom edge (1).
struct TexCoord {
    float u = 0.0f;  // across the image
    float v = 0.0f;  // down the image
    friend constexpr bool operator==(TexCoord const&, TexCoord const&) = default;
};

// A colour of a vertex record: four bytes, 0 to 255 each; alpha 255 is opaque.
struct ColorRgba8 {
    std::uint8_t red = 0;    // red channel
    std::uint8_t green = 0;  // green channel
    std::uint8_t blue = 0;   // blue channel
    std::uint8_t alpha = 0;  // opacity
    friend constexpr bool operator==(ColorRgba8 const&, ColorRgba8 const&) = default;
};

namespace detail {
inline constexpr AttributeDesc PositionAttribute{"position", 0, FormatFloat3};
inline constexpr AttributeDesc NormalAttribute{"normal", 0, FormatFloat3};
inline constexpr AttributeDesc TexCoordAttribute{"texcoord", 0, FormatFloat2};
inline constexpr AttributeDesc ColorAttribute{"color", 0, FormatRgba8};
}  // namespace detail

// Each record's Attributes() gives its layout: its attributes in field order, then empty
// entries. Made without allocation.

// A vertex of a position (12 bytes).
struct VertexP {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute}; }
};

// A vertex of a position and a colour (16 bytes).
struct VertexPC {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    ColorRgba8 color;                        // red, green, blue, alpha
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute, detail::ColorAttribute}; }
};

// A vertex of a position and a normal (24 bytes).
struct VertexPN {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    Vornix::Math::point<float, 3> normal;    // unit length, or zero for a degenerate triangle
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute, detail::NormalAttribute}; }
};

// A vertex of a position, a normal and a colour (28 bytes).
struct VertexPNC {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    Vornix::Math::point<float, 3> normal;    // unit length, or zero for a degenerate triangle
    ColorRgba8 color;                        // red, green, blue, alpha
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::NormalAttribute, detail::ColorAttribute};
    }
};

// A vertex of a position and a texture coordinate (20 bytes).
struct VertexPT {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    TexCoord texcoord;                       // where the vertex lies in the image
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::TexCoordAttribute};
    }
};

// A vertex of a position, a texture coordinate and a colour (24 bytes).
struct VertexPTC {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    TexCoord texcoord;                       // where the vertex lies in the image
    ColorRgba8 color;                        // red, green, blue, alpha
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::TexCoordAttribute, detail::ColorAttribute};
    }
};

// A vertex of a position, a normal and a texture coordinate (32 bytes).
struct VertexPNT {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    Vornix::Math::point<float, 3> normal;    // unit length, or zero for a degenerate triangle
    TexCoord texcoord;                       // where the vertex lies in the image
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::NormalAttribute, detail::TexCoordAttribute};
    }
};

// A vertex of a position, a normal, a texture coordinate and a colour (36 bytes).
struct VertexPNTC {
    Vornix::Math::point<float, 3> position;  // millimetres or internal units, as the stream says
    Vornix::Math::point<float, 3> normal;    // unit length, or zero for a degenerate triangle
    TexCoord texcoord;                       // where the vertex lies in the image
    ColorRgba8 color;                        // red, green, blue, alpha
    // The record's layout: its attributes in field order.
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::NormalAttribute, detail::TexCoordAttribute, detail::ColorAttribute};
    }
};

// The record sizes and offsets are part of the contract with the renderer.
#define VORNIX_CHECK_RECORD(Record, Size) \
    static_assert(sizeof(Record) == (Size) && alignof(Record) == 4 && offsetof(Record, position) == 0)
VORNIX_CHECK_RECORD(VertexP, 12);
VORNIX_CHECK_RECORD(VertexPC, 16);
VORNIX_CHECK_RECORD(VertexPN, 24);
VORNIX_CHECK_RECORD(VertexPNC, 28);
VORNIX_CHECK_RECORD(VertexPT, 20);
VORNIX_CHECK_RECORD(VertexPTC, 24);
VORNIX_CHECK_RECORD(VertexPNT, 32);
VORNIX_CHECK_RECORD(VertexPNTC, 36);
#undef VORNIX_CHECK_RECORD
static_assert(offsetof(VertexPC, color) == 12);
static_assert(offsetof(VertexPN, normal) == 12);
static_assert(offsetof(VertexPNC, normal) == 12 && offsetof(VertexPNC, color) == 24);
static_assert(offsetof(VertexPT, texcoord) == 12);
static_assert(offsetof(VertexPTC, texcoord) == 12 && offsetof(VertexPTC, color) == 20);
static_assert(offsetof(VertexPNT, normal) == 12 && offsetof(VertexPNT, texcoord) == 24);
static_assert(offsetof(VertexPNTC, normal) == 12 && offsetof(VertexPNTC, texcoord) == 24 &&
              offsetof(VertexPNTC, color) == 32);

}  // namespace Vornix::Rendering

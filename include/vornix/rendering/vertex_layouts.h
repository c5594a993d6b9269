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

struct TexCoord {
    float u = 0.0f;
    float v = 0.0f;
    friend constexpr bool operator==(TexCoord const&, TexCoord const&) = default;
};

struct ColorRgba8 {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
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
struct VertexP {
    Vornix::Math::point<float, 3> position;
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute}; }
};

struct VertexPC {
    Vornix::Math::point<float, 3> position;
    ColorRgba8 color;
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute, detail::ColorAttribute}; }
};

struct VertexPN {
    Vornix::Math::point<float, 3> position;
    Vornix::Math::point<float, 3> normal;
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute, detail::NormalAttribute}; }
};

struct VertexPNC {
    Vornix::Math::point<float, 3> position;
    Vornix::Math::point<float, 3> normal;
    ColorRgba8 color;
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::NormalAttribute, detail::ColorAttribute};
    }
};

struct VertexPT {
    Vornix::Math::point<float, 3> position;
    TexCoord texcoord;
    static constexpr VertexLayout Attributes() noexcept { return {detail::PositionAttribute, detail::TexCoordAttribute}; }
};

struct VertexPTC {
    Vornix::Math::point<float, 3> position;
    TexCoord texcoord;
    ColorRgba8 color;
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::TexCoordAttribute, detail::ColorAttribute};
    }
};

struct VertexPNT {
    Vornix::Math::point<float, 3> position;
    Vornix::Math::point<float, 3> normal;
    TexCoord texcoord;
    static constexpr VertexLayout Attributes() noexcept {
        return {detail::PositionAttribute, detail::NormalAttribute, detail::TexCoordAttribute};
    }
};

struct VertexPNTC {
    Vornix::Math::point<float, 3> position;
    Vornix::Math::point<float, 3> normal;
    TexCoord texcoord;
    ColorRgba8 color;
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

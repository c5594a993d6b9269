#pragma once

// Hand-made vertex and pixel sources for the OpenGL renderer tests, and a frame that maps world
// coordinates to pixels. They know nothing of the Vornix geometry library.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Tests::OpenGL {

using namespace Vornix::Rendering;
using namespace Vornix::Rendering::OpenGL;

// The renderer picks Mesa's software rasterizer, whatever GPU the machine has, so that images
// are the same on every run. Called before the first EGL call of the process.
inline bool ForceSoftwareRenderer() {
    UseSoftwareRasterizer();
    return true;
}

inline constexpr AttributeDesc PositionAttribute{"position", 0, FormatFloat3};
inline constexpr AttributeDesc NormalAttribute{"normal", 0, FormatFloat3};
inline constexpr AttributeDesc TexcoordAttribute{"texcoord", 0, FormatFloat2};
inline constexpr AttributeDesc ColorAttribute{"color", 0, FormatRgba8};

inline VertexLayout MakeLayout(bool normal, bool texcoord, bool color) {
    VertexLayout layout{};
    std::size_t i = 0;
    layout[i++] = PositionAttribute;
    if (normal) layout[i++] = NormalAttribute;
    if (texcoord) layout[i++] = TexcoordAttribute;
    if (color) layout[i++] = ColorAttribute;
    return layout;
}

struct TestVertex {
    Vector3 position;
    Vector3 normal{0.0f, 0.0f, 1.0f};
    float u = 0.0f;
    float v = 0.0f;
    std::uint8_t color[4] = {255, 255, 255, 255};
};

// Interleaves the vertices' attributes as `layout` says.
inline std::vector<std::byte> Pack(VertexLayout const& layout, std::vector<TestVertex> const& vertices) {
    std::size_t const stride = CalculateStrides(layout)[0];
    std::vector<std::byte> bytes(stride * vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        std::byte* out = bytes.data() + i * stride;
        TestVertex const& vertex = vertices[i];
        for (AttributeDesc const& attribute : layout) {
            if (attribute.name == nullptr) break;
            std::string_view const name = attribute.name;
            if (name == "position") std::memcpy(out, &vertex.position, 12);
            if (name == "normal") std::memcpy(out, &vertex.normal, 12);
            if (name == "texcoord") {
                float const uv[2] = {vertex.u, vertex.v};
                std::memcpy(out, uv, 8);
            }
            if (name == "color") std::memcpy(out, vertex.color, 4);
            out += FormatSize(attribute.format);
        }
    }
    return bytes;
}

// A vertex source over packed records that counts what the renderer asks of it. It yields whole
// primitives of `perPrimitive` vertices only, as the library's sources do.
class RecordSource final : public IVertexSource {
public:
    RecordSource(VertexLayout const& recordLayout, std::vector<TestVertex> const& vertices,
                 std::size_t verticesPerPrimitive = 3)
        : layout(recordLayout), perPrimitive(verticesPerPrimitive) {
        SetVertices(vertices);
    }

    void SetVertices(std::vector<TestVertex> const& vertices) {
        bytes = Pack(layout, vertices);
        count = vertices.size();
        upperBound = count;
        float const big = std::numeric_limits<float>::max();
        box = {{big, big, big}, {-big, -big, -big}};
        for (TestVertex const& vertex : vertices)
            for (std::size_t axis = 0; axis < 3; ++axis) {
                box.min[axis] = std::min(box.min[axis], vertex.position[axis]);
                box.max[axis] = std::max(box.max[axis], vertex.position[axis]);
            }
    }

    VertexLayout GetAttributes() const override { return layout; }
    Box3 GetBoundingBox() const override { return box; }
    std::size_t GetVertexCountUpperBound() const override { return upperBound; }
    void Reset() override {
        ++resets;
        next = 0;
        if (resetDelay.count() > 0) std::this_thread::sleep_for(resetDelay);
    }
    std::size_t GetVertices(void* buffer, std::size_t capacity) override {
        ++getCalls;
        largestCapacity = std::max(largestCapacity, capacity);
        std::size_t const fit = capacity / perPrimitive * perPrimitive;
        std::size_t const n = std::min(fit, count - next);
        std::size_t const stride = CalculateStrides(layout)[0];
        std::memcpy(buffer, bytes.data() + next * stride, n * stride);
        next += n;
        return n;
    }
    void CleanUp() override { ++cleanUps; }

    VertexLayout layout;
    std::size_t perPrimitive;
    std::vector<std::byte> bytes;
    std::size_t count = 0;
    std::size_t upperBound = 0;
    Box3 box;
    std::size_t next = 0;
    int resets = 0;
    int cleanUps = 0;
    int getCalls = 0;
    std::size_t largestCapacity = 0;
    // How long Reset takes: the work of a source that computes its records.
    std::chrono::milliseconds resetDelay{0};
};

// Pixels of one colour.
class SolidPixelSource final : public IPixelRgbaSource2d {
public:
    SolidPixelSource(std::uint32_t imageWidth, std::uint32_t imageHeight, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue)
        : width(imageWidth), height(imageHeight), rgba{red, green, blue, 255} {}
    PixelSize GetSize() const override { return {width, height, 0}; }
    void ReadRow(std::size_t, std::uint8_t* destination) const override {
        for (std::uint32_t x = 0; x < width; ++x) std::memcpy(destination + 4 * x, rgba, 4);
    }
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t rgba[4];
};

// Pixels given as red, green, blue, alpha bytes, row after row; counts the rows read.
class BytesPixelSource final : public IPixelRgbaSource2d {
public:
    BytesPixelSource(std::uint32_t imageWidth, std::uint32_t imageHeight, std::vector<std::uint8_t> rgba)
        : width(imageWidth), height(imageHeight), pixels(std::move(rgba)) {}
    PixelSize GetSize() const override { return {width, height, 0}; }
    void ReadRow(std::size_t row, std::uint8_t* destination) const override {
        ++rowsRead;
        std::memcpy(destination, pixels.data() + row * 4 * width, 4 * std::size_t{width});
    }
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;
    mutable int rowsRead = 0;
};

// A frame whose world x and y are window pixels (y up, origin at the bottom left), z from -100
// to 100; so pixel column c, image row r has its centre at (c + 0.5, height - r - 0.5).
inline FrameSettings PixelFrame(std::uint32_t width, std::uint32_t height) {
    FrameSettings frame;
    frame.viewMatrix = IdentityMatrix();
    frame.projectionMatrix =
        OrthographicMatrix(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    frame.background = {1.0f, 1.0f, 1.0f, 1.0f};
    return frame;
}

struct Pixel {
    int red;
    int green;
    int blue;
    int alpha;
    friend bool operator==(Pixel const&, Pixel const&) = default;
};

// Pixel (column, row), row 0 at the top.
inline Pixel At(RgbaImage const& image, std::uint32_t column, std::uint32_t row) {
    std::uint8_t const* p = image.At(column, row);
    return {p[0], p[1], p[2], p[3]};
}

inline Pixel AtWorld(RgbaImage const& image, float x, float y) {
    return At(image, static_cast<std::uint32_t>(x), image.height - 1 - static_cast<std::uint32_t>(y));
}

inline int Brightness(Pixel const& p) { return p.red + p.green + p.blue; }

}  // namespace Vornix::Tests::OpenGL

namespace Vornix::Tests::OpenGL {

// A source of `triangleCount` small triangles made on the fly (positions only), spread over the
// square from 0 to `extent`: no mesh behind it takes memory.
class GeneratedTriangleSource final : public IVertexSource {
public:
    GeneratedTriangleSource(std::size_t triangles, float squareExtent)
        : triangleCount(triangles), extent(squareExtent) {}

    VertexLayout GetAttributes() const override { return {PositionAttribute}; }
    Box3 GetBoundingBox() const override { return {{0, 0, 0}, {extent, extent, 0}}; }
    std::size_t GetVertexCountUpperBound() const override { return 3 * triangleCount; }
    void Reset() override {
        ++resets;
        next = 0;
    }
    std::size_t GetVertices(void* buffer, std::size_t capacity) override {
        largestCapacity = std::max(largestCapacity, capacity);
        std::size_t const side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(triangleCount))));
        float const cell = extent / static_cast<float>(side);
        auto* out = static_cast<float*>(buffer);
        std::size_t written = 0;
        for (; written + 3 <= capacity && next < triangleCount; ++next, written += 3) {
            float const x = static_cast<float>(next % side) * cell;
            float const y = static_cast<float>(next / side) * cell;
            // Two pixels more than a cell, so that neighbours overlap and cover every pixel.
            float const size = cell + 2.0f;
            float const corners[9] = {x, y, 0, x + size, y, 0, x, y + size, 0};
            std::memcpy(out, corners, sizeof corners);
            out += 9;
        }
        return written;
    }

    std::size_t triangleCount;
    float extent;
    std::size_t next = 0;
    int resets = 0;
    std::size_t largestCapacity = 0;
};

// Resident and peak resident memory of this process, in bytes, from /proc/self/status.
inline std::size_t ProcessMemory(char const* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    std::size_t kilobytes = 0;
    std::size_t const length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kilobytes = std::strtoull(line + length + 1, nullptr, 10);
    std::fclose(status);
    return kilobytes * 1024;
}

// Sets the peak resident memory (VmHWM) back to the current resident memory; false where the
// kernel does not allow it.
inline bool ResetPeakMemory() {
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) return false;
    bool const written = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && written;
}

}  // namespace Vornix::Tests::OpenGL

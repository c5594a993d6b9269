#pragma once

// A GL vertex buffer with its vertex array, filled from a vertex source or by appending, and
// drawn with the frame's settings.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "detail/context.h"
#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Rendering::OpenGL::detail {

inline Box3 EmptyBox() noexcept {
    float const big = std::numeric_limits<float>::max();
    return {{big, big, big}, {-big, -big, -big}};
}

// Where the known attributes lie in a record of stream 0.
struct LayoutInfo {
    std::uint32_t stride = 0;
    std::uint32_t positionOffset = 0;
    bool hasNormal = false;
    std::uint32_t normalOffset = 0;
    bool hasTexcoord = false;
    std::uint32_t texcoordOffset = 0;
    bool hasColor = false;
    std::uint32_t colorOffset = 0;
};

// Throws std::runtime_error for an unknown attribute name, format or stream, a repeated
// attribute, or a layout without "position".
LayoutInfo ParseLayout(VertexLayout const& layout);
// Same names, streams and formats, entry by entry.
bool SameLayout(VertexLayout const& a, VertexLayout const& b) noexcept;
// Checks that `a` is a frame of `context` that is open now; throws std::runtime_error if not.
FrameContext const& CheckFrame(Context const& context, DispatchArgument a);

class VertexBuffer {
public:
    explicit VertexBuffer(std::shared_ptr<Context> context);
    ~VertexBuffer();
    VertexBuffer(VertexBuffer const&) = delete;
    VertexBuffer& operator=(VertexBuffer const&) = delete;

    // Replaces the contents with the vertices of `source`: sizes the GL buffer from the source's
    // upper bound, then Reset, GetVertices into a staging buffer of at most
    // OpenGLRenderer::StagingVertexCount records, each chunk uploaded with glNamedBufferSubData,
    // until it returns 0, then CleanUp (also when reading throws; the buffer is then empty).
    // Throws std::runtime_error when the source yields more than its upper bound.
    void ReadSource(IVertexSource& source);
    // Appends `count` records; the first call fixes the layout, later ones must repeat it.
    void Append(void const* first, std::size_t count, VertexLayout const& layout);
    // The box of the positions appended so far; empty before the first.
    Box3 const& GetAppendedBox() const noexcept { return m_box; }

    std::size_t GetCount() const noexcept { return m_count; }
    std::size_t GetCapacityBytes() const noexcept { return m_capacityBytes; }
    VertexLayout const& GetLayout() const noexcept { return m_layout; }
    bool HasLayout() const noexcept { return m_hasLayout; }

    // Draws the held vertices as `primitive` with the frame's settings.
    void Draw(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model, Primitive primitive) const;
    // Draws the held vertices as wide lines.
    void DrawWideLines(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model, bool screenSpace) const;

private:
    void SetLayout(VertexLayout const& layout);
    void Reserve(std::size_t bytes, bool keepContents);
    void DrawPieces(GLenum mode, std::size_t total, std::size_t piece) const;

    std::shared_ptr<Context> m_context;
    GLuint m_vertexArray = 0;
    GLuint m_buffer = 0;
    std::size_t m_capacityBytes = 0;
    std::size_t m_count = 0;
    VertexLayout m_layout{};
    LayoutInfo m_info;
    bool m_hasLayout = false;
    Box3 m_box = EmptyBox();
};

}  // namespace Vornix::Rendering::OpenGL::detail

#pragma once

// GL vertex buffers with their vertex array, filled from a vertex source or by appending, and
// drawn with the frame's settings.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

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

// Vertex records held in one or more GL buffers of at most the context's maxBufferBytes each
// (Context::maxBufferBytes), with one vertex array whose binding 0 is pointed at each buffer in
// turn when drawing. Every buffer but the last holds a multiple of 6 records and is full before
// the next one is written, so that no triangle or line straddles two buffers; buffers may differ
// in size. Counts, sizes and offsets are 64-bit.
class VertexBuffer {
public:
    explicit VertexBuffer(std::shared_ptr<Context> context);
    ~VertexBuffer();
    VertexBuffer(VertexBuffer const&) = delete;
    VertexBuffer& operator=(VertexBuffer const&) = delete;

    // Replaces the contents with the vertices of `source`: sizes the GL buffers from the source's
    // upper bound, then Reset, GetVertices into a staging buffer of at most
    // OpenGLRenderer::StagingVertexCount records, each chunk uploaded with glNamedBufferSubData,
    // until it returns 0, then CleanUp (also when reading throws; the buffer is then empty).
    // Throws std::runtime_error when the source yields more than its upper bound, and when GPU
    // memory runs out (nothing is then held).
    void ReadSource(IVertexSource& source);
    // Replaces records [first, first + count) with those at `records`, in the layout held;
    // the held count grows when they go beyond it. False, changing nothing, when `first` is
    // beyond the held records or they do not fit in the capacity.
    bool Replace(std::size_t first, void const* records, std::size_t count);
    // Appends `count` records; the first call fixes the layout, later ones must repeat it. What
    // is held is never copied: when the buffers are full a new one is started, as large as all
    // before it together (at least what the append needs), up to the size limit.
    void Append(void const* first, std::size_t count, VertexLayout const& layout);
    // The box of the positions appended so far; empty before the first.
    Box3 const& GetAppendedBox() const noexcept { return m_box; }

    std::size_t GetCount() const noexcept { return m_count; }
    // GL buffers in use; 0 before anything is held.
    std::size_t GetBufferCount() const noexcept { return m_pieces.size(); }
    VertexLayout const& GetLayout() const noexcept { return m_layout; }
    bool HasLayout() const noexcept { return m_hasLayout; }

    // Draws the held vertices as `primitive` with the frame's settings.
    void Draw(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model, Primitive primitive) const;
    // Draws the held vertices as wide lines.
    void DrawWideLines(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model, bool screenSpace) const;

private:
    // One GL buffer, the records it has room for, the index of its first record and its size.
    struct Piece {
        GLuint buffer = 0;
        std::size_t capacity = 0;
        std::size_t first = 0;
        std::size_t bytes = 0;
    };

    void SetLayout(VertexLayout const& layout);
    // Records of the largest buffer for the current stride: a multiple of 6 within the size limit.
    std::size_t RecordsPerPiece() const noexcept;
    // Adds a buffer of `records` records after the others.
    void AddPiece(std::size_t records);
    // A buffer for at least `records` records: a spare of the context's that fits, all of it
    // used, or a new one; throws when GPU memory runs out. Its `first` is left to the caller.
    Piece NewPiece(std::size_t records) const;
    // Lets every buffer go: nothing held, no capacity. `keep`: as spares of the context (see
    // Context::GiveBackBuffer), else deleted.
    void Release(bool keep) noexcept;
    // Replaces the buffers with empty ones for `records` records.
    void Allocate(std::size_t records);
    // Adds buffers, keeping what is held where it is, until `records` records fit.
    void Grow(std::size_t records);
    // Uploads `count` records after those held, across buffers where they straddle one.
    void Write(void const* records, std::size_t count);
    // Uploads `count` records from record `at` on, across buffers; the count held stays.
    void WriteAt(std::size_t at, void const* records, std::size_t count);
    void DrawPieces(GLenum mode, std::size_t perPrimitive) const;

    std::shared_ptr<Context> m_context;
    GLuint m_vertexArray = 0;
    std::vector<Piece> m_pieces;
    std::size_t m_capacity = 0;  // records, over all buffers
    std::size_t m_count = 0;
    VertexLayout m_layout{};
    LayoutInfo m_info;
    bool m_hasLayout = false;
    Box3 m_box = EmptyBox();
};

}  // namespace Vornix::Rendering::OpenGL::detail

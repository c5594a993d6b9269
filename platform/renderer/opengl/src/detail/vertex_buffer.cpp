/*
 * Parses vertex layouts into attribute offsets, and keeps vertex records in a chain of GL buffers
 * ("pieces") behind a single vertex array. The records come either from a vertex source
 * (ReadSource) or from appends (Append). m_info, m_pieces, m_capacity and m_count are shared by
 * every path: SetLayout has to run before any sizing, because RecordsPerPiece, NewPiece and
 * WriteAt all work in units of m_info.stride. Pieces are sorted by their `first` record, and all
 * but the last hold whole multiples of 6 records. Draw and DrawWideLines set up the context's
 * shader programs, then issue one glDrawArrays per piece through DrawPieces.
 */
#include "detail/vertex_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vornix::Rendering::OpenGL::detail {

namespace {

// Fixed attribute indices of the vertex array; SetLayout binds each known attribute to its own
// index, and all of them read from binding 0.
enum Location : GLuint { PositionLocation = 0, NormalLocation = 1, TexcoordLocation = 2, ColorLocation = 3 };

std::string Quoted(char const* name) { return std::string("'") + name + "'"; }

// m is column-major, so a, b, c are row 0 of the upper 3 x 3 block. For a uniform scale of 2, the
// diagonal cofactors are 4 and the determinant is 8, so the result is a diagonal of 0.5.
std::array<float, 9> NormalMatrix(Matrix4 const& m) noexcept {
    // The inverse transpose of the upper 3 x 3 block: its cofactor matrix over the determinant.
    float a = m[0], b = m[4], c = m[8];
    float d = m[1], e = m[5], f = m[9];
    float g = m[2], h = m[6], i = m[10];
    // clang-format off
    float cofactors[9] = {e * i - f * h,    -(d * i - f * g), d * h - e * g,
                          -(b * i - c * h), a * i - c * g,    -(a * h - b * g),
                          b * f - c * e,    -(a * f - c * d), a * e - b * d};
    // clang-format on
    float determinant = a * cofactors[0] + b * cofactors[1] + c * cofactors[2];
    // A determinant within 1e-30 of zero, as with a model matrix that flattens an axis, would make
    // 1 / determinant blow up; the cofactors are then used unscaled.
    float scale = std::fabs(determinant) > 1e-30f ? 1.0f / determinant : 1.0f;
    // Row r of the result is row r of the cofactor matrix; stored column-major.
    std::array<float, 9> result{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            result[static_cast<std::size_t>(column * 3 + row)] = cofactors[row * 3 + column] * scale;
    return result;
}

// A standard perspective matrix has -1 in row 3, column 2 (index 11) and 0 at index 15; an
// orthographic one has 0 and 1 there.
bool IsOrthographic(Matrix4 const& projection) noexcept { return projection[11] == 0.0f && projection[15] != 0.0f; }

}  // namespace

// Each attribute's offset is the sum of FormatSize over the entries before it, so the offsets
// follow layout order. For position then color, position is at 0 and color at
// FormatSize(FormatFloat3).
LayoutInfo ParseLayout(VertexLayout const& layout) {
    LayoutInfo info;
    bool hasPosition = false;
    std::uint32_t offset = 0;
    for (AttributeDesc const& attribute : layout) {
        // A null name ends the layout; entries after it are never looked at.
        if (attribute.name == nullptr) break;
        if (attribute.stream != 0)
            throw std::runtime_error("OpenGL renderer: attribute " + Quoted(attribute.name) + " lies in stream " +
                                     std::to_string(attribute.stream) + "; only stream 0 is supported");
        // Checks the exact format, rejects a second entry with the same name, and records the
        // running offset as the attribute's place.
        auto expect = [&](bool& present, std::uint32_t format, std::uint32_t& where) {
            if (attribute.format != format)
                throw std::runtime_error("OpenGL renderer: attribute " + Quoted(attribute.name) +
                                         " has the unsupported format " + std::to_string(attribute.format) +
                                         " (expected " + std::to_string(format) + ")");
            if (present)
                throw std::runtime_error("OpenGL renderer: attribute " + Quoted(attribute.name) +
                                         " occurs twice in one layout");
            present = true;
            where = offset;
        };
        // Names are matched exactly, case included; any other name throws.
        if (std::strcmp(attribute.name, "position") == 0)
            expect(hasPosition, FormatFloat3, info.positionOffset);
        else if (std::strcmp(attribute.name, "normal") == 0)
            expect(info.hasNormal, FormatFloat3, info.normalOffset);
        else if (std::strcmp(attribute.name, "texcoord") == 0)
            expect(info.hasTexcoord, FormatFloat2, info.texcoordOffset);
        else if (std::strcmp(attribute.name, "color") == 0)
            expect(info.hasColor, FormatRgba8, info.colorOffset);
        else
            throw std::runtime_error("OpenGL renderer: unknown vertex attribute " + Quoted(attribute.name) +
                                     " (known: position, normal, texcoord, color)");
        offset += FormatSize(attribute.format);
    }
    // SetLayout enables the position attribute unconditionally, so a layout without it is refused
    // here.
    if (!hasPosition) throw std::runtime_error("OpenGL renderer: the vertex layout has no 'position' attribute");
    // The stride comes from CalculateStrides for stream 0, not from the running offset.
    info.stride = CalculateStrides(layout)[0];
    return info;
}

// Entries are compared up to the first null name, which must sit at the same index in both
// layouts; entries past it are ignored. With no null entry, every entry is compared.
bool SameLayout(VertexLayout const& a, VertexLayout const& b) noexcept {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i].name == nullptr) != (b[i].name == nullptr)) return false;
        if (a[i].name == nullptr) return true;
        if (std::strcmp(a[i].name, b[i].name) != 0 || a[i].stream != b[i].stream || a[i].format != b[i].format)
            return false;
    }
    return true;
}

FrameContext const& CheckFrame(Context const& context, DispatchArgument a) {
    // The argument is opaque. The magic value, the renderer pointer and the open-frame flag are
    // all checked before anything else in the frame is trusted.
    auto const* frame = static_cast<FrameContext const*>(a);
    if (frame == nullptr || frame->magic != FrameMagic || frame->renderer != &context || !context.frameOpen ||
        frame->settings == nullptr)
        throw std::runtime_error(
            "OpenGL renderer: Dispatch needs the open frame of the renderer that made the geometry "
            "(draw through OpenGLRenderer::Draw between BeginFrame and EndFrame)");
    return *frame;
}

VertexBuffer::VertexBuffer(std::shared_ptr<Context> context) : m_context(std::move(context)) {
    m_context->MakeCurrent();
    // The context is made current first, since the vertex array belongs to it. If creation reports
    // an error, the name is deleted before rethrowing, so the constructor leaves nothing behind.
    glCreateVertexArrays(1, &m_vertexArray);
    try {
        CheckGlError("creating a vertex array");
    } catch (...) {
        glDeleteVertexArrays(1, &m_vertexArray);
        throw;
    }
}

VertexBuffer::~VertexBuffer() {
    try {
        m_context->MakeCurrent();
        // Buffers go back to the context as spares rather than being deleted, so a later NewPiece
        // can reuse them.
        Release(true);
        glDeleteVertexArrays(1, &m_vertexArray);
    } catch (std::exception const&) {
        // Without a current context the names go with the context itself.
    }
}

void VertexBuffer::SetLayout(VertexLayout const& layout) {
    // ParseLayout runs before any member changes, so a rejected layout leaves the buffer as it
    // was.
    LayoutInfo info = ParseLayout(layout);
    m_layout = layout;
    m_info = info;
    m_hasLayout = true;
    GLuint const vao = m_vertexArray;
    auto attach = [vao](GLuint location, bool present, GLint size, GLenum type, GLboolean normalised,
                        std::uint32_t offset) {
        // An attribute absent from this layout is disabled, so that one enabled by an earlier
        // layout does not go on reading stale offsets.
        if (!present) {
            glDisableVertexArrayAttrib(vao, location);
            return;
        }
        glVertexArrayAttribFormat(vao, location, size, type, normalised, offset);
        glVertexArrayAttribBinding(vao, location, 0);
        glEnableVertexArrayAttrib(vao, location);
    };
    attach(PositionLocation, true, 3, GL_FLOAT, GL_FALSE, info.positionOffset);
    attach(NormalLocation, info.hasNormal, 3, GL_FLOAT, GL_FALSE, info.normalOffset);
    attach(TexcoordLocation, info.hasTexcoord, 2, GL_FLOAT, GL_FALSE, info.texcoordOffset);
    // Normalised unsigned bytes: a channel of 255 reaches the shader as 1.0.
    attach(ColorLocation, info.hasColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, info.colorOffset);
    CheckGlError("setting up the vertex attributes");
}

std::size_t VertexBuffer::RecordsPerPiece() const noexcept {
    // With maxBufferBytes of 67108864 and a stride of 28: 67108864 / 28 = 2396745, rounded down to
    // a multiple of 6 gives 2396742. The floor of 6 keeps one triangle pair even when a single
    // record exceeds the limit.
    return std::max<std::size_t>(6, m_context->maxBufferBytes / m_info.stride / 6 * 6);
}

VertexBuffer::Piece VertexBuffer::NewPiece(std::size_t records) const {
    std::size_t const stride = m_info.stride;
    std::size_t const bytes = records * stride;
    // A spare of 16000 bytes at stride 16 holds 1000 records, of which 996 are whole multiples of
    // 6. For a request of 600 records the capacity is then 996, while `bytes` keeps the full
    // 16000, so the spare is given back whole.
    if (auto const [spare, spareBytes] = m_context->TakeSpareBuffer(bytes); spare != 0) {
        // A larger spare is used whole, in whole primitives, within the size limit.
        std::size_t const usable = std::min(RecordsPerPiece(), spareBytes / stride / 6 * 6);
        return {spare, std::max(records, usable), 0, spareBytes};
    }
    return {m_context->CreateVertexBuffer(bytes), records, 0, bytes};
}

void VertexBuffer::Release(bool keep) noexcept {
    // The vertex array lets go of the last buffer it drew from, so that no object keeps a
    // deleted buffer alive over pinned memory that is unmapped at the end of the frame.
    if (!m_pieces.empty()) glVertexArrayVertexBuffer(m_vertexArray, 0, 0, 0, 0);
    // keep true hands buffers to the context as spares; false deletes them.
    for (Piece const& piece : m_pieces) {
        if (keep)
            m_context->GiveBackBuffer(piece.buffer, piece.bytes);
        else
            m_context->DeleteVertexBuffer(piece.buffer);
    }
    m_pieces.clear();
    m_capacity = 0;
    m_count = 0;
}

void VertexBuffer::AddPiece(std::size_t records) {
    m_pieces.reserve(m_pieces.size() + 1);  // nothing can throw once the buffer is taken
    Piece piece = NewPiece(records);
    // Each piece starts where the capacity ended, which keeps m_pieces sorted by `first` as
    // WriteAt's binary search needs.
    piece.first = m_capacity;
    m_pieces.push_back(piece);
    m_capacity += piece.capacity;
}

void VertexBuffer::Allocate(std::size_t records) {
    // The old buffers are deleted before the new ones are taken: never both in memory at once.
    Release(false);
    // For 5000000 records at 2396742 per piece, the pieces hold 2396742, 2396742 and 206516; only
    // the last can miss a multiple of 6.
    std::size_t const perPiece = RecordsPerPiece();
    m_pieces.reserve((records + perPiece - 1) / perPiece);
    try {
        while (m_capacity < records) AddPiece(std::min(perPiece, records - m_capacity));
    } catch (...) {
        // A failure part-way deletes the pieces already taken, so nothing half-sized is left.
        Release(false);
        throw;
    }
}

void VertexBuffer::Grow(std::size_t records) {
    // A new buffer rather than a larger copy of the last: appending never moves what is held,
    // and the buffers grow geometrically, so there are few of them. Every buffer has a multiple
    // of 6 records and is full before the next one is written, so whole primitives stay in one.
    std::size_t const perPiece = RecordsPerPiece();
    while (m_capacity < records) {
        // Each new piece is at least as large as all before it together. With 1200 held and 1300
        // needed, wanted is max(100, 1200) = 1200, giving 2400; from empty, 10 needed rounds up to
        // 12.
        std::size_t const wanted = std::max(records - m_capacity, m_capacity);
        AddPiece(std::min(perPiece, (wanted + 5) / 6 * 6));
    }
    CheckGlError("allocating a vertex buffer");
}

void VertexBuffer::Write(void const* records, std::size_t count) {
    // The count grows only after the upload returns, so a throw leaves m_count where it was.
    WriteAt(m_count, records, count);
    m_count += count;
}

void VertexBuffer::WriteAt(std::size_t at, void const* records, std::size_t count) {
    // Callers keep [at, at + count) within m_capacity; for a non-zero count, m_pieces is therefore
    // non-empty and the decrement below stays in range.
    if (count == 0) return;
    auto const* bytes = static_cast<std::byte const*>(records);
    std::size_t const stride = m_info.stride;
    // The buffer holding record `at`: the last whose first record is not beyond it.
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                                  [](std::size_t record, Piece const& p) { return record < p.first; });
    --piece;
    // With pieces at 0 (capacity 12) and 12 (capacity 24), writing 5 records at 10 puts 2 in the
    // first piece at record 10 and 3 in the second at record 0.
    while (count > 0) {
        std::size_t const within = at - piece->first;
        std::size_t const n = std::min(count, piece->capacity - within);
        glNamedBufferSubData(piece->buffer, static_cast<GLintptr>(within * stride), static_cast<GLsizeiptr>(n * stride),
                             bytes);
        bytes += n * stride;
        count -= n;
        at += n;
        ++piece;
    }
}

bool VertexBuffer::Replace(std::size_t first, void const* records, std::size_t count) {
    // The checks avoid overflow: `count` is compared with the capacity first, so `m_capacity -
    // count` cannot wrap. Capacity 100, count 30, first 80 passes, since 80 is not above 70. A
    // `first` past m_count is refused, so no gap of unwritten records is ever counted.
    if (first > m_count || count > m_capacity || first > m_capacity - count) return false;
    SpanTimer const timer(m_context->frameTimes.upload);
    WriteAt(first, records, count);
    CheckGlError("replacing vertices");
    m_count = std::max(m_count, first + count);
    return true;
}

void VertexBuffer::ReadSource(IVertexSource& source) {
    m_context->MakeCurrent();
    // The count is cleared before anything can throw, so a failed read leaves the buffer empty.
    m_count = 0;
    std::size_t const previousStride = m_info.stride;
    SetLayout(source.GetAttributes());
    std::size_t const stride = m_info.stride;
    std::size_t const upperBound = source.GetVertexCountUpperBound();
    // upperBound * stride must fit in size_t, as NewPiece multiplies the two.
    if (upperBound > std::numeric_limits<std::size_t>::max() / stride)
        throw std::runtime_error("OpenGL renderer: the source's vertex bound " + std::to_string(upperBound) +
                                 " is too large");
    // The buffers are kept only if the bound fits and uses at least half of them, and the stride
    // is unchanged, since piece sizes are counted in records of the old stride. With a capacity of
    // 1000, a bound of 600 keeps them and a bound of 400 reallocates.
    if (upperBound > m_capacity || upperBound < m_capacity / 2 || stride != previousStride) {
        SpanTimer const timer(m_context->frameTimes.upload);
        Allocate(upperBound);
    }

    // Capacity at least 6: whole triangles and whole lines always fit.
    std::size_t const stagingCount = std::min(OpenGLRenderer::StagingVertexCount, std::max<std::size_t>(upperBound, 6));
    std::vector<std::byte> staging(stagingCount * stride);
    // Reset comes before the first GetVertices, so the source yields from its start on every read.
    source.Reset();
    try {
        for (;;) {
            std::size_t const count = source.GetVertices(staging.data(), stagingCount);
            if (count == 0) break;
            // m_count never exceeds upperBound here, so the subtraction cannot wrap; this check
            // also keeps Write within the allocated capacity.
            if (count > stagingCount || count > upperBound - m_count)
                throw std::runtime_error(
                    "OpenGL renderer: the vertex source yielded more vertices than its upper "
                    "bound of " +
                    std::to_string(upperBound) + " or the capacity asked for");
            SpanTimer const timer(m_context->frameTimes.upload);
            Write(staging.data(), count);
        }
        CheckGlError("uploading vertices");
    } catch (...) {
        // The partial upload is dropped and CleanUp still runs before the original exception
        // leaves.
        m_count = 0;
        try {
            source.CleanUp();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    source.CleanUp();
}

void VertexBuffer::Append(void const* first, std::size_t count, VertexLayout const& layout) {
    m_context->MakeCurrent();
    // The first call fixes the layout, even when it appends nothing.
    if (!m_hasLayout) {
        SetLayout(layout);
    } else if (!SameLayout(layout, m_layout)) {
        // ParseLayout is run on the differing layout for its message alone: an unknown or
        // malformed attribute throws its own error before the generic one.
        ParseLayout(layout);  // an unknown attribute is reported as such
        throw std::runtime_error("OpenGL renderer: AppendVertices with a layout other than the container's first");
    }
    if (count == 0) return;
    if (first == nullptr) throw std::runtime_error("OpenGL renderer: AppendVertices of null vertices");
    SpanTimer const timer(m_context->frameTimes.upload);
    std::size_t const stride = m_info.stride;
    if (count > OpenGLRenderer::MaxAppendCount)
        throw std::runtime_error("OpenGL renderer: AppendVertices of " + std::to_string(count) +
                                 " vertices, more than GetMaxAppendCount()");
    // Capacity is grown before anything is written, so every Write below finds room.
    Grow(m_count + count);
    // The box and the upload slice by slice: the upload reads each slice from the cache that
    // the box's pass brought it into, instead of both passes reading the whole append from
    // memory. The box is kept in locals (the records are bytes that could alias a member).
    constexpr std::size_t SliceBytes = std::size_t{256} << 10;
    // At a stride of 32, a slice is 262144 / 32 = 8192 records; a stride above 256 KiB still gives
    // one record per slice.
    std::size_t const slice = std::max<std::size_t>(SliceBytes / stride, 1);
    auto const* records = static_cast<std::byte const*>(first);
    // EmptyBox starts at +max and -max, so the first position replaces both corners.
    float lowX = m_box.min.x, lowY = m_box.min.y, lowZ = m_box.min.z;
    float highX = m_box.max.x, highY = m_box.max.y, highZ = m_box.max.z;
    for (std::size_t done = 0; done < count;) {
        std::size_t const n = std::min(slice, count - done);
        std::byte const* position = records + done * stride + m_info.positionOffset;
        for (std::size_t i = 0; i < n; ++i, position += stride) {
            float p[3];
            std::memcpy(p, position, sizeof p);
            // A NaN coordinate is passed over, as std::min and std::max with it second do.
            lowX = std::min(lowX, p[0]);
            lowY = std::min(lowY, p[1]);
            lowZ = std::min(lowZ, p[2]);
            highX = std::max(highX, p[0]);
            highY = std::max(highY, p[1]);
            highZ = std::max(highZ, p[2]);
        }
        Write(records + done * stride, n);
        done += n;
    }
    CheckGlError("appending vertices");
    // The box is stored only after every slice is uploaded and no GL error is reported; on a throw
    // it keeps its earlier value.
    m_box.min = {lowX, lowY, lowZ};
    m_box.max = {highX, highY, highZ};
}

void VertexBuffer::Draw(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model,
                        Primitive primitive) const {
    // Nothing is drawn before a layout is set or while no record is held.
    if (m_count == 0 || !m_hasLayout) return;
    FrameSettings const& settings = *frame.settings;
    SurfaceProgram const& program = m_context->surface;
    Matrix4 const modelView = model != nullptr ? Multiply(frame.view, *model) : frame.view;
    std::array<float, 9> const normalMatrix = NormalMatrix(modelView);
    bool const triangles = primitive == Primitive::Triangles;
    // A texture counts only when the layout has texcoords; without them style.texture is ignored
    // instead of being checked.
    bool const textured = style.texture != 0 && m_info.hasTexcoord;
    if (textured && glIsTexture(style.texture) != GL_TRUE)
        throw std::runtime_error("OpenGL renderer: DrawStyle::texture " + std::to_string(style.texture) +
                                 " is not a texture of this renderer");
    // style.color wins; otherwise triangles take the surface color and lines and points the line
    // color.
    Rgba const color = style.color ? *style.color : (triangles ? settings.surfaceColor : settings.lineColor);

    glUseProgram(program.program);
    glUniformMatrix4fv(program.modelView, 1, GL_FALSE, modelView.data());
    glUniformMatrix4fv(program.projection, 1, GL_FALSE, frame.projection.data());
    glUniformMatrix3fv(program.normalMatrix, 1, GL_FALSE, normalMatrix.data());
    glUniform1i(program.hasColor, m_info.hasColor ? 1 : 0);
    glUniform4f(program.color, color.red, color.green, color.blue, color.alpha);
    // Mode 2 for lines, points or unlit triangles; lit triangles take 0 with normals and 1
    // without.
    glUniform1i(program.mode, !triangles || !style.lit ? 2 : (m_info.hasNormal ? 0 : 1));
    glUniform1i(program.hasTexture, textured ? 1 : 0);
    glUniform1i(program.orthographic, IsOrthographic(frame.projection) ? 1 : 0);
    program.lighting.Set(settings.lighting);
    glUniform1f(program.backFaceFactor, settings.lighting.backFaceFactor);
    if (textured) glBindTextureUnit(0, style.texture);

    GLenum mode = GL_TRIANGLES;
    std::size_t perPrimitive = 3;
    if (primitive == Primitive::Lines) {
        mode = GL_LINES;
        perPrimitive = 2;
    } else if (primitive == Primitive::Points) {
        mode = GL_POINTS;
        perPrimitive = 1;
        glPointSize(settings.pointSize > 0.0f ? settings.pointSize : 1.0f);
    }
    // Filled triangles are pushed slightly back in depth, so lines drawn over the same surface are
    // not hidden by it; other primitives draw with the offset off.
    if (triangles) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    glBindVertexArray(m_vertexArray);
    DrawPieces(mode, perPrimitive);
    glBindVertexArray(0);
    // The texture unit is unbound again after drawing, so that a texture bound for this draw is
    // not still bound to unit 0 for the next.
    if (textured) glBindTextureUnit(0, 0);
    CheckGlError("drawing");
}

void VertexBuffer::DrawPieces(GLenum mode, std::size_t perPrimitive) const {
    // Whole primitives only: a trailing partial one is left out, as GL would.
    std::size_t const total = m_count - m_count % perPrimitive;
    GLsizei const stride = static_cast<GLsizei>(m_info.stride);
    SpanTimer const timer(m_context->frameTimes.draw);
    // Each piece is bound to binding 0 in turn and drawn from its own record 0. Pieces before the
    // last hold multiples of 6, so each such piece's count divides by 2 and 3 and no primitive is
    // split across pieces.
    for (Piece const& piece : m_pieces) {
        if (piece.first >= total) break;
        std::size_t const count = std::min(piece.capacity, total - piece.first);
        glVertexArrayVertexBuffer(m_vertexArray, 0, piece.buffer, 0, stride);
        glDrawArrays(mode, 0, static_cast<GLsizei>(count));
    }
}

void VertexBuffer::DrawWideLines(FrameContext const& frame, DrawStyle const& style, Matrix4 const* model,
                                 bool screenSpace) const {
    // At least one whole line is needed.
    if (m_count < 2 || !m_hasLayout) return;
    FrameSettings const& settings = *frame.settings;
    WideLineProgram const& program = m_context->wideLine;
    Matrix4 const modelView = model != nullptr ? Multiply(frame.view, *model) : frame.view;
    Rgba const color = style.color ? *style.color : settings.lineColor;
    // style.lineWidth wins over the frame's line width.
    float const width = style.lineWidth ? *style.lineWidth : settings.lineWidth;

    glUseProgram(program.program);
    glUniformMatrix4fv(program.modelView, 1, GL_FALSE, modelView.data());
    glUniformMatrix4fv(program.projection, 1, GL_FALSE, frame.projection.data());
    glUniform1i(program.hasColor, m_info.hasColor ? 1 : 0);
    glUniform4f(program.color, color.red, color.green, color.blue, color.alpha);
    // The viewport size in pixels comes from the context.
    glUniform2f(program.viewport, static_cast<float>(m_context->width), static_cast<float>(m_context->height));
    glUniform1f(program.width, width);
    glUniform1i(program.screenSpace, screenSpace ? 1 : 0);
    glUniform1i(program.orthographic, IsOrthographic(frame.projection) ? 1 : 0);
    // Wide lines use neither the normal matrix, the lighting nor a texture; only the polygon
    // offset is switched off.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glBindVertexArray(m_vertexArray);
    DrawPieces(GL_LINES, 2);
    glBindVertexArray(0);
    CheckGlError("drawing wide lines");
}

}  // namespace Vornix::Rendering::OpenGL::detail

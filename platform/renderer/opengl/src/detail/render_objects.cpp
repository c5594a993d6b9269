/*
 * Implements the renderer's geometry and image objects over one shared Context. Geometry objects
 * own a vertex buffer and draw it in Dispatch once CheckFrame has validated the frame argument.
 * Image objects own a Texture that is uploaded from a pixel source. Dispatch arguments arrive
 * untyped: `a` is the frame, `b` a DrawStyle or null, and `c` a model matrix pointer. GL work is
 * preceded by Context::MakeCurrent. The dynamic objects only mark themselves stale when given a
 * new source, and read it at their next draw or query.
 */
#include "detail/render_objects.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Vornix::Rendering::OpenGL::detail {

namespace {

// A null style draws with a default DrawStyle, one static instance shared by every call.
DrawStyle const& StyleOf(DispatchArgument b) {
    static DrawStyle const defaultStyle;
    return b != nullptr ? *static_cast<DrawStyle const*>(b) : defaultStyle;
}

}  // namespace

DynamicGeometry::DynamicGeometry(std::shared_ptr<Context> context) : m_context(context), m_buffer(std::move(context)) {}

Vornix::Math::boundingbox<float, 3> DynamicGeometry::GetBoundingBox() const {
    return m_source ? m_source->GetBoundingBox() : EmptyBox();
}

VertexLayout DynamicGeometry::GetAttributes() const { return m_source ? m_source->GetAttributes() : VertexLayout{}; }

void DynamicGeometry::SetVertexSource(std::shared_ptr<IVertexSource> const& source) {
    // An unknown layout is reported here already, not only at the next draw.
    if (source) ParseLayout(source->GetAttributes());
    // Nothing is read here; the read into GL waits for the next Dispatch, where the context is
    // made current. A null source makes later draws do nothing.
    m_source = source;
    m_stale = true;
}

// CheckFrame runs before the source check, so a bad frame argument is reported even when there is
// nothing to draw.
void DynamicGeometry::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    FrameContext const& frame = CheckFrame(*m_context, a);
    if (!m_source || !m_source->IsEnabled()) return;
    m_context->MakeCurrent();
    // The whole source is read once per change, not on every frame.
    if (m_stale) {
        m_buffer.ReadSource(*m_source);
        m_stale = false;
    }
    DrawStyle const& style = StyleOf(b);
    m_buffer.Draw(frame, style, static_cast<Matrix4 const*>(c), style.primitive);
}

// Returns false when there is no uploaded buffer to patch: while stale, with no source, or before
// a layout exists. A count of zero returns true without touching GL, even with null records.
bool DynamicGeometry::WriteVertices(std::size_t first, void const* records, std::size_t count) {
    if (m_stale || !m_source || !m_buffer.HasLayout()) return false;
    if (count == 0) return true;
    if (records == nullptr) throw std::runtime_error("OpenGL renderer: WriteVertices of null vertices");
    m_context->MakeCurrent();
    return m_buffer.Replace(first, records, count);
}

// Swaps the source without reading it again. This is allowed only when the new attributes match
// the layout already uploaded, so the records in the buffer stay drawable; m_stale stays false.
bool DynamicGeometry::ReplaceVertexSource(std::shared_ptr<IVertexSource> const& source) {
    if (m_stale || !m_source || !source || !m_buffer.HasLayout()) return false;
    if (!SameLayout(source->GetAttributes(), m_buffer.GetLayout())) return false;
    m_source = source;
    return true;
}

// The box is taken once and the source is read here and not kept, so later changes to that source
// are never seen.
StaticGeometry::StaticGeometry(std::shared_ptr<Context> context, IVertexSource& source)
    : m_context(context), m_box(source.GetBoundingBox()), m_buffer(std::move(context)) {
    m_buffer.ReadSource(source);
}

void StaticGeometry::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    FrameContext const& frame = CheckFrame(*m_context, a);
    m_context->MakeCurrent();
    DrawStyle const& style = StyleOf(b);
    m_buffer.Draw(frame, style, static_cast<Matrix4 const*>(c), style.primitive);
}

Container::Container(std::shared_ptr<Context> context, bool wideLines, bool screenSpace)
    : m_context(context), m_wideLines(wideLines), m_screenSpace(screenSpace), m_buffer(std::move(context)) {}

void Container::AppendVertices(void const* first, std::size_t count, VertexLayout const& layout) {
    m_buffer.Append(first, count, layout);
}

void Container::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    FrameContext const& frame = CheckFrame(*m_context, a);
    m_context->MakeCurrent();
    DrawStyle const& style = StyleOf(b);
    auto const* model = static_cast<Matrix4 const*>(c);
    // The wide-line path is chosen at construction and ignores style.primitive; screenSpace is
    // passed on to it.
    if (m_wideLines)
        m_buffer.DrawWideLines(frame, style, model, m_screenSpace);
    else
        m_buffer.Draw(frame, style, model, style.primitive);
}

Texture::~Texture() { Clear(); }

// Returns at once when there is no texture, so the destructor after an explicit Clear does
// nothing.
void Texture::Clear() noexcept {
    if (m_texture == 0) return;
    // MakeCurrent can throw, and this noexcept function also runs from the destructor, so the
    // exception is swallowed here.
    try {
        m_context->MakeCurrent();
        glDeleteTextures(1, &m_texture);
    } catch (std::exception const&) {
        // Without a current context the name goes with the context itself.
    }
    m_texture = 0;
    m_size = {};
}

void Texture::Read(IPixelRgbaSource2d const& source) {
    m_context->MakeCurrent();
    PixelSize const size = source.GetSize();
    GLint maxSize = 0;
    // An oversized side throws before the old texture is touched, so it stays as it was.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (size.width > static_cast<std::uint32_t>(maxSize) || size.height > static_cast<std::uint32_t>(maxSize))
        throw std::runtime_error("OpenGL renderer: an image of " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " pixels exceeds the texture limit of " +
                                 std::to_string(maxSize));
    // Texture storage is immutable: a new size needs a new texture.
    if (m_texture != 0 && (size.width != m_size.width || size.height != m_size.height)) {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
        m_size = {};
    }
    // A zero-area image leaves no texture: the name is 0 and the size is {}.
    if (size.width == 0 || size.height == 0) return;
    if (m_texture == 0) {
        // A full mipmap chain down to 1 x 1, sampled trilinearly, so that a minified image
        // averages its pixels instead of picking some of them.
        GLsizei levels = 1;
        // For 1000 x 300 the extents are 1000, 500, 250, 125, 62, 31, 15, 7, 3, which gives 10
        // levels, the last of them 1 x 1.
        for (std::uint32_t extent = std::max(size.width, size.height); extent > 1; extent /= 2) ++levels;
        glCreateTextures(GL_TEXTURE_2D, 1, &m_texture);
        glTextureStorage2D(m_texture, levels, GL_RGBA8, static_cast<GLsizei>(size.width),
                           static_cast<GLsizei>(size.height));
        glTextureParameteri(m_texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTextureParameteri(m_texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(m_texture, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTextureParameteri(m_texture, GL_TEXTURE_WRAP_T, GL_REPEAT);
        m_size = size;
        CheckGlError("creating a texture");
    }
    // Rows go up in bounded bands, never as a whole second copy of the image.
    std::size_t const rowBytes = std::size_t{4} * size.width;
    // Bands are about 4 MiB. A 1000-pixel row is 4000 bytes, giving 1048 rows per band. A row
    // above 4 MiB still gets a band of one row.
    std::size_t const bandRows = std::max<std::size_t>(1, (std::size_t{4} << 20) / rowBytes);
    std::vector<std::uint8_t> band(std::min<std::size_t>(bandRows, size.height) * rowBytes);
    // The unpack state is reset so that a bound unpack buffer or row settings left by other code
    // cannot redirect or shift the read of `band`. With alignment 1, rows are taken as packed
    // tightly at rowBytes.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::size_t first = 0; first < size.height; first += bandRows) {
        std::size_t const rows = std::min<std::size_t>(bandRows, size.height - first);
        for (std::size_t row = 0; row < rows; ++row) source.ReadRow(first + row, band.data() + row * rowBytes);
        glTextureSubImage2D(m_texture, 0, 0, static_cast<GLint>(first), static_cast<GLsizei>(size.width),
                            static_cast<GLsizei>(rows), GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    }
    // The mipmaps are built again after every upload, because level 0 has changed.
    glGenerateTextureMipmap(m_texture);
    CheckGlError("uploading a texture");
}

namespace {

// Either out pointer may be null to skip it. The result is the GL texture name, 0 when there is no
// texture.
std::intptr_t QueryTexture(Texture const& texture, DispatchArgument a, DispatchArgument b) {
    if (a != nullptr) *static_cast<std::uint32_t*>(a) = texture.GetSize().width;
    if (b != nullptr) *static_cast<std::uint32_t*>(b) = texture.GetSize().height;
    return texture.GetName();
}

}  // namespace

StaticImage::StaticImage(std::shared_ptr<Context> context, IPixelRgbaSource2d& source) : m_texture(std::move(context)) {
    m_texture.Read(source);
}

std::intptr_t StaticImage::Query(DispatchArgument a, DispatchArgument b, DispatchArgument, DispatchArgument) {
    return QueryTexture(m_texture, a, b);
}

// The texture keeps its old contents until Describe, Query or Dispatch.
void DynamicImage::SetPixelSource(std::shared_ptr<IPixelRgbaSource2d> const& source) {
    m_source = source;
    m_stale = true;
}

// A null source clears the texture, so the name returned becomes 0.
std::intptr_t DynamicImage::Describe() {
    if (m_stale) {
        if (m_source)
            m_texture.Read(*m_source);
        else
            m_texture.Clear();
        m_stale = false;
    }
    return m_texture.GetName();
}

std::intptr_t DynamicImage::Query(DispatchArgument a, DispatchArgument b, DispatchArgument, DispatchArgument) {
    Describe();
    return QueryTexture(m_texture, a, b);
}

// Forces a read even without a new source, which picks up new pixels in the same source object.
void DynamicImage::Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) {
    m_stale = true;
    Describe();
}

}  // namespace Vornix::Rendering::OpenGL::detail

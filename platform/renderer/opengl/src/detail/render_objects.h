#pragma once

// The objects the renderer makes: geometry over vertex sources, vertex containers and images.

#include <memory>
#include <string>

#include "detail/context.h"
#include "detail/vertex_buffer.h"
#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Rendering::OpenGL::detail {

// Keeps the source; reads it inside Dispatch when it is new or was invalidated.
class DynamicGeometry final : public IDynamicGeometry {
public:
    explicit DynamicGeometry(std::shared_ptr<Context> context);

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    // The source's box, or the empty box without a source.
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override;
    // The source's layout, or an empty layout without a source.
    VertexLayout GetAttributes() const override;
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override { Dispatch(a, b, nullptr); }
    void Dispatch(DispatchArgument a) override { Dispatch(a, nullptr, nullptr); }
    bool IsStreamable() const override { return m_streamable; }
    void SetStreamable(bool streamable) override { m_streamable = streamable; }
    void SetVertexSource(std::shared_ptr<IVertexSource> const& source) override;
    void Invalidate() override { m_stale = true; }
    std::size_t GetVertexCount() const override { return m_stale || !m_source ? 0 : m_buffer.GetCount(); }
    // glNamedBufferSubData into the buffers held, at once.
    bool WriteVertices(std::size_t first, void const* records, std::size_t count) override;
    // Only the source changes: the GL buffers and the held count stay as they are.
    bool ReplaceVertexSource(std::shared_ptr<IVertexSource> const& source) override;

private:
    std::shared_ptr<Context> m_context;
    std::string m_name;
    bool m_streamable = false;
    bool m_stale = true;
    std::shared_ptr<IVertexSource> m_source;
    VertexBuffer m_buffer;
};

// Holds what its source yielded when it was made.
class StaticGeometry final : public IGeometry {
public:
    StaticGeometry(std::shared_ptr<Context> context, IVertexSource& source);

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_box; }
    VertexLayout GetAttributes() const override { return m_buffer.GetLayout(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override { Dispatch(a, b, nullptr); }
    void Dispatch(DispatchArgument a) override { Dispatch(a, nullptr, nullptr); }

private:
    std::shared_ptr<Context> m_context;
    std::string m_name;
    Box3 m_box;
    VertexBuffer m_buffer;
};

// A vertex container (drawn as the style's primitive) or a wide-line container.
class Container final : public IWideLineVertexContainer {
public:
    Container(std::shared_ptr<Context> context, bool wideLines, bool screenSpace);

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_buffer.GetAppendedBox(); }
    VertexLayout GetAttributes() const override { return m_buffer.GetLayout(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override { Dispatch(a, b, nullptr); }
    void Dispatch(DispatchArgument a) override { Dispatch(a, nullptr, nullptr); }
    std::size_t GetMaxAppendCount() const override { return OpenGLRenderer::MaxAppendCount; }
    void AppendVertices(void const* first, std::size_t count, VertexLayout const& layout) override;

private:
    std::shared_ptr<Context> m_context;
    std::string m_name;
    bool m_wideLines;
    bool m_screenSpace;
    VertexBuffer m_buffer;
};

// An RGBA8 texture with a full mipmap chain, made again from the pixels on every Read.
class Texture {
public:
    explicit Texture(std::shared_ptr<Context> context) : m_context(std::move(context)) {}
    ~Texture();
    Texture(Texture const&) = delete;
    Texture& operator=(Texture const&) = delete;

    // Replaces the pixels with those of `source`, in bands of rows of at most 4 MiB.
    void Read(IPixelRgbaSource2d const& source);
    // Deletes the texture: no pixels.
    void Clear() noexcept;
    GLuint GetName() const noexcept { return m_texture; }
    PixelSize GetSize() const noexcept { return m_size; }

private:
    std::shared_ptr<Context> m_context;
    GLuint m_texture = 0;
    PixelSize m_size;
};

class StaticImage final : public IImage2d {
public:
    StaticImage(std::shared_ptr<Context> context, IPixelRgbaSource2d& source);

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) override;
    std::intptr_t Describe() override { return m_texture.GetName(); }

private:
    std::string m_name;
    Texture m_texture;
};

class DynamicImage final : public IDynamicImage {
public:
    explicit DynamicImage(std::shared_ptr<Context> context) : m_texture(std::move(context)) {}

    bool IsStreamable() const override { return m_streamable; }
    void SetStreamable(bool streamable) override { m_streamable = streamable; }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) override;
    std::intptr_t Describe() override;
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void SetPixelSource(std::shared_ptr<IPixelRgbaSource2d> const& source) override;

private:
    std::string m_name;
    bool m_streamable = false;
    bool m_stale = false;
    std::shared_ptr<IPixelRgbaSource2d> m_source;
    Texture m_texture;
};

}  // namespace Vornix::Rendering::OpenGL::detail

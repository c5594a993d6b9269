#pragma once

// What a renderer offers the geometry libraries: an object factory for geometry and images
// that it keeps up to date itself, and factories of vertex containers that callers fill.

#include <array>
#include <cstddef>
#include <memory>

#include "vornix/common/color.h"
#include "vornix/renderer/interfaces.h"

namespace Vornix::Rendering {

// A renderer-side geometry that takes its vertices from a vertex source.
class VORNIX_RENDERER_API IDynamicGeometry : public IGeometry, public IStreamableResource {
public:
    ~IDynamicGeometry() override;
    // Keeps the source and reads vertices from it from now on.
    virtual void SetVertexSource(std::shared_ptr<IVertexSource> const& source) = 0;
    // The data behind the source changed: read it again before the next draw.
    virtual void Invalidate() = 0;

    // Records held from the last read of the source, with the writes since; 0 while nothing
    // was read or a read is pending (SetVertexSource, Invalidate). This version: 0.
    virtual std::size_t GetVertexCount() const { return 0; }
    // Replaces `count` records of the source's layout from record `first` on with those at
    // `records`, without reading the source again: for a caller that knows which records of
    // the source's walk changed. The held records may grow this way (first at most
    // GetVertexCount()), up to the room taken at the last read. Returns false, changing
    // nothing, when it cannot: no read held or one pending, `first` beyond the held records,
    // or no room; the caller then calls Invalidate. This version: false.
    virtual bool WriteVertices(std::size_t first, void const* records, std::size_t count) {
        static_cast<void>(first);
        static_cast<void>(records);
        static_cast<void>(count);
        return false;
    }
    // Takes `source` in place of the source whose read is held, keeping the held records and
    // not reading it: for a caller whose new source streams the same walk in the same layout
    // and that rewrites with WriteVertices the records in which the two differ. The box and
    // the layout are asked of `source` from now on. Returns false, changing nothing, when it
    // cannot: no read held or one pending, a null source, or another layout; the caller then
    // calls SetVertexSource. This version: false.
    virtual bool ReplaceVertexSource(std::shared_ptr<IVertexSource> const& source) {
        static_cast<void>(source);
        return false;
    }
};

// A renderer-side image that reads its pixels from a pixel source.
class VORNIX_RENDERER_API IDynamicImage : public IStreamableResource {
public:
    ~IDynamicImage() override;
    // Copies `name`.
    virtual void SetName(char const* name) = 0;
    // The renderer's operations, as in IImage2d; Dispatch reads the pixel source again (for
    // the OpenGL renderer, see opengl_renderer.h).
    virtual std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) = 0;
    virtual std::intptr_t Describe() = 0;
    virtual void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) = 0;
    // Keeps the source as the image's pixel source.
    virtual void SetPixelSource(std::shared_ptr<IPixelRgbaSource2d> const& source) = 0;
};

// Makes geometry and images that the renderer owns. Every operation returns an object or
// throws.
class VORNIX_RENDERER_API IRenderObjectFactory {
public:
    virtual ~IRenderObjectFactory();
    // A geometry without a vertex source (it draws nothing until it has one). `flags` here
    // and below are the renderer's; the Vornix libraries pass 0.
    virtual std::shared_ptr<IDynamicGeometry> CreateDynamicGeometry(int flags) = 0;
    // Reads the whole source during the call; the result keeps no link to it.
    virtual std::shared_ptr<IGeometry> CreateStaticGeometry(IVertexSource& source, int flags) = 0;
    // An image without a pixel source.
    virtual std::shared_ptr<IDynamicImage> CreateDynamicImage() = 0;
    // Reads all pixels during the call.
    virtual std::shared_ptr<IImage2d> CreateStaticImage(IPixelRgbaSource2d& source, int flags) = 0;
};

// The renderer's own face: what it is and how it draws.
class VORNIX_RENDERER_API IRenderDevice {
public:
    virtual ~IRenderDevice();
    // What the renderer is and what draws for it (for OpenGL: the rasterizer); never null,
    // valid as long as the renderer.
    virtual char const* GetDescription() const = 0;
};

// A renderer: its own face and the factory of what it draws.
class VORNIX_RENDERER_API IRenderer : public IRenderDevice, public IRenderObjectFactory {
public:
    ~IRenderer() override;
};

// A geometry that is filled once with vertex records of one layout.
class VORNIX_RENDERER_API IVertexContainer : public IGeometry {
public:
    ~IVertexContainer() override;
    // The most vertices accepted by one AppendVertices; at least 6.
    virtual std::size_t GetMaxAppendCount() const = 0;
    // Copies `count` interleaved records of `layout` before it returns. Successive calls
    // form one list; every call must use the same layout.
    virtual void AppendVertices(void const* first, std::size_t count, VertexLayout const& layout) = 0;
};

// Lines, two vertices each, that the renderer draws widened in screen space.
class VORNIX_RENDERER_API IWideLineVertexContainer : public IVertexContainer {
public:
    ~IWideLineVertexContainer() override;
};

// Makes vertex containers that the caller fills and the renderer draws.
class VORNIX_RENDERER_API ICoreFactory {
public:
    virtual ~ICoreFactory();
    // A new, empty container.
    virtual std::shared_ptr<IVertexContainer> CreateContainer() = 0;
};

// Makes wide-line containers that the caller fills.
class VORNIX_RENDERER_API IMeshFactory {
public:
    virtual ~IMeshFactory();
    // A new, empty wide-line container; `screenSpace` true gives widths in pixels.
    virtual std::shared_ptr<IWideLineVertexContainer> CreateWideLineContainer(bool screenSpace, int flags) = 0;
};

// Four float channels, as the renderer keeps colours.
struct Rgba {
    // Channels, nominally 0 to 1, straight alpha; default opaque black.
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 1.0f;
};

// The colour's four channels as they are.
VORNIX_RENDERER_API Rgba ToRgba(Vornix::Common::Color const& color) noexcept;

// False for the empty box (minimum x above maximum x).
VORNIX_RENDERER_API bool IsInitialized(Vornix::Math::boundingbox<float, 3> const& box) noexcept;

}  // namespace Vornix::Rendering

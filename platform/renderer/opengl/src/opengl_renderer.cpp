/*
 * Implements the OpenGL renderer around one detail::Context, which it also passes to every
 * geometry, image and container it creates. A frame runs BeginFrame, any number of Draw calls,
 * then EndFrame. The context's frameOpen flag enforces that order and keeps Resize and ReadPixels
 * outside a frame. BeginFrame resets GL state and clears, Draw hands each geometry the frame's
 * FrameContext, and EndFrame resolves into the readable framebuffer, releases spare and retired
 * buffers and stores the frame's times. ReadPixels and WritePng read the finished image back
 * afterwards.
 */
#include "vornix/renderer/opengl/opengl_renderer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

#include "detail/beam_lattice_geometry.h"
#include "detail/context.h"
#include "detail/render_objects.h"

namespace Vornix::Rendering::OpenGL {

// Asks Mesa for software rendering through llvmpipe, overwriting any values already set. The EGL
// vendor file is named only when it is readable; otherwise EGL's own vendor search is left as it
// was.
void UseSoftwareRasterizer() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    char const* mesaVendor = "/usr/share/glvnd/egl_vendor.d/50_mesa.json";
    if (access(mesaVendor, R_OK) == 0) setenv("__EGL_VENDOR_LIBRARY_FILENAMES", mesaVendor, 1);
}

// Creates a context of its own with the given size and sample count.
OpenGLRenderer::OpenGLRenderer(RendererOptions const& options)
    : m_context(std::make_shared<detail::Context>(options.width, options.height, options.samples)) {
    // Zero means the MaxBufferBytes limit, and a larger request is cut down to that limit.
    m_context->maxBufferBytes =
        options.maxBufferBytes == 0 ? MaxBufferBytes : std::min(options.maxBufferBytes, MaxBufferBytes);
    // The extension query needs the context just created, which is why this comes after it. Pinned
    // memory is used only when it is both requested and supported.
    m_context->pinnedMemory = options.pinnedMemory && detail::HasGlExtension(PinnedMemoryExtension);
}

// Adopts whatever context is current on the calling thread instead of creating one.
OpenGLRenderer::OpenGLRenderer(CurrentContext, RendererOptions const& options) {
    if (options.samples != 0)
        throw std::invalid_argument(
            "OpenGL renderer: a renderer in the current context draws with its framebuffer's own samples; "
            "RendererOptions::samples must be 0");
    // The sample count comes from that framebuffer, so none is passed.
    m_context = std::make_shared<detail::Context>(detail::Context::Adopt{}, options.width, options.height);
    m_context->maxBufferBytes =
        options.maxBufferBytes == 0 ? MaxBufferBytes : std::min(options.maxBufferBytes, MaxBufferBytes);
    m_context->pinnedMemory = options.pinnedMemory && detail::HasGlExtension(PinnedMemoryExtension);
}

OpenGLRenderer::~OpenGLRenderer() {
    // Ends any open frame, so nothing treats the context as mid-frame from here on.
    m_context->frameOpen = false;
    // Objects that outlive the renderer are never drawn again: nothing of theirs is worth keeping.
    m_context->keepSpares = false;
    // MakeCurrent can throw, and a destructor must not let that escape.
    try {
        m_context->MakeCurrent();
        m_context->DropSpareBuffers();
        // False because no glFinish has preceded this call.
        m_context->UnmapRetired(false);
    } catch (std::exception const&) {
        // Without a current context the spares go with the context itself.
    }
}

char const* OpenGLRenderer::GetDescription() const { return m_context->description.c_str(); }

// The int argument is ignored, as it is in the other factories.
std::shared_ptr<IDynamicGeometry> OpenGLRenderer::CreateDynamicGeometry(int) {
    return std::make_shared<detail::DynamicGeometry>(m_context);
}

std::shared_ptr<IGeometry> OpenGLRenderer::CreateStaticGeometry(IVertexSource& source, int) {
    return std::make_shared<detail::StaticGeometry>(m_context, source);
}

std::shared_ptr<IDynamicImage> OpenGLRenderer::CreateDynamicImage() {
    return std::make_shared<detail::DynamicImage>(m_context);
}

std::shared_ptr<IImage2d> OpenGLRenderer::CreateStaticImage(IPixelRgbaSource2d& source, int) {
    return std::make_shared<detail::StaticImage>(m_context, source);
}

std::shared_ptr<IVertexContainer> OpenGLRenderer::CreateContainer() {
    // Plain vertices: neither wide lines nor screen space.
    return std::make_shared<detail::Container>(m_context, false, false);
}

std::shared_ptr<IWideLineVertexContainer> OpenGLRenderer::CreateWideLineContainer(bool screenSpace, int) {
    // Wide lines, sized in screen space or in world space as the caller chooses.
    return std::make_shared<detail::Container>(m_context, true, screenSpace);
}

std::shared_ptr<IGeometry> OpenGLRenderer::CreateBeamLatticeGeometry(array_view<VertexPRC const> vertices,
                                                                     array_view<BeamLatticeEdge const> edges) {
    return std::make_shared<detail::BeamLatticeGeometry>(m_context, vertices, edges);
}

std::size_t OpenGLRenderer::GetMaxBufferBytes() const noexcept { return m_context->maxBufferBytes; }

bool OpenGLRenderer::UsesPinnedMemory() const noexcept { return m_context->pinnedMemory; }

std::size_t OpenGLRenderer::GetPinnedBytes() const noexcept { return m_context->GetPinnedBytes(); }

bool OpenGLRenderer::DrawsIntoCurrentContext() const noexcept { return m_context->IsAdopted(); }

void OpenGLRenderer::Resize(std::uint32_t width, std::uint32_t height) {
    if (m_context->frameOpen) throw std::runtime_error("OpenGL renderer: Resize inside a frame");
    m_context->Resize(width, height);
}

std::uint32_t OpenGLRenderer::GetWidth() const noexcept { return m_context->width; }
std::uint32_t OpenGLRenderer::GetHeight() const noexcept { return m_context->height; }
float OpenGLRenderer::GetAspect() const noexcept {
    return static_cast<float>(m_context->width) / static_cast<float>(m_context->height);
}

void OpenGLRenderer::BeginFrame(FrameSettings const& settings) {
    if (m_context->frameOpen) throw std::runtime_error("OpenGL renderer: BeginFrame while a frame is open");
    // Taken before MakeCurrent, so the frame's time includes making the context current.
    detail::Instant const start = detail::Instant::Now();
    m_context->frameTimes = {};
    m_context->MakeCurrent();
    // Copied to the heap so that frame->settings stays valid for every Draw until EndFrame
    // releases it.
    auto frameSettings = std::make_unique<FrameSettings>(settings);
    auto frame = std::make_unique<FrameContext>();
    frame->magic = detail::FrameMagic;
    frame->renderer = m_context.get();
    frame->settings = frameSettings.get();
    // An explicit matrix wins over one derived from the camera; the projection uses the current
    // aspect.
    frame->view = settings.viewMatrix ? *settings.viewMatrix : ViewMatrix(settings.camera);
    frame->projection =
        settings.projectionMatrix ? *settings.projectionMatrix : ProjectionMatrix(settings.camera, GetAspect());

    glBindFramebuffer(GL_FRAMEBUFFER, m_context->drawFramebuffer);
    glViewport(0, 0, static_cast<GLsizei>(m_context->width), static_cast<GLsizei>(m_context->height));
    // What an application may have left set in its own context, so that a frame in a window
    // looks as it does offscreen.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_PRIMITIVE_RESTART);
    glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDepthRange(0.0, 1.0);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    // Colour blends by source alpha; alpha accumulates as src + dst × (1 − srcA), so layered
    // translucency does not lower the stored alpha.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // A window's framebuffer multisamples when it has sample buffers (without, the switch does
    // nothing).
    if (m_context->samples > 0 || m_context->IsAdopted())
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    Rgba const& background = settings.background;
    glClearColor(background.red, background.green, background.blue, background.alpha);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Runs before anything is stored, so if it throws frameOpen stays false and no frame is left
    // half open.
    detail::CheckGlError("starting a frame");

    m_settings = std::move(frameSettings);
    m_frame = std::move(frame);
    m_context->frameOpen = true;
    m_frameStartWall = start.wall;
    m_frameStartCpu = start.cpu;
}

void OpenGLRenderer::Draw(IGeometry& geometry, DrawStyle const& style, Matrix4 const* model) {
    if (!m_context->frameOpen) throw std::runtime_error("OpenGL renderer: Draw outside BeginFrame and EndFrame");
    // A disabled geometry is skipped without touching the frame times.
    if (!geometry.IsEnabled()) return;
    // What the renderer's own uploads and draw calls inside Dispatch leave over is the object's.
    FrameTimes& times = m_context->frameTimes;
    // Geometry time is Dispatch's time minus what upload and draw gained meanwhile. For example,
    // if Dispatch takes 10 ms and upload plus draw rises from 3 to 7 ms, geometry gets 6 ms.
    FrameTimes::Span const before{times.upload.wall + times.draw.wall, times.upload.cpu + times.draw.cpu};
    detail::Instant const start = detail::Instant::Now();
    auto account = [&] {
        detail::Instant const end = detail::Instant::Now();
        times.geometry.wall += end.wall - start.wall - (times.upload.wall + times.draw.wall - before.wall);
        times.geometry.cpu += end.cpu - start.cpu - (times.upload.cpu + times.draw.cpu - before.cpu);
    };
    // The time is charged even when Dispatch throws, and the exception is then rethrown.
    try {
        // Dispatch takes non-const pointers, hence the casts; model may be null.
        geometry.Dispatch(m_frame.get(), const_cast<DrawStyle*>(&style), const_cast<Matrix4*>(model));
    } catch (...) {
        account();
        throw;
    }
    account();
}

void OpenGLRenderer::EndFrame() {
    if (!m_context->frameOpen) throw std::runtime_error("OpenGL renderer: EndFrame without BeginFrame");
    // Cleared first, so that a later throw still leaves the frame closed.
    m_context->frameOpen = false;
    m_frame.reset();
    m_settings.reset();
    m_context->MakeCurrent();
    // Held in an optional so the draw span can be stopped before UnmapRetired; the blit and
    // glFinish still count as draw time.
    std::optional<detail::SpanTimer> drawing(std::in_place, m_context->frameTimes.draw);
    // When the framebuffers differ, the blit copies colour into the resolve framebuffer that
    // ReadPixels reads from.
    if (m_context->resolveFramebuffer != m_context->drawFramebuffer) {
        auto const w = static_cast<GLint>(m_context->width);
        auto const h = static_cast<GLint>(m_context->height);
        glBlitNamedFramebuffer(m_context->drawFramebuffer, m_context->resolveFramebuffer, 0, 0, w, h, 0, 0, w, h,
                               GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // What was let go of and not taken again during the frame is not kept longer.
    m_context->DropSpareBuffers();
    // A window's frame is finished by the application's buffer swap; waiting here would only
    // stall it (UnmapRetired waits only in a frame that deleted pinned buffers).
    bool const finished = !m_context->IsAdopted();
    // Offscreen, this waits for the GPU, so the draw time covers GPU work and UnmapRetired may
    // free the memory.
    if (finished) glFinish();
    drawing.reset();
    // The memory of pinned buffers deleted during the frame, now that no draw reads it.
    m_context->UnmapRetired(finished);
    detail::Instant const end = detail::Instant::Now();
    // Measured from the start taken in BeginFrame.
    m_context->frameTimes.frame = {end.wall - m_frameStartWall, end.cpu - m_frameStartCpu};
    // A snapshot for GetLastFrameTimes; the next BeginFrame resets frameTimes.
    m_context->lastFrameTimes = m_context->frameTimes;
    detail::CheckGlError("ending a frame");
}

FrameTimes OpenGLRenderer::GetLastFrameTimes() const noexcept { return m_context->lastFrameTimes; }

void OpenGLRenderer::Render(FrameSettings const& settings, std::span<DrawItem const> items) {
    BeginFrame(settings);
    try {
        for (DrawItem const& item : items)
            if (item.geometry != nullptr) Draw(*item.geometry, item.style, item.model ? &*item.model : nullptr);
    } catch (...) {
        // Closes the frame before rethrowing, so the renderer can begin another. If EndFrame
        // itself throws, that exception replaces the first.
        EndFrame();
        throw;
    }
    EndFrame();
}

RgbaImage OpenGLRenderer::ReadPixels() {
    if (m_context->frameOpen) throw std::runtime_error("OpenGL renderer: ReadPixels inside a frame");
    m_context->MakeCurrent();
    RgbaImage image;
    image.width = m_context->width;
    image.height = m_context->height;
    // Four bytes per pixel; a width of 640 gives 2560-byte rows.
    std::size_t const rowBytes = std::size_t{4} * image.width;
    image.pixels.resize(rowBytes * image.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_context->resolveFramebuffer);
    // In the current context, reads the back buffer when double buffered, else the front buffer.
    if (m_context->IsAdopted()) {
        GLboolean doubleBuffered = GL_FALSE;
        glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
        glReadBuffer(doubleBuffered == GL_TRUE ? GL_BACK : GL_FRONT);
    } else {
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    // With no pack buffer bound and alignment 1, glReadPixels writes tightly packed rows of
    // rowBytes into client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels.data());
    detail::CheckGlError("reading the pixels");
    // OpenGL's rows go upwards; the image's go downwards.
    for (std::size_t top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(image.pixels.begin() + static_cast<std::ptrdiff_t>(top * rowBytes),
                         image.pixels.begin() + static_cast<std::ptrdiff_t>((top + 1) * rowBytes),
                         image.pixels.begin() + static_cast<std::ptrdiff_t>(bottom * rowBytes));
    return image;
}

// Uses WritePng's default compression.
void OpenGLRenderer::WritePng(std::string const& path) { OpenGL::WritePng(ReadPixels(), path); }

}  // namespace Vornix::Rendering::OpenGL

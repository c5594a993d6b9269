#pragma once

// The OpenGL renderer: draws the geometry of the Vornix libraries with OpenGL 4.5 core, either
// in a headless context of its own (EGL, surfaceless platform) into an offscreen framebuffer, or
// into the default framebuffer of a context that the application made current (a window of
// GLFW, SDL or Qt). It reads pixels back only when asked (ReadPixels, WritePng).
//
// How a frame is drawn:
//
//     auto renderer = std::make_shared<OpenGLRenderer>(RendererOptions{.width = 800, .height = 600});
//     auto geometry = MakeTriangleGeometry(mesh, renderer);   // library side: IRenderer
//     auto edges = CreateWideLineVertexContainer(..., *renderer); // library side: IMeshFactory
//     FrameSettings frame;
//     frame.camera = FitCamera(geometry->GetBoundingBox(), {1, -1, 1}, {0, 0, 1}, renderer->GetAspect());
//     renderer->BeginFrame(frame);
//     renderer->Draw(*geometry);                                  // triangles, lit
//     renderer->Draw(*edges);                                     // wide lines
//     renderer->Draw(*wireframe, {.primitive = Primitive::Lines}); // an edge geometry
//     renderer->EndFrame();
//     renderer->WritePng("out.png");
//
// Draw calls the geometry's Dispatch with a frame of this renderer (below); a library geometry
// relays Dispatch to the renderer-side object that this renderer made for it, which draws.
//
// The Dispatch contract of every geometry this renderer makes (CreateDynamicGeometry,
// CreateStaticGeometry, CreateContainer, CreateWideLineContainer, CreateBeamLatticeGeometry):
//
//   Dispatch(a)        a: FrameContext* of the open frame (what BeginFrame made; Draw passes
//                      it). Draws with the default DrawStyle (lit triangles) and no model
//                      transform.
//   Dispatch(a, b)     a: as above; b: DrawStyle const*, or null for the default DrawStyle.
//   Dispatch(a, b, c)  a, b: as above; c: Matrix4 const*, a model matrix applied before the
//                      frame's view matrix, or null for the identity.
//
// The renderer never writes through a, b or c. The primitive comes from the DrawStyle because
// neither a vertex source nor a container says whether its list is of triangles or lines:
// triangle geometry and triangle containers draw with the default, edge geometry and line
// containers need Primitive::Lines; wide-line containers always draw wide lines.
//
// Dispatch outside BeginFrame/EndFrame, or with a first argument that is not the current frame
// of the renderer that made the object, throws std::runtime_error. A dynamic geometry re-reads
// its vertex source inside Dispatch when it was given a new source or invalidated since the
// last read (Reset, GetVertices into a staging buffer of at most StagingVertexCount records
// until it returns 0, CleanUp); otherwise it draws what it holds. WriteVertices replaces held
// records at once, and ReplaceVertexSource swaps the source without a read, keeping what is held.
//
// Images (CreateDynamicImage, CreateStaticImage) are RGBA8 textures with a full mipmap chain,
// sampled trilinearly when minified and bilinearly when magnified, repeating outside 0 to 1.
// Pixel row r of the source is texture row r (t = (r + 0.5) / height), pixel column c is at
// s = (c + 0.5) / width; colours are taken as they are (straight alpha, no gamma conversion). A
// static image reads all rows during CreateStaticImage. A dynamic image reads its pixel source
// when it is first described (Describe, Query, or drawn through them), and again after
// SetPixelSource or Dispatch; it keeps the source until the next SetPixelSource. Their
// renderer-defined operations:
//
//   Describe()          the GL texture name, 0 when the image has no pixels. A dynamic image
//                       reads its pixel source first if it was given one since the last read.
//   Query(a, b, c, d)   a: std::uint32_t* for the width, b: std::uint32_t* for the height (each
//                       may be null); c, d: ignored. Returns what Describe returns.
//   Dispatch(a, b, c)   (dynamic images) arguments ignored: reads the pixel source again now,
//                       for when the pixels behind it changed.
//
// Textures in Dispatch: a geometry does not know its image; the caller binds it for each draw.
// Put an image's Describe() into DrawStyle::texture and pass that style as Dispatch's b (Draw
// does). A geometry or container whose layout has "texcoord" then samples the texture at its
// texture coordinates, and the sample multiplies the surface colour (vertex "color", else the
// style's or frame's colour; use an opaque white style colour to show the image as it is)
// before lighting; alpha multiplies too. Layouts without "texcoord" ignore the texture, and
// texture 0 draws untextured. Only images of the same renderer may be bound (renderers share
// no GL names); a name that is no live texture of it (say, of a destroyed image) throws
// std::runtime_error.
//
// Vertex layouts: every attribute lies in stream 0, interleaved in entry order; the stride is
// CalculateStrides(layout)[0]. Known attributes: "position" (FormatFloat3, required),
// "normal" (FormatFloat3), "texcoord" (FormatFloat2), "color" (FormatRgba8, normalised). Any
// other name, format or stream throws std::runtime_error naming it. Without "normal" a
// triangle is lit with its flat face normal; without "color" it takes the style's or frame's
// colour.
//
// Drawing into the application's context (OpenGLRenderer(CurrentContext{}, options)):
//
//     glfwMakeContextCurrent(window);              // a 4.5 core profile context
//     auto renderer = std::make_shared<OpenGLRenderer>(CurrentContext{}, RendererOptions{.width = w, .height = h});
//     each frame:
//         glfwGetFramebufferSize(window, &w, &h);
//         renderer->Resize(w, h);                  // the viewport; may change every frame
//         renderer->BeginFrame(frame); renderer->Draw(...); renderer->EndFrame();
//         (draw panels over it, read pixels with ReadPixels if wanted, then swap the buffers)
//
// The application owns that context: it made it, keeps it current on the calling thread during
// every call of the renderer and of the objects it made, destroying them included (otherwise
// their GL names are not freed), and destroys it after them. The renderer never makes a
// context current, never swaps, and does not wait for the frame (EndFrame returns without
// glFinish; the swap finishes it). Frames draw into framebuffer 0 with the viewport (0, 0,
// width, height) of the last Resize. BeginFrame sets every piece of state the drawing relies
// on, whatever the application left; the renderer leaves changed, and the application sets
// again what it needs after EndFrame (Dear ImGui's OpenGL 3 backend does): the draw and read
// framebuffer bindings (0), the viewport, the clear colour and depth, depth test (on, GL_LESS,
// depth writes on), blending (on, source-over, GL_FUNC_ADD), face culling, scissor, stencil,
// primitive restart, rasterizer discard and sRGB writes (off), multisampling (on: it
// acts when the framebuffer has samples), the colour mask (all on), the polygon mode (fill), polygon
// offset (fill, 1, 1, left on or off), the point size, the depth range (0, 1), the program (left
// bound), the vertex array (0), texture units 0 to 3 (0), the read buffer, and the pixel pack
// and unpack state (alignment 1, no row length or skips, no pixel buffers). Pixels of the same
// scene match those of a headless renderer of the same size where both run the same
// rasterizer, except where the window's framebuffer has no alpha channel (alpha reads as 1)
// and, in Mesa's llvmpipe, for a colour channel that falls on a half step of 1/255 exactly
// (0.1 * 255 = 25.5): the window's pixel format rounds such ties up, the offscreen one down.
// A headless renderer and one in an application's context may live in one process, but not on
// one thread: each makes its own context current, and GL dispatch does not allow an EGL and a
// GLX context to take turns on one thread.
//
// Threads: a renderer and its objects are used on one thread (EGL binds a context to one
// thread at a time). Several renderers may live on one thread; every call makes its own
// renderer's context current. Objects keep the context alive, so they may outlive the renderer
// (they can then no longer be drawn, only destroyed). The EGL display is initialised once per
// process and never terminated.
//
// Software rendering: on a machine with a GPU, EGL may pick the hardware driver. To force
// Mesa's deterministic software rasterizer (llvmpipe), call UseSoftwareRasterizer before the
// first renderer is made. GetDescription tells which rasterizer runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vornix/beamlattice/beam_lattice_data.h"
#include "vornix/renderer/opengl/camera.h"
#include "vornix/renderer/opengl/export.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/renderer/renderer.h"

namespace Vornix::Rendering::OpenGL {

namespace detail {
class Context;
}

// The size and sampling of a renderer's target, and how it splits geometry into buffers.
struct RendererOptions {
    std::uint32_t width = 640;   // of the offscreen target, in pixels, 1 to GL_MAX_RENDERBUFFER_SIZE
    std::uint32_t height = 480;  // likewise
    std::uint32_t samples = 0;   // multisampling; 0 (the default) renders without, deterministically
    // The largest GL buffer of vertex records, in bytes: geometry beyond it is split across
    // several buffers of whole primitives. 0 (the default) and anything above
    // OpenGLRenderer::MaxBufferBytes take MaxBufferBytes; lower values (at least six records of a
    // layout are always held) are there to exercise the splitting on small geometry.
    std::size_t maxBufferBytes = 0;
    // Vertex records of geometry and containers in GL buffers over memory the renderer maps
    // itself (GL_AMD_pinned_memory), where the driver offers that extension; false, or without
    // it, in buffers the driver allocates. The pictures are the same; the difference is the
    // cost of new buffers: a driver clears what it allocates and the system maps those pages in
    // one by one, while the renderer's own memory (anonymous mappings, page aligned, large pages
    // advised from 2 MiB on) is neither cleared nor mapped in until records are written into
    // it, so that the unused part of a buffer sized by a bound costs nothing.
    bool pinnedMemory = true;
};

// Lighting of lit triangles, in view space (the lights move with the camera). The colour of a
// lit surface is
//   c * (ambient + key * max(n.keyDirection, 0) + fill * max(n.fillDirection, 0))
//   + specular * max(n.h, 0)^shininess   (h: half vector of key light and eye)
// clamped to [0, 1], where c is the surface colour (vertex "color", else the style's or the
// frame's colour, times the texture if any) and n is the vertex normal, negated on back faces
// (two-sided lighting), or, for layouts without "normal", the flat face normal turned towards
// the eye. Back faces are further multiplied by backFaceFactor so that the inside of an open
// mesh looks different. Alpha is c's; colours with alpha below 1 blend over what is drawn
// (source over), and depth is written all the same.
struct Lighting {
    Vector3 keyDirection{-0.35f, 0.45f, 0.82f};  // towards the key light; need not be unit length
    Vector3 fillDirection{0.55f, -0.25f, 0.8f};  // towards the fill light
    // The terms of the formula above.
    float ambient = 0.25f;
    float key = 0.65f;
    float fill = 0.2f;
    float specular = 0.15f;
    float shininess = 32.0f;
    float backFaceFactor = 0.75f;
};

// Everything a frame draws with.
struct FrameSettings {
    Camera camera{};  // the view and projection, unless the matrices below replace them
    // When set, these replace the camera's matrices.
    std::optional<Matrix4> viewMatrix{};
    std::optional<Matrix4> projectionMatrix{};
    Lighting lighting{};
    Rgba background{1.0f, 1.0f, 1.0f, 1.0f};
    Rgba surfaceColor{0.72f, 0.74f, 0.78f, 1.0f};  // triangles without "color"
    Rgba lineColor{0.1f, 0.1f, 0.12f, 1.0f};       // lines and points without "color"
    float lineWidth = 2.0f;                        // of wide lines: pixels or view-space units
    float pointSize = 1.0f;                        // pixels
};

// What a geometry's vertex list holds.
enum class Primitive : std::uint32_t {
    Triangles,  // a triangle list: three vertices per triangle
    Lines,      // a line list: two vertices per line, one pixel wide
    Points,     // a point list: one vertex per point, FrameSettings::pointSize pixels
};

// How one geometry is drawn. Wide-line containers always draw wide lines and ignore
// `primitive` and `lit`.
struct DrawStyle {
    // What the geometry's list holds.
    Primitive primitive = Primitive::Triangles;

    bool lit = true;                   // triangles only; unlit triangles show their colour as is
    std::optional<Rgba> color{};       // replaces the frame's surface or line colour
    std::optional<float> lineWidth{};  // replaces the frame's line width (wide lines)
    std::uint32_t texture = 0;         // an image's Describe(), or 0
};

// What Dispatch's first argument points at. Made by BeginFrame, valid until EndFrame; callers
// pass it on untouched (OpenGLRenderer::Draw does) and never make one themselves.
struct FrameContext {
    std::uint64_t magic = 0;                  // marks a frame of this renderer
    void const* renderer = nullptr;           // the renderer's internal context
    FrameSettings const* settings = nullptr;  // the settings of BeginFrame
    Matrix4 view{};                           // settings->viewMatrix or the camera's
    Matrix4 projection{};                     // settings->projectionMatrix or the camera's
};

// Where the calling thread's time of the last frame went, BeginFrame to the end of EndFrame:
// each part as wall time and as the thread's CPU time (CLOCK_THREAD_CPUTIME_ID), in seconds.
// The rasterizer's own threads (llvmpipe's) are not counted in `cpu`; their work shows in the
// wall time of `draw`, which EndFrame waits for headless.
struct FrameTimes {
    // One part of the frame, in seconds.
    struct Span {
        double wall = 0.0;  // steady clock
        double cpu = 0.0;   // CPU time of the thread that draws
    };
    Span frame;  // BeginFrame to the end of EndFrame
    // Inside the geometries' Dispatch, beyond `upload` and `draw`: the work of the objects that
    // are drawn, such as reading a vertex source anew or filling a coloured surface's
    // containers (the library's part).
    Span geometry;
    // Making and taking GL buffers of vertex records and writing records into them (the
    // containers' box of the positions included), during the frame.
    Span upload;
    // The draw calls, and EndFrame's resolve and wait: the vertex stage and the raster.
    Span draw;
};

// Sets LIBGL_ALWAYS_SOFTWARE=1 and GALLIUM_DRIVER=llvmpipe in the process environment and,
// when /usr/share/glvnd/egl_vendor.d/50_mesa.json exists, __EGL_VENDOR_LIBRARY_FILENAMES to
// it, so that EGL takes Mesa's llvmpipe even where a GPU driver is installed. Takes effect only
// when called before the first OpenGLRenderer of the process (EGL reads them once); not
// thread-safe with respect to other uses of the environment.
VORNIX_OPENGL_API void UseSoftwareRasterizer();

// Chooses the constructor that draws into the application's current context.
struct CurrentContext {};

// One item of Render: the geometry and how to draw it.
struct DrawItem {
    IGeometry* geometry = nullptr;   // not owned; null items are skipped
    DrawStyle style{};               // how to draw it
    std::optional<Matrix4> model{};  // the model matrix, or none for the identity
};

// The renderer (see the top of this file): a target of its own or the application's context,
// the factories of what it draws, and frames.
class VORNIX_OPENGL_API OpenGLRenderer final : public IRenderer, public ICoreFactory, public IMeshFactory, public IGpu {
public:
    // The most records a dynamic or static geometry reads from its source at once.
    static constexpr std::size_t StagingVertexCount = 64 * 1024;
    // What GetMaxAppendCount of the containers returns.
    static constexpr std::size_t MaxAppendCount = 1024 * 1024;
    // The largest GL buffer the renderer makes. Drivers fail on single buffers of 2 GiB and more
    // (Mesa's crashes), and GL has no query for the limit, so vertex records of dynamic and
    // static geometry and of containers go into as many buffers of at most this size as they
    // need, each of whole triangles and lines, and are drawn buffer by buffer. Sizes and offsets
    // are 64-bit throughout; the GPU memory behind them is the only bound.
    static constexpr std::size_t MaxBufferBytes = std::size_t{1} << 30;

    // Creates the context and the offscreen target. Throws std::runtime_error when there is no
    // EGL display, no OpenGL 4.5 core context, the framebuffer cannot be made, a shader does not
    // compile, or a size is 0 or too large.
    explicit OpenGLRenderer(RendererOptions const& options = {});
    // Draws into the default framebuffer of the context current on this thread (see above);
    // options.width and height give its size until the first Resize, options.samples must be 0
    // (the framebuffer's own sampling applies). Throws std::runtime_error when no context is
    // current or it is not OpenGL 4.5 core, a shader does not compile, or a size is 0 or too
    // large; std::invalid_argument for samples other than 0.
    OpenGLRenderer(CurrentContext, RendererOptions const& options);
    ~OpenGLRenderer() override;
    OpenGLRenderer(OpenGLRenderer const&) = delete;
    OpenGLRenderer& operator=(OpenGLRenderer const&) = delete;

    // IRenderDevice: "OpenGL <GL_VERSION> on <GL_RENDERER>", e.g.
    // "OpenGL 4.5 (Core Profile) Mesa 22.3.6 on llvmpipe (LLVM 15.0.6, 256 bits)".
    char const* GetDescription() const override;

    // IRenderObjectFactory. `flags` are ignored (the libraries pass 0). Geometry boxes: a
    // dynamic geometry reports its source's GetBoundingBox (the empty box without a source), a
    // static one its source's box at creation, a container the box of the positions appended.
    // The streamable flag is kept and reported; it changes nothing.
    std::shared_ptr<IDynamicGeometry> CreateDynamicGeometry(int flags) override;
    std::shared_ptr<IGeometry> CreateStaticGeometry(IVertexSource& source, int flags) override;
    std::shared_ptr<IDynamicImage> CreateDynamicImage() override;
    std::shared_ptr<IImage2d> CreateStaticImage(IPixelRgbaSource2d& source, int flags) override;

    // ICoreFactory: a container drawn as the DrawStyle's primitive. Containers copy appended
    // vertices straight into their GL buffers and accept at most MaxAppendCount vertices per
    // AppendVertices. What is held is never copied again: when the buffers are full a new one
    // begins, as large as all before it together (at least the append), up to
    // GetMaxBufferBytes(); no CPU copy is kept.
    //
    // GPU memory of geometry and containers that are destroyed (or of a dynamic geometry whose
    // buffers are made again) is kept by the renderer until the end of the next frame, at most
    // GetMaxBufferBytes() in all, and taken by what is made meanwhile instead of new buffers (a
    // container rebuilt after an edit fills the buffers of the one it replaces); what is not
    // taken is freed at that EndFrame, and all of it when the renderer is destroyed.
    //
    // Memory the renderer maps (RendererOptions::pinnedMemory): one anonymous private mapping
    // per GL buffer of vertex records, of the buffer's size rounded up to the page (to 2 MiB,
    // and aligned to it, from 2 MiB on). It is unmapped only after its GL buffer is deleted and
    // every draw issued before is complete: at the next EndFrame (after its glFinish headless;
    // in the application's context EndFrame then calls glFinish, only in a frame that deleted
    // such buffers), when the renderer is destroyed, or when the last object of it is gone.
    // Making such a buffer binds it to GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD and leaves that
    // binding 0. The beam lattices' texture buffers are the driver's own.
    std::shared_ptr<IVertexContainer> CreateContainer() override;
    // IMeshFactory: lines widened into screen-aligned quads with square caps (DrawStyle's or
    // the frame's lineWidth); `screenSpace` true: the width is in pixels, false: in view-space
    // units (world units under a rigid view matrix; a model matrix's scale does not widen).
    // `flags` are ignored.
    std::shared_ptr<IWideLineVertexContainer> CreateWideLineContainer(bool screenSpace, int flags) override;

    // IGpu: a beam lattice in texture buffers, 20 bytes per vertex and 12 per beam, drawn by
    // ray casting (exact cones, balls and discs at any zoom; depth written per pixel, so beams
    // meet and cross correctly, also with triangles). Lit like triangles unless the DrawStyle
    // says `lit` false; coloured by its ends' colours (the style's colour and primitive do not
    // apply). A model matrix should be rigid or uniformly scaled: radii scale by the cube root
    // of its volume scale. Throws std::runtime_error for a list longer than
    // GL_MAX_TEXTURE_BUFFER_SIZE or whose buffer would pass GetMaxBufferBytes(), and when GPU
    // memory runs out.
    std::shared_ptr<IGeometry> CreateBeamLatticeGeometry(array_view<VertexPRC const> vertices,
                                                         array_view<BeamLatticeEdge const> edges) override;

    // RendererOptions::maxBufferBytes as taken: MaxBufferBytes unless lowered.
    std::size_t GetMaxBufferBytes() const noexcept;
    // The extension that RendererOptions::pinnedMemory relies on.
    static constexpr char const* PinnedMemoryExtension = "GL_AMD_pinned_memory";
    // Whether vertex records lie in the renderer's own memory (RendererOptions::pinnedMemory
    // asked for it and the context offers PinnedMemoryExtension).
    bool UsesPinnedMemory() const noexcept;
    // Bytes of memory the renderer has mapped for such buffers now: those in use, those kept
    // for reuse until the end of the frame, and those deleted whose draws are not yet known to
    // be complete.
    std::size_t GetPinnedBytes() const noexcept;

    // The last finished frame's times (all zero before the first EndFrame).
    FrameTimes GetLastFrameTimes() const noexcept;

    // Whether the renderer draws into the application's context.
    bool DrawsIntoCurrentContext() const noexcept;
    // A new size of the target: the offscreen target is made again (its pixels are lost; on
    // failure the old one stays), or, in the application's context, the viewport of the next
    // frames. Throws std::runtime_error inside a frame and for a size of 0 or beyond
    // GL_MAX_RENDERBUFFER_SIZE.
    void Resize(std::uint32_t width, std::uint32_t height);
    std::uint32_t GetWidth() const noexcept;
    std::uint32_t GetHeight() const noexcept;
    float GetAspect() const noexcept;  // width / height

    // Clears the target to the background and starts a frame; `settings` is copied. Throws
    // std::runtime_error when a frame is already open.
    void BeginFrame(FrameSettings const& settings);
    // Calls geometry.Dispatch(frame, &style, model or null), unless geometry.IsEnabled() is
    // false. Throws std::runtime_error outside a frame.
    void Draw(IGeometry& geometry, DrawStyle const& style = {}, Matrix4 const* model = nullptr);
    // Ends the frame and waits until it is drawn; frees the GPU memory let go of and not taken
    // again (see CreateContainer).
    void EndFrame();
    // BeginFrame, Draw of every item (null geometries are skipped), EndFrame.
    void Render(FrameSettings const& settings, std::span<DrawItem const> items);

    // The target's pixels as the last EndFrame left them (row 0 at the top; undefined before
    // the first frame). In the application's context: the back buffer (front when single
    // buffered) of framebuffer 0, so read before swapping and before drawing over the scene.
    // Throws std::runtime_error inside a frame.
    RgbaImage ReadPixels();
    // ReadPixels, then WritePng.
    void WritePng(std::string const& path);

private:
    std::shared_ptr<detail::Context> m_context;
    std::unique_ptr<FrameSettings> m_settings;
    std::unique_ptr<FrameContext> m_frame;
    // When the open frame began: wall and thread CPU seconds.
    double m_frameStartWall = 0.0;
    double m_frameStartCpu = 0.0;
};

}  // namespace Vornix::Rendering::OpenGL

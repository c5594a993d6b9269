#pragma once

// The EGL display and context of one renderer, its offscreen target and its shader programs; or,
// for a renderer that draws into the application's window, the context the application made
// current, its default framebuffer and the programs. Every object the renderer makes holds the
// context by std::shared_ptr, so that GL names are deleted in a live context whatever the order
// of destruction.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detail/gl.h"
#include "detail/lighting.h"
#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Rendering::OpenGL::detail {

class EglDisplay;

// FrameContext::magic of a frame made by BeginFrame ("VORNIXGL").
inline constexpr std::uint64_t FrameMagic = 0x56'4F'52'4E'49'58'47'4CULL;

// Uniform locations of the program that draws triangles, lines and points.
struct SurfaceProgram {
    GLuint program = 0;
    GLint modelView = -1;
    GLint projection = -1;
    GLint normalMatrix = -1;
    GLint hasColor = -1;
    GLint color = -1;
    GLint mode = -1;
    GLint hasTexture = -1;
    GLint orthographic = -1;
    LightingUniforms lighting;
    GLint backFaceFactor = -1;
};

// Uniform locations of the program that widens lines.
struct WideLineProgram {
    GLuint program = 0;
    GLint modelView = -1;
    GLint projection = -1;
    GLint hasColor = -1;
    GLint color = -1;
    GLint viewport = -1;
    GLint width = -1;
    GLint screenSpace = -1;
    GLint orthographic = -1;
};

// Uniform locations of the program that ray-casts beams (beam_lattice_geometry.cpp).
struct BeamProgram {
    GLuint program = 0;
    GLint modelView = -1;
    GLint projection = -1;
    GLint inverseProjection = -1;
    GLint radiusScale = -1;
    GLint firstBeam = -1;
    GLint lit = -1;
    GLint orthographic = -1;
    LightingUniforms lighting;
};

// The wall clock and the calling thread's CPU clock, read together.
struct Instant {
    double wall = 0.0;
    double cpu = 0.0;
    static Instant Now() noexcept;
};

// Adds the time from its making to its end to `span` (a part of Context::frameTimes).
class SpanTimer {
public:
    explicit SpanTimer(FrameTimes::Span& span) noexcept : m_span(&span), m_start(Instant::Now()) {}
    SpanTimer(SpanTimer const&) = delete;
    SpanTimer& operator=(SpanTimer const&) = delete;
    ~SpanTimer() {
        Instant const end = Instant::Now();
        m_span->wall += end.wall - m_start.wall;
        m_span->cpu += end.cpu - m_start.cpu;
    }

private:
    FrameTimes::Span* m_span;
    Instant m_start;
};

class Context {
public:
    // A context of its own with an offscreen target of the given size.
    Context(std::uint32_t targetWidth, std::uint32_t targetHeight, std::uint32_t targetSamples);
    struct Adopt {};
    // The context current on this thread, drawing into its default framebuffer (0).
    Context(Adopt, std::uint32_t targetWidth, std::uint32_t targetHeight);
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    // Makes the context current on this thread if it is not; an adopted context is the
    // application's to make current, so this does nothing for it.
    void MakeCurrent() const;
    // A new size of the target: an offscreen target is made again, the default framebuffer's
    // size is only taken note of. Throws std::runtime_error outside 1 to the largest size.
    void Resize(std::uint32_t targetWidth, std::uint32_t targetHeight);
    bool IsAdopted() const noexcept { return m_adopted; }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t samples = 0;
    bool frameOpen = false;
    // The open frame's times so far (made again at BeginFrame; uploads between frames add to
    // it and are dropped there), and the last finished frame's.
    FrameTimes frameTimes;
    FrameTimes lastFrameTimes;
    std::string description;
    // The largest GL buffer to make (RendererOptions::maxBufferBytes as taken).
    std::size_t maxBufferBytes = 0;

    // The target drawn into, and (with multisampling) the single-sampled one it resolves to.
    GLuint drawFramebuffer = 0;
    GLuint resolveFramebuffer = 0;

    SurfaceProgram surface;
    WideLineProgram wideLine;
    // Linked when the first beam lattice is drawn.
    BeamProgram beam;

    // Vertex buffers over memory of the renderer's own (GL_AMD_pinned_memory), when the
    // options ask for it and the driver offers the extension; else the driver's own buffers.
    // The driver clears every buffer it allocates and the system then maps its pages in 4 KiB
    // at a time; memory mapped here (anonymous, page aligned, large pages advised) is neither
    // cleared nor mapped in before it is written, and what is never written costs nothing.
    bool pinnedMemory = false;
    // A GL buffer of `bytes` bytes for vertex records, pinned when pinnedMemory; throws
    // std::runtime_error when memory runs out (nothing is then kept).
    GLuint CreateVertexBuffer(std::size_t bytes);
    // Deletes a buffer of CreateVertexBuffer; its pinned memory is unmapped by UnmapRetired.
    void DeleteVertexBuffer(GLuint buffer) noexcept;
    // Unmaps the memory of the pinned buffers deleted so far. Draws issued before a deletion
    // may still read the memory, so it goes only when every command is complete: `finished`
    // says the caller's glFinish has just made sure of that, else glFinish is called here (only
    // when there is memory to unmap).
    void UnmapRetired(bool finished) noexcept;
    // Unmaps every pinned memory without a GL call: only once the context is destroyed.
    void UnmapAllWithoutGl() noexcept;
    // Bytes mapped for pinned buffers now, in use or waiting to be unmapped.
    std::size_t GetPinnedBytes() const noexcept { return m_pinnedBytes; }

    // Vertex buffers that objects let go of are kept as spares until the end of the next frame,
    // so that what is made again meanwhile (a container rebuilt after an edit, a source re-read
    // with another bound) takes them instead of new buffers, whose memory the driver clears and
    // the system maps in page by page. Spares hold no records that are drawn; at most
    // MaxSpareBytes() are kept, and none once the renderer is gone.
    // A spare buffer of `minBytes` to 2 * minBytes bytes (the smallest), or {0, 0} when none fits.
    std::pair<GLuint, std::size_t> TakeSpareBuffer(std::size_t minBytes) noexcept;
    // Keeps `buffer` of `bytes` bytes as a spare, or deletes it when spares are not kept or
    // would pass the bound.
    void GiveBackBuffer(GLuint buffer, std::size_t bytes) noexcept;
    // Deletes every spare (at the end of a frame, and when the renderer goes).
    void DropSpareBuffers() noexcept;
    std::size_t MaxSpareBytes() const noexcept { return maxBufferBytes; }
    bool keepSpares = true;

private:
    void CreateTarget();
    void CheckSize(std::uint32_t targetWidth, std::uint32_t targetHeight) const;
    void DestroyTarget() noexcept;
    void CreatePrograms();
    void DestroyGlObjects() noexcept;

    bool m_adopted = false;
    std::vector<std::pair<GLuint, std::size_t>> m_spares;  // buffer, bytes

    // Memory mapped for a pinned buffer.
    struct Mapping {
        void* memory = nullptr;
        std::size_t bytes = 0;
    };
    std::unordered_map<GLuint, Mapping> m_pinned;  // by buffer name, while the buffer lives
    // Memory of deleted pinned buffers, until UnmapRetired. GL keeps a deleted buffer's
    // storage alive for the commands already issued, but client memory is ours to keep alive.
    std::vector<Mapping> m_retired;
    std::size_t m_pinnedBytes = 0;
    std::size_t m_spareBytes = 0;

    std::shared_ptr<EglDisplay> m_display;
    void* m_context = nullptr;  // EGLContext
    GLuint m_renderbuffers[4] = {0, 0, 0, 0};
};

// Whether the current context lists the extension.
bool HasGlExtension(char const* name);

// Compiles and links the stages; throws std::runtime_error with the compiler's log.
GLuint LinkProgram(std::vector<std::pair<GLenum, char const*>> const& stages, char const* name);

// Throws std::runtime_error("<what>: OpenGL error 0x...") when glGetError reports one.
void CheckGlError(char const* what);

}  // namespace Vornix::Rendering::OpenGL::detail

/*
 * Creates an OpenGL 4.5 core context for offscreen drawing through EGL's surfaceless Mesa
 * platform, or adopts a context already current on the calling thread. It also builds the
 * offscreen target and links the surface and wide-line programs. Vertex buffers are either plain
 * GL buffers or, when pinnedMemory is set, buffers whose storage is an anonymous mapping bound
 * through the AMD external virtual memory target. A deleted pinned buffer's mapping is kept in a
 * retired list until glFinish proves no issued command still reads it. A spare list recycles
 * buffers up to MaxSpareBytes. Every GL call here needs this context current, which MakeCurrent
 * provides.
 */
#include "detail/context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD
// Defined here only when the GL headers lack it; CreateVertexBuffer binds buffers to this target.
#define GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD 0x9160
#endif

namespace Vornix::Rendering::OpenGL::detail {

namespace {

// Mappings of at least this size are aligned to it and advised to use large pages.
constexpr std::size_t LargePageBytes = std::size_t{2} << 20;
// Beyond a buffer's last byte, so that a driver's vector loads at its end stay in the mapping.
constexpr std::size_t PinnedSlackBytes = 64;

// Formats a GL or EGL code as "0x" and at least four uppercase hex digits, so 1285 gives "0x0505".
// Sixteen characters hold any 32-bit value (eleven with the terminator).
std::string HexCode(unsigned code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// Shared by every vertex shader: attribute locations are fixed, 0 to 3.
constexpr char const* SurfaceVertexShader = R"(#version 450 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aTexcoord;
layout(location = 3) in vec4 aColor;
uniform mat4 uModelView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;
uniform bool uHasColor;
uniform vec4 uColor;
out vec3 vViewPosition;
out vec3 vNormal;
out vec2 vTexcoord;
out vec4 vColor;
void main() {
    vec4 viewPosition = uModelView * vec4(aPosition, 1.0);
    vViewPosition = viewPosition.xyz;
    vNormal = uNormalMatrix * aNormal;
    vTexcoord = aTexcoord;
    vColor = uHasColor ? aColor : uColor;
    gl_Position = uProjection * viewPosition;
}
)";

// uMode: 0 lit with the vertex normals, 1 lit with the flat face normal, 2 unlit.
// Follows the lighting code (WithLighting).
constexpr char const* SurfaceFragmentShader = R"(
in vec3 vViewPosition;
in vec3 vNormal;
in vec2 vTexcoord;
in vec4 vColor;
uniform int uMode;
uniform bool uHasTexture;
uniform bool uOrthographic;
layout(binding = 0) uniform sampler2D uTexture;
uniform float uBackFaceFactor;
out vec4 fragColor;
void main() {
    vec4 base = vColor;
    if (uHasTexture) base *= texture(uTexture, vTexcoord);
    if (uMode == 2) {
        fragColor = base;
        return;
    }
    vec3 toEye = uOrthographic ? vec3(0.0, 0.0, 1.0) : normalize(-vViewPosition);
    vec3 normal;
    if (uMode == 1) {
        normal = cross(dFdx(vViewPosition), dFdy(vViewPosition));
        if (dot(normal, toEye) < 0.0) normal = -normal;
    } else {
        normal = gl_FrontFacing ? vNormal : -vNormal;
    }
    float length2 = dot(normal, normal);
    normal = length2 > 1e-20 ? normal * inversesqrt(length2) : toEye;
    vec3 color = Shade(base.rgb, normal, toEye);
    if (!gl_FrontFacing) color *= uBackFaceFactor;
    fragColor = vec4(clamp(color, 0.0, 1.0), base.a);
}
)";

// Feeds only locations 0 and 3, the same as the surface shader, so one vertex array serves both.
// Projection is left to the geometry shader because it clips view-space ends against the near
// plane: with d = z + w, d0 = -1 and d1 = 3 give t = 0.25, moving p0 a quarter of the way to p1,
// where d is 0. In screen space the corner offsets are multiplied by w, so after the division by w
// they measure halfWidth pixels.
constexpr char const* WideLineVertexShader = R"(#version 450 core
layout(location = 0) in vec3 aPosition;
layout(location = 3) in vec4 aColor;
uniform mat4 uModelView;
uniform bool uHasColor;
uniform vec4 uColor;
out vec3 vViewPosition;
out vec4 vColor;
void main() {
    vViewPosition = (uModelView * vec4(aPosition, 1.0)).xyz;
    vColor = uHasColor ? aColor : uColor;
}
)";

// Each line becomes a quad with square caps (extended by half the width at both ends, so that
// the segments of a polyline close their joints). The segment is first clipped to the near
// plane, so that the division by w stays valid.
constexpr char const* WideLineGeometryShader = R"(#version 450 core
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
in vec3 vViewPosition[];
in vec4 vColor[];
out vec4 gColor;
uniform mat4 uProjection;
uniform vec2 uViewport;
uniform float uWidth;
uniform bool uScreenSpace;
uniform bool uOrthographic;
void Emit(vec4 clip, vec4 color) {
    gl_Position = clip;
    gColor = color;
    EmitVertex();
}
void main() {
    vec3 p0 = vViewPosition[0];
    vec3 p1 = vViewPosition[1];
    vec4 c0 = uProjection * vec4(p0, 1.0);
    vec4 c1 = uProjection * vec4(p1, 1.0);
    float d0 = c0.z + c0.w;
    float d1 = c1.z + c1.w;
    if (d0 < 0.0 && d1 < 0.0) return;
    if (d0 < 0.0) {
        float t = d0 / (d0 - d1);
        p0 = mix(p0, p1, t);
        c0 = mix(c0, c1, t);
    } else if (d1 < 0.0) {
        float t = d1 / (d1 - d0);
        p1 = mix(p1, p0, t);
        c1 = mix(c1, c0, t);
    }
    float halfWidth = 0.5 * uWidth;
    if (uScreenSpace) {
        vec2 halfViewport = 0.5 * uViewport;
        vec2 s0 = c0.xy / c0.w * halfViewport;
        vec2 s1 = c1.xy / c1.w * halfViewport;
        vec2 direction = s1 - s0;
        float pixels = length(direction);
        direction = pixels > 1e-6 ? direction / pixels : vec2(1.0, 0.0);
        vec2 along = direction * halfWidth / halfViewport;
        vec2 across = vec2(-direction.y, direction.x) * halfWidth / halfViewport;
        Emit(vec4(c0.xy + (-along - across) * c0.w, c0.zw), vColor[0]);
        Emit(vec4(c0.xy + (-along + across) * c0.w, c0.zw), vColor[0]);
        Emit(vec4(c1.xy + (along - across) * c1.w, c1.zw), vColor[1]);
        Emit(vec4(c1.xy + (along + across) * c1.w, c1.zw), vColor[1]);
    } else {
        vec3 direction = p1 - p0;
        float units = length(direction);
        direction = units > 1e-20 ? direction / units : vec3(1.0, 0.0, 0.0);
        vec3 toEye = uOrthographic ? vec3(0.0, 0.0, 1.0) : normalize(-(p0 + p1) * 0.5);
        vec3 across = cross(direction, toEye);
        float acrossLength = length(across);
        across = acrossLength > 1e-20 ? across / acrossLength : vec3(0.0);
        vec3 along = direction * halfWidth;
        across *= halfWidth;
        Emit(uProjection * vec4(p0 - along - across, 1.0), vColor[0]);
        Emit(uProjection * vec4(p0 - along + across, 1.0), vColor[0]);
        Emit(uProjection * vec4(p1 + along - across, 1.0), vColor[1]);
        Emit(uProjection * vec4(p1 + along + across, 1.0), vColor[1]);
    }
    EndPrimitive();
}
)";

// Writes the colour the geometry shader gave each corner; along a quad it blends from the first
// end's colour to the second's.
constexpr char const* WideLineFragmentShader = R"(#version 450 core
in vec4 gColor;
out vec4 fragColor;
void main() { fragColor = gColor; }
)";

// Returns a compiled shader name. On a compile failure it reads the info log into at least one
// byte, so an empty log still yields a terminated string. It then deletes the shader before
// throwing with `name` and the log.
GLuint CompileShader(GLenum stage, char const* source, char const* name) {
    GLuint shader = glCreateShader(stage);
    if (shader == 0) throw std::runtime_error(std::string("OpenGL renderer: cannot create the ") + name);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        glDeleteShader(shader);
        throw std::runtime_error(std::string("OpenGL renderer: the ") + name + " does not compile: " + log.data());
    }
    return shader;
}

}  // namespace

// Compiles the stages in the given order; any stage that is neither vertex nor geometry is named a
// fragment shader in messages. It has external linkage, so programs built elsewhere (such as
// `beam`, which DestroyGlObjects deletes) can use it. Shaders are detached and deleted after
// linking whatever the result, since a linked program keeps what it needs. A link failure deletes
// the program and throws with the log.
GLuint LinkProgram(std::vector<std::pair<GLenum, char const*>> const& stages, char const* name) {
    std::vector<GLuint> shaders;
    GLuint program = 0;
    try {
        for (auto const& [stage, source] : stages) {
            char const* stageName = stage == GL_VERTEX_SHADER     ? "vertex shader"
                                    : stage == GL_GEOMETRY_SHADER ? "geometry shader"
                                                                  : "fragment shader";
            // The temporary name lives to the end of this full expression, which covers the whole
            // CompileShader call.
            shaders.push_back(CompileShader(stage, source, (std::string(name) + " " + stageName).c_str()));
        }
    } catch (...) {
        // A throw from a later stage would otherwise leak the shaders compiled before it.
        for (GLuint shader : shaders) glDeleteShader(shader);
        throw;
    }
    program = glCreateProgram();
    for (GLuint shader : shaders) glAttachShader(program, shader);
    glLinkProgram(program);
    for (GLuint shader : shaders) {
        glDetachShader(program, shader);
        glDeleteShader(shader);
    }
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
        glDeleteProgram(program);
        throw std::runtime_error(std::string("OpenGL renderer: the ") + name + " program does not link: " + log.data());
    }
    return program;
}

// One EGL display for the whole process, initialised at the first renderer and never
// terminated: eglTerminate would pull the display from under every other renderer, and
// unloading and reloading the driver for each renderer is slow (and loses the driver's own
// bookkeeping, which leak checkers then report).
class EglDisplay {
public:
    // The shared_ptr is on the heap and never freed, so static destruction at exit cannot
    // terminate the display while a renderer still uses it. The mutex makes the first creation
    // happen once across threads. If the constructor throws, `process` stays null and the next
    // call tries again.
    static std::shared_ptr<EglDisplay> Get() {
        static std::mutex mutex;
        static std::shared_ptr<EglDisplay>* process = nullptr;
        std::lock_guard lock(mutex);
        if (process == nullptr) process = new std::shared_ptr<EglDisplay>(new EglDisplay());
        return *process;
    }
    EglDisplay(EglDisplay const&) = delete;
    EglDisplay& operator=(EglDisplay const&) = delete;

    EGLDisplay display = EGL_NO_DISPLAY;
    // Set when the display lists EGL_KHR_no_config_context; Context then creates its context with
    // EGL_NO_CONFIG_KHR instead of choosing a config.
    bool noConfigContext = false;

private:
    // The surfaceless platform needs no window system. Each failure throws with the EGL error
    // code, and the version numbers that eglInitialize reports are not used.
    EglDisplay() {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay == nullptr)
            throw std::runtime_error("OpenGL renderer: EGL offers no eglGetPlatformDisplayEXT (EGL_EXT_platform_base)");
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY)
            throw std::runtime_error("OpenGL renderer: no EGL display on the surfaceless platform (EGL error " +
                                     HexCode(static_cast<unsigned>(eglGetError())) + ")");
        EGLint major = 0;
        EGLint minor = 0;
        if (eglInitialize(display, &major, &minor) != EGL_TRUE)
            throw std::runtime_error("OpenGL renderer: the EGL display cannot be initialised (EGL error " +
                                     HexCode(static_cast<unsigned>(eglGetError())) + ")");
        char const* extensions = eglQueryString(display, EGL_EXTENSIONS);
        noConfigContext = extensions != nullptr && std::strstr(extensions, "EGL_KHR_no_config_context") != nullptr;
    }
};

// Reports the first pending GL error and drains the others, so the next check starts clean.
// Out-of-memory gets its own message, so callers can tell it from other errors.
void CheckGlError(char const* what) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    while (glGetError() != GL_NO_ERROR) {
    }
    if (error == GL_OUT_OF_MEMORY) throw std::runtime_error(std::string("OpenGL renderer: out of memory: ") + what);
    throw std::runtime_error(std::string("OpenGL renderer: ") + what + ": OpenGL error " + HexCode(error));
}

// Binds the desktop OpenGL API (not GLES) on this thread and asks for a 4.5 core context. Once the
// context exists, a failure in making it current, building the target or linking programs deletes
// the GL objects made so far. The context is then released and destroyed before the exception goes
// on, so a throwing constructor leaves nothing behind.
Context::Context(std::uint32_t targetWidth, std::uint32_t targetHeight, std::uint32_t targetSamples)
    : width(targetWidth), height(targetHeight), samples(targetSamples), m_display(EglDisplay::Get()) {
    EGLDisplay display = m_display->display;
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE)
        throw std::runtime_error("OpenGL renderer: EGL cannot bind the OpenGL API");
    // Stays EGL_NO_CONFIG_KHR when the display supports contexts without a config.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!m_display->noConfigContext) {
        EGLint const configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count < 1)
            throw std::runtime_error("OpenGL renderer: EGL has no configuration for OpenGL");
    }
    EGLint const contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    m_context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (m_context == EGL_NO_CONTEXT)
        throw std::runtime_error("OpenGL renderer: no OpenGL 4.5 core context (EGL error " +
                                 HexCode(static_cast<unsigned>(eglGetError())) + ")");
    try {
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) != EGL_TRUE)
            throw std::runtime_error(
                "OpenGL renderer: the context cannot be made current without a surface (EGL error " +
                HexCode(static_cast<unsigned>(eglGetError())) + ")");
        auto text = [](GLenum name) {
            auto value = reinterpret_cast<char const*>(glGetString(name));
            return std::string(value != nullptr ? value : "?");
        };
        description = "OpenGL " + text(GL_VERSION) + " on " + text(GL_RENDERER);
        CreateTarget();
        CreatePrograms();
    } catch (...) {
        DestroyGlObjects();
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, m_context);
        throw;
    }
}

// Draws into the caller's context: it creates no EGL objects and no offscreen target of its own.
// It only checks the version, profile and size and links the programs. m_display stays empty, and
// MakeCurrent does nothing for this object.
Context::Context(Adopt, std::uint32_t targetWidth, std::uint32_t targetHeight)
    : width(targetWidth), height(targetHeight), m_adopted(true) {
    // Without a current context GLVND's entry points do nothing and glGetString gives null.
    auto const* version = reinterpret_cast<char const*>(glGetString(GL_VERSION));
    if (version == nullptr)
        throw std::runtime_error("OpenGL renderer: no OpenGL context is current on this thread to draw into");
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Accepts 4.5 or later in the core profile: 4.6 core passes, while 4.5 compatibility and 3.3
    // core both throw.
    if (major < 4 || (major == 4 && minor < 5) || (profile & GL_CONTEXT_CORE_PROFILE_BIT) == 0)
        throw std::runtime_error(std::string("OpenGL renderer: the current context is OpenGL ") + version +
                                 "; drawing into it needs an OpenGL 4.5 core profile context");
    auto const* rendererName = reinterpret_cast<char const*>(glGetString(GL_RENDERER));
    description = std::string("OpenGL ") + version + " on " + (rendererName != nullptr ? rendererName : "?");
    CheckSize(width, height);
    try {
        CreatePrograms();
    } catch (...) {
        DestroyGlObjects();
        throw;
    }
}

// An adopted context is only cleaned, inside the caller's context, which must be current on this
// thread; it is not destroyed. An owned context is made current so that its objects can be
// deleted. If that fails, deleting the context frees them all the same, and the EGL calls below
// still run.
Context::~Context() {
    if (m_adopted) {
        DestroyGlObjects();
        return;
    }
    try {
        MakeCurrent();
        DestroyGlObjects();
    } catch (std::exception const&) {
        // Without a current context the names go with the context itself.
    }
    eglMakeCurrent(m_display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display->display, m_context);
    // The context and its buffers are gone: what memory is left mapped no command can read.
    UnmapAllWithoutGl();
}

// Skips eglMakeCurrent when this context is already current on the thread, which makes repeated
// calls cheap.
void Context::MakeCurrent() const {
    if (m_adopted) return;
    if (eglGetCurrentContext() == m_context) return;
    if (eglMakeCurrent(m_display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) != EGL_TRUE)
        throw std::runtime_error("OpenGL renderer: the context cannot be made current (EGL error " +
                                 HexCode(static_cast<unsigned>(eglGetError())) + ")");
}

// Both sides must lie in 1 to GL_MAX_RENDERBUFFER_SIZE; with a limit of 16384, 20000 x 100 throws.
// It queries GL, so a context must be current.
void Context::CheckSize(std::uint32_t targetWidth, std::uint32_t targetHeight) const {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (targetWidth == 0 || targetHeight == 0 || targetWidth > static_cast<std::uint32_t>(maxSize) ||
        targetHeight > static_cast<std::uint32_t>(maxSize))
        throw std::runtime_error("OpenGL renderer: target size " + std::to_string(targetWidth) + " x " +
                                 std::to_string(targetHeight) + " is outside 1 to " + std::to_string(maxSize));
}

// An unchanged size returns without touching GL. An adopted context has no target, so it only
// records the new size.
void Context::Resize(std::uint32_t targetWidth, std::uint32_t targetHeight) {
    if (targetWidth == width && targetHeight == height) return;
    MakeCurrent();
    CheckSize(targetWidth, targetHeight);
    if (m_adopted) {
        width = targetWidth;
        height = targetHeight;
        return;
    }
    // The old target stays until the new one is complete, so that a failure keeps it.
    std::uint32_t const oldSize[2] = {width, height};
    GLuint const oldFramebuffers[2] = {drawFramebuffer, resolveFramebuffer};
    GLuint oldRenderbuffers[4];
    std::copy(std::begin(m_renderbuffers), std::end(m_renderbuffers), oldRenderbuffers);
    width = targetWidth;
    height = targetHeight;
    std::fill(std::begin(m_renderbuffers), std::end(m_renderbuffers), 0u);
    drawFramebuffer = 0;
    resolveFramebuffer = 0;
    try {
        CreateTarget();
    } catch (...) {
        DestroyTarget();
        width = oldSize[0];
        height = oldSize[1];
        drawFramebuffer = oldFramebuffers[0];
        resolveFramebuffer = oldFramebuffers[1];
        std::copy(std::begin(oldRenderbuffers), std::end(oldRenderbuffers), m_renderbuffers);
        throw;
    }
    // Without multisampling both framebuffer names are the same object, which must be deleted only
    // once.
    if (oldFramebuffers[1] != oldFramebuffers[0]) glDeleteFramebuffers(1, &oldFramebuffers[1]);
    glDeleteFramebuffers(1, &oldFramebuffers[0]);
    // Deletes all four old renderbuffer names together.
    glDeleteRenderbuffers(4, oldRenderbuffers);
}

// The target is an RGBA8 colour buffer with a 24-bit depth buffer. With samples > 0 both are
// multisampled in drawFramebuffer, and resolveFramebuffer holds a single-sample colour buffer.
// Without samples both members name one framebuffer. On a throw the names stay in the members,
// where the caller's DestroyTarget or DestroyGlObjects deletes them.
void Context::CreateTarget() {
    CheckSize(width, height);
    auto const w = static_cast<GLsizei>(width);
    auto const h = static_cast<GLsizei>(height);
    glCreateRenderbuffers(4, m_renderbuffers);
    glCreateFramebuffers(1, &drawFramebuffer);
    if (samples > 0) {
        auto const s = static_cast<GLsizei>(samples);
        glNamedRenderbufferStorageMultisample(m_renderbuffers[0], s, GL_RGBA8, w, h);
        glNamedRenderbufferStorageMultisample(m_renderbuffers[1], s, GL_DEPTH_COMPONENT24, w, h);
        glCreateFramebuffers(1, &resolveFramebuffer);
        glNamedRenderbufferStorage(m_renderbuffers[2], GL_RGBA8, w, h);
        glNamedFramebufferRenderbuffer(resolveFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[2]);
    } else {
        glNamedRenderbufferStorage(m_renderbuffers[0], GL_RGBA8, w, h);
        glNamedRenderbufferStorage(m_renderbuffers[1], GL_DEPTH_COMPONENT24, w, h);
        resolveFramebuffer = drawFramebuffer;
    }
    glNamedFramebufferRenderbuffer(drawFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[0]);
    glNamedFramebufferRenderbuffer(drawFramebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_renderbuffers[1]);
    CheckGlError("creating the offscreen target");
    // Both names are checked; without multisampling the same framebuffer is checked twice.
    for (GLuint framebuffer : {drawFramebuffer, resolveFramebuffer}) {
        GLenum status = glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            throw std::runtime_error("OpenGL renderer: the offscreen framebuffer is incomplete (status " +
                                     HexCode(status) + ")");
    }
}

// The surface fragment source calls Shade and has no #version line, so it compiles only as
// completed by WithLighting. A uniform that the linker drops gets location -1, which glUniform
// calls ignore. Errors from the location queries are reported once, at the end.
void Context::CreatePrograms() {
    std::string const surfaceFragment = WithLighting(SurfaceFragmentShader);
    surface.program = LinkProgram(
        {{GL_VERTEX_SHADER, SurfaceVertexShader}, {GL_FRAGMENT_SHADER, surfaceFragment.c_str()}}, "surface");
    GLuint p = surface.program;
    surface.modelView = glGetUniformLocation(p, "uModelView");
    surface.projection = glGetUniformLocation(p, "uProjection");
    surface.normalMatrix = glGetUniformLocation(p, "uNormalMatrix");
    surface.hasColor = glGetUniformLocation(p, "uHasColor");
    surface.color = glGetUniformLocation(p, "uColor");
    surface.mode = glGetUniformLocation(p, "uMode");
    surface.hasTexture = glGetUniformLocation(p, "uHasTexture");
    surface.orthographic = glGetUniformLocation(p, "uOrthographic");
    surface.lighting.Locate(p);
    surface.backFaceFactor = glGetUniformLocation(p, "uBackFaceFactor");

    wideLine.program = LinkProgram({{GL_VERTEX_SHADER, WideLineVertexShader},
                                    {GL_GEOMETRY_SHADER, WideLineGeometryShader},
                                    {GL_FRAGMENT_SHADER, WideLineFragmentShader}},
                                   "wide-line");
    p = wideLine.program;
    wideLine.modelView = glGetUniformLocation(p, "uModelView");
    wideLine.projection = glGetUniformLocation(p, "uProjection");
    wideLine.hasColor = glGetUniformLocation(p, "uHasColor");
    wideLine.color = glGetUniformLocation(p, "uColor");
    wideLine.viewport = glGetUniformLocation(p, "uViewport");
    wideLine.width = glGetUniformLocation(p, "uWidth");
    wideLine.screenSpace = glGetUniformLocation(p, "uScreenSpace");
    wideLine.orthographic = glGetUniformLocation(p, "uOrthographic");
    CheckGlError("creating the shader programs");
}

// Searches the indexed extension list one name at a time; a core profile does not offer the whole
// list as one string through glGetString. It needs a current context.
bool HasGlExtension(char const* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        auto const* extension = reinterpret_cast<char const*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0) return true;
    }
    return false;
}

namespace {

// Anonymous memory of at least `bytes` bytes, page aligned; large ones aligned to a large page
// and advised to use large pages (one fault maps 2 MiB). Null when none can be mapped.
void* MapPinnedMemory(std::size_t& bytes) noexcept {
    // With 4096-byte pages, 100 bytes plus 64 slack round to 4096, aligned to a page. A 3 MiB
    // request plus slack is large: it rounds to 4 MiB, and 6 MiB are reserved so that a 2
    // MiB-aligned 4 MiB window must lie inside. MAP_NORESERVE lets the mapping exceed reserved
    // swap; pages are committed as they are touched.
    auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t const wanted = bytes + PinnedSlackBytes;
    bool const large = wanted >= LargePageBytes;
    std::size_t const align = large ? LargePageBytes : page;
    std::size_t const rounded = (wanted + align - 1) / align * align;
    std::size_t const reserved = large ? rounded + LargePageBytes : rounded;
    void* const mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::byte*>(mapped);
    if (large) {
        // The aligned part is kept; what lies before and after it is given back.
        auto const address = reinterpret_cast<std::uintptr_t>(start);
        // If the mapping starts 4 KiB past a 2 MiB boundary, head is 2 MiB minus 4 KiB. An already
        // aligned start gives 0 through the final modulo.
        std::size_t const head = (LargePageBytes - address % LargePageBytes) % LargePageBytes;
        if (head > 0) munmap(start, head);
        std::size_t const tail = reserved - head - rounded;
        if (tail > 0) munmap(start + head + rounded, tail);
        start += head;
        madvise(start, rounded, MADV_HUGEPAGE);  // a hint: without large pages it works all the same
    }
    // The caller records the rounded size, slack included, so munmap later gets the same length as
    // the kept mapping.
    bytes = rounded;
    return start;
}

}  // namespace

// Returns a buffer of `bytes` bytes with undefined contents. Without pinnedMemory, GL allocates
// the storage itself. With it, the storage is an anonymous mapping handed to the driver, and the
// buffer's name is recorded in m_pinned so that deletion can manage the mapping's lifetime.
GLuint Context::CreateVertexBuffer(std::size_t bytes) {
    auto const fail = [bytes](GLenum error) {
        return std::runtime_error(std::string("OpenGL renderer: ") +
                                  (error == GL_OUT_OF_MEMORY ? "out of memory for" : "cannot make") +
                                  " a vertex buffer of " + std::to_string(bytes) + " bytes");
    };
    GLuint buffer = 0;
    if (!pinnedMemory) {
        glCreateBuffers(1, &buffer);
        glNamedBufferData(buffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
        if (GLenum const error = glGetError(); error != GL_NO_ERROR) {
            glDeleteBuffers(1, &buffer);
            throw fail(error);
        }
        return buffer;
    }
    m_pinned.reserve(m_pinned.size() + 1);  // nothing throws once the memory is mapped
    Mapping mapping{nullptr, bytes};
    mapping.memory = MapPinnedMemory(mapping.bytes);
    if (mapping.memory == nullptr) throw fail(GL_OUT_OF_MEMORY);
    glCreateBuffers(1, &buffer);
    // The mapping becomes the buffer's storage; GL receives the requested size, while
    // m_pinnedBytes counts the rounded mapping.
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, buffer);
    glBufferData(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, static_cast<GLsizeiptr>(bytes), mapping.memory, GL_STATIC_DRAW);
    glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0);
    if (GLenum const error = glGetError(); error != GL_NO_ERROR) {
        // Never drawn from: nothing to wait for.
        glDeleteBuffers(1, &buffer);
        munmap(mapping.memory, mapping.bytes);
        throw fail(error);
    }
    m_pinned.emplace(buffer, mapping);
    m_pinnedBytes += mapping.bytes;
    return buffer;
}

// The name is deleted at once, but commands already issued may still read a pinned buffer's
// mapping. The mapping therefore moves to m_retired and stays counted in m_pinnedBytes until
// UnmapRetired. If it cannot be recorded, glFinish waits for all issued work before it is unmapped
// here. A buffer absent from m_pinned is only deleted.
void Context::DeleteVertexBuffer(GLuint buffer) noexcept {
    if (buffer == 0) return;
    glDeleteBuffers(1, &buffer);
    auto const pinned = m_pinned.find(buffer);
    if (pinned == m_pinned.end()) return;
    Mapping const mapping = pinned->second;
    m_pinned.erase(pinned);
    try {
        m_retired.push_back(mapping);
        return;
    } catch (std::bad_alloc const&) {
        // Not kept: unmapped at once, once everything issued is complete.
    }
    glFinish();
    munmap(mapping.memory, mapping.bytes);
    m_pinnedBytes -= mapping.bytes;
}

// With `finished` true the caller vouches that every issued command is complete, so the wait is
// skipped. Otherwise one glFinish covers every retired mapping.
void Context::UnmapRetired(bool finished) noexcept {
    if (m_retired.empty()) return;
    if (!finished) glFinish();
    for (Mapping const& mapping : m_retired) {
        munmap(mapping.memory, mapping.bytes);
        m_pinnedBytes -= mapping.bytes;
    }
    m_retired.clear();
}

// Makes no GL calls, so it can run after the context is destroyed. It also drops the bookkeeping
// for buffers that were still live.
void Context::UnmapAllWithoutGl() noexcept {
    for (auto const& [buffer, mapping] : m_pinned) munmap(mapping.memory, mapping.bytes);
    for (Mapping const& mapping : m_retired) munmap(mapping.memory, mapping.bytes);
    m_pinned.clear();
    m_retired.clear();
    m_pinnedBytes = 0;
}

// Chooses the smallest spare that fits within a factor of two: for minBytes 120 and spares of 100,
// 150 and 300, 100 is too small and 300 / 2 = 150 exceeds 120, so 150 is taken. The pair gives the
// spare's full size, which can exceed minBytes. {0, 0} means none fits.
std::pair<GLuint, std::size_t> Context::TakeSpareBuffer(std::size_t minBytes) noexcept {
    auto best = m_spares.end();
    for (auto spare = m_spares.begin(); spare != m_spares.end(); ++spare)
        if (spare->second >= minBytes && spare->second / 2 <= minBytes &&
            (best == m_spares.end() || spare->second < best->second))
            best = spare;
    if (best == m_spares.end()) return {0, 0};
    std::pair<GLuint, std::size_t> const taken = *best;
    m_spares.erase(best);
    m_spareBytes -= taken.second;
    return taken;
}

// Keeps the buffer only if it fits the room left under MaxSpareBytes; the std::min keeps the
// subtraction from wrapping when the held bytes already exceed the cap. With a 64 MiB cap and 60
// MiB held, 4 MiB is kept and 5 MiB is deleted. A name of 0 is ignored.
void Context::GiveBackBuffer(GLuint buffer, std::size_t bytes) noexcept {
    if (buffer == 0) return;
    if (keepSpares && bytes <= MaxSpareBytes() - std::min(m_spareBytes, MaxSpareBytes())) {
        try {
            m_spares.emplace_back(buffer, bytes);
            m_spareBytes += bytes;
            return;
        } catch (std::bad_alloc const&) {
            // Not kept then.
        }
    }
    DeleteVertexBuffer(buffer);
}

// Spares that are pinned go through DeleteVertexBuffer, so their mappings are retired rather than
// unmapped at once.
void Context::DropSpareBuffers() noexcept {
    for (auto const& spare : m_spares) DeleteVertexBuffer(spare.first);
    m_spares.clear();
    m_spareBytes = 0;
}

// The order matters: spares and live pinned buffers are deleted first, so that their mappings join
// m_retired. The one glFinish in UnmapRetired then covers them all before they are unmapped.
// Zeroing the program names lets it run twice, as a failed constructor or Resize followed by the
// destructor may do.
void Context::DestroyGlObjects() noexcept {
    DropSpareBuffers();
    // Buffers still held are those of objects whose context could not be made current; they
    // go now, while it is.
    while (!m_pinned.empty()) DeleteVertexBuffer(m_pinned.begin()->first);
    UnmapRetired(false);
    if (surface.program != 0) glDeleteProgram(surface.program);
    if (wideLine.program != 0) glDeleteProgram(wideLine.program);
    if (beam.program != 0) glDeleteProgram(beam.program);
    surface.program = 0;
    wideLine.program = 0;
    beam.program = 0;
    DestroyTarget();
}

// The resolve framebuffer is deleted only when it is a separate object. glDeleteRenderbuffers
// skips zero names, so a target that was never built deletes nothing.
void Context::DestroyTarget() noexcept {
    if (resolveFramebuffer != 0 && resolveFramebuffer != drawFramebuffer) glDeleteFramebuffers(1, &resolveFramebuffer);
    if (drawFramebuffer != 0) glDeleteFramebuffers(1, &drawFramebuffer);
    drawFramebuffer = 0;
    resolveFramebuffer = 0;
    glDeleteRenderbuffers(4, m_renderbuffers);
    for (GLuint& name : m_renderbuffers) name = 0;
}

// wall is steady_clock time in seconds from an unspecified epoch, meaningful only as a difference
// between two instants. cpu is this thread's CPU time, left at its default if clock_gettime fails.
Instant Instant::Now() noexcept {
    Instant now;
    now.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec cpu{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
        now.cpu = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
    return now;
}

}  // namespace Vornix::Rendering::OpenGL::detail

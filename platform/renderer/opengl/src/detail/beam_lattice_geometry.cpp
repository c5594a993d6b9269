/*
 * Draws a lattice of beams, each a cone between two end balls with a round, hemispherical or flat
 * cap at either end, wholly on the GPU. The constructor checks the lattice against the texture
 * buffer and renderer buffer limits, then uploads three tables in bounded chunks: 16 bytes per
 * vertex of position and radius, 4 bytes per vertex of colour, and 12 bytes per beam of start
 * index, end index and packed caps. It also grows a model-space box over every vertex a beam uses.
 * Dispatch binds those tables as texture buffers and sets the matrices, then issues 6
 * attribute-less vertices per beam; the vertex shader builds a screen rectangle and the fragment
 * shader ray-casts the beam and writes its own depth. The shader program is linked once per
 * context and cached there; Destroy releases the GL names and runs both on a failed upload and in
 * the destructor.
 */
#include "detail/beam_lattice_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/vertex_buffer.h"

namespace Vornix::Rendering::OpenGL::detail {

namespace {

// Every beam is drawn as the screen rectangle of a box around it (two triangles, so that the
// rasterizer bins little per beam); each fragment casts the ray of its pixel against the beam's
// cone, end discs and end balls, keeps the nearest hit and writes its depth, so that beams meet
// and cross exactly. The rectangle's 6 vertices come from gl_VertexID alone, the beam's data
// from texture buffers.
constexpr char const* BeamVertexShader = R"(#version 450 core
layout(binding = 1) uniform samplerBuffer uEnds;
layout(binding = 2) uniform samplerBuffer uColors;
layout(binding = 3) uniform usamplerBuffer uBeams;
uniform mat4 uModelView;
uniform mat4 uProjection;
uniform float uRadiusScale;
uniform int uFirstBeam;
out vec2 vNdc;
flat out vec4 vStart;
flat out vec4 vEnd;
flat out ivec2 vCaps;
flat out vec4 vStartColor;
flat out vec4 vEndColor;
// The two triangles of the beam's screen rectangle.
const vec2 Quad[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
    int beam = uFirstBeam + gl_VertexID / 6;
    uvec4 b = texelFetch(uBeams, beam);
    vec4 s = texelFetch(uEnds, int(b.x));
    vec4 e = texelFetch(uEnds, int(b.y));
    vec3 a = (uModelView * vec4(s.xyz, 1.0)).xyz;
    vec3 c = (uModelView * vec4(e.xyz, 1.0)).xyz;
    float ra = s.w * uRadiusScale;
    float rb = e.w * uRadiusScale;
    ivec2 caps = ivec2(int(b.z & 3u), int((b.z >> 2) & 3u));
    vStart = vec4(a, ra);
    vEnd = vec4(c, rb);
    vCaps = caps;
    vStartColor = texelFetch(uColors, int(b.x));
    vEndColor = texelFetch(uColors, int(b.y));
    vec3 axis = c - a;
    float len = length(axis);
    bool roundA = caps.x != 2;
    bool roundB = caps.y != 2;
    float radius = max(ra, rb);
    if (radius <= 0.0 || (len == 0.0 && !roundA && !roundB)) {
        // Nothing to draw: every corner at one point outside the clip volume.
        vNdc = vec2(0.0);
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    // The box around the beam and its caps, in view space.
    vec3 d = len > 0.0 ? axis / len : vec3(1.0, 0.0, 0.0);
    vec3 helper = abs(d.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    vec3 u = normalize(cross(helper, d));
    vec3 w = cross(d, u);
    float sMin = 0.0;
    float sMax = len;
    if (roundA) {
        sMin = min(sMin, -ra);
        sMax = max(sMax, ra);
    }
    if (roundB) {
        sMin = min(sMin, len - rb);
        sMax = max(sMax, len + rb);
    }
    float margin = 1e-3 * radius;
    sMin -= margin;
    sMax += margin;
    radius += margin;
    // Its rectangle on the screen; the whole screen when a corner lies at or behind the eye.
    vec2 low = vec2(1.0);
    vec2 high = vec2(-1.0);
    bool whole = false;
    for (int k = 0; k < 8; ++k) {
        vec3 p = a + d * ((k & 1) != 0 ? sMax : sMin) + u * ((k & 2) != 0 ? radius : -radius) +
                 w * ((k & 4) != 0 ? radius : -radius);
        vec4 clip = uProjection * vec4(p, 1.0);
        if (clip.w <= 1e-6 * abs(p.z) || clip.w <= 0.0) {
            whole = true;
            break;
        }
        low = min(low, clip.xy / clip.w);
        high = max(high, clip.xy / clip.w);
    }
    if (whole) {
        low = vec2(-1.0);
        high = vec2(1.0);
    }
    low = max(low, vec2(-1.0));
    high = min(high, vec2(1.0));
    vec2 corner = mix(low, high, Quad[gl_VertexID % 6]);
    vNdc = corner;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// Follows the lighting code (WithLighting).
constexpr char const* BeamFragmentShader = R"(
in vec2 vNdc;
flat in vec4 vStart;
flat in vec4 vEnd;
flat in ivec2 vCaps;
flat in vec4 vStartColor;
flat in vec4 vEndColor;
uniform mat4 uProjection;
uniform mat4 uInverseProjection;
uniform bool uLit;
uniform bool uOrthographic;
out vec4 fragColor;
const float Far = 3.0e38;
float gBest = Far;
vec3 gNormal = vec3(0.0, 0.0, 1.0);
float gMin = -Far;
void Take(float t, vec3 normal) {
    if (t >= gMin && t < gBest) {
        gBest = t;
        gNormal = normal;
    }
}
void main() {
    vec3 a = vStart.xyz;
    vec3 c = vEnd.xyz;
    float ra = vStart.w;
    float rb = vEnd.w;
    ivec2 caps = vCaps;
    // The pixel's ray in view space, from the near plane to the far plane.
    vec4 nearPoint = uInverseProjection * vec4(vNdc, -1.0, 1.0);
    vec4 farPoint = uInverseProjection * vec4(vNdc, 1.0, 1.0);
    vec3 origin = nearPoint.xyz / nearPoint.w;
    vec3 direction = normalize(farPoint.xyz / farPoint.w - origin);
    // Solve near the beam, from the ray's point closest to the beam's middle.
    float t0 = dot(0.5 * (a + c) - origin, direction);
    origin += t0 * direction;
    gMin = -t0;
    vec3 axis = c - a;
    float len = length(axis);
    if (len > 0.0) {
        vec3 d = axis / len;
        vec3 w = origin - a;
        float sd = dot(direction, d);
        float s0 = dot(w, d);
        float k = (rb - ra) / len;  // radius gained per unit along the beam
        float q = 1.0 + k * k;
        // |x|^2 - q s^2 - 2 ra k s - ra^2 = 0 on the cone through both end circles.
        float qa = 1.0 - q * sd * sd;
        float qb = dot(w, direction) - q * s0 * sd - ra * k * sd;
        float qc = dot(w, w) - q * s0 * s0 - 2.0 * ra * k * s0 - ra * ra;
        float roots[2] = float[2](Far, Far);
        if (abs(qa) > 1e-7) {
            float disc = qb * qb - qa * qc;
            if (disc >= 0.0) {
                float root = sqrt(disc);
                roots[0] = (-qb - root) / qa;
                roots[1] = (-qb + root) / qa;
            }
        } else if (qb != 0.0) {
            roots[0] = -0.5 * qc / qb;
        }
        for (int i = 0; i < 2; ++i) {
            float t = roots[i];
            if (t == Far) continue;
            float s = s0 + t * sd;
            float r = ra + k * s;
            if (s < 0.0 || s > len || r < 0.0) continue;
            vec3 n = (w + t * direction) - (s + k * r) * d;
            float n2 = dot(n, n);
            Take(t, n2 > 0.0 ? n * inversesqrt(n2) : -direction);
        }
        if (sd != 0.0) {
            float t = -s0 / sd;
            vec3 x = w + t * direction;
            if (dot(x, x) <= ra * ra) Take(t, -d);
            t = (len - s0) / sd;
            x = w + t * direction - len * d;
            if (dot(x, x) <= rb * rb) Take(t, d);
        }
    }
    for (int end = 0; end < 2; ++end) {
        int cap = end == 0 ? caps.x : caps.y;
        float r = end == 0 ? ra : rb;
        if (cap == 2 || r <= 0.0) continue;
        vec3 w = origin - (end == 0 ? a : c);
        float b = dot(w, direction);
        float disc = b * b - (dot(w, w) - r * r);
        if (disc < 0.0) continue;
        float t = -b - sqrt(disc);
        vec3 x = w + t * direction;
        // A hemisphere is the outer half only; without an axis it is a whole ball.
        if (cap == 0 && len > 0.0 && (end == 0 ? dot(x, axis) > 0.0 : dot(x, axis) < 0.0)) continue;
        Take(t, x / r);
    }
    if (gBest == Far) discard;
    vec3 hit = origin + gBest * direction;
    vec4 clip = uProjection * vec4(hit, 1.0);
    if (clip.w <= 0.0) discard;
    float depth = clip.z / clip.w;
    if (depth < -1.0 || depth > 1.0) discard;
    gl_FragDepth = 0.5 * (gl_DepthRange.diff * depth + gl_DepthRange.near + gl_DepthRange.far);
    float along = len > 0.0 ? clamp(dot(hit - a, axis) / (len * len), 0.0, 1.0) : 0.0;
    vec4 base = mix(vStartColor, vEndColor, along);
    if (!uLit) {
        fragColor = base;
        return;
    }
    vec3 toEye = uOrthographic ? vec3(0.0, 0.0, 1.0) : normalize(-hit);
    vec3 normal = normalize(gNormal);
    fragColor = vec4(clamp(Shade(base.rgb, normal, toEye), 0.0, 1.0), base.a);
}
)";

// Built on first use and cached in the context. program.program is stored only after every
// location is found, so a throw from linking leaves it at 0 and the next call tries again.
BeamProgram const& GetBeamProgram(Context& context) {
    BeamProgram& program = context.beam;
    if (program.program != 0) return program;
    // The fragment source has no #version line and calls Shade, so the lighting code must come
    // before it. The string stays alive until the function returns, which keeps the c_str pointer
    // valid for LinkProgram.
    std::string const fragment = WithLighting(BeamFragmentShader);
    GLuint const p =
        LinkProgram({{GL_VERTEX_SHADER, BeamVertexShader}, {GL_FRAGMENT_SHADER, fragment.c_str()}}, "beam");
    program.modelView = glGetUniformLocation(p, "uModelView");
    program.projection = glGetUniformLocation(p, "uProjection");
    program.inverseProjection = glGetUniformLocation(p, "uInverseProjection");
    program.radiusScale = glGetUniformLocation(p, "uRadiusScale");
    program.firstBeam = glGetUniformLocation(p, "uFirstBeam");
    program.lit = glGetUniformLocation(p, "uLit");
    program.orthographic = glGetUniformLocation(p, "uOrthographic");
    program.lighting.Locate(p);
    program.program = p;
    CheckGlError("creating the beam program");
    return program;
}

// Matrices are column-major: element 11 is the -1 that a perspective matrix puts in w, and element
// 15 is 1 only in an orthographic one. PerspectiveMatrix gives 11 = -1 and 15 = 0, so false;
// OrthographicMatrix gives 11 = 0 and 15 = 1, so true. The shader then lights with a fixed view
// direction instead of one towards the eye.
bool IsOrthographic(Matrix4 const& projection) noexcept { return projection[11] == 0.0f && projection[15] != 0.0f; }

// The inverse of a projection matrix, in double (cofactors over the determinant); the
// identity for a singular one.
Matrix4 Inverse(Matrix4 const& matrix) noexcept {
    // Widened to double so that the cofactor products of a projection with a very near or far
    // plane lose less precision before the division.
    double m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = matrix[i];
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // Expands along column 0 (elements 0 to 3) against the matching cofactors, which the adjugate
    // keeps at indices 0, 4, 8 and 12.
    double const determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A singular or overflowing matrix yields the identity instead of infinities or NaNs reaching
    // the shader's unprojection.
    if (determinant == 0.0 || !std::isfinite(determinant)) return IdentityMatrix();
    Matrix4 result{};
    // The adjugate is divided by the determinant in double, and only the result is narrowed to
    // float.
    for (std::size_t i = 0; i < 16; ++i) result[i] = static_cast<float>(inv[i] / determinant);
    return result;
}

// How a model-view matrix scales lengths: the cube root of its volume scale (exact for rigid
// and uniformly scaled matrices, which keep beams round).
float RadiusScale(Matrix4 const& m) noexcept {
    // The determinant of the upper-left 3×3 (elements 0, 1, 2, 4, 5, 6, 8, 9, 10), so translation
    // has no effect. A uniform scale of 2 gives 8, and the cube root 2. A mirror gives a negative
    // determinant, which fabs keeps positive. A scale of (1, 1, 8) also gives 2, a single
    // compromise for all axes.
    double const determinant = double{m[0]} * (double{m[5]} * m[10] - double{m[9]} * m[6]) -
                               double{m[4]} * (double{m[1]} * m[10] - double{m[9]} * m[2]) +
                               double{m[8]} * (double{m[1]} * m[6] - double{m[5]} * m[2]);
    return static_cast<float>(std::cbrt(std::fabs(determinant)));
}

// Records per upload chunk: the lists go up in bounded pieces, never as a whole second copy.
constexpr std::size_t ChunkRecords = 64 * 1024;

}  // namespace

// m_box starts empty and grows only over vertices that some beam refers to, each widened by its
// radius.
BeamLatticeGeometry::BeamLatticeGeometry(std::shared_ptr<Context> context, array_view<VertexPRC const> vertices,
                                         array_view<BeamLatticeEdge const> edges)
    : m_context(std::move(context)), m_box(EmptyBox()) {
    // The context must be current before any limit query or object creation below.
    m_context->MakeCurrent();
    GLint maxTexels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTexels);
    // A negative answer is treated as 0, so any non-empty list is then rejected.
    auto const limit = static_cast<std::uint64_t>(std::max(maxTexels, 0));
    // The shaders fetch ends and colours by vertex index and beam records by beam index, so each
    // count must fit within one texture buffer.
    if (vertices.size() > limit || edges.size() > limit)
        throw std::runtime_error("OpenGL renderer: a beam lattice of " + std::to_string(vertices.size()) +
                                 " vertices and " + std::to_string(edges.size()) +
                                 " beams exceeds the texture buffer limit of " + std::to_string(limit));
    // A texture buffer is one GL buffer: its bytes must stay within the renderer's buffer limit.
    std::uint64_t const largest =
        std::max<std::uint64_t>(std::uint64_t{16} * vertices.size(), std::uint64_t{12} * edges.size());
    // The larger of the two big tables decides. Colours take 4 bytes per vertex, less than the 16
    // of the ends, so they need no check of their own. For example, 1,000,000 vertices need
    // 16,000,000 bytes.
    if (largest > m_context->maxBufferBytes)
        throw std::runtime_error("OpenGL renderer: a beam lattice of " + std::to_string(vertices.size()) +
                                 " vertices and " + std::to_string(edges.size()) + " beams needs a buffer of " +
                                 std::to_string(largest) + " bytes, more than the limit of " +
                                 std::to_string(m_context->maxBufferBytes));
    // With no beams no GL object is made: m_beamCount stays 0, Dispatch draws nothing and m_box
    // stays empty. The size checks above still apply.
    if (edges.empty()) return;
    // Any throw below releases whatever names exist so far before rethrowing.
    try {
        glCreateBuffers(3, m_buffers);
        glCreateTextures(GL_TEXTURE_BUFFER, 3, m_textures);
        // The vertex array has no attributes, because the vertex shader uses only gl_VertexID. It
        // exists because a core profile draw needs one bound.
        glCreateVertexArrays(1, &m_vertexArray);
        auto const allocate = [](GLuint buffer, std::size_t bytes) {
            // Immutable storage; GL_DYNAMIC_STORAGE_BIT is what allows the glNamedBufferSubData
            // uploads below.
            glNamedBufferStorage(buffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_STORAGE_BIT);
            if (glGetError() == GL_OUT_OF_MEMORY)
                throw std::runtime_error("OpenGL renderer: out of memory for a beam lattice buffer of " +
                                         std::to_string(bytes) + " bytes");
        };
        std::size_t const vertexCount = vertices.size();
        // Sizes match the texture formats attached later: RGBA32F is 16 bytes, RGBA8 is 4 bytes,
        // RGB32UI is 12 bytes.
        allocate(m_buffers[0], vertexCount * 16);
        allocate(m_buffers[1], vertexCount * 4);
        allocate(m_buffers[2], edges.size() * 12);

        // Staging holds at most ChunkRecords records and is reused for each chunk. For example,
        // 150,000 vertices go up as 65,536, 65,536 and 18,928.
        std::vector<float> ends(std::min(vertexCount, ChunkRecords) * 4);
        std::vector<std::uint8_t> colours(std::min(vertexCount, ChunkRecords) * 4);
        for (std::size_t first = 0; first < vertexCount; first += ChunkRecords) {
            std::size_t const count = std::min(ChunkRecords, vertexCount - first);
            for (std::size_t i = 0; i < count; ++i) {
                VertexPRC const& v = vertices[first + i];
                ends[4 * i + 0] = v.position.x;
                ends[4 * i + 1] = v.position.y;
                ends[4 * i + 2] = v.position.z;
                ends[4 * i + 3] = v.radius;
                // The four colour bytes are copied as they are; the RGBA8 format hands them to the
                // shader as values from 0 to 1.
                std::memcpy(&colours[4 * i], v.color.data(), 4);
            }
            glNamedBufferSubData(m_buffers[0], static_cast<GLintptr>(first * 16), static_cast<GLsizeiptr>(count * 16),
                                 ends.data());
            glNamedBufferSubData(m_buffers[1], static_cast<GLintptr>(first * 4), static_cast<GLsizeiptr>(count * 4),
                                 colours.data());
        }
        std::vector<std::uint32_t> beams(std::min<std::size_t>(edges.size(), ChunkRecords) * 3);
        // Taking each end's position plus and minus its radius on every axis makes the box hold
        // both end balls, and with them the cone between them.
        auto const grow = [this](VertexPRC const& v) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                m_box.min[axis] = std::min(m_box.min[axis], v.position[axis] - v.radius);
                m_box.max[axis] = std::max(m_box.max[axis], v.position[axis] + v.radius);
            }
        };
        for (std::size_t first = 0; first < edges.size(); first += ChunkRecords) {
            std::size_t const count = std::min<std::size_t>(ChunkRecords, edges.size() - first);
            for (std::size_t i = 0; i < count; ++i) {
                BeamLatticeEdge const& e = edges[first + i];
                // Checked before upload, because the shader would otherwise fetch past the ends
                // table.
                if (e.startIndex >= vertexCount || e.endIndex >= vertexCount)
                    throw std::out_of_range("OpenGL renderer: beam " + std::to_string(first + i) +
                                            " refers to a vertex beyond the lattice's " + std::to_string(vertexCount));
                // The narrowing cannot drop bits: an index below vertexCount is below the texture
                // buffer limit, which fits in a GLint.
                beams[3 * i + 0] = static_cast<std::uint32_t>(e.startIndex);
                beams[3 * i + 1] = static_cast<std::uint32_t>(e.endIndex);
                // Two bits per cap: bits 0–1 for the start and bits 2–3 for the end, decoded by
                // the vertex shader. There, 2 means flat (no ball), 0 the outer hemisphere, and
                // any other value a whole ball. For example, startCap 1 and endCap 2 give 1 | 8 =
                // 9.
                beams[3 * i + 2] =
                    static_cast<std::uint32_t>(e.startCap & 3) | (static_cast<std::uint32_t>(e.endCap & 3) << 2);
                grow(vertices[e.startIndex]);
                grow(vertices[e.endIndex]);
            }
            glNamedBufferSubData(m_buffers[2], static_cast<GLintptr>(first * 12), static_cast<GLsizeiptr>(count * 12),
                                 beams.data());
        }
        // The formats fix how texelFetch reads each table: the ends as four floats (w is the
        // radius), the colours as normalised bytes and the beams as three unsigned integers.
        glTextureBuffer(m_textures[0], GL_RGBA32F, m_buffers[0]);
        glTextureBuffer(m_textures[1], GL_RGBA8, m_buffers[1]);
        glTextureBuffer(m_textures[2], GL_RGB32UI, m_buffers[2]);
        // Inside the try, so a GL error here also releases the names.
        CheckGlError("uploading a beam lattice");
    } catch (...) {
        Destroy();
        throw;
    }
    // Set only after a full upload, so a partly built lattice never draws.
    m_beamCount = edges.size();
}

BeamLatticeGeometry::~BeamLatticeGeometry() { Destroy(); }

void BeamLatticeGeometry::Destroy() noexcept {
    // glCreate* fills all three names of each kind at once, so testing the first of each is
    // enough. A beamless lattice or one already destroyed returns at once.
    if (m_vertexArray == 0 && m_buffers[0] == 0 && m_textures[0] == 0) return;
    try {
        m_context->MakeCurrent();
        // GL ignores zero names, so this also works when creation stopped part-way.
        glDeleteTextures(3, m_textures);
        glDeleteBuffers(3, m_buffers);
        glDeleteVertexArrays(1, &m_vertexArray);
    } catch (std::exception const&) {
        // Without a current context the names go with the context itself.
    }
    // Zeroing makes a second call return at the early check.
    m_vertexArray = 0;
    for (GLuint& name : m_buffers) name = 0;
    for (GLuint& name : m_textures) name = 0;
    m_beamCount = 0;
}

// The frame is checked before the empty test, so even a beamless lattice is checked against it. b
// is an optional DrawStyle and c an optional model matrix.
void BeamLatticeGeometry::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    FrameContext const& frame = CheckFrame(*m_context, a);
    if (m_beamCount == 0) return;
    m_context->MakeCurrent();
    static DrawStyle const defaultStyle;
    // A null style draws with the default DrawStyle, shared by every call.
    DrawStyle const& style = b != nullptr ? *static_cast<DrawStyle const*>(b) : defaultStyle;
    auto const* model = static_cast<Matrix4 const*>(c);
    FrameSettings const& settings = *frame.settings;
    // The model matrix applies before the view. The vertex shader moves beam ends into view space,
    // where the fragment shader also intersects and lights.
    Matrix4 const modelView = model != nullptr ? Multiply(frame.view, *model) : frame.view;
    BeamProgram const& program = GetBeamProgram(*m_context);

    glUseProgram(program.program);
    glUniformMatrix4fv(program.modelView, 1, GL_FALSE, modelView.data());
    glUniformMatrix4fv(program.projection, 1, GL_FALSE, frame.projection.data());
    // The fragment shader unprojects each pixel at the near and far clip depths with this inverse
    // to get its view-space ray.
    Matrix4 const inverseProjection = Inverse(frame.projection);
    glUniformMatrix4fv(program.inverseProjection, 1, GL_FALSE, inverseProjection.data());
    // Beam radii are stored in model units, so the shader multiplies them by this factor to match
    // the transformed ends.
    glUniform1f(program.radiusScale, RadiusScale(modelView));
    glUniform1i(program.lit, style.lit ? 1 : 0);
    glUniform1i(program.orthographic, IsOrthographic(frame.projection) ? 1 : 0);
    program.lighting.Set(settings.lighting);
    // Units 1, 2 and 3 match the shader's bindings for uEnds, uColors and uBeams.
    for (GLuint unit = 0; unit < 3; ++unit) glBindTextureUnit(unit + 1, m_textures[unit]);
    // Depth comes from the shader's gl_FragDepth. Polygon offset stays off after this call.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glBindVertexArray(m_vertexArray);
    // GLsizei counts vertices: large lattices go in pieces of whole beams.
    constexpr std::size_t piece = std::size_t{1} << 24;
    // The timer spans the rest of the function, so the unbinding and error check are timed too.
    SpanTimer const timer(m_context->frameTimes.draw);
    // Each draw restarts gl_VertexID at 0, and uFirstBeam adds the piece's start. A piece is
    // 16,777,216 beams, or 100,663,296 vertices, well within GLsizei. For example, 40,000,000
    // beams draw as three pieces, the last of 6,445,568.
    for (std::size_t first = 0; first < m_beamCount; first += piece) {
        std::size_t const count = std::min(piece, m_beamCount - first);
        glUniform1i(program.firstBeam, static_cast<GLint>(first));
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count * 6));
    }
    // The vertex array and texture units 1–3 are unbound afterwards. The program stays in use.
    glBindVertexArray(0);
    for (GLuint unit = 1; unit <= 3; ++unit) glBindTextureUnit(unit, 0);
    // Reports any GL error raised by the uniforms, bindings or draws above.
    CheckGlError("drawing a beam lattice");
}

}  // namespace Vornix::Rendering::OpenGL::detail

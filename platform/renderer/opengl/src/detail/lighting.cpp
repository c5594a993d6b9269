/*
 * Provides the lighting that lit programs share. WithLighting puts the uniforms and Shade in front
 * of a fragment body. Locate finds each uniform's location in a linked program, and Set loads one
 * Lighting into the program that is in use. So Locate must run once after linking, and that
 * program must be bound with glUseProgram before each Set.
 */
#include "detail/lighting.h"

#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Rendering::OpenGL::detail {

namespace {

// Ambient, plus the key and fill lights' diffuse terms, plus the key light's highlight.
constexpr char const* LightingShader = R"(#version 450 core
uniform vec3 uKeyDirection;
uniform vec3 uFillDirection;
uniform float uAmbient;
uniform float uKey;
uniform float uFill;
uniform float uSpecular;
uniform float uShininess;
vec3 Shade(vec3 base, vec3 normal, vec3 toEye) {
    float light = uAmbient + uKey * max(dot(normal, uKeyDirection), 0.0) +
                  uFill * max(dot(normal, uFillDirection), 0.0);
    vec3 halfVector = normalize(uKeyDirection + toEye);
    float highlight = uSpecular * pow(max(dot(normal, halfVector), 0.0), uShininess);
    return base * light + vec3(highlight);
}
)";

}  // namespace

// The lighting text goes first because it carries the #version line, which GLSL requires before
// anything else; `body` must not repeat it and may call Shade.
std::string WithLighting(char const* body) { return std::string(LightingShader) + body; }

// A uniform that a program does not declare, or that the compiler drops, gets -1. GL ignores
// glUniform calls at -1, so Set also works on such a program.
void LightingUniforms::Locate(GLuint program) {
    keyDirection = glGetUniformLocation(program, "uKeyDirection");
    fillDirection = glGetUniformLocation(program, "uFillDirection");
    ambient = glGetUniformLocation(program, "uAmbient");
    key = glGetUniformLocation(program, "uKey");
    fill = glGetUniformLocation(program, "uFill");
    specular = glGetUniformLocation(program, "uSpecular");
    shininess = glGetUniformLocation(program, "uShininess");
}

void LightingUniforms::Set(Lighting const& lighting) const {
    // Shade takes dot products with these, so they must be unit length for the diffuse terms to
    // stay within key and fill.
    Vector3 const keyUnit = normalised(lighting.keyDirection, {0.0f, 0.0f, 1.0f});
    Vector3 const fillUnit = normalised(lighting.fillDirection, {0.0f, 0.0f, 1.0f});
    glUniform3f(keyDirection, keyUnit.x, keyUnit.y, keyUnit.z);
    glUniform3f(fillDirection, fillUnit.x, fillUnit.y, fillUnit.z);
    glUniform1f(ambient, lighting.ambient);
    glUniform1f(key, lighting.key);
    glUniform1f(fill, lighting.fill);
    glUniform1f(specular, lighting.specular);
    glUniform1f(shininess, lighting.shininess);
}

}  // namespace Vornix::Rendering::OpenGL::detail

#pragma once

// The lighting that lit triangles and beams share: its uniforms and the GLSL that shades a
// point with them, so that both are lit by one formula.

#include <string>

#include "detail/gl.h"

namespace Vornix::Rendering::OpenGL {
struct Lighting;
}

namespace Vornix::Rendering::OpenGL::detail {

// A fragment shader's source: the version line, the lighting uniforms and
//   vec3 Shade(vec3 base, vec3 normal, vec3 toEye)
// (the lit colour before clamping, from unit `normal` and `toEye` in view space), then `body`.
std::string WithLighting(char const* body);

// Locations of the lighting uniforms in one program.
struct LightingUniforms {
    GLint keyDirection = -1;
    GLint fillDirection = -1;
    GLint ambient = -1;
    GLint key = -1;
    GLint fill = -1;
    GLint specular = -1;
    GLint shininess = -1;

    void Locate(GLuint program);
    // Sets them in the program in use; the light directions are made unit length (+z where
    // one has no direction).
    void Set(Lighting const& lighting) const;
};

}  // namespace Vornix::Rendering::OpenGL::detail

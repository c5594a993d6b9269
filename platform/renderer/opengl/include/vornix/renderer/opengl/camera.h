#pragma once

// Matrices and the camera of the OpenGL renderer. Matrices are 4 x 4 floats in column-major
// order, as OpenGL takes them: element (row r, column c) is at index 4 * c + r. Coordinates
// follow OpenGL: a right-handed world, the camera looks along its -z axis, clip space from -1
// to 1 in x, y and z.

#include <array>

#include "vornix/math/point.h"
#include "vornix/renderer/opengl/export.h"

namespace Vornix::Rendering::OpenGL {

using Vector3 = Vornix::Math::point<float, 3>;
using Box3 = Vornix::Math::boundingbox<float, 3>;
using Matrix4 = std::array<float, 16>;

VORNIX_OPENGL_API Matrix4 IdentityMatrix() noexcept;
// a * b: b applies first.
VORNIX_OPENGL_API Matrix4 Multiply(Matrix4 const& a, Matrix4 const& b) noexcept;
// The view matrix of a camera at `eye` looking at `target`; `up` need not be orthogonal to the
// line of sight but must not be parallel to it.
VORNIX_OPENGL_API Matrix4 LookAtMatrix(Vector3 const& eye, Vector3 const& target, Vector3 const& up) noexcept;
// Perspective projection; `fieldOfViewDegrees` is the vertical angle, `aspect` width / height.
VORNIX_OPENGL_API Matrix4 PerspectiveMatrix(float fieldOfViewDegrees, float aspect, float nearPlane,
                                            float farPlane) noexcept;
// Orthographic projection of the view-space box [left, right] x [bottom, top] x [-near, -far].
VORNIX_OPENGL_API Matrix4 OrthographicMatrix(float left, float right, float bottom, float top, float nearPlane,
                                             float farPlane) noexcept;

// A camera by eye, target and up. Perspective unless `orthographic`, in which case
// `orthographicHeight` world units fill the viewport's height (the width follows the aspect).
struct Camera {
    Vector3 eye{0.0f, 0.0f, 5.0f};
    Vector3 target{0.0f, 0.0f, 0.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};
    float fieldOfViewDegrees = 40.0f;  // vertical, perspective only
    bool orthographic = false;
    float orthographicHeight = 2.0f;
    float nearPlane = 0.1f;   // distance from the eye, > 0
    float farPlane = 100.0f;  // distance from the eye, > nearPlane
};

VORNIX_OPENGL_API Matrix4 ViewMatrix(Camera const& camera) noexcept;
// `aspect`: viewport width / height.
VORNIX_OPENGL_API Matrix4 ProjectionMatrix(Camera const& camera, float aspect) noexcept;

// A camera that looks at the centre of `box` from the direction `fromTarget` (from the target
// towards the eye; need not be unit length) and sees the box's whole bounding sphere in a
// viewport of the given aspect, with near and far planes around the sphere. An empty box
// (minimum above maximum) is treated as the unit cube around the origin.
VORNIX_OPENGL_API Camera FitCamera(Box3 const& box, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                                   bool orthographic = false, float fieldOfViewDegrees = 40.0f) noexcept;

}  // namespace Vornix::Rendering::OpenGL

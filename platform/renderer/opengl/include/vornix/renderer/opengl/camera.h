#pragma once

// Matrices and the camera of the OpenGL renderer. Matrices are 4 x 4 floats in column-major
// order, as OpenGL takes them: element (row r, column c) is at index 4 * c + r. Coordinates
// follow OpenGL: a right-handed world, the camera looks along its -z axis, clip space from -1
// to 1 in x, y and z.

#include <array>
#include <functional>
#include <span>

#include "vornix/math/point.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/renderer/opengl/export.h"

namespace Vornix::Rendering::OpenGL {

// A point or direction, a box (empty when a minimum is above its maximum) and a matrix.
using Vector3 = Vornix::Math::point<float, 3>;
using Box3 = Vornix::Math::boundingbox<float, 3>;
using Matrix4 = std::array<float, 16>;

// The identity.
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
    // In world coordinates; eye and target differ, up is not along the line of sight.
    Vector3 eye{0.0f, 0.0f, 5.0f};
    Vector3 target{0.0f, 0.0f, 0.0f};
    Vector3 up{0.0f, 1.0f, 0.0f};

    float fieldOfViewDegrees = 40.0f;  // vertical, perspective only
    // Orthographic instead of perspective, and the world height the viewport shows then.
    bool orthographic = false;
    float orthographicHeight = 2.0f;

    float nearPlane = 0.1f;   // distance from the eye, > 0
    float farPlane = 100.0f;  // distance from the eye, > nearPlane
};

// LookAtMatrix(camera.eye, camera.target, camera.up).
VORNIX_OPENGL_API Matrix4 ViewMatrix(Camera const& camera) noexcept;
// `aspect`: viewport width / height.
VORNIX_OPENGL_API Matrix4 ProjectionMatrix(Camera const& camera, float aspect) noexcept;

// How FitCamera frames a model.
struct FrameOptions {
    bool orthographic = false;         // an orthographic camera instead of a perspective one
    float fieldOfViewDegrees = 40.0f;  // vertical, perspective only; 1 to 179
    // The share of the picture's width or height left free on either side of the model, on
    // the picture's tighter side; 0 to 0.45.
    double margin = 0.04;
};

// Hands every point to frame to `take`, in batches of any size (empty ones too), each time it
// is called. FitCamera calls it a bounded number of times (about 125), so a caller need not
// copy its points into one array; it may throw, and FitCamera passes the exception on.
using PointBatches = std::function<void(std::function<void(std::span<Vector3 const>)> const& take)>;

// A camera that looks along -fromTarget (from the target towards the eye; need not be unit
// length) with `up` upwards in the picture (`up` along the line of sight: z, or y when looking
// along z) and frames the points as seen: their projection is centred in the picture and fills
// it on the tighter side up to options.margin on either side. The target lies on the line of
// sight at the middle of the points' depth; the near and far planes enclose the points with a
// little room. Perspective cameras stand no nearer than just in front of the nearest point.
// Points that are not finite are the caller's fault and give an undefined camera. No points
// frame the unit cube around the origin.
VORNIX_OPENGL_API Camera FitCamera(std::span<Vector3 const> points, Vector3 const& fromTarget, Vector3 const& up,
                                   float aspect, FrameOptions const& options = {}) noexcept;
VORNIX_OPENGL_API Camera FitCamera(PointBatches const& points, Vector3 const& fromTarget, Vector3 const& up,
                                   float aspect, FrameOptions const& options = {});
// The positions a vertex source streams, framed as above: the outline of what a geometry made
// from such a source draws. Reads the source once (Reset, GetVertices until 0, CleanUp) and
// keeps its positions meanwhile, 12 bytes per vertex. Throws std::invalid_argument when the
// source's layout has no "position" of three floats in stream 0, and passes on what the source
// throws.
VORNIX_OPENGL_API Camera FitCamera(IVertexSource& source, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                                   FrameOptions const& options = {});
// A camera that looks along -fromTarget at the centre of `box`, which stays in the middle of the
// picture, from as near as lets all eight corners fit with the default margin on the tighter
// side. For a model known only by its box; the forms above frame the model's own outline. An
// empty box (minimum above maximum) frames the unit cube around the origin.
VORNIX_OPENGL_API Camera FitCamera(Box3 const& box, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                                   bool orthographic = false, float fieldOfViewDegrees = 40.0f) noexcept;

}  // namespace Vornix::Rendering::OpenGL

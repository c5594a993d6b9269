#include "vornix/renderer/opengl/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vornix::Rendering::OpenGL {

namespace {

Vector3 Subtract(Vector3 const& a, Vector3 const& b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Cross(Vector3 const& a, Vector3 const& b) noexcept {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(Vector3 const& a, Vector3 const& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Normalized(Vector3 const& v, Vector3 const& fallback) noexcept {
    float const length = std::sqrt(Dot(v, v));
    if (!(length > 0.0f) || !std::isfinite(length)) return fallback;
    return {v.x / length, v.y / length, v.z / length};
}
float Radians(float degrees) noexcept { return degrees * std::numbers::pi_v<float> / 180.0f; }

}  // namespace

Matrix4 IdentityMatrix() noexcept { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 Multiply(Matrix4 const& a, Matrix4 const& b) noexcept {
    Matrix4 result{};
    for (std::size_t column = 0; column < 4; ++column)
        for (std::size_t row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            result[column * 4 + row] = sum;
        }
    return result;
}

Matrix4 LookAtMatrix(Vector3 const& eye, Vector3 const& target, Vector3 const& up) noexcept {
    Vector3 const forward = Normalized(Subtract(target, eye), {0.0f, 0.0f, -1.0f});
    Vector3 side = Normalized(Cross(forward, up), {0.0f, 0.0f, 0.0f});
    if (Dot(side, side) == 0.0f) {
        // `up` along the line of sight: any perpendicular will do.
        Vector3 const other = std::fabs(forward.x) < 0.9f ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{0.0f, 1.0f, 0.0f};
        side = Normalized(Cross(forward, other), {1.0f, 0.0f, 0.0f});
    }
    Vector3 const trueUp = Cross(side, forward);
    // One column per line.
    // clang-format off
    return {side.x,          trueUp.x,          -forward.x,       0.0f,
            side.y,          trueUp.y,          -forward.y,       0.0f,
            side.z,          trueUp.z,          -forward.z,       0.0f,
            -Dot(side, eye), -Dot(trueUp, eye), Dot(forward, eye), 1.0f};
    // clang-format on
}

Matrix4 PerspectiveMatrix(float fieldOfViewDegrees, float aspect, float nearPlane, float farPlane) noexcept {
    float const f = 1.0f / std::tan(Radians(fieldOfViewDegrees) * 0.5f);
    Matrix4 m{};
    m[0] = f / aspect;
    m[5] = f;
    m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    m[11] = -1.0f;
    m[14] = 2.0f * farPlane * nearPlane / (nearPlane - farPlane);
    return m;
}

Matrix4 OrthographicMatrix(float left, float right, float bottom, float top, float nearPlane, float farPlane) noexcept {
    Matrix4 m{};
    m[0] = 2.0f / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[10] = -2.0f / (farPlane - nearPlane);
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    m[14] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m[15] = 1.0f;
    return m;
}

Matrix4 ViewMatrix(Camera const& camera) noexcept { return LookAtMatrix(camera.eye, camera.target, camera.up); }

Matrix4 ProjectionMatrix(Camera const& camera, float aspect) noexcept {
    if (camera.orthographic) {
        float const halfHeight = camera.orthographicHeight * 0.5f;
        float const halfWidth = halfHeight * aspect;
        return OrthographicMatrix(-halfWidth, halfWidth, -halfHeight, halfHeight, camera.nearPlane, camera.farPlane);
    }
    return PerspectiveMatrix(camera.fieldOfViewDegrees, aspect, camera.nearPlane, camera.farPlane);
}

Camera FitCamera(Box3 const& box, Vector3 const& fromTarget, Vector3 const& up, float aspect, bool orthographic,
                 float fieldOfViewDegrees) noexcept {
    Box3 b = box;
    if (!(b.min.x <= b.max.x)) b = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    Vector3 const center{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
    Vector3 const half = Subtract(b.max, center);
    float radius = std::sqrt(Dot(half, half));
    if (!(radius > 0.0f)) radius = 0.5f;
    Vector3 const direction = Normalized(fromTarget, {0.0f, 0.0f, 1.0f});
    float const safeAspect = aspect > 0.0f ? aspect : 1.0f;

    Camera camera;
    camera.target = center;
    camera.up = up;
    camera.orthographic = orthographic;
    camera.fieldOfViewDegrees = fieldOfViewDegrees;
    // The narrower of the two fields of view decides.
    float const halfVertical = Radians(fieldOfViewDegrees) * 0.5f;
    float const halfHorizontal = std::atan(std::tan(halfVertical) * safeAspect);
    float const halfAngle = std::min(halfVertical, halfHorizontal);
    float const distance = orthographic ? 2.0f * radius : radius / std::sin(halfAngle);
    camera.eye = {center.x + direction.x * distance, center.y + direction.y * distance,
                  center.z + direction.z * distance};
    camera.nearPlane = std::max(distance - 1.05f * radius, distance * 1e-3f);
    camera.farPlane = distance + 1.05f * radius;
    camera.orthographicHeight = 2.0f * radius * std::max(1.0f, 1.0f / safeAspect);
    return camera;
}

}  // namespace Vornix::Rendering::OpenGL

#include "vornix/renderer/opengl/camera.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Vornix::Rendering::OpenGL {

namespace {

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
    Vector3 const forward = normalised(target - eye, {0.0f, 0.0f, -1.0f});
    Vector3 side = normalised(cross(forward, up), {0.0f, 0.0f, 0.0f});
    if (dot(side, side) == 0.0f) {
        // `up` along the line of sight: any perpendicular will do.
        Vector3 const other = std::fabs(forward.x) < 0.9f ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{0.0f, 1.0f, 0.0f};
        side = normalised(cross(forward, other), {1.0f, 0.0f, 0.0f});
    }
    Vector3 const trueUp = cross(side, forward);
    // One column per line.
    // clang-format off
    return {side.x,          trueUp.x,          -forward.x,       0.0f,
            side.y,          trueUp.y,          -forward.y,       0.0f,
            side.z,          trueUp.z,          -forward.z,       0.0f,
            -dot(side, eye), -dot(trueUp, eye), dot(forward, eye), 1.0f};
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

namespace {

using Vector = Vornix::Math::point<double, 3>;

// The view's axes: `back` towards the eye, `right` and `upward` across the picture. An up
// direction along the view is replaced by one across it.
struct Axes {
    Vector back, right, upward;
};
Axes ViewAxes(Vector3 const& fromTarget, Vector3 const& up) {
    Vector const back = normalised(Vector{fromTarget.x, fromTarget.y, fromTarget.z}, {0.0, 0.0, 1.0});
    Vector upHint{up.x, up.y, up.z};
    if (std::fabs(dot(normalised(upHint, {0.0, 0.0, 1.0}), back)) > 0.999)
        upHint = std::fabs(back[2]) < 0.9 ? Vector{0, 0, 1} : Vector{0, 1, 0};
    Vector const right = normalised(cross(upHint, back), {1.0, 0.0, 0.0});
    return {back, right, cross(back, right)};
}

// The framing over the points that `visit` hands to its argument, one by one.
template <class Visit>
Camera FrameOver(Visit const& visit, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                 FrameOptions const& options) {
    auto const [back, right, upward] = ViewAxes(fromTarget, up);
    // Extents in view coordinates (x right, y up, z towards the eye).
    std::size_t count = 0;
    Vector low{1e300, 1e300, 1e300}, high{-1e300, -1e300, -1e300};
    auto const view = [&](Vector const& p) { return Vector{dot(p, right), dot(p, upward), dot(p, back)}; };
    // The points in view coordinates, kept for the passes below (up to 60 for each axis) when
    // they are not too many: reading them again from their source costs more than the
    // arithmetic of a pass. The passes compute the same values either way.
    constexpr std::size_t KeptPoints = std::size_t{1} << 22;
    std::vector<Vector> kept;
    visit([&](Vector const& p) {
        Vector const v = view(p);
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], v[k]);
            high[k] = std::max(high[k], v[k]);
        }
        if (count < KeptPoints) kept.push_back(v);
        ++count;
    });
    if (count > KeptPoints) std::vector<Vector>().swap(kept);
    auto const eachInView = [&](auto const& take) {
        if (count <= KeptPoints) {
            for (Vector const& v : kept) take(v);
        } else {
            visit([&](Vector const& p) { take(view(p)); });
        }
    };
    if (count == 0) {
        std::array<Vector3, 8> cube;
        for (std::size_t k = 0; k < 8; ++k)
            cube[k] = {(k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f};
        return FitCamera(std::span<Vector3 const>(cube), fromTarget, up, aspect, options);
    }
    double radius = 0.5 * length(high - low);
    if (!(radius > 0.0)) radius = 0.5;
    double const safeAspect = aspect > 0.0f ? aspect : 1.0;
    double const margin = std::clamp(options.margin, 0.0, 0.45);
    double const fieldOfView = std::clamp(static_cast<double>(options.fieldOfViewDegrees), 1.0, 179.0);
    double const fill = 1.0 - 2.0 * margin;  // the share of the picture's width or height the model may take
    Camera camera;
    camera.up = {static_cast<float>(upward[0]), static_cast<float>(upward[1]), static_cast<float>(upward[2])};
    camera.orthographic = options.orthographic;
    camera.fieldOfViewDegrees = static_cast<float>(fieldOfView);
    // The eye at (a, b, d) in view coordinates, looking along -z.
    double a = (low[0] + high[0]) * 0.5, b = (low[1] + high[1]) * 0.5, d = high[2] + radius;
    if (options.orthographic) {
        double const height = std::max(high[1] - low[1], (high[0] - low[0]) / safeAspect) / fill;
        camera.orthographicHeight = static_cast<float>(height > 0.0 ? height : 2.0 * radius);
    } else {
        // A point (x, y, z) is inside the picture when |x - a| <= t (d - z), with t the tangent
        // of the half field of view shrunk by the margin. The least d for which some a fits
        // every point is half the largest of (x_i - x_j) / t + z_i + z_j, and that separates
        // into the largest x / t + z plus the largest -x / t + z.
        double const tanVertical = std::tan(fieldOfView * std::numbers::pi / 360.0) * fill;
        double const tangent[2] = {tanVertical * safeAspect, tanVertical};
        double plus[2] = {-1e300, -1e300}, minus[2] = {-1e300, -1e300};
        eachInView([&](Vector const& v) {
            for (std::size_t k = 0; k < 2; ++k) {
                plus[k] = std::max(plus[k], v[k] / tangent[k] + v[2]);
                minus[k] = std::max(minus[k], -v[k] / tangent[k] + v[2]);
            }
        });
        d = std::max({high[2] + 0.05 * radius, (plus[0] + minus[0]) * 0.5, (plus[1] + minus[1]) * 0.5});
        // The shift that centres the projection: the outermost points on either side as far
        // from the middle of the picture, found by halving the interval in which it lies.
        double shift[2];
        for (std::size_t k = 0; k < 2; ++k) {
            double from = low[k], to = high[k];
            for (int step = 0; step < 60 && to - from > 1e-9 * radius; ++step) {
                double const s = (from + to) * 0.5;
                double most = -1e300, least = 1e300;
                eachInView([&](Vector const& v) {
                    double const seen = (v[k] - s) / (d - v[2]);
                    most = std::max(most, seen);
                    least = std::min(least, seen);
                });
                (most + least > 0.0 ? from : to) = s;
            }
            shift[k] = (from + to) * 0.5;
        }
        a = shift[0];
        b = shift[1];
    }
    // View coordinates are the world's along the three axes: the line of sight passes
    // a * right + b * upward; the target on it lies at the middle of the model's depth.
    Vector const target = right * a + upward * b;
    double const middle = (low[2] + high[2]) * 0.5;
    camera.target = {static_cast<float>(target[0] + middle * back[0]), static_cast<float>(target[1] + middle * back[1]),
                     static_cast<float>(target[2] + middle * back[2])};
    camera.eye = {static_cast<float>(target[0] + d * back[0]), static_cast<float>(target[1] + d * back[1]),
                  static_cast<float>(target[2] + d * back[2])};
    double const nearest = d - high[2], farthest = d - low[2];
    camera.nearPlane = static_cast<float>(std::max(nearest - 0.05 * radius, farthest * 1e-3));
    camera.farPlane = static_cast<float>(farthest + 0.05 * radius);
    return camera;
}

}  // namespace

Camera FitCamera(std::span<Vector3 const> points, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                 FrameOptions const& options) noexcept {
    return FrameOver(
        [&](auto const& take) {
            for (Vector3 const& p : points) take(Vector{p.x, p.y, p.z});
        },
        fromTarget, up, aspect, options);
}

Camera FitCamera(PointBatches const& points, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                 FrameOptions const& options) {
    return FrameOver(
        [&](auto const& take) {
            points([&](std::span<Vector3 const> batch) {
                for (Vector3 const& p : batch) take(Vector{p.x, p.y, p.z});
            });
        },
        fromTarget, up, aspect, options);
}

Camera FitCamera(IVertexSource& source, Vector3 const& fromTarget, Vector3 const& up, float aspect,
                 FrameOptions const& options) {
    VertexLayout const layout = source.GetAttributes();
    std::size_t offset = 0;
    bool found = false;
    for (AttributeDesc const& attribute : layout) {
        if (attribute.name == nullptr) break;
        if (attribute.stream != 0) continue;
        if (std::string_view(attribute.name) == "position") {
            found = attribute.format == FormatFloat3;
            break;
        }
        offset += FormatSize(attribute.format);
    }
    std::size_t const stride = CalculateStrides(layout)[0];
    if (!found || stride < offset + sizeof(float) * 3)
        throw std::invalid_argument("FitCamera: the vertex source has no position of three floats in stream 0");
    std::vector<Vector3> positions;
    positions.reserve(source.GetVertexCountUpperBound());
    std::vector<std::byte> buffer(stride * 4096);
    source.Reset();
    while (std::size_t const count = source.GetVertices(buffer.data(), 4096)) {
        for (std::size_t v = 0; v < count; ++v) {
            float xyz[3];
            std::memcpy(xyz, buffer.data() + v * stride + offset, sizeof xyz);
            positions.push_back({xyz[0], xyz[1], xyz[2]});
        }
    }
    source.CleanUp();
    return FitCamera(std::span<Vector3 const>(positions), fromTarget, up, aspect, options);
}

Camera FitCamera(Box3 const& box, Vector3 const& fromTarget, Vector3 const& up, float aspect, bool orthographic,
                 float fieldOfViewDegrees) noexcept {
    Box3 b = box;
    if (!(b.min.x <= b.max.x && b.min.y <= b.max.y && b.min.z <= b.max.z))
        b = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    auto const [back, right, upward] = ViewAxes(fromTarget, up);
    Vector const centre{(double{b.min.x} + b.max.x) * 0.5, (double{b.min.y} + b.max.y) * 0.5,
                        (double{b.min.z} + b.max.z) * 0.5};
    Vector const half{b.max.x - centre[0], b.max.y - centre[1], b.max.z - centre[2]};
    double radius = length(half);
    if (!(radius > 0.0)) radius = 0.5;
    // The corners in view coordinates around the centre, which stays in the middle of the picture.
    std::array<Vector, 8> corners;
    double depth = 0.0;
    for (std::size_t k = 0; k < 8; ++k) {
        Vector const p{(k & 1) ? half[0] : -half[0], (k & 2) ? half[1] : -half[1], (k & 4) ? half[2] : -half[2]};
        corners[k] = {dot(p, right), dot(p, upward), dot(p, back)};
        depth = std::max(depth, corners[k][2]);
    }
    double const safeAspect = aspect > 0.0f ? aspect : 1.0;
    double const fieldOfView = std::clamp(static_cast<double>(fieldOfViewDegrees), 1.0, 179.0);
    double const fill = 1.0 - 2.0 * FrameOptions{}.margin;
    Camera camera;
    camera.up = {static_cast<float>(upward[0]), static_cast<float>(upward[1]), static_cast<float>(upward[2])};
    camera.orthographic = orthographic;
    camera.fieldOfViewDegrees = static_cast<float>(fieldOfView);
    double distance = depth + radius;
    if (orthographic) {
        double width = 0.0, height = 0.0;
        for (Vector const& c : corners) {
            width = std::max(width, 2.0 * std::fabs(c[0]));
            height = std::max(height, 2.0 * std::fabs(c[1]));
        }
        double const fitted = std::max(height, width / safeAspect) / fill;
        camera.orthographicHeight = static_cast<float>(fitted > 0.0 ? fitted : 2.0 * radius);
    } else {
        // A corner (x, y, z) is inside the picture when |x| <= t (d - z) on either axis.
        double const tanVertical = std::tan(fieldOfView * std::numbers::pi / 360.0) * fill;
        double const tangent[2] = {tanVertical * safeAspect, tanVertical};
        distance = depth + 0.05 * radius;
        for (Vector const& c : corners)
            for (std::size_t k = 0; k < 2; ++k) distance = std::max(distance, std::fabs(c[k]) / tangent[k] + c[2]);
    }
    camera.target = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])};
    camera.eye = {static_cast<float>(centre[0] + distance * back[0]),
                  static_cast<float>(centre[1] + distance * back[1]),
                  static_cast<float>(centre[2] + distance * back[2])};
    double const nearest = distance - depth, farthest = distance + depth;
    camera.nearPlane = static_cast<float>(std::max(nearest - 0.05 * radius, farthest * 1e-3));
    camera.farPlane = static_cast<float>(farthest + 0.05 * radius);
    return camera;
}

}  // namespace Vornix::Rendering::OpenGL

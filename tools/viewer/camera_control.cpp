/*
 * Camera control for the viewer, working in double precision and rounding back to float. It parses
 * up axes and named views, keeps a copy of the model's points with their box centre and radius,
 * and frames the camera to them through FitCamera. Orbit, Pan and ZoomAt then move the camera, and
 * each ends in FollowModel, which resets the near and far planes around the model's bounding
 * sphere. RayAt and Project map between window pixels, whose y grows downwards, and world rays or
 * points, using the same eye, forward, right and up basis as each other.
 */
#include "camera_control.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include "scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

namespace {

using D3 = Vornix::Math::point<double, 3>;

// ToD and ToF convert between float Point3 and double points, so rotations and projections run in
// double and only their results are rounded to float.
D3 ToD(Point3 const& p) { return {p.x, p.y, p.z}; }
Point3 ToF(D3 const& p) { return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}; }
// Unit length by the reciprocal; +z for the zero vector.
D3 Unit(D3 const& a) {
    double const l = length(a);
    return l > 0.0 ? a * (1.0 / l) : D3{0, 0, 1};
}
// Rodrigues' rotation of v about the unit axis k by angle a.
D3 Rotate(D3 const& v, D3 const& k, double a) {
    // k must be of unit length for this to be a pure rotation; Orbit passes world up axes and
    // Unit(...) results.
    double const c = std::cos(a), s = std::sin(a);
    return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

// The images of the x, y and z axes under the rotation that takes z to the up axis.
std::array<D3, 3> Turn(UpAxis axis) {
    // Each case is a proper rotation (determinant +1), so turned views keep their handedness; for
    // example Y sends z to +y and y to -z.
    switch (axis) {
        case UpAxis::NegativeZ:
            return {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
        case UpAxis::Y:
            return {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
        case UpAxis::NegativeY:
            return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
        case UpAxis::X:
            return {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
        case UpAxis::NegativeX:
            return {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}};
        case UpAxis::Z:
            break;
    }
    // Z, and any value not listed, keeps the axes as they are.
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// The image of z is the world up vector, which Orbit turns about.
D3 UpVector(UpAxis axis) { return Turn(axis)[2]; }

}  // namespace

std::optional<UpAxis> ParseUpAxis(std::string const& text) {
    // Lookup is exact and case-sensitive: "X" or " z" give nullopt.
    static std::map<std::string, UpAxis> const axes{{"x", UpAxis::X},          {"y", UpAxis::Y},
                                                    {"z", UpAxis::Z},          {"-x", UpAxis::NegativeX},
                                                    {"-y", UpAxis::NegativeY}, {"-z", UpAxis::NegativeZ}};
    auto const it = axes.find(text);
    if (it == axes.end()) return std::nullopt;
    return it->second;
}

std::vector<Point3> PointsInMillimetres(Vornix::Triangles::KStlBase const& mesh) {
    // Positions are scaled by the reciprocal of KInternalUnits::Get() in double, and each
    // coordinate is rounded to float only afterwards.
    double const unit = 1.0 / Vornix::Common::KInternalUnits::Get();
    std::vector<Point3> points;
    points.reserve(mesh.Points().size());
    for (auto const& p : mesh.Points())
        points.push_back({static_cast<float>(p.GetX() * unit), static_cast<float>(p.GetY() * unit),
                          static_cast<float>(p.GetZ() * unit)});
    return points;
}

std::optional<ViewDirection> NamedView(std::string const& name, UpAxis upAxis) {
    // "iso" is the same direction as SceneOptions' default viewDirection.
    static std::map<std::string, Point3> const views{
        {"iso", {1.0f, -1.3f, 0.9f}}, {"front", {0, -1, 0}}, {"back", {0, 1, 0}},   {"left", {-1, 0, 0}},
        {"right", {1, 0, 0}},         {"top", {0, 0, 1}},    {"bottom", {0, 0, -1}}};
    auto const it = views.find(name);
    if (it == views.end()) return std::nullopt;
    Point3 up{0, 0, 1};
    // Top and bottom look along z, which would make an up of z parallel to the view, so they take
    // y as up instead.
    if (name == "top" || name == "bottom") up = {0, 1, 0};
    auto const turn = Turn(upAxis);
    // Each component weights the image of its axis. For upAxis Y, front {0,-1,0} becomes
    // -1·{0,0,-1} = {0,0,1}, and up {0,0,1} becomes {0,1,0}.
    auto const turned = [&](Point3 const& v) { return ToF(turn[0] * v.x + turn[1] * v.y + turn[2] * v.z); };
    return ViewDirection{turned(it->second), turned(up)};
}

void CameraControl::SetModel(std::span<Point3 const> points) {
    m_points.assign(points.begin(), points.end());
    // With no points the centre is the origin and the radius is 1, so FollowModel still gets
    // finite planes.
    if (m_points.empty()) {
        m_centre = {0, 0, 0};
        m_radius = 1.0f;
        return;
    }
    Point3 low = m_points[0], high = m_points[0];
    for (Point3 const& p : m_points)
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
    m_centre = {(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
    // The radius is half the box diagonal: a box from (0,0,0) to (2,2,1) has centre (1,1,0.5) and
    // radius 1.5. A single point gives 0, which is replaced by 0.5.
    float const r = 0.5f * static_cast<float>(length(ToD(high) - ToD(low)));
    m_radius = r > 0.0f ? r : 0.5f;
}

void CameraControl::TakeModel(CameraControl&& framed) {
    // When up axis, projection and viewport match, the framed camera and view name are adopted as
    // they are; otherwise this control's settings win, and the framed view name is reframed with
    // them.
    bool const same = framed.m_upAxis == m_upAxis && framed.m_camera.orthographic == m_camera.orthographic &&
                      framed.m_width == m_width && framed.m_height == m_height;
    m_points = std::move(framed.m_points);
    m_centre = framed.m_centre;
    m_radius = framed.m_radius;
    if (same) {
        m_camera = framed.m_camera;
        m_view = framed.m_view;
    } else {
        // This uses this control's up axis and throws for an unknown view name.
        SetView(framed.m_view);
    }
}

// The copy carries the camera, viewport, up axis and view name, but keeps the default empty model.
CameraControl CameraControl::WithoutModel() const {
    CameraControl copy;
    copy.m_camera = m_camera;
    copy.m_width = m_width;
    copy.m_height = m_height;
    copy.m_upAxis = m_upAxis;
    copy.m_view = m_view;
    return copy;
}

void CameraControl::Frame(Point3 const& fromTarget, Point3 const& up) {
    // Only the projection choice survives; everything else in the camera comes from FitCamera.
    bool const orthographic = m_camera.orthographic;
    m_camera = Vornix::Rendering::OpenGL::FitCamera(std::span<Point3 const>(m_points), fromTarget, up, Aspect(),
                                                    {.orthographic = orthographic});
}

void CameraControl::SetView(std::string const& name) {
    auto const view = NamedView(name, m_upAxis);
    // The name is stored only once it parses, so a failed call leaves the view and the camera
    // unchanged.
    if (!view) throw std::invalid_argument("no view named '" + name + "'");
    m_view = name;
    Frame(view->fromTarget, view->up);
}

void CameraControl::Fit() {
    // Reframing keeps the current direction from target to eye, and the current up.
    D3 const back = ToD(m_camera.eye) - ToD(m_camera.target);
    Frame(ToF(back), m_camera.up);
}

void CameraControl::SetUpAxis(UpAxis upAxis) {
    m_upAxis = upAxis;
    // Reapplying the stored view name discards any orbit or pan.
    SetView(m_view);
}

void CameraControl::SetOrthographic(bool orthographic) {
    m_camera.orthographic = orthographic;
    // Perspective distance and orthographic height do not carry over, so the camera is reframed
    // from its current direction.
    Fit();
}

void CameraControl::SetViewport(float width, float height) {
    // Clamping to at least one pixel keeps the divisions by m_width and m_height in Orbit, Pan,
    // RayAt and Project finite.
    m_width = std::max(width, 1.0f);
    m_height = std::max(height, 1.0f);
}

void CameraControl::Orbit(float dx, float dy) {
    D3 const target = ToD(m_camera.target);
    D3 back = ToD(m_camera.eye) - target;
    double const distance = length(back);
    D3 const worldUp = UpVector(m_upAxis);
    // Half a turn for a drag across the window's height.
    double const perPixel = std::numbers::pi / static_cast<double>(m_height);
    // Eye offset and camera up turn by the same angle about world up, so a horizontal drag spins
    // the view about the model's vertical axis.
    back = Rotate(back, worldUp, -static_cast<double>(dx) * perPixel);
    D3 up = Rotate(ToD(m_camera.up), worldUp, -static_cast<double>(dx) * perPixel);
    D3 const right = Unit(cross(up, back));
    // Tilt, but keep the eye at least a degree away from the up axis.
    double const angle = std::acos(std::clamp(dot(Unit(back), worldUp), -1.0, 1.0));
    double const limit = std::numbers::pi / 180.0;
    double const tilt =
        std::clamp(-static_cast<double>(dy) * perPixel, limit - angle, std::numbers::pi - limit - angle);
    back = Rotate(back, right, tilt);
    // Up is rebuilt orthogonal to the tilted view.
    up = Unit(cross(back, right));
    // The original distance is restored exactly, so repeated drags do not drift in or out.
    m_camera.eye = ToF(target + Unit(back) * distance);
    m_camera.up = ToF(up);
    FollowModel();
}

void CameraControl::Pan(float dx, float dy) {
    D3 const eye = ToD(m_camera.eye), target = ToD(m_camera.target);
    D3 const back = Unit(eye - target);
    D3 const right = Unit(cross(ToD(m_camera.up), back));
    D3 const up = cross(back, right);
    // This is the height visible in the plane of the target; fieldOfViewDegrees·π/360 is half the
    // field of view in radians. Distance 10 and 40° give 2·10·tan 20° ≈ 7.28.
    double const visibleHeight =
        m_camera.orthographic
            ? m_camera.orthographicHeight
            : 2.0 * length(eye - target) * std::tan(m_camera.fieldOfViewDegrees * std::numbers::pi / 360.0);
    double const perPixel = visibleHeight / static_cast<double>(m_height);
    // The camera moves opposite to a horizontal drag, and with a downward drag upwards, so the
    // scene follows the cursor.
    D3 const shift = right * (-static_cast<double>(dx) * perPixel) + up * (static_cast<double>(dy) * perPixel);
    m_camera.eye = ToF(eye + shift);
    m_camera.target = ToF(target + shift);
    FollowModel();
}

void CameraControl::ZoomAt(float x, float y, float factor) {
    // Zero, negative and NaN factors are ignored.
    if (!(factor > 0.0f)) return;
    D3 const eye = ToD(m_camera.eye), target = ToD(m_camera.target);
    D3 const forward = Unit(target - eye);
    // The point under the cursor in the plane through the target across the view.
    Ray const ray = RayAt(x, y);
    double const along = dot(ray.direction, forward);
    D3 anchor = target;
    // When the ray is nearly parallel to the plane (cosine ≤ 1e-9), the anchor stays at the
    // target.
    if (along > 1e-9) anchor = ray.origin + ray.direction * (dot(target - ray.origin, forward) / along);
    // The target moves towards the anchor by the factor, so the point under the cursor stays put.
    // With factor 0.5 the target goes halfway there.
    D3 const newTarget = anchor + (target - anchor) * factor;
    if (m_camera.orthographic) {
        // Orthographic zoom scales the visible height and keeps the eye's offset; perspective zoom
        // scales the offset instead.
        m_camera.orthographicHeight *= factor;
        m_camera.eye = ToF(newTarget + (eye - target));
    } else {
        m_camera.eye = ToF(newTarget + (eye - target) * factor);
    }
    m_camera.target = ToF(newTarget);
    FollowModel();
}

void CameraControl::FollowModel() {
    // The whole bounding sphere between the planes, with a little room; a near plane at least
    // 1/10000 of the far one keeps the depth buffer's precision where the eye is inside it.
    double const distance = length(ToD(m_camera.eye) - ToD(m_centre));
    double const radius = 1.02 * m_radius;
    double const farPlane = distance + radius;
    double nearPlane = distance - radius;
    if (m_camera.orthographic) {
        // Orthographic: the eye may lie inside the model; negative near planes are fine, but
        // the camera wants them positive, so the eye moves back along the view instead.
        if (nearPlane < 0.01 * radius) {
            D3 const back = Unit(ToD(m_camera.eye) - ToD(m_camera.target));
            double const move = 0.01 * radius - nearPlane;
            m_camera.eye = ToF(ToD(m_camera.eye) + back * move);
            nearPlane += move;
            m_camera.farPlane = static_cast<float>(farPlane + move);
            m_camera.nearPlane = static_cast<float>(nearPlane);
            return;
        }
    }
    // With the eye inside the sphere, for example distance 0.5 and radius 1.02 (far 1.52), near
    // becomes 1.52e-4.
    nearPlane = std::max(nearPlane, farPlane * 1e-4);
    m_camera.nearPlane = static_cast<float>(nearPlane);
    m_camera.farPlane = static_cast<float>(farPlane);
}

Ray CameraControl::RayAt(float x, float y) const {
    D3 const eye = ToD(m_camera.eye);
    D3 const forward = Unit(ToD(m_camera.target) - eye);
    D3 const right = Unit(cross(forward, ToD(m_camera.up)));
    D3 const up = cross(right, forward);
    // Pixel x 0 maps to -1 and the width to +1; pixel y 0 maps to +1, the top.
    double const ndcX = 2.0 * static_cast<double>(x) / m_width - 1.0;
    double const ndcY = 1.0 - 2.0 * static_cast<double>(y) / m_height;
    double const aspect = static_cast<double>(Aspect());
    if (m_camera.orthographic) {
        double const halfHeight = 0.5 * m_camera.orthographicHeight;
        // Orthographic rays are parallel to forward and start in the plane through the eye.
        D3 const origin = eye + (right * (ndcX * halfHeight * aspect) + up * (ndcY * halfHeight));
        return {origin, forward};
    }
    double const tangent = std::tan(m_camera.fieldOfViewDegrees * std::numbers::pi / 360.0);
    // The perspective direction passes through the pixel's point on a plane at unit distance in
    // front of the eye.
    D3 const direction = Unit(forward + (right * (ndcX * tangent * aspect) + up * (ndcY * tangent)));
    return {eye, direction};
}

std::optional<std::array<float, 2>> CameraControl::Project(Point3 const& point) const {
    D3 const eye = ToD(m_camera.eye);
    D3 const forward = Unit(ToD(m_camera.target) - eye);
    D3 const right = Unit(cross(forward, ToD(m_camera.up)));
    D3 const up = cross(right, forward);
    D3 const v = ToD(point) - eye;
    double const depth = dot(v, forward);
    double const aspect = static_cast<double>(Aspect());
    double ndcX = 0.0, ndcY = 0.0;
    if (m_camera.orthographic) {
        double const halfHeight = 0.5 * m_camera.orthographicHeight;
        ndcX = dot(v, right) / (halfHeight * aspect);
        ndcY = dot(v, up) / halfHeight;
    } else {
        // Perspective points at or behind the eye have no pixel; orthographic projection accepts
        // any depth, behind the eye included.
        if (depth <= 0.0) return std::nullopt;
        double const tangent = std::tan(m_camera.fieldOfViewDegrees * std::numbers::pi / 360.0);
        ndcX = dot(v, right) / (depth * tangent * aspect);
        ndcY = dot(v, up) / (depth * tangent);
    }
    // This is the inverse of RayAt's pixel mapping.
    return std::array<float, 2>{static_cast<float>((ndcX + 1.0) * 0.5 * m_width),
                                static_cast<float>((1.0 - ndcY) * 0.5 * m_height)};
}

}  // namespace Vornix::Tools::Viewer

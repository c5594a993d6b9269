#pragma once

// The viewer's camera and how the mouse moves it: orbit about the target, pan, zoom towards the
// cursor, fit to the model, the named views of vornix-render, the model's up axis, perspective
// or orthographic. Near and far planes follow the model's bounding sphere, so that it is never
// clipped. No window is needed: positions are window pixels, (0, 0) at the top left.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornix/math/point.h"
#include "vornix/renderer/opengl/camera.h"

namespace Vornix::Triangles {
class KStlBase;
}

namespace Vornix::Tools::Viewer {

using Point3 = Vornix::Math::point<float, 3>;

// The mesh's points in millimetres, the units the viewer draws in: the model SetModel takes.
std::vector<Point3> PointsInMillimetres(Vornix::Triangles::KStlBase const& mesh);

// A ray in world space; `direction` has unit length.
struct Ray {
    Vornix::Math::point<double, 3> origin{};
    Vornix::Math::point<double, 3> direction{};
};

// The model's up axis: the views are named for a model whose up is z and turn with it.
enum class UpAxis { X, Y, Z, NegativeX, NegativeY, NegativeZ };

// "iso", "front", "back", "left", "right", "top", "bottom" as vornix-render names them, for
// the given up axis: the direction from the model towards the eye and the picture's up.
// Returns nothing for another name.
struct ViewDirection {
    Point3 fromTarget;
    Point3 up;
};
std::optional<ViewDirection> NamedView(std::string const& name, UpAxis upAxis);
// "x", "y", "z", "-x", "-y", "-z"; nothing for another text.
std::optional<UpAxis> ParseUpAxis(std::string const& text);

class CameraControl {
public:
    // The model: the points the fit frames (in the units the geometry is drawn in) and the
    // bounding sphere the near and far planes follow. Keeps nothing of the span.
    void SetModel(std::span<Point3 const> points);
    // Takes the model of `framed`, a copy of this control that was given a model and a view
    // elsewhere (MeshLoader frames on its worker): its camera too when the up axis, projection
    // and viewport are still those of this one, else the same named view framed again here.
    void TakeModel(CameraControl&& framed);
    // A copy without the model: the up axis, projection, viewport and view name, for a load.
    CameraControl WithoutModel() const;
    // Frames the model as vornix-render does (the renderer camera's FitCamera over the points) from the named
    // view's direction, keeping projection and up axis. Unknown names throw std::invalid_argument.
    void SetView(std::string const& name);
    // The view direction of now, framed again.
    void Fit();
    void SetUpAxis(UpAxis upAxis);
    UpAxis GetUpAxis() const noexcept { return m_upAxis; }
    // Switches the projection and frames again from the same direction.
    void SetOrthographic(bool orthographic);
    bool IsOrthographic() const noexcept { return m_camera.orthographic; }
    void SetViewport(float width, float height);

    // Turntable orbit about the target for a mouse move of (dx, dy) pixels: dx turns about the
    // up axis, dy tilts, never past straight above or below.
    void Orbit(float dx, float dy);
    // Moves eye and target so that the point under the cursor at the target's depth follows
    // the mouse by (dx, dy) pixels.
    void Pan(float dx, float dy);
    // Scales the distance (perspective) or the visible height (orthographic) by `factor`
    // (below 1: closer), keeping the point under the cursor at the target's depth where it is.
    // Wheel steps: factor = 0.85^steps.
    void ZoomAt(float x, float y, float factor);

    // The camera for the renderer.
    Vornix::Rendering::OpenGL::Camera const& GetCamera() const noexcept { return m_camera; }
    // The ray through window position (x, y) (pixel centres at +0.5).
    Ray RayAt(float x, float y) const;
    // Window position of a world point; nothing behind the eye.
    std::optional<std::array<float, 2>> Project(Point3 const& point) const;

private:
    void Frame(Point3 const& fromTarget, Point3 const& up);
    void FollowModel();
    float Aspect() const noexcept { return m_width / m_height; }

    Vornix::Rendering::OpenGL::Camera m_camera{};
    std::vector<Point3> m_points;
    Point3 m_centre{0, 0, 0};
    float m_radius = 1.0f;
    float m_width = 1280.0f;
    float m_height = 960.0f;
    UpAxis m_upAxis = UpAxis::Z;
    std::string m_view = "iso";
};

}  // namespace Vornix::Tools::Viewer

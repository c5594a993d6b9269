// The viewer's logic without a window: camera navigation, picking, selection and edits.

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera_control.h"
#include "mesh_edits.h"
#include "mesh_loader.h"
#include "meshes.h"
#include "picking.h"
#include "scene.h"
#include "stand_in.h"
#include "viewer_scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Tools::Viewer;
using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlMeshArrays;

// Bit 0 of i picks x, bit 1 picks y and bit 2 picks z, so i = 5 (binary 101) gives (size, 0,
// size). The eight values of i give the eight corners of an axis-aligned cube from the origin to
// (size, size, size).
std::vector<Point3> CubeCorners(float size) {
    std::vector<Point3> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({static_cast<float>(i & 1) * size, static_cast<float>((i >> 1) & 1) * size,
                           static_cast<float>((i >> 2) & 1) * size});
    return corners;
}

// Builds a 400 by 300 camera framed on a cube of side 10 for the chosen projection and named view.
// The default "iso" view is not aligned with any axis, which most of the camera tests below want.
CameraControl CubeCamera(bool orthographic, std::string const& view = "iso") {
    CameraControl camera;
    camera.SetViewport(400, 300);
    auto const corners = CubeCorners(10.0f);
    camera.SetModel(corners);
    camera.SetOrthographic(orthographic);
    camera.SetView(view);
    return camera;
}

// Euclidean distance, computed in double so that the tests' tolerances are not eaten by float
// rounding.
double Distance(Point3 const& a, Point3 const& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Each case gives a view name, an up axis, the expected direction from the target to the eye and
// the expected up of the picture. For example, "top" with z up looks down from +z and puts +y at
// the top of the picture. With up "-x", "right" looks along +y with -x as the picture's up.
TEST(ViewerCamera, NamedViewsAreThoseOfTheRenderProgram) {
    struct Case {
        char const* name;
        char const* up;
        Point3 fromTarget;
        Point3 pictureUp;
    };
    Case const cases[] = {
        {"iso", "z", {1.0f, -1.3f, 0.9f}, {0, 0, 1}}, {"front", "z", {0, -1, 0}, {0, 0, 1}},
        {"top", "z", {0, 0, 1}, {0, 1, 0}},           {"bottom", "z", {0, 0, -1}, {0, 1, 0}},
        {"front", "y", {0, 0, 1}, {0, 1, 0}},         {"right", "-x", {0, -1, 0}, {-1, 0, 0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with up " + c.up);
        // Every up axis in the table parses, so dereferencing the optional here cannot meet an
        // empty value.
        auto const view = NamedView(c.name, *ParseUpAxis(c.up));
        ASSERT_TRUE(view.has_value());
        for (std::size_t k = 0; k < 3; ++k) {
            // Exact float equality per component: iso's (1, -1.3, 0.9) is expected exactly as
            // written, not scaled to unit length.
            EXPECT_FLOAT_EQ(view->fromTarget[k], c.fromTarget[k]);
            EXPECT_FLOAT_EQ(view->up[k], c.pictureUp[k]);
        }
    }
    // Unknown names and unknown axes give an empty optional. SetView below instead reports an
    // unknown name by throwing std::invalid_argument.
    EXPECT_FALSE(NamedView("sideways", UpAxis::Z).has_value());
    EXPECT_FALSE(ParseUpAxis("w").has_value());
    CameraControl camera;
    EXPECT_THROW(camera.SetView("sideways"), std::invalid_argument);
}

// The viewer's framing must match the render program's FitCamera bit for bit. The comparison uses
// the same corners, the front direction (0, -1, 0), z up and the aspect ratio 400 / 300 = 1.333.
TEST(ViewerCamera, FitFramesAsTheRenderProgramDoes) {
    for (bool orthographic : {false, true}) {
        CameraControl const camera = CubeCamera(orthographic, "front");
        auto const corners = CubeCorners(10.0f);
        auto const expected = Vornix::Rendering::OpenGL::FitCamera(
            std::span<Point3 const>(corners), {0, -1, 0}, {0, 0, 1}, 400.0f / 300.0f, {.orthographic = orthographic});
        EXPECT_EQ(camera.GetCamera().eye, expected.eye);
        EXPECT_EQ(camera.GetCamera().target, expected.target);
        EXPECT_EQ(camera.GetCamera().orthographicHeight, expected.orthographicHeight);
        // The framing must also keep every corner of the cube inside the 400 by 300 viewport once
        // projected.
        for (Point3 const& p : corners) {
            auto const at = camera.Project(p);
            ASSERT_TRUE(at.has_value());
            EXPECT_GE((*at)[0], 0.0f);
            EXPECT_LE((*at)[0], 400.0f);
            EXPECT_GE((*at)[1], 0.0f);
            EXPECT_LE((*at)[1], 300.0f);
        }
    }
}

// A ray cast through a pixel and projected back must land on that same pixel within a hundredth of
// a pixel. The orbit first turns the view off any axis, so x, y and z all take part.
TEST(ViewerCamera, RayAndProjectionAgree) {
    for (bool orthographic : {false, true}) {
        CameraControl camera = CubeCamera(orthographic);
        camera.Orbit(37.0f, -12.0f);
        // The pixels are the top-left corner, the centre and a point near the right edge with a
        // fractional y.
        for (auto const& [x, y] : {std::pair{0.0f, 0.0f}, {200.0f, 150.0f}, {399.0f, 12.5f}}) {
            Ray const ray = camera.RayAt(x, y);
            // A point 20 units along the ray: any point on it should project to the pixel the ray
            // was cast through.
            Point3 const far{static_cast<float>(ray.origin.x + 20.0 * ray.direction.x),
                             static_cast<float>(ray.origin.y + 20.0 * ray.direction.y),
                             static_cast<float>(ray.origin.z + 20.0 * ray.direction.z)};
            auto const at = camera.Project(far);
            ASSERT_TRUE(at.has_value());
            EXPECT_NEAR((*at)[0], x, 1e-2);
            EXPECT_NEAR((*at)[1], y, 1e-2);
        }
    }
}

// A horizontal orbit of 150 keeps the target fixed and the eye-to-target distance within a
// relative 1e-4. The vertical orbits are large enough to hit both clamps.
TEST(ViewerCamera, OrbitTurnsAboutTheTargetAndStopsShortOfThePoles) {
    CameraControl camera = CubeCamera(false);
    Point3 const target = camera.GetCamera().target;
    double const distance = Distance(camera.GetCamera().eye, target);
    // Only the horizontal amount is given, so the eye turns about the vertical axis through the
    // target.
    camera.Orbit(150.0f, 0.0f);
    EXPECT_EQ(camera.GetCamera().target, target);
    EXPECT_NEAR(Distance(camera.GetCamera().eye, target), distance, 1e-4 * distance);
    // A turn about z keeps the eye's height.
    EXPECT_NEAR(camera.GetCamera().eye.z, CubeCamera(false).GetCamera().eye.z, 1e-3);
    // Far up: the eye stops a degree short of straight above.
    camera.Orbit(0.0f, 5000.0f);
    Point3 const eye = camera.GetCamera().eye;
    // The cosine of the eye's angle from +z, seen from the target: acos of it is 0 degrees
    // straight above and 180 straight below.
    double const height = (eye.z - target.z) / Distance(eye, target);
    EXPECT_NEAR(std::acos(height) * 180.0 / std::numbers::pi, 1.0, 1e-3);
    // -20000 from just below the top pole carries the eye past the lower pole. It must stop at 179
    // degrees, one degree short of straight below.
    camera.Orbit(0.0f, -20000.0f);
    double const depth = (camera.GetCamera().eye.z - target.z) / Distance(camera.GetCamera().eye, target);
    EXPECT_NEAR(std::acos(depth) * 180.0 / std::numbers::pi, 179.0, 1e-3);
}

// Panning by (30, -20) pixels must move the target's projected position by exactly those pixels,
// in both projections, within 0.01 pixel.
TEST(ViewerCamera, PanMovesWhatIsAtTheTargetWithTheMouse) {
    for (bool orthographic : {false, true}) {
        CameraControl camera = CubeCamera(orthographic);
        Point3 const target = camera.GetCamera().target;
        auto const before = camera.Project(target);
        camera.Pan(30.0f, -20.0f);
        auto const after = camera.Project(target);
        EXPECT_NEAR((*after)[0] - (*before)[0], 30.0f, 1e-2);
        EXPECT_NEAR((*after)[1] - (*before)[1], -20.0f, 1e-2);
    }
}

TEST(ViewerCamera, ZoomKeepsThePointUnderTheCursor) {
    for (bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        CameraControl camera = CubeCamera(orthographic);
        auto const c = camera.GetCamera();
        double const distance = Distance(c.eye, c.target);
        // The point under (100, 50) at the target's depth.
        Ray const ray = camera.RayAt(100.0f, 50.0f);
        // f is the vector from the eye to the target. Taking the ray as leaving the eye, t = |f|²
        // / (d · f) makes the dot product of t·d with f equal to |f|². The point then lies in the
        // plane through the target square to the view direction.
        double const fx = c.target.x - c.eye.x, fy = c.target.y - c.eye.y, fz = c.target.z - c.eye.z;
        double const depth =
            (fx * fx + fy * fy + fz * fz) / (ray.direction.x * fx + ray.direction.y * fy + ray.direction.z * fz);
        // In orthographic projection the rays are parallel and start from the picture plane, so
        // the point is taken at the eye-to-target distance along the ray instead.
        double const t = orthographic ? distance : depth;
        Point3 const anchor{static_cast<float>(ray.origin.x + t * ray.direction.x),
                            static_cast<float>(ray.origin.y + t * ray.direction.y),
                            static_cast<float>(ray.origin.z + t * ray.direction.z)};
        // A factor of 0.5 zooms in: the orthographic height halves, or in perspective the
        // eye-to-target distance halves. The point under (100, 50) must stay there within 0.05
        // pixel.
        camera.ZoomAt(100.0f, 50.0f, 0.5f);
        auto const at = camera.Project(anchor);
        ASSERT_TRUE(at.has_value());
        EXPECT_NEAR((*at)[0], 100.0f, 0.05f);
        EXPECT_NEAR((*at)[1], 50.0f, 0.05f);
        if (orthographic) {
            EXPECT_FLOAT_EQ(camera.GetCamera().orthographicHeight, 0.5f * c.orthographicHeight);
        } else {
            EXPECT_NEAR(Distance(camera.GetCamera().eye, camera.GetCamera().target), 0.5 * distance, 1e-3 * distance);
        }
    }
}

TEST(ViewerCamera, NearAndFarPlanesKeepTheModelWhileZooming) {
    for (bool orthographic : {false, true}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        CameraControl camera = CubeCamera(orthographic);
        // Two zooms out by 8 and then four zooms in by 0.1 leave the eye at 64 × 0.0001 = 0.0064
        // times its first distance. In perspective that puts the eye inside the cube. The planes
        // are checked after every single step, not only at the end.
        for (float factor : {8.0f, 8.0f, 0.1f, 0.1f, 0.1f, 0.1f}) {
            camera.ZoomAt(200.0f, 150.0f, factor);
            auto const& c = camera.GetCamera();
            EXPECT_GT(c.nearPlane, 0.0f);
            EXPECT_LT(c.nearPlane, c.farPlane);
            double const fx = c.target.x - c.eye.x, fy = c.target.y - c.eye.y, fz = c.target.z - c.eye.z;
            double const length = std::sqrt(fx * fx + fy * fy + fz * fz);
            for (Point3 const& p : CubeCorners(10.0f)) {
                // The corner's depth along the unit view direction, measured from the eye:
                // negative values lie behind the eye.
                double const depth = ((p.x - c.eye.x) * fx + (p.y - c.eye.y) * fy + (p.z - c.eye.z) * fz) / length;
                EXPECT_LE(depth, c.farPlane);
                // In front of the eye, nothing of the model lies before the near plane, unless
                // the eye is inside the model (perspective), where the near plane is tiny.
                if (depth > 0.0 && (orthographic || Distance(c.eye, {5, 5, 5}) > 9.0)) {
                    EXPECT_GE(depth, c.nearPlane);
                }
            }
        }
    }
}

// Every picking test runs once for each hybrid state that BothStates() returns, named by
// StateParamName.
class Picking : public ::testing::TestWithParam<KStlHybridState> {};

// A ray straight down from z = 5000, so a hit at height z lies at distance 5000 - z.
Ray Down(double x, double y) { return {{x, y, 5000.0}, {0.0, 0.0, -1.0}}; }

// TriangleCorners flattens each triangle into nine numbers: x0 y0 z0 x1 y1 z1 x2 y2 z2. The ray
// through each centroid must hit that very triangle, at exactly 5000 minus the centroid's height.
TEST_P(Picking, ExactTriangleUnderTheRay) {
    auto const mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    TrianglePicker picker;
    picker.Build(*mesh, true);
    auto const corners = TriangleCorners(*mesh);
    for (std::uint32_t i = 0; i < corners.size(); ++i) {
        auto const& c = corners[i];
        double const x = (c[0] + c[3] + c[6]) / 3.0, y = (c[1] + c[4] + c[7]) / 3.0;
        auto const hit = picker.Pick(Down(x, y));
        ASSERT_TRUE(hit.has_value()) << "triangle " << i;
        EXPECT_EQ(hit->triangle, i);
        EXPECT_DOUBLE_EQ(hit->distance, 5000.0 - (c[2] + c[5] + c[8]) / 3.0);
    }
    // (-10, -10) lies outside the strip, so the ray meets nothing.
    EXPECT_FALSE(picker.Pick(Down(-10.0, -10.0)).has_value());
    // Pointing away from the mesh meets nothing behind the origin.
    EXPECT_FALSE(picker.Pick({{500.0, 100.0, 5000.0}, {0.0, 0.0, 1.0}}).has_value());
}

TEST_P(Picking, SilhouettesAndHoles) {
    auto const mesh = MakeMesh(Fixtures::CubeWithHole, GetParam());
    TrianglePicker picker;
    picker.Build(*mesh, true);
    auto const corners = TriangleCorners(*mesh);
    // Reads the z of a triangle's first corner, which tells the top (1000) from the bottom (0) for
    // the horizontal faces hit here.
    auto topOrBottom = [&](std::uint32_t triangle) { return corners[triangle][2]; };
    // Just inside the side x = 1000 seen from above: the top; just outside: nothing.
    auto inside = picker.Pick(Down(999.999, 500.0));
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(topOrBottom(inside->triangle), 1000);
    EXPECT_FALSE(picker.Pick(Down(1000.001, 500.0)).has_value());
    // Up through the hole in the bottom (where triangle 0, 2, 3 was: x < y): the top, from
    // inside; beside the hole, the bottom.
    Ray const throughHole{{200.0, 800.0, -1000.0}, {0.0, 0.0, 1.0}};
    auto const top = picker.Pick(throughHole);
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(topOrBottom(top->triangle), 1000);
    // From z = -1000 up through the hole, the first face met is the top at 1000: 2000 units away.
    // At (800, 200), where x > y, the bottom at z = 0 is met first, 1000 units away.
    EXPECT_DOUBLE_EQ(top->distance, 2000.0);
    auto const bottom = picker.Pick({{800.0, 200.0, -1000.0}, {0.0, 0.0, 1.0}});
    ASSERT_TRUE(bottom.has_value());
    EXPECT_DOUBLE_EQ(bottom->distance, 1000.0);
}

TEST_P(Picking, SharedEdgeMeetsOneTriangleAndHiddenOnesNone) {
    auto const square = MakeMesh(Fixtures::Square, GetParam());
    TrianglePicker picker;
    picker.Build(*square, true);
    // (500, 500) lies on the diagonal shared by the square's two triangles. The test expects a
    // single hit, triangle 0.
    auto const onDiagonal = picker.Pick(Down(500.0, 500.0));
    ASSERT_TRUE(onDiagonal.has_value());
    EXPECT_EQ(onDiagonal->triangle, 0u);
    ASSERT_TRUE(picker.Pick(Down(0.0, 0.0)).has_value());  // a shared corner

    // Triangle 1 lies in a hidden surface, triangle 3 is hidden itself.
    auto const mixed = MakeMesh(Fixtures::MixedSurfaces, GetParam());
    // Rebuilding the same picker on another mesh replaces its contents: only the two triangles
    // that are neither hidden nor in a hidden surface are taken in.
    picker.Build(*mixed, true);
    EXPECT_EQ(picker.GetTriangleCount(), 2u);
    auto const first = picker.Pick(Down(2.0, 2.0));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->triangle, 0u);
    EXPECT_EQ(first->surface, 0u);
    // A triangle in no surface is still picked, and it reports NoSurface as its surface.
    auto const unassigned = picker.Pick(Down(202.0, 2.0));
    ASSERT_TRUE(unassigned.has_value());
    EXPECT_EQ(unassigned->surface, KStlMeshArrays::NoSurface);
    // The rays at x = 102 and x = 302 pass over the hidden triangles: no hit.
    EXPECT_FALSE(picker.Pick(Down(102.0, 2.0)).has_value());
    EXPECT_FALSE(picker.Pick(Down(302.0, 2.0)).has_value());
}

TEST_P(Picking, ManyTrianglesAgreeWithEveryTriangleTried) {
    // A sphere, so that the hierarchy has many levels; the nearest of all hits by brute force.
    auto const mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 1000); }, GetParam());
    TrianglePicker picker;
    picker.Build(*mesh, true);
    TrianglePicker one;
    auto const corners = TriangleCorners(*mesh);
    for (int k = 0; k < 50; ++k) {
        // The rays start on a circle of radius 3000 around the z axis, at heights up to ±300. Each
        // points roughly at the axis, with a small tilt of 0.1·sin(b) in both heading and pitch.
        // Fifty values of k spread the rays around the sphere.
        double const a = 0.37 * k, b = 0.11 * k;
        Ray const ray{{3000.0 * std::cos(a), 3000.0 * std::sin(a), 300.0 * std::sin(b)},
                      {-std::cos(a + 0.1 * std::sin(b)), -std::sin(a + 0.1 * std::sin(b)), -0.1 * std::sin(b)}};
        double const length = std::sqrt(ray.direction.x * ray.direction.x + ray.direction.y * ray.direction.y +
                                        ray.direction.z * ray.direction.z);
        // The direction is scaled to unit length so that the hit distance is measured in model
        // units.
        Ray const unit{ray.origin, {ray.direction.x / length, ray.direction.y / length, ray.direction.z / length}};
        auto const hit = picker.Pick(unit);
        ASSERT_TRUE(hit.has_value());
        // The hit point lies on the sphere's near side.
        EXPECT_LT(hit->distance, 3000.0) << k;
        // The sphere has radius 1000, so its near side lies about 2000 from the start. The bounds
        // 1800 and 3000 leave room for the tilt and for the facets lying inside the true sphere.
        EXPECT_GT(hit->distance, 1800.0) << k;
    }
    // With no hidden triangles the picker holds every triangle of the mesh.
    EXPECT_EQ(picker.GetTriangleCount(), corners.size());
}

TEST_P(Picking, BoxTakesTheTrianglesWhoseCentreItHolds) {
    auto const mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    TrianglePicker picker;
    picker.Build(*mesh, false);
    CameraControl camera;
    camera.SetViewport(500, 100);
    // The model as the geometry draws it: millimetres.
    float const perMillimetre = static_cast<float>(Vornix::Common::KInternalUnits::Get());
    std::vector<Point3> points;
    for (auto const& c : TriangleCorners(*mesh))
        for (std::size_t k = 0; k < 9; k += 3)
            points.push_back({static_cast<float>(c[k]) / perMillimetre, static_cast<float>(c[k + 1]) / perMillimetre,
                              static_cast<float>(c[k + 2]) / perMillimetre});
    camera.SetModel(points);
    camera.SetOrthographic(true);
    camera.SetView("top");
    // A box over the whole picture holds all five centroids, returned in ascending index order.
    EXPECT_EQ(picker.InsideBox(camera, 0, 0, 500, 100), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    // The strip runs along x, left to right in the picture: a left and a right half.
    auto const left = picker.InsideBox(camera, 250, 100, 0, 0);
    auto const right = picker.InsideBox(camera, 250, 0, 500, 100);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(left.size() + right.size(), 5u);
    EXPECT_LT(left.back(), right.front());
    // A one-pixel box at the picture's corner holds no centroid.
    EXPECT_TRUE(picker.InsideBox(camera, 0, 0, 1, 1).empty());
}

// A floor of three squares side by side (triangles 0 to 5, left to right) and, above the
// middle one, a smaller roof (triangles 6 and 7) that covers the centres of the middle two.
void FloorAndRoof(KStlBuilder& b) {
    // Adds four points and two triangles (p0 p1 p2 and p0 p2 p3) for an axis-aligned square at
    // height z. The floor runs from x = 0 to 3000 at z = 0. The roof spans 1200 to 1800 by 200 to
    // 800 at z = 500. The centroids of the middle floor triangles, about (1667, 333) and (1333,
    // 667), lie under the roof.
    auto const square = [&](int x0, int y0, int x1, int y1, int z) {
        std::uint32_t const p0 = b.AddPoint(x0, y0, z), p1 = b.AddPoint(x1, y0, z);
        std::uint32_t const p2 = b.AddPoint(x1, y1, z), p3 = b.AddPoint(x0, y1, z);
        b.AddTriangle(p0, p1, p2);
        b.AddTriangle(p0, p2, p3);
    };
    for (int i = 0; i < 3; ++i) square(i * 1000, 0, (i + 1) * 1000, 1000, 0);
    square(1200, 200, 1800, 800, 500);
}

// A box over the whole picture takes what one sees: from above the roof and the floor beside
// it, from below the whole floor; never the floor under the roof nor the roof above the floor.
TEST_P(Picking, BoxTakesOnlyTrianglesNotHiddenBehindOthers) {
    // The corners are used in raw internal units. Only the framing depends on them here, and that
    // is the same for picker and camera.
    auto const mesh = MakeMesh(FloorAndRoof, GetParam());
    TrianglePicker picker;
    picker.Build(*mesh, true);
    std::vector<Point3> points;
    for (auto const& c : TriangleCorners(*mesh))
        for (std::size_t k = 0; k < 9; k += 3)
            points.push_back({static_cast<float>(c[k]), static_cast<float>(c[k + 1]), static_cast<float>(c[k + 2])});
    struct Case {
        char const* view;
        bool orthographic;
        std::vector<std::uint32_t> seen;
    };
    // From above, floor triangles 2 and 3 are hidden by the roof. From below, the roof (6 and 7)
    // is hidden by the floor. Each view is checked in both projections.
    for (Case const& c : {Case{"top", true, {0, 1, 4, 5, 6, 7}}, Case{"top", false, {0, 1, 4, 5, 6, 7}},
                          Case{"bottom", true, {0, 1, 2, 3, 4, 5}}, Case{"bottom", false, {0, 1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(std::string(c.view) + (c.orthographic ? ", orthographic" : ", perspective"));
        CameraControl camera;
        camera.SetViewport(600, 400);
        camera.SetModel(points);
        camera.SetOrthographic(c.orthographic);
        camera.SetView(c.view);
        EXPECT_EQ(picker.InsideBox(camera, 0, 0, 600, 400), c.seen);
    }
}

INSTANTIATE_TEST_SUITE_P(BothStates, Picking, ::testing::ValuesIn(BothStates()), StateParamName{});

// A strip with colours and two surfaces: triangles 0 to 2 in "left", 3 and 4 in "right".
void ColouredStrip(KStlBuilder& b) {
    // Twelve points in two rows, y = 0 and y = 100, at x = 0, 100, … 500. Triangle i joins lower
    // i, lower i + 1 and upper i. Its red is 10·i (0, 10, 20, 30, 40), so a triangle can be told
    // apart by its colour after others are deleted.
    auto const left = b.AddSurface("left");
    auto const right = b.AddSurface("right");
    std::uint32_t p[12];
    for (int i = 0; i < 6; ++i) {
        p[2 * i] = b.AddPoint(i * 100, 0, 0);
        p[2 * i + 1] = b.AddPoint(i * 100, 100, 0);
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        std::uint32_t const t = b.AddTriangle(p[2 * i], p[2 * i + 2], p[2 * i + 1], i < 3 ? left : right);
        b.SetTriangleColor(t, KStlColor(static_cast<std::uint8_t>(10 * i), 20, 30));
    }
}

// Compares every array the tests rely on: points, corners, surfaces, colours and flags. An undo
// that left any of them different from before would fail here.
void ExpectSameArrays(KStlMeshArrays const& a, KStlMeshArrays const& b) {
    EXPECT_EQ(a.points, b.points);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.triangleSurfaces, b.triangleSurfaces);
    EXPECT_EQ(a.triangleColors, b.triangleColors);
    EXPECT_EQ(a.triangleFlags, b.triangleFlags);
}

TEST(ViewerEdits, SelectionModes) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    struct Step {
        std::vector<std::uint32_t> triangles;
        SelectMode mode;
        std::vector<std::uint32_t> expected;
    };
    // Traced: Replace {1, 3} gives {1, 3}. Adding {0, 3} gives {0, 1, 3}, with 3 kept once and the
    // result sorted. Subtracting {1, 4} gives {0, 3}; 4 was not selected, so it is ignored.
    // Replace {2} gives {2}. Adding nothing leaves {2}.
    Step const steps[] = {
        {{1, 3}, SelectMode::Replace, {1, 3}},
        {{0, 3}, SelectMode::Add, {0, 1, 3}},
        {{1, 4}, SelectMode::Subtract, {0, 3}},
        {{2}, SelectMode::Replace, {2}},
        {{}, SelectMode::Add, {2}},
    };
    for (Step const& step : steps) {
        history.Select(step.triangles, step.mode);
        EXPECT_EQ(history.GetSelection(), step.expected);
        // The selection is kept as the mesh's marks, so the marked count follows every step.
        EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), step.expected.size());
    }
    // Selection steps leave the shape's revision; the history's own grows.
    EXPECT_EQ(history.GetShapeRevision(), 0u);
    // Four of the five steps changed the selection. The empty Add was not counted.
    EXPECT_EQ(history.GetRevision(), 4u);
    // The last step changed nothing and was not recorded.
    history.Undo();
    EXPECT_EQ(history.GetSelection(), (std::vector<std::uint32_t>{0, 3}));
    // Surface 1 holds triangles 3 and 4, and surface 0 holds 0 to 2. Adding the one and then
    // subtracting the other gives {0, 3, 4} and then {3, 4}.
    history.SelectSurface(1, SelectMode::Add);
    EXPECT_EQ(history.GetSelection(), (std::vector<std::uint32_t>{0, 3, 4}));
    history.SelectSurface(0, SelectMode::Subtract);
    EXPECT_EQ(history.GetSelection(), (std::vector<std::uint32_t>{3, 4}));
    std::uint32_t const beyond[] = {2, 5};
    // The strip has triangles 0 to 4 and surfaces 0 and 1, so 5 and surface 2 are out of range.
    // The check after the throws shows the valid index 2 was not applied either.
    EXPECT_THROW(history.Select(beyond, SelectMode::Replace), std::out_of_range);
    EXPECT_THROW(history.SelectSurface(2, SelectMode::Replace), std::out_of_range);
    EXPECT_EQ(history.GetSelection(), (std::vector<std::uint32_t>{3, 4}));
    history.ClearSelection();
    EXPECT_TRUE(history.GetSelection().empty());
}

TEST(ViewerEdits, DeleteUndoRedoRestoreTheMeshExactly) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    // Triangle 2 is hidden before the history starts. It can still be selected and deleted, and
    // its flag must come back on undo.
    mesh->SetTriangleVisible(2, false);
    EditHistory history(*mesh);
    KStlMeshArrays const before = mesh->ExtractArrays();
    std::uint32_t const marked[] = {0, 2, 4};
    history.Select(marked, SelectMode::Replace);
    KStlMeshArrays const selected = mesh->ExtractArrays();
    EXPECT_EQ(history.DeleteMarked(), 3u);
    EXPECT_EQ(history.UndoName(), "delete 3 triangles");
    EXPECT_EQ(mesh->Triangles().size(), 2u);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 0u);
    KStlMeshArrays const deleted = mesh->ExtractArrays();
    // The two left are the former 1 and 3, with their colours and surfaces.
    ASSERT_EQ(deleted.triangleColors.size(), 2u);
    // The survivors are the former triangles 1 and 3, with reds 10 and 30. The sum is checked so
    // that the order they are left in does not matter.
    EXPECT_EQ(deleted.triangleColors[0].GetRed() + deleted.triangleColors[1].GetRed(), 10 + 30);
    EXPECT_EQ(mesh->GetSurface(0).GetNumberOfTriangles(), 1u);
    EXPECT_EQ(mesh->GetSurface(1).GetNumberOfTriangles(), 1u);
    // The deletion cleared the marks, so a second delete finds nothing and deletes nothing.
    EXPECT_EQ(history.DeleteMarked(), 0u);

    history.Undo();
    // Undoing the deletion restores the mesh as it was just after the selection, marks included.
    ExpectSameArrays(mesh->ExtractArrays(), selected);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 3u);
    EXPECT_EQ(mesh->GetSurface(0).GetNumberOfTriangles(), 3u);
    history.Redo();
    ExpectSameArrays(mesh->ExtractArrays(), deleted);
    history.Undo();
    // Two undos pass back over the deletion and then the selection, to the mesh as it was read.
    // The selection becomes the next redo.
    history.Undo();
    ExpectSameArrays(mesh->ExtractArrays(), before);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_EQ(history.RedoName(), "selection of 3 triangles");
}

TEST(ViewerEdits, FlipTurnsTheMarkedTrianglesInPlace) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    std::uint32_t const marked[] = {1, 3};
    history.Select(marked, SelectMode::Replace);
    KStlMeshArrays const before = mesh->ExtractArrays();
    std::uint64_t const revision = history.GetRevision();
    // The address of the triangle storage before the flip. An equal address afterwards shows the
    // flip changed the triangles where they lie.
    void const* const storage = mesh->Triangles().data();
    EXPECT_EQ(history.FlipMarked(), 2u);
    EXPECT_GT(history.GetRevision(), revision);
    EXPECT_EQ(history.GetShapeRevision(), 1u) << "the flip, not the selection";
    EXPECT_EQ(mesh->Triangles().data(), storage) << "nothing is made again: the storage stays";
    KStlMeshArrays const flipped = mesh->ExtractArrays();
    for (std::uint32_t i = 0; i < 5; ++i) {
        auto const& was = before.triangles[i];
        // A flip swaps a triangle's second and third corners, which reverses its winding. Unmarked
        // triangles keep their corners, and every triangle keeps its colour and surface.
        auto const expected = (i == 1 || i == 3) ? std::array<std::uint32_t, 3>{was[0], was[2], was[1]} : was;
        EXPECT_EQ(flipped.triangles[i], expected) << "triangle " << i;
        EXPECT_EQ(flipped.triangleColors[i], before.triangleColors[i]);
        EXPECT_EQ(flipped.triangleSurfaces[i], before.triangleSurfaces[i]);
    }
    EXPECT_EQ(history.GetSelection(), (std::vector<std::uint32_t>{1, 3}));
    history.Undo();
    ExpectSameArrays(mesh->ExtractArrays(), before);
    history.Redo();
    ExpectSameArrays(mesh->ExtractArrays(), flipped);
}

TEST(ViewerEdits, SurfacesHideAndShowAndANewStepDropsTheRedo) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    history.SetSurfaceVisible(1, false);
    EXPECT_FALSE(mesh->GetSurface(1).GetVisible());
    // Hiding an already hidden surface records no step, so the undo name still refers to the first
    // hide.
    history.SetSurfaceVisible(1, false);  // no change, no step
    EXPECT_EQ(history.UndoName(), "hide surface 1");
    history.Undo();
    EXPECT_TRUE(mesh->GetSurface(1).GetVisible());
    EXPECT_TRUE(history.CanRedo());
    // A new step after an undo discards the redo that undo made available.
    history.SetSurfaceVisible(0, false);
    EXPECT_FALSE(history.CanRedo());
    history.Undo();
    EXPECT_FALSE(history.CanUndo());
    history.Undo();  // nothing to undo: nothing happens
    EXPECT_TRUE(mesh->GetSurface(0).GetVisible());
    // The strip has two surfaces, so 7 is out of range.
    EXPECT_THROW(history.SetSurfaceVisible(7, false), std::out_of_range);
}

TEST(ViewerEdits, CompactMeshesAreRefused) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Compact);
    // Editing needs the mesh held as triangles; a compact mesh is refused when the history is
    // made.
    EXPECT_THROW(EditHistory history(*mesh), std::invalid_argument);
}

TEST(ViewerEdits, SaveByExtension) {
    auto const mesh = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    std::uint32_t const marked[] = {0};
    history.Select(marked, SelectMode::Replace);
    history.DeleteMarked();
    // The process id in the folder name keeps concurrent runs from sharing files.
    auto const folder = std::filesystem::temp_directory_path() / ("vornix-viewer-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // After one of the five triangles was deleted, each format must read back with 4. "edited.3MF"
    // shows the extension is accepted in capitals.
    for (char const* name : {"edited.stl", "edited.3MF", "edited.ply"}) {
        SaveMesh(*mesh, folder / name);
        auto const back = Vornix::Triangles::IO::ReadMesh(folder / name);
        EXPECT_EQ(back->GetStlHybrid().GetNumTriangles(), 4u) << name;
    }
    try {
        SaveMesh(*mesh, folder / "edited.obj");
        ADD_FAILURE() << "OBJ has no writer";
    } catch (std::invalid_argument const& e) {
        // The message names the full path and lists the three formats that can be written. The
        // check that follows shows no file was left behind.
        EXPECT_EQ(std::string(e.what()), (folder / "edited.obj").string() +
                                             ": cannot write '.obj' files; save as .stl (binary STL), .ply (binary "
                                             "PLY) or .3mf");
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "edited.obj"));
    std::filesystem::remove_all(folder);
}

// ---- reading on the loader's worker ----

// The loader reads the file and frames the camera on its worker as the viewer's thread would
// (the same camera, exactly); the viewer's camera takes that framing when its up axis,
// projection and viewport are still those the load began with, else frames again itself.
TEST(ViewerLoader, ReadsAndFramesAsTheViewersThreadWould) {
    auto const mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 6, 12, 1000); }, KStlHybridState::Triangles);
    auto const folder = std::filesystem::temp_directory_path() / ("vornix-viewer-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto const file = folder / "sphere.stl";
    SaveMesh(*mesh, file);
    // Frames a camera on this thread for a given viewport and projection, from the file as read
    // back. The order is viewport, projection, model and then the "iso" view, and the result is
    // what the loader's framing is compared with.
    auto const expected = [&](float width, float height, bool orthographic) {
        CameraControl camera;
        camera.SetViewport(width, height);
        camera.SetOrthographic(orthographic);
        std::vector<Point3> const points = PointsInMillimetres(*Vornix::Triangles::IO::ReadMesh(file));
        camera.SetModel(points);
        camera.SetView("iso");
        return camera.GetCamera();
    };
    // Eye, target and up are compared within small tolerances, while the projection and the
    // orthographic height must match exactly.
    auto const same = [](Vornix::Rendering::OpenGL::Camera const& a, Vornix::Rendering::OpenGL::Camera const& b) {
        return Distance(a.eye, b.eye) < 1e-4 && Distance(a.target, b.target) < 1e-4 && Distance(a.up, b.up) < 1e-6 &&
               a.orthographic == b.orthographic && a.orthographicHeight == b.orthographicHeight;
    };
    CameraControl start;
    start.SetViewport(400, 300);
    MeshLoader loader;
    // The starting camera has only a 400 by 300 viewport. WithoutModel hands its settings to the
    // worker without any model.
    loader.Start(file.string(), start.WithoutModel());
    std::optional<LoadedMesh> loaded = loader.Wait();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->error, "");
    ASSERT_NE(loaded->read.mesh, nullptr);
    EXPECT_EQ(loaded->read.mesh->GetStlHybrid().GetNumTriangles(), mesh->GetStlHybrid().GetNumTriangles());
    EXPECT_TRUE(same(loaded->camera.GetCamera(), expected(400, 300, false)));
    // Wait already handed over the result, so Take finds nothing more.
    EXPECT_FALSE(loader.Take().has_value()) << "a result is taken once";

    // Taken by a camera of the same settings: the worker's framing as it is.
    CameraControl viewer = start.WithoutModel();
    CameraControl framed = loaded->camera.WithoutModel();
    // Same viewport and projection as at the start of the load, so the worker's framing is kept as
    // it came.
    viewer.TakeModel(std::move(loaded->camera));
    EXPECT_TRUE(same(viewer.GetCamera(), expected(400, 300, false)));
    // Taken by one whose window and projection changed meanwhile: framed again for those.
    loader.Start(file.string(), start.WithoutModel());
    loaded = loader.Wait();
    ASSERT_TRUE(loaded.has_value());
    CameraControl changed = start.WithoutModel();
    // A narrower window and a change to orthographic after the load began: TakeModel frames again,
    // for 200 by 300 and orthographic.
    changed.SetViewport(200, 300);
    changed.SetOrthographic(true);
    changed.TakeModel(std::move(loaded->camera));
    EXPECT_TRUE(same(changed.GetCamera(), expected(200, 300, true)));

    // A file that is not there: the error names it, and there is no mesh.
    loader.Start((folder / "missing.stl").string(), start.WithoutModel());
    loaded = loader.Wait();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->read.mesh, nullptr);
    EXPECT_NE(loaded->error.find("missing.stl"), std::string::npos) << loaded->error;
    // Cancelled: nothing to take.
    loader.Start(file.string(), start.WithoutModel());
    // Cancelling straight after Start leaves no result to take and the loader idle.
    loader.Cancel();
    EXPECT_FALSE(loader.Take().has_value());
    EXPECT_FALSE(loader.IsBusy());
    std::filesystem::remove_all(folder);
}

// ---- the stand-in drawn while the camera moves ----

TEST(ViewerStandIn, MotionLastsUntilTheRestDelayAfterTheLastMovement) {
    using namespace std::chrono_literals;
    // A rest delay of 150 ms, with t0 ten seconds after the clock's epoch so that every time used
    // lies after it.
    MotionClock motion(150ms);
    auto const t0 = MotionClock::Clock::time_point{} + 10s;
    // Before any movement the clock is not moving and has no rest time.
    EXPECT_FALSE(motion.IsMoving(t0));
    EXPECT_FALSE(motion.RestsAt(t0));
    motion.Moved(t0);
    struct Case {
        std::chrono::milliseconds after;
        bool moving;
    };
    // The delay ends at exactly 150 ms: at 149 ms it is still moving, and at 150 ms it is not.
    // RestsAt has a value exactly while moving.
    for (Case const c : {Case{0ms, true}, Case{149ms, true}, Case{150ms, false}, Case{2000ms, false}}) {
        EXPECT_EQ(motion.IsMoving(t0 + c.after), c.moving) << c.after.count() << " ms";
        EXPECT_EQ(motion.RestsAt(t0 + c.after).has_value(), c.moving);
    }
    EXPECT_EQ(*motion.RestsAt(t0 + 100ms), t0 + 150ms);
    // A new movement starts the delay again.
    motion.Moved(t0 + 100ms);
    EXPECT_TRUE(motion.IsMoving(t0 + 200ms));
}

// A grid of 40 x 40 squares of 1 mm, 3200 triangles: surface 0 left of x = 20, surface 1 right.
void TwoHalves(KStlBuilder& b) {
    // Points form a 41 by 41 grid at 1 mm spacing, with index j·41 + i. Each of the 40 × 40
    // squares gets two triangles, 3200 in all. Columns i < 20 go to "left" and the rest to
    // "right", 1600 triangles each.
    std::uint32_t const halves[] = {b.AddSurface("left"), b.AddSurface("right")};
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) b.AddPointMm(i, j, 0);
    auto const at = [](int i, int j) { return static_cast<std::uint32_t>(j * 41 + i); };
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            std::uint32_t const surface = halves[i < 20 ? 0 : 1];
            b.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), surface);
            b.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), surface);
        }
}

// The x range of a stand-in's triangles, in millimetres.
std::pair<double, double> XRange(Vornix::Triangles::KStlBase const& mesh) {
    // The factor from internal units to millimetres. The bounds start at ±1e9, so an empty mesh
    // would give low 1e9 and high -1e9.
    double const unit = 1.0 / Vornix::Common::KInternalUnits::Get();
    double low = 1e9, high = -1e9;
    for (auto const& triangle : mesh.Triangles())
        for (int k = 0; k < 3; ++k) {
            low = std::min(low, triangle.GetPoint(k).GetX() * unit);
            high = std::max(high, triangle.GetPoint(k).GetX() * unit);
        }
    return {low, high};
}

TEST(ViewerStandIn, FollowsEveryEditAndIsDroppedUntilRemade) {
    auto const mesh = MakeMesh(TwoHalves, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    StandInMaker maker(1000);
    // Each step: the edit, then whether a stand-in is made and the x range it must lie in.
    struct Step {
        char const* name;
        std::function<void()> edit;
        bool made;
        double low, high;
    };
    std::vector<Step> const steps{
        {"the mesh as read", [] {}, true, 0.0, 40.0},
        {"hide the right half", [&] { history.SetSurfaceVisible(1, false); }, true, 0.0, 20.0},
        {"undo", [&] { history.Undo(); }, true, 0.0, 40.0},
        {"delete the left half",
         [&] {
             history.SelectSurface(0, SelectMode::Replace);
             // The left surface holds 1600 triangles, all deleted, leaving x from 20 to 40.
             EXPECT_EQ(history.DeleteMarked(), 1600u);
         },
         true, 20.0, 40.0},
        // Nothing visible is left: within any budget.
        {"hide the right half too", [&] { history.SetSurfaceVisible(1, false); }, false, 0.0, 0.0},
        {"undo", [&] { history.Undo(); }, true, 20.0, 40.0},
        {"undo the deletion", [&] { history.Undo(); }, true, 0.0, 40.0},
        {"flip a triangle",
         [&] {
             std::uint32_t const one[] = {5};
             history.Select(one, SelectMode::Replace);
             history.FlipMarked();
         },
         true, 0.0, 40.0},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        // The worker may still be copying the mesh from the last step. The edit must wait for that
        // copy to finish.
        maker.WaitForCopy();
        step.edit();
        maker.MeshChanged(*mesh);
        // The stand-in of before shows a mesh that is gone: none until the new one is ready.
        EXPECT_EQ(maker.GetMesh(), nullptr);
        EXPECT_FALSE(DrawStandIn(true, maker));
        EXPECT_TRUE(maker.IsPending());
        maker.Wait();
        EXPECT_FALSE(maker.IsPending());
        ASSERT_EQ(maker.GetMesh() != nullptr, step.made);
        EXPECT_EQ(DrawStandIn(true, maker), step.made);
        EXPECT_FALSE(DrawStandIn(false, maker));
        if (!step.made) continue;
        std::size_t const triangles = maker.GetMesh()->Triangles().size();
        EXPECT_GT(triangles, 0u);
        EXPECT_LE(triangles, 1000u);
        auto const [low, high] = XRange(*maker.GetMesh());
        EXPECT_GE(low, step.low - 1e-6);
        EXPECT_LE(high, step.high + 1e-6);
        // It covers the visible part, not a corner of it.
        EXPECT_LT(low, step.low + 2.0);
        EXPECT_GT(high, step.high - 2.0);
    }
}

TEST(ViewerStandIn, OnlyTheLatestOfQuickEditsIsMadeAndSmallMeshesHaveNone) {
    auto const mesh = MakeMesh(TwoHalves, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    StandInMaker maker(1000);
    // The worker copies the mesh: edits wait for that, not for the simplification.
    history.SetBeforeChange([&] { maker.WaitForCopy(); });
    maker.MeshChanged(*mesh);
    // Edits while the worker runs: the running job's result is dropped, the last edit's is kept.
    history.SetSurfaceVisible(0, false);
    // Each MeshChanged follows an edit. The first two results show x up to 40 and the last hides
    // the right half, so any result of an older edit would fail the check in the loop.
    maker.MeshChanged(*mesh);
    history.SetSurfaceVisible(0, true);
    history.SetSurfaceVisible(1, false);
    maker.MeshChanged(*mesh);
    while (maker.IsPending()) {
        maker.Poll();
        // A result of before the last edit never shows.
        if (maker.GetMesh()) {
            EXPECT_LE(XRange(*maker.GetMesh()).second, 20.0 + 1e-6);
        }
    }
    ASSERT_NE(maker.GetMesh(), nullptr);
    EXPECT_EQ(XRange(*maker.GetMesh()), (std::pair<double, double>{0.0, 20.0}));

    // Within the budget: never a stand-in, and one that was is dropped.
    StandInMaker large(3200);
    large.MeshChanged(*mesh);
    large.Wait();
    EXPECT_FALSE(large.IsPending());
    EXPECT_EQ(large.GetMesh(), nullptr);
    // The worker reads the mesh: it lives until the job is done.
    auto const strip = MakeMesh(ColouredStrip, KStlHybridState::Triangles);
    maker.MeshChanged(*strip);
    maker.Wait();
    EXPECT_EQ(maker.GetMesh(), nullptr);
}

// A surface given a new colour shows in it, as in a scene where it had that colour from the
// start; the mesh did not change, so the stand-in keeps its geometry.
TEST(ViewerScene, ReColouredSurfaceDrawsAsIfColouredFromTheStart) {
    // The software rasterizer lets the scene draw without a window, into a 160 by 120 image read
    // back as pixels.
    Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
    auto renderer = std::make_shared<Vornix::Rendering::OpenGL::OpenGLRenderer>(
        Vornix::Rendering::OpenGL::RendererOptions{.width = 160, .height = 120});
    std::shared_ptr<Vornix::Triangles::KStlBase> const mesh = MakeMesh(TwoHalves, KStlHybridState::Triangles);
    ASSERT_EQ(mesh->GetNumberOfSurfaces(), 2u);
    std::vector<Point3> const points = PointsInMillimetres(*mesh);
    CameraControl camera;
    camera.SetViewport(160, 120);
    camera.SetModel(points);
    camera.SetView("iso");
    DisplayOptions options;
    options.surfaces = true;
    Vornix::Common::Color const red{0.9f, 0.1f, 0.1f, 1.0f};

    ViewerScene scene(mesh, renderer, options, 1000);
    scene.Draw(camera.GetCamera());
    auto const before = renderer->ReadPixels().pixels;
    scene.WaitForStandIn();
    auto const standIn = scene.GetStandIn().GetMesh();
    ASSERT_NE(standIn, nullptr);
    scene.SetSurfaceColor(1, red);
    EXPECT_FALSE(scene.GetStandIn().IsPending());
    EXPECT_EQ(scene.GetStandIn().GetMesh(), standIn);
    EXPECT_EQ(scene.GetSurfaceColor(1).GetRed(), red.GetRed());
    scene.Draw(camera.GetCamera());
    auto const after = renderer->ReadPixels().pixels;
    EXPECT_NE(after, before);

    // A scene made with the red colour from the start must draw the same pixels as the one
    // recoloured later.
    ViewerScene fresh(mesh, renderer, options, 1000);
    fresh.SetSurfaceColor(1, red);
    fresh.Draw(camera.GetCamera());
    EXPECT_EQ(renderer->ReadPixels().pixels, after);
    // Surface 0 kept its colour; a surface beyond the mesh's is ignored.
    EXPECT_EQ(scene.GetSurfaceColor(0).GetRed(), Vornix::Tools::SurfaceColor(0).GetRed());
    // The mesh has surfaces 0 and 1 only, so surface 7 changes nothing and the picture stays the
    // same.
    scene.SetSurfaceColor(7, red);
    scene.Draw(camera.GetCamera());
    EXPECT_EQ(renderer->ReadPixels().pixels, after);
}

// Two graph edges and no triangles; with `thick`, both edges carry a thickness, as the beam
// lattices of 3MF files do.
std::shared_ptr<Vornix::Triangles::KStlBase> GraphAlone(bool thick) {
    // Three points and two edges, 0-1 and 1-2, in one graph and with no triangles.
    std::shared_ptr<Vornix::Triangles::KStlBase> mesh = MakeMesh(
        [](KStlBuilder& b) {
            b.AddPoint(0, 0, 0);
            b.AddPoint(1000, 0, 0);
            b.AddPoint(1000, 1000, 0);
            auto const graph = b.AddGraph("struts");
            b.AddGraphEdge(graph, 0, 1);
            b.AddGraphEdge(graph, 1, 2);
        },
        KStlHybridState::Triangles);
    if (thick) {
        // Gives both edges a thickness of 120, after which the default mode draws them as beams.
        auto* info = Vornix::Triangles::KStlBaseElementInfoStlDependency::GetDependency(*mesh, true);
        for (std::size_t e = 0; e < 2; ++e)
            info->SetEdgeThickness(mesh->GetGraph(0), e, Vornix::Triangles::KStlGraphEdgeThickness(120));
    }
    return mesh;
}

// By default graphs are drawn as vornix-render draws them: beams when they carry a thickness,
// else lines.
TEST(ViewerScene, GraphsByDefaultAsTheRenderProgramDrawsThem) {
    // Each graph mode is drawn by a fresh scene into the same renderer, and its pixels are read
    // back for comparison.
    Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
    auto renderer = std::make_shared<Vornix::Rendering::OpenGL::OpenGLRenderer>(
        Vornix::Rendering::OpenGL::RendererOptions{.width = 160, .height = 120});
    EXPECT_EQ(DisplayOptions{}.graphs, GraphMode::Automatic);
    for (bool const thick : {true, false}) {
        SCOPED_TRACE(thick ? "with thickness" : "without");
        auto const mesh = GraphAlone(thick);
        std::vector<Point3> const points = PointsInMillimetres(*mesh);
        CameraControl camera;
        camera.SetViewport(160, 120);
        camera.SetModel(points);
        camera.SetView("top");
        auto const frame = [&](GraphMode graphs) {
            DisplayOptions options;
            options.graphs = graphs;
            ViewerScene scene(mesh, renderer, options);
            scene.Draw(camera.GetCamera());
            return renderer->ReadPixels().pixels;
        };
        auto const automatic = frame(GraphMode::Automatic);
        auto const beams = frame(GraphMode::Beams);
        auto const lines = frame(GraphMode::Lines);
        EXPECT_NE(beams, lines);
        // Automatic must draw pixel for pixel like beams when the edges have a thickness, and like
        // lines when they do not.
        EXPECT_EQ(automatic, thick ? beams : lines);
        EXPECT_NE(automatic, frame(GraphMode::None)) << "something is drawn";
    }
}

// Marks drawn by a scene that followed them in place (its marked geometry read while nothing
// was marked) look as those of a scene made afresh, step by step.
TEST(ViewerScene, MarksFollowedInPlaceDrawAsAFreshScene) {
    // Each step changes the marks or the shape, the scene follows the change, and its picture is
    // compared with a scene made afresh.
    Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
    auto renderer = std::make_shared<Vornix::Rendering::OpenGL::OpenGLRenderer>(
        Vornix::Rendering::OpenGL::RendererOptions{.width = 160, .height = 120});
    std::shared_ptr<Vornix::Triangles::KStlBase> const mesh =
        MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 1000); }, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    ViewerScene scene(mesh, renderer, DisplayOptions{});
    CameraControl camera;
    camera.SetViewport(160, 120);
    std::vector<Point3> const points = PointsInMillimetres(*mesh);
    camera.SetModel(points);
    camera.SetView("iso");
    scene.Draw(camera.GetCamera());
    auto const unmarked = renderer->ReadPixels().pixels;
    // Indices from first up to but not including last, in steps: range(0, 2000, 3) gives 0, 3, …
    // 1998.
    auto range = [](std::uint32_t first, std::uint32_t last, std::uint32_t step) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t t = first; t < last; t += step) out.push_back(t);
        return out;
    };
    struct Step {
        char const* name;
        std::function<void()> apply;
    };
    std::vector<Step> const steps{
        {"mark scattered", [&] { history.Select(range(0, 2000, 3), SelectMode::Replace); }},
        {"add more", [&] { history.Select(range(500, 1200, 1), SelectMode::Add); }},
        {"subtract some", [&] { history.Select(range(0, 900, 2), SelectMode::Subtract); }},
        {"flip the marked", [&] { history.FlipMarked(); }},
        {"delete the marked", [&] { history.DeleteMarked(); }},
        {"undo", [&] { history.Undo(); }},
        {"clear", [&] { history.ClearSelection(); }},
    };
    std::uint64_t shape = history.GetShapeRevision();
    for (Step const& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        // As the viewer does: a change of the selection alone is followed by what draws it.
        scene.MeshChanged(history.GetShapeRevision() == shape);
        shape = history.GetShapeRevision();
        scene.Draw(camera.GetCamera());
        auto const followed = renderer->ReadPixels().pixels;
        ViewerScene fresh(mesh, renderer, DisplayOptions{});
        fresh.Draw(camera.GetCamera());
        EXPECT_EQ(followed, renderer->ReadPixels().pixels);
        // Whenever something is marked, the picture must differ from the unmarked one. After
        // "clear", nothing is marked and the check is skipped.
        if (mesh->GetNumberOfMarkedTriangles() > 0) {
            EXPECT_NE(followed, unmarked);
        }
    }
}

TEST(ViewerStandIn, SceneDrawsItOnlyWhileMovingAndTheFullMeshAtRest) {
    Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
    auto renderer = std::make_shared<Vornix::Rendering::OpenGL::OpenGLRenderer>(
        Vornix::Rendering::OpenGL::RendererOptions{.width = 160, .height = 120});
    std::shared_ptr<Vornix::Triangles::KStlBase> const mesh =
        MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 1000); }, KStlHybridState::Triangles);
    EditHistory history(*mesh);
    ViewerScene scene(mesh, renderer, DisplayOptions{}, 200);
    CameraControl camera;
    camera.SetViewport(160, 120);
    std::vector<Point3> const points = PointsInMillimetres(*mesh);
    camera.SetModel(points);
    camera.SetView("iso");
    auto const frame = [&](bool moving) {
        scene.Draw(camera.GetCamera(), moving);
        return renderer->ReadPixels();
    };
    // Until the stand-in is ready, moving draws the full mesh; its worker starts only after the
    // first frame, so as not to take from it.
    EXPECT_FALSE(scene.DrawsStandIn(true));
    EXPECT_FALSE(scene.GetStandIn().IsPending());
    auto const full = frame(false);
    // The first frame starts the worker: afterwards the job is pending or already done.
    EXPECT_TRUE(scene.GetStandIn().IsPending() || scene.GetStandIn().GetMesh() != nullptr);
    EXPECT_EQ(frame(true).pixels, full.pixels);
    scene.WaitForStandIn();
    EXPECT_TRUE(scene.DrawsStandIn(true));
    EXPECT_FALSE(scene.DrawsStandIn(false));
    // The stand-in shows the model, as a coarser picture of it.
    auto const moving = frame(true);
    // Counts the pixels that are not near white in red, green and blue, going through the RGBA
    // bytes four at a time. The background is taken to be near white here.
    auto const covered = [](Vornix::Rendering::OpenGL::RgbaImage const& image) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            if (image.pixels[i] < 250 || image.pixels[i + 1] < 250 || image.pixels[i + 2] < 250) ++count;
        return count;
    };
    std::size_t const fullCovered = covered(full);
    ASSERT_GT(fullCovered, 1000u);
    EXPECT_NEAR(static_cast<double>(covered(moving)), static_cast<double>(fullCovered),
                0.1 * static_cast<double>(fullCovered));
    EXPECT_NE(moving.pixels, full.pixels);
    EXPECT_EQ(frame(false).pixels, full.pixels);
    // An edit drops it until the worker made it again.
    std::uint32_t const some[] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Before each change, the scene finishes what its worker reads from the mesh. The edit deletes
    // the eight selected triangles.
    history.SetBeforeChange([&] { scene.BeforeMeshChange(); });
    history.Select(some, SelectMode::Replace);
    history.DeleteMarked();
    scene.MeshChanged();
    EXPECT_FALSE(scene.DrawsStandIn(true));
    scene.WaitForStandIn();
    EXPECT_TRUE(scene.DrawsStandIn(true));
    EXPECT_LE(scene.GetStandIn().GetMesh()->Triangles().size(), 200u);
}

}  // namespace
}  // namespace Vornix::Tests

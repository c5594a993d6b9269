#include "vornix/renderer/opengl/camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace Vornix::Tests::OpenGL {
namespace {

using namespace Vornix::Rendering::OpenGL;

// m * (x, y, z, 1), divided by w.
Vector3 Transform(Matrix4 const& m, Vector3 const& p) {
    float const x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    float const y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    float const z = m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14];
    float const w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {x / w, y / w, z / w};
}

void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(Camera, MultiplyAppliesTheRightFactorFirst) {
    Matrix4 translate = IdentityMatrix();
    translate[12] = 1.0f;
    Matrix4 scale = IdentityMatrix();
    scale[0] = 2.0f;
    ExpectNear(Transform(Multiply(translate, scale), {1, 0, 0}), {3, 0, 0});
    ExpectNear(Transform(Multiply(scale, translate), {1, 0, 0}), {4, 0, 0});
    EXPECT_EQ(Multiply(IdentityMatrix(), scale), scale);
}

TEST(Camera, LookAtPutsTheTargetOnTheNegativeZAxis) {
    Matrix4 const view = LookAtMatrix({0, -5, 0}, {0, 0, 0}, {0, 0, 1});
    ExpectNear(Transform(view, {0, 0, 0}), {0, 0, -5});
    ExpectNear(Transform(view, {0, 0, 1}), {0, 1, -5});  // up is +y
    ExpectNear(Transform(view, {1, 0, 0}), {1, 0, -5});  // right is +x
}

TEST(Camera, LookAtWithUpAlongTheLineOfSightStaysFinite) {
    Matrix4 const view = LookAtMatrix({0, 0, 5}, {0, 0, 0}, {0, 0, 1});
    for (float value : view) EXPECT_TRUE(std::isfinite(value));
    ExpectNear(Transform(view, {0, 0, 0}), {0, 0, -5});
}

TEST(Camera, PerspectiveMapsNearAndFarToMinusOneAndOne) {
    Matrix4 const projection = PerspectiveMatrix(90.0f, 2.0f, 1.0f, 10.0f);
    ExpectNear(Transform(projection, {0, 0, -1}), {0, 0, -1});
    ExpectNear(Transform(projection, {0, 0, -10}), {0, 0, 1});
    ExpectNear(Transform(projection, {2, 1, -1}), {1, 1, -1});  // 45 degrees up, aspect 2
}

TEST(Camera, OrthographicMapsTheBoxToClipSpace) {
    Matrix4 const projection = OrthographicMatrix(0, 64, 0, 32, -1, 1);
    ExpectNear(Transform(projection, {0, 0, 1}), {-1, -1, -1});
    ExpectNear(Transform(projection, {64, 32, -1}), {1, 1, 1});
}

// Where the points land in clip space: the smallest and largest x and y.
struct ClipExtent {
    float left = 1e30f, right = -1e30f, bottom = 1e30f, top = -1e30f;
};
ClipExtent Extent(Camera const& camera, float aspect, std::span<Vector3 const> points) {
    Matrix4 const clip = Multiply(ProjectionMatrix(camera, aspect), ViewMatrix(camera));
    ClipExtent extent;
    for (Vector3 const& p : points) {
        Vector3 const q = Transform(clip, p);
        EXPECT_LE(std::fabs(q.z), 1.0f) << "between the near and far planes";
        extent.left = std::min(extent.left, q.x);
        extent.right = std::max(extent.right, q.x);
        extent.bottom = std::min(extent.bottom, q.y);
        extent.top = std::max(extent.top, q.y);
    }
    return extent;
}

// The outline is centred and fills the tighter side up to the margin: with the default 4 %
// margin of the width or height on either side, the outline reaches 0.92 in clip space there
// and the middle of the outline is the middle of the picture, in both projections and aspects.
TEST(Camera, FitCameraCentresTheOutlineWithAMargin) {
    std::vector<Vector3> const shapes[] = {
        // A box off the origin, seen askew.
        {{-1, -2, -3}, {3, -2, -3}, {-1, 2, -3}, {3, 2, -3}, {-1, -2, 1}, {3, -2, 1}, {-1, 2, 1}, {3, 2, 1}},
        // A mast: a wide foot, a tall thin pole, whose bounding sphere would frame it off centre.
        {{-6, -6, 0}, {6, -6, 0}, {-6, 6, 0}, {6, 6, 0}, {-1, -1, 40}, {1, -1, 40}, {-1, 1, 40}, {1, 1, 40}},
        // A single segment.
        {{0, 0, 0}, {10, 0, 0}},
    };
    for (std::span<Vector3 const> points : shapes) {
        for (bool orthographic : {false, true}) {
            for (float aspect : {0.5f, 1.0f, 2.0f}) {
                SCOPED_TRACE(::testing::Message()
                             << points.size() << " points, orthographic " << orthographic << ", aspect " << aspect);
                Camera const camera =
                    FitCamera(points, {1, -1.3f, 0.9f}, {0, 0, 1}, aspect, FrameOptions{.orthographic = orthographic});
                ClipExtent const e = Extent(camera, aspect, points);
                EXPECT_NEAR(e.left + e.right, 0.0f, 1e-4f);
                EXPECT_NEAR(e.bottom + e.top, 0.0f, 1e-4f);
                EXPECT_NEAR(std::max(e.right, e.top), 0.92f, 1e-4f);
                EXPECT_LE(std::min(e.right, e.top), 0.92f + 1e-4f);
            }
        }
    }
}

TEST(Camera, FitCameraTakesTheMarginAndFieldOfViewAsked) {
    std::vector<Vector3> const points{{-5, 0, -1}, {5, 0, -1}, {-5, 0, 1}, {5, 0, 1}};
    for (double margin : {0.0, 0.1, 0.25}) {
        for (float fieldOfView : {20.0f, 40.0f, 90.0f}) {
            SCOPED_TRACE(::testing::Message() << "margin " << margin << ", field of view " << fieldOfView);
            Camera const camera = FitCamera(std::span<Vector3 const>(points), {0, -1, 0}, {0, 0, 1}, 1.0f,
                                            FrameOptions{.fieldOfViewDegrees = fieldOfView, .margin = margin});
            EXPECT_EQ(camera.fieldOfViewDegrees, fieldOfView);
            ClipExtent const e = Extent(camera, 1.0f, points);
            EXPECT_NEAR(e.right, 1.0 - 2.0 * margin, 1e-4);
            EXPECT_NEAR(e.left, -e.right, 1e-4f);
        }
    }
}

// The batch form frames the same points as the array form, however they are cut.
TEST(Camera, FitCameraOfBatchesFramesAsOfOneArray) {
    std::vector<Vector3> const points{{-1, -2, -3}, {3, 2, 1}, {0, 5, 0}, {2, -1, 4}, {-3, 0, 1}};
    int calls = 0;
    PointBatches const batches = [&](auto const& take) {
        ++calls;
        take(std::span<Vector3 const>(points).first(2));
        take(std::span<Vector3 const>());
        take(std::span<Vector3 const>(points).subspan(2));
    };
    for (bool orthographic : {false, true}) {
        FrameOptions const options{.orthographic = orthographic};
        Camera const fromPoints = FitCamera(std::span<Vector3 const>(points), {1, -1, 0.5f}, {0, 0, 1}, 1.5f, options);
        Camera const fromBatches = FitCamera(batches, {1, -1, 0.5f}, {0, 0, 1}, 1.5f, options);
        ExpectNear(fromBatches.eye, fromPoints.eye);
        ExpectNear(fromBatches.target, fromPoints.target);
        EXPECT_EQ(fromBatches.orthographicHeight, fromPoints.orthographicHeight);
    }
    // Once for each framing: a few points are read once and kept for the passes.
    EXPECT_EQ(calls, 2) << "the points read again for each pass";
}

// The box form keeps the box's centre in the middle of the picture and fits every corner with
// the margin, the tighter side reaching it.
TEST(Camera, FitCameraOfABoxCentresItAndFitsItsCorners) {
    Box3 const box{{-1, -2, -3}, {3, 2, 1}};
    std::vector<Vector3> corners;
    for (int k = 0; k < 8; ++k)
        corners.push_back(
            {k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z});
    for (bool orthographic : {false, true}) {
        for (float aspect : {0.5f, 1.0f, 2.0f}) {
            SCOPED_TRACE(::testing::Message() << "orthographic " << orthographic << ", aspect " << aspect);
            Camera const camera = FitCamera(box, {1, -1, 0.5f}, {0, 0, 1}, aspect, orthographic);
            ExpectNear(camera.target, {1, 0, -1});
            Matrix4 const clip = Multiply(ProjectionMatrix(camera, aspect), ViewMatrix(camera));
            Vector3 const middle = Transform(clip, {1, 0, -1});
            EXPECT_NEAR(middle.x, 0.0f, 1e-5f);
            EXPECT_NEAR(middle.y, 0.0f, 1e-5f);
            ClipExtent const e = Extent(camera, aspect, corners);
            float const widest = std::max({-e.left, e.right, -e.bottom, e.top});
            EXPECT_NEAR(widest, 0.92f, 1e-4f);
        }
    }
}

TEST(Camera, FitCameraPassesOnWhatThePointsThrow) {
    PointBatches const failing = [](auto const&) { throw std::runtime_error("points unreadable"); };
    EXPECT_THROW(FitCamera(failing, {0, 0, 1}, {0, 1, 0}, 1.0f), std::runtime_error);
}

TEST(Camera, FitCameraOfNothingLooksAtTheUnitCubeAroundTheOrigin) {
    float const big = std::numeric_limits<float>::max();
    Camera const fromEmptyBox = FitCamera({{big, big, big}, {-big, -big, -big}}, {0, 0, 1}, {0, 1, 0}, 1.0f);
    Camera const fromNoPoints = FitCamera(std::span<Vector3 const>(), {0, 0, 1}, {0, 1, 0}, 1.0f);
    for (Camera const& camera : {fromEmptyBox, fromNoPoints}) {
        ExpectNear(camera.target, {0, 0, 0});
        EXPECT_TRUE(std::isfinite(camera.eye.z));
        EXPECT_GT(camera.eye.z, 0.5f);
        EXPECT_GT(camera.nearPlane, 0.0f);
        EXPECT_LT(camera.nearPlane, camera.farPlane);
    }
    ExpectNear(fromEmptyBox.eye, fromNoPoints.eye);
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

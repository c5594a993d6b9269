#include "vornix/renderer/opengl/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(Camera, FitCameraSeesTheWholeBox) {
    Box3 const box{{-1, -2, -3}, {3, 2, 1}};
    for (bool orthographic : {false, true}) {
        for (float aspect : {0.5f, 1.0f, 2.0f}) {
            Camera const camera = FitCamera(box, {1, -1, 0.5f}, {0, 0, 1}, aspect, orthographic);
            ExpectNear(camera.target, {1, 0, -1});
            Matrix4 const clip = Multiply(ProjectionMatrix(camera, aspect), ViewMatrix(camera));
            for (int corner = 0; corner < 8; ++corner) {
                Vector3 const p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                                corner & 4 ? box.max.z : box.min.z};
                Vector3 const q = Transform(clip, p);
                EXPECT_LE(std::fabs(q.x), 1.0f) << orthographic << " " << aspect << " corner " << corner;
                EXPECT_LE(std::fabs(q.y), 1.0f) << orthographic << " " << aspect << " corner " << corner;
                EXPECT_LE(std::fabs(q.z), 1.0f) << orthographic << " " << aspect << " corner " << corner;
            }
        }
    }
}

TEST(Camera, FitCameraOfTheEmptyBoxLooksAtTheOrigin) {
    float const big = std::numeric_limits<float>::max();
    Camera const camera = FitCamera({{big, big, big}, {-big, -big, -big}}, {0, 0, 1}, {0, 1, 0}, 1.0f);
    ExpectNear(camera.target, {0, 0, 0});
    EXPECT_TRUE(std::isfinite(camera.eye.z));
    EXPECT_GT(camera.eye.z, 0.0f);
    EXPECT_GT(camera.nearPlane, 0.0f);
    EXPECT_LT(camera.nearPlane, camera.farPlane);
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

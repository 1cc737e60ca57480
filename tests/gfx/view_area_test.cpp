// The view area: culling rectangles, the 2-D camera's matrices as the back
// end receives them, areas read back from matrices, frustum planes, the
// local culling rectangle and the one-pixel read-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/cameras.h"
#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "recording_fixture.h"

namespace {

Vec3 MapThrough(const float m[16], Vec3 p) {
  Matrix mat;
  std::memcpy(mat.m, m, 64);
  Vec3 out;
  Matrix_TransformPoint(mat, &out, &p);
  return out;
}

// Clip-space point of a room point through view x projection (w is 1 for
// orthographic projections).
Vec3 ToClip(Vec3 p) {
  float view[16], proj[16];
  Graphics::GetMatrix(0, view);
  Graphics::GetMatrix(1, proj);
  return MapThrough(proj, MapThrough(view, p));
}

class ViewAreaTest : public gfx_test::RecordingTest {};

TEST_F(ViewAreaTest, CullRectangles) {
  struct Case {
    float x, y, w, h, angle;
    float left, top, right, bottom;
  };
  const Case cases[] = {
      {0, 0, 640, 480, 0, -0.999f, -0.999f, 640.999f, 480.999f},
      {10, 20, 100, 50, 0.0005f, 9.001f, 19.001f, 110.999f, 70.999f},  // counts as unrotated
      {0, 0, 640, 480, 90, 80, -80, 560, 560},
      {0, 0, 100, 100, 45, 50 - 70.7107f, 50 - 70.7107f, 50 + 70.7107f, 50 + 70.7107f},
  };
  for (const Case& c : cases) {
    GR_SetCullRect(c.x, c.y, c.w, c.h, c.angle);
    EXPECT_NEAR(GR_CullRect.left, c.left, 0.01f) << c.angle;
    EXPECT_NEAR(GR_CullRect.top, c.top, 0.01f) << c.angle;
    EXPECT_NEAR(GR_CullRect.right, c.right, 0.01f) << c.angle;
    EXPECT_NEAR(GR_CullRect.bottom, c.bottom, 0.01f) << c.angle;
  }
}

TEST_F(ViewAreaTest, TheTwoDCameraMapsTheAreaOntoTheTargetWithYDown) {
  Start();
  GR_D3D_SetViewArea(0, 0, 640, 480, 0);
  EXPECT_EQ(GR_ViewArea.width, 640);
  struct Case {
    Vec3 room;
    float cx, cy;
  };
  const Case cases[] = {{{0, 0, 0}, -1, 1}, {{640, 480, 0}, 1, -1}, {{320, 240, 0}, 0, 0}, {{640, 0, 0}, 1, 1}};
  for (const Case& c : cases) {
    const Vec3 clip = ToClip(c.room);
    EXPECT_NEAR(clip.x, c.cx, 1e-4f) << c.room.x << "," << c.room.y;
    EXPECT_NEAR(clip.y, c.cy, 1e-4f) << c.room.x << "," << c.room.y;
  }
  // Depth values between -15999 and 16000 are inside the depth range.
  EXPECT_GE(ToClip({320, 240, -15999}).z, 0.0f);
  EXPECT_LE(ToClip({320, 240, 16000}).z, 1.0f);
  // The eye is at z -16000 looking toward +z.
  float view[16];
  Graphics::GetMatrix(0, view);
  EXPECT_NEAR(MapThrough(view, {320, 240, -16000}).z, 0.0f, 1e-2f);
}

TEST_F(ViewAreaTest, ARotatedAreaTurnsTheRoomAboutItsCentre) {
  Start();
  GR_D3D_SetViewArea(0, 0, 100, 100, 90);
  // The room's top-centre point sits at the left or right edge of the target.
  const Vec3 clip = ToClip({50, 0, 0});
  EXPECT_NEAR(std::fabs(clip.x), 1.0f, 1e-4f);
  EXPECT_NEAR(clip.y, 0.0f, 1e-4f);
  // Without a device the area is still recorded.
  Graphics::ResetAll();
  GR_D3D_SetViewArea(5, 6, 7, 8, 0);
  EXPECT_EQ(GR_ViewArea.x, 5);
  EXPECT_EQ(GR_ViewArea.height, 8);
}

TEST_F(ViewAreaTest, AreaFromMatricesRecoversACamerasView) {
  // A camera's matrices: the 2-D look and an unflipped orthographic projection.
  struct Case {
    float x, y, w, h, angle;
  };
  const Case cases[] = {{0, 0, 640, 480, 0}, {100, 50, 320, 240, 0}, {0, 0, 200, 100, 30}, {10, 10, 64, 64, 270}};
  for (const Case& c : cases) {
    CCamera cam;
    cam.Init();
    cam.view_x = c.x;
    cam.view_y = c.y;
    cam.view_width = c.w;
    cam.view_height = c.h;
    cam.angle = c.angle;
    cam.RebuildFromView();
    GR_D3D_SetViewAreaFromMatrices(cam.view, cam.projection, nullptr, nullptr);
    EXPECT_NEAR(GR_ViewArea.width, c.w, 0.01f) << c.angle;
    EXPECT_NEAR(GR_ViewArea.height, c.h, 0.01f) << c.angle;
    EXPECT_NEAR(GR_ViewArea.x, c.x, 0.01f) << c.angle;
    EXPECT_NEAR(GR_ViewArea.y, c.y, 0.01f) << c.angle;
    // The angle is read turning the other way round; the culling rectangle
    // (symmetric in the angle's sign) is the camera's own.
    const float diff = std::fmod(GR_ViewArea.angle + c.angle + 720.0f, 360.0f);
    EXPECT_NEAR(std::min(diff, 360.0f - diff), 0.0f, 0.01f) << c.angle;
    const CullRect seen = GR_CullRect;
    GR_SetCullRect(c.x, c.y, c.w, c.h, c.angle);
    EXPECT_NEAR(seen.left, GR_CullRect.left, 0.01f) << c.angle;
    EXPECT_NEAR(seen.top, GR_CullRect.top, 0.01f) << c.angle;
    EXPECT_NEAR(seen.right, GR_CullRect.right, 0.01f) << c.angle;
    EXPECT_NEAR(seen.bottom, GR_CullRect.bottom, 0.01f) << c.angle;
    cam.Free();
  }
}

TEST_F(ViewAreaTest, APerspectiveProjectionWithoutARoomGivesTheUnitArea) {
  Matrix view, proj;
  GR_Build2DViewMatrices(0, 0, 640, 480, 0, &view, &proj);
  Matrix_BuildPerspective(&proj, 1, 1, 1, 100);
  GR_D3D_SetViewAreaFromMatrices(view, proj, nullptr, nullptr);
  EXPECT_EQ(GR_ViewArea.x, 0);
  EXPECT_EQ(GR_ViewArea.y, 0);
  EXPECT_EQ(GR_ViewArea.width, 1);
  EXPECT_EQ(GR_ViewArea.height, 1);
  EXPECT_EQ(GR_ViewArea.angle, 0);
}

TEST_F(ViewAreaTest, FrustumPlanesOfTheTwoDCameraBoundTheArea) {
  Start();
  GR_D3D_SetViewArea(0, 0, 640, 480, 0);
  const Frustum& f = GR_GetFrustumPlanes();
  auto side = [&f](int plane, Vec3 p) {
    const FrustumPlane& q = f.planes[plane];
    return q.a * p.x + q.b * p.y + q.c * p.z + q.d;
  };
  // Inside the view every plane is non-negative; just outside each side the
  // matching plane goes negative.
  for (int plane = 0; plane < 4; ++plane) EXPECT_GT(side(plane, {320, 240, 0}), 0.0f) << plane;
  EXPECT_LT(side(0, {-1, 240, 0}), 0.0f);   // left
  EXPECT_LT(side(1, {641, 240, 0}), 0.0f);  // right
  // top and bottom in clip space: y grows up, so the room's top is clip +1
  EXPECT_LT(side(2, {320, -1, 0}), 0.0f);
  EXPECT_LT(side(3, {320, 481, 0}), 0.0f);
  for (int plane = 0; plane < 6; ++plane) {
    const FrustumPlane& q = f.planes[plane];
    EXPECT_NEAR(q.a * q.a + q.b * q.b + q.c * q.c, 1.0f, 1e-4f) << plane;
  }
  // A new area is seen on the next query.
  GR_D3D_SetViewArea(1000, 0, 640, 480, 0);
  GR_GetFrustumPlanes();
  EXPECT_GT(side(0, {1320, 240, 0}), 0.0f);
  EXPECT_LT(side(0, {999, 240, 0}), 0.0f);
}

TEST_F(ViewAreaTest, TheLocalCullRectIsTheCullRectBeforeTheWorldTransform) {
  Start();
  GR_D3D_SetViewArea(0, 0, 100, 50, 0);
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};  // translation (10, 20)
  Graphics::SetMatrix(2, world);
  GR_MarkLocalCullRectStale();
  GR_UpdateLocalCullRect();
  EXPECT_FALSE(GR_LocalCullRect.stale);
  EXPECT_EQ(GR_LocalCullRect.min_x, -10);  // trunc(-0.999 - 10)
  EXPECT_EQ(GR_LocalCullRect.min_y, -20);
  EXPECT_EQ(GR_LocalCullRect.max_x, 90);   // trunc(100.999 - 10)
  EXPECT_EQ(GR_LocalCullRect.max_y, 30);
}

TEST_F(ViewAreaTest, MatrixInvertRefusesASingularMatrix) {
  Matrix m{};
  m.m[0] = 1;
  Matrix copy = m;
  EXPECT_FALSE(Matrix_Invert(&m));
  EXPECT_EQ(std::memcmp(&m, &copy, sizeof m), 0);
  Matrix t{{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 6, 8, 0, 1}};
  ASSERT_TRUE(Matrix_Invert(&t));
  const Vec3 p = MapThrough(t.m, {8, 16, 0});  // (8, 16) = (1, 2) scaled and moved
  EXPECT_NEAR(p.x, 1, 1e-6f);
  EXPECT_NEAR(p.y, 2, 1e-6f);
}

}  // namespace

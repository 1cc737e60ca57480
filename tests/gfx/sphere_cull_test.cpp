// Sphere culling's 2-D form against the plane test: over views and world
// matrices of every kind, at depths inside and outside the near and far
// planes, the two must give the same answer for every sphere, on the view's
// edges down to the neighbouring floats, and the 2-D form must be used
// exactly where its matrices allow it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gfx/graphics.h"
#include "gfx/view_area.h"
#include "recording_fixture.h"

namespace {

using view_area_internal::g_sphereCull;
using view_area_internal::SphereVisibleByPlanes;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ViewCase {
  const char* what;
  float x, y, w, h, angle;
  // The world matrix's rows: scale on the diagonal, a z rotation in degrees,
  // then the translation.
  float sx, sy, rotation, tx, ty;
  bool flat;  // whether the 2-D form holds
};

Matrix WorldOf(const ViewCase& c) {
  Matrix m{};
  const float r = c.rotation * 3.14159265f / 180.0f;
  // Quarter turns exactly, so their zeros stay zeros.
  float cs = std::cos(r), sn = std::sin(r);
  if (c.rotation == 90.0f) cs = 0, sn = 1;
  if (c.rotation == 180.0f) cs = -1, sn = 0;
  m.m[0] = cs * c.sx;
  m.m[1] = sn * c.sx;
  m.m[4] = -sn * c.sy;
  m.m[5] = cs * c.sy;
  m.m[10] = 1;
  m.m[12] = c.tx;
  m.m[13] = c.ty;
  m.m[15] = 1;
  return m;
}

// The floats around v: v itself and `steps` neighbours on each side.
std::vector<float> Around(float v, int steps = 3) {
  std::vector<float> out{v};
  float up = v, down = v;
  for (int i = 0; i < steps; ++i) {
    up = std::nextafter(up, kInf);
    down = std::nextafter(down, -kInf);
    out.push_back(up);
    out.push_back(down);
  }
  return out;
}

class SphereCullTest : public gfx_test::RecordingTest {
 protected:
  void SetUp() override {
    gfx_test::RecordingTest::SetUp();
    Start(640, 480);
  }
  void TearDown() override {
    ViewArea_Reset();
    gfx_test::RecordingTest::TearDown();
  }

  // Every sphere of the table compared; the count of spheres the 2-D form
  // answered itself.
  int Compare(const std::string& what, float z, const std::vector<float>& xs, const std::vector<float>& ys,
              const std::vector<float>& radii) {
    int answered = 0;
    for (float x : xs)
      for (float y : ys)
        for (float r : radii) {
          const bool seen = GR_IsSphereVisible(x, y, z, r);
          EXPECT_EQ(seen, SphereVisibleByPlanes(g_sphereCull, x, y, z, r))
              << what << " at (" << x << ", " << y << ", " << z << ") radius " << r;
          const int fast = GR_SphereVisibleIn2D(x, y, z, r);
          if (fast >= 0) {
            ++answered;
            EXPECT_EQ(fast != 0, seen) << what << " (2-D form) at (" << x << ", " << y << ") radius " << r;
          }
        }
    return answered;
  }
};

TEST_F(SphereCullTest, TheTwoDFormAnswersAsThePlaneTestOverViewsAndMatrices) {
  const ViewCase cases[] = {
      {"room-sized view", 0, 0, 640, 480, 0, 1, 1, 0, 0, 0, true},
      {"translated view", 1000, -250, 640, 480, 0, 1, 1, 0, 0, 0, true},
      {"fractional view", 13.5f, 7.25f, 333.3f, 197.1f, 0, 1, 1, 0, 0, 0, true},
      {"small view far out", -123456.75f, 98765.5f, 3, 2, 0, 1, 1, 0, 0, 0, true},
      {"translated world", 0, 0, 640, 480, 0, 1, 1, 0, 37.5f, -12.25f, true},
      {"mirrored world", 0, 0, 640, 480, 0, -1, 1, 0, 640, 0, true},
      {"quarter-turned world", 0, 0, 640, 480, 0, 1, 1, 90, 320, 0, true},
      {"half-turned world", 50, 60, 640, 480, 0, 1, 1, 180, 640, 480, true},
      {"scaled world", 0, 0, 640, 480, 0, 2, 2, 0, 0, 0, false},
      {"stretched world", 0, 0, 640, 480, 0, 1, 0.5f, 0, 0, 0, false},
      {"turned world", 0, 0, 640, 480, 0, 1, 1, 30, 0, 0, false},
      {"rotated view", 0, 0, 640, 480, 30, 1, 1, 0, 0, 0, false},
      {"view turned a quarter", 0, 0, 640, 480, 90, 1, 1, 0, 0, 0, false},
      {"rotated view, translated world", 100, 100, 320, 240, 45, 1, 1, 0, 10, 10, false},
  };
  for (const ViewCase& c : cases) {
    GR_D3D_SetViewArea(c.x, c.y, c.w, c.h, c.angle);
    const Matrix world = WorldOf(c);
    Graphics::SetMatrix(2, world.m);
    // The kept copy is refreshed by the first query.
    GR_IsSphereVisible(0, 0, 0, 0);
    ASSERT_EQ(g_sphereCull.flat, c.flat) << c.what;
    // Centres on each plane's edge for the radii below, and their
    // neighbouring floats, plus points well inside and outside.
    const std::vector<float> radii = {0.0f, 1.0f, 23.0f, 0.5f, -3.0f, kInf, kNaN};
    std::vector<float> xs = {0, c.x + c.w * 0.5f, -1e30f, 1e30f, 3e38f, -3e38f, kInf, -kInf, kNaN};
    std::vector<float> ys = {0, c.y + c.h * 0.5f, -1e30f, 1e30f, 3e38f, -3e38f, kInf, -kInf, kNaN};
    if (c.flat) {
      for (float r : {0.0f, 1.0f, 23.0f}) {
        const float limit = -(r * g_sphereCull.scale);
        for (float v : Around(limit - g_sphereCull.flat_d[0])) xs.push_back(v);
        for (float v : Around(g_sphereCull.flat_d[1] - limit)) xs.push_back(v);
        for (float v : Around(limit - g_sphereCull.flat_d[2])) ys.push_back(v);
        for (float v : Around(g_sphereCull.flat_d[3] - limit)) ys.push_back(v);
      }
    } else {
      // The view's own edges, taken through the world matrix's inverse
      // only roughly: the plane test alone answers here.
      for (float d : {-23.0f, -1.0f, 0.0f, 1.0f, 23.0f}) {
        xs.push_back(c.x + d);
        xs.push_back(c.x + c.w + d);
        ys.push_back(c.y + d);
        ys.push_back(c.y + c.h + d);
      }
    }
    // Depths: the draw depth, inside the near and far planes, on them and
    // beyond them, and non-finite.
    for (float z : {0.0f, 100.0f, -15999.0f, -16000.0f, -16001.0f, 15999.0f, 16001.0f, 1e30f, kNaN, kInf}) {
      const int answered = Compare(c.what, z, xs, ys, radii);
      if (!c.flat || !std::isfinite(z)) {
        EXPECT_EQ(answered, 0) << c.what << " at depth " << z << ": the plane test alone answers";
      } else {
        EXPECT_GT(answered, 0) << c.what << " at depth " << z << ": the 2-D form answers";
      }
    }
    Graphics::SetMatrix(2, Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}.m);
  }
}

TEST_F(SphereCullTest, AMatrixOrViewChangeEndsTheTwoDFormUntilTheNextQuery) {
  GR_D3D_SetViewArea(0, 0, 640, 480, 0);
  EXPECT_TRUE(GR_IsSphereVisible(-20, 240, 0, 23));
  EXPECT_EQ(GR_SphereVisibleIn2D(-20, 240, 0, 23), 1);
  EXPECT_EQ(GR_SphereVisibleIn2D(-30, 240, 0, 23), 0);
  // Another depth is not the kept one until a query keeps it.
  EXPECT_EQ(GR_SphereVisibleIn2D(-20, 240, 50, 23), -1);
  EXPECT_TRUE(GR_IsSphereVisible(-20, 240, 50, 23));
  EXPECT_EQ(GR_SphereVisibleIn2D(-20, 240, 50, 23), 1);

  // A world matrix moving everything 100 to the right: the kept copy is
  // stale at once, and the next query sees the move.
  Matrix world{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1}};
  Graphics::SetMatrix(2, world.m);
  EXPECT_EQ(GR_SphereVisibleIn2D(-120, 240, 50, 23), -1);
  EXPECT_TRUE(GR_IsSphereVisible(-120, 240, 50, 23));
  EXPECT_EQ(GR_SphereVisibleIn2D(-130, 240, 50, 23), 0);

  // A view or projection change the serial does not see (the frustum
  // marked changed, planes extracted directly) also ends it.
  GR_MarkTransformChanged();
  EXPECT_EQ(GR_SphereVisibleIn2D(-120, 240, 50, 23), -1);
  EXPECT_TRUE(GR_IsSphereVisible(-120, 240, 50, 23));
  EXPECT_EQ(GR_SphereVisibleIn2D(-120, 240, 50, 23), 1);
  Matrix view, projection, view_projection;
  GR_Build2DViewMatrices(1000, 0, 640, 480, 0, &view, &projection);
  Matrix_Multiply2(&view_projection, view, projection);
  GR_ExtractFrustumPlanes(view_projection);
  EXPECT_EQ(GR_SphereVisibleIn2D(-120, 240, 50, 23), -1);

  // A rotated view keeps the plane test.
  GR_D3D_SetViewArea(0, 0, 640, 480, 10);
  EXPECT_TRUE(GR_IsSphereVisible(300, 240, 50, 1));
  EXPECT_FALSE(g_sphereCull.flat);
  EXPECT_EQ(GR_SphereVisibleIn2D(300, 240, 50, 1), -1);
}

}  // namespace

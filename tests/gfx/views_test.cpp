// Views and window coordinates: the letterbox bars, the window scaled to the
// room without views, the view table's count, rotated views of games without
// cameras, the view under a window position (overlaps, misses, views drawn
// into surfaces), and the mapping through a camera both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/views.h"
#include "world/room.h"

// The application surface's size (kept by the surfaces).
extern int32_t GR_ApplicationSurfaceWidth;
extern int32_t GR_ApplicationSurfaceHeight;

namespace {

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Graphics::Device();
    Views_Reset();
    CameraManager_Reset();
  }
  void TearDown() override {
    Graphics::Device() = saved_;
    Graphics::SetNewFormatGame(false);
    GR_ApplicationSurfaceWidth = GR_ApplicationSurfaceHeight = 0;
    Views_Reset();
    CameraManager_Reset();
    Run_Room = nullptr;
    room_.reset();
  }
  // A window whose client area and back buffer have the size, drawing a
  // game area of the application size.
  static void Display(int32_t client_w, int32_t client_h, int32_t app_w, int32_t app_h, bool keep_aspect = false) {
    Graphics::DeviceState& d = Graphics::Device();
    d.back_width = d.client_width = client_w;
    d.back_height = d.client_height = client_h;
    d.keep_aspect = keep_aspect;
    GR_ApplicationSurfaceWidth = app_w;
    GR_ApplicationSurfaceHeight = app_h;
  }
  CRoom* Room(int32_t width = 640, int32_t height = 480) {
    if (room_ == nullptr) room_ = std::make_unique<CRoom>();
    room_->m_width = width;
    room_->m_height = height;
    Run_Room = room_.get();
    return room_.get();
  }
  // View v of the running room, visible and drawn to the screen, entered in
  // the table with those rectangles.
  void ScreenView(int32_t v, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                  float angle = 0, int32_t camera = -1) {
    room_->m_views[v].visible = true;
    room_->m_views[v].surface_id = -1;
    GR_View_Set(v, px, py, pw, ph, vx, vy, vw, vh, angle, -1, camera);
  }
  static void RoomAt(int32_t wx, int32_t wy, int32_t* x, int32_t* y) { GR_Window_ToRoomPosition(wx, wy, x, y); }

  Graphics::DeviceState saved_;
  std::unique_ptr<CRoom> room_;
};

TEST_F(ViewsTest, LetterboxBarsAndTheGameArea) {
  struct Case {
    const char* what;
    bool keep_aspect;
    uint8_t in_use;
    int32_t app_w, app_h, back_w, back_h;
    int32_t left, top, right, bottom;
  } cases[] = {
      {"aspect not kept", false, 1, 640, 480, 1000, 480, 0, 0, 1000, 480},
      {"no application surface", true, 0, 640, 480, 1000, 480, 0, 0, 1000, 480},
      {"bars left and right", true, 1, 640, 480, 1000, 480, 180, 0, 820, 480},
      {"bars top and bottom", true, 1, 640, 480, 640, 800, 0, 160, 640, 640},
      {"the same aspect", true, 1, 640, 480, 1280, 960, 0, 0, 1280, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Display(c.back_w, c.back_h, c.app_w, c.app_h, c.keep_aspect);
    GR_ApplicationSurfaceInUse = c.in_use;
    int32_t l = -1, t = -1, r = -1, b = -1;
    GR_Window_GetLetterboxBars(&l, &t);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(t, c.top);
    GR_Window_GetLetterbox(&l, &t, &r, &b);
    EXPECT_EQ(l, c.left);
    EXPECT_EQ(t, c.top);
    EXPECT_EQ(r, c.right);
    EXPECT_EQ(b, c.bottom);
  }
}

TEST_F(ViewsTest, WithoutViewsTheWindowIsScaledToTheRoom) {
  Display(640, 480, 640, 480);
  int32_t x = 0, y = 0;
  RoomAt(100, 50, &x, &y);
  EXPECT_EQ(x, 100) << "without a room the window position itself";
  EXPECT_EQ(y, 50);
  Room(1280, 960);
  RoomAt(100, 50, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  // A letterboxed window: the left bar of 100 is taken off first.
  Display(840, 480, 640, 480, true);
  Room(640, 480);
  RoomAt(100, 10, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 10);
  RoomAt(740, 10, &x, &y);
  EXPECT_EQ(x, 640);
  // The game area position goes by the game's size.
  GR_GameWidth = 320;
  GR_GameHeight = 240;
  GR_Window_ToGamePosition(420, 240, &x, &y);
  EXPECT_EQ(x, 160);
  EXPECT_EQ(y, 120);
}

TEST_F(ViewsTest, TheTableCountsActiveEntries) {
  GR_View_Set(3, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, -1);
  GR_View_Set(3, 0, 0, 2, 2, 0, 0, 1, 1, 0, -1, -1);
  GR_View_Set(31, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, -1);
  GR_View_Set(32, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, -1);  // outside the table
  EXPECT_EQ(GR_Views().active_count, 2);
  EXPECT_EQ(GR_Views().views[3].port_width, 2);
  GR_View_Clear(3);
  GR_View_Clear(3);
  GR_View_Clear(40);
  EXPECT_EQ(GR_Views().active_count, 1);
  GR_View_ClearAll();
  EXPECT_EQ(GR_Views().active_count, 0);
  EXPECT_FALSE(GR_Views().views[31].active);
}

TEST_F(ViewsTest, ARotatedViewTurnsAboutItsCentre) {
  Display(100, 100, 100, 100);
  Room();
  ScreenView(0, 0, 0, 100, 100, 0, 0, 100, 100, 90);
  struct Case {
    int32_t wx, wy, rx, ry;
  } cases[] = {
      {0, 0, 100, 0},    // the port's top-left shows the view's top-right
      {50, 50, 50, 50},  // the centre stays
      {100, 0, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wx * 1000 + c.wy);
    int32_t x = -1, y = -1;
    GR_View_WindowToRoom(0, c.wx, c.wy, &x, &y);
    EXPECT_EQ(x, c.rx);
    EXPECT_EQ(y, c.ry);
  }
  // And back: room to port undoes the turn.
  int32_t px = 0, py = 0;
  GR_View_RoomToPort(0, 100, 0, &px, &py);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 0);
}

// Window positions and port corners near the ends of the integer range: the
// position relative to the port is held inside it instead of overflowing.
TEST_F(ViewsTest, PortCornersNearTheIntegerEndsHoldThePositionInsideTheRange) {
  Display(100, 100, 100, 100);
  Room();
  ScreenView(0, 2147483008.0f, -2147483008.0f, 100, 100, 0, 0, 100, 100);
  int32_t x = 0, y = 0;
  GR_View_WindowToRoom(0, -2147483000, 2147483000, &x, &y);
  EXPECT_EQ(x, INT32_MIN);
  EXPECT_EQ(y, INT32_MAX);
  GR_View_WindowToRoom(0, INT32_MIN, INT32_MAX, &x, &y);
  EXPECT_EQ(x, INT32_MIN);
  EXPECT_EQ(y, INT32_MAX);
}

TEST_F(ViewsTest, TheHighestScreenViewWinsAndMissesGoThroughTheLowest) {
  Display(200, 200, 200, 200);
  CRoom* room = Room();
  ScreenView(0, 0, 0, 100, 100, 0, 0, 100, 100);
  ScreenView(1, 50, 50, 100, 100, 1000, 1000, 100, 100);
  int32_t x = 0, y = 0;
  EXPECT_EQ(GR_View_AtWindowPosition(60, 60), 1);
  RoomAt(60, 60, &x, &y);
  EXPECT_EQ(x, 1010);
  EXPECT_EQ(y, 1010);
  EXPECT_EQ(GR_View_AtWindowPosition(20, 20), 0);
  // Outside every view: none, while the room position comes through view 0.
  EXPECT_EQ(GR_View_AtWindowPosition(190, 20), -1);
  RoomAt(190, 20, &x, &y);
  EXPECT_EQ(x, 190);
  EXPECT_EQ(y, 20);
  // A view drawn into a surface is never a screen view.
  room->m_views[1].surface_id = 3;
  EXPECT_EQ(GR_View_AtWindowPosition(60, 60), 0);
  room->m_views[0].visible = false;
  room->m_views[1].visible = false;
  EXPECT_EQ(GR_View_AtWindowPosition(60, 60), -1);
  RoomAt(60, 60, &x, &y);
  EXPECT_EQ(x, 60 * 640 / 200) << "no screen view: the window scaled to the room";
}

TEST_F(ViewsTest, CamerasMapWindowAndRoomBothWays) {
  Graphics::SetNewFormatGame(true);
  Display(400, 200, 400, 200);
  Room();
  CCamera* camera = g_CameraManager.CreateCamera();
  camera->view_x = 100;
  camera->view_y = 50;
  camera->view_width = 200;
  camera->view_height = 100;
  camera->MarkDirty();  // rebuilt by the mapping
  ScreenView(0, 0, 0, 400, 200, 0, 0, 0, 0, 0, camera->id);
  GR_Views().views[0].view_width = 200;
  GR_Views().views[0].view_height = 100;
  int32_t x = 0, y = 0;
  GR_View_WindowToRoom(0, 200, 100, &x, &y);
  EXPECT_FALSE(camera->IsDirty());
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 100);
  struct Case {
    int32_t wx, wy;
  } cases[] = {{40, 20}, {0, 0}, {360, 180}, {123, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wx * 1000 + c.wy);
    GR_View_WindowToRoom(0, c.wx, c.wy, &x, &y);
    EXPECT_NEAR(x, 100 + c.wx / 2.0, 1.0);
    int32_t px = 0, py = 0;
    GR_View_RoomToPort(0, static_cast<float>(x), static_cast<float>(y), &px, &py);
    EXPECT_NEAR(px, c.wx, 2);
    EXPECT_NEAR(py, c.wy, 2);
  }
  // With cameras the port rectangle decides which view is under the mouse.
  EXPECT_EQ(GR_View_AtWindowPosition(390, 190), 0);
  GR_Views().views[0].port_width = 100;
  EXPECT_EQ(GR_View_AtWindowPosition(390, 190), -1);
  // A view without a camera leaves the port-relative position.
  GR_Views().views[0].camera_id = 77;
  GR_View_WindowToRoom(0, 30, 40, &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
}

TEST_F(ViewsTest, AnEmptyPortLeavesTheOutputsAloneAndNoClientAreaScalesNothing) {
  Display(0, 0, 640, 480);
  Room();
  ScreenView(0, 0, 0, 0, 100, 0, 0, 100, 100);
  int32_t x = 7, y = 8;
  GR_View_WindowToRoom(0, 10, 10, &x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  GR_View_WindowToRoom(40, 10, 10, &x, &y);
  EXPECT_EQ(x, 7);
  // Without a client area (no window) nothing is scaled.
  ScreenView(0, 0, 0, 100, 100, 0, 0, 100, 100);
  GR_ApplicationSurfaceWidth = GR_ApplicationSurfaceHeight = 100;
  GR_View_WindowToRoom(0, 10, 20, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  room_->m_views[0].visible = false;
  RoomAt(30, 40, &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
}

}  // namespace

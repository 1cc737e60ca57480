// Views, cameras and the screen presentation on the recording device: the
// legacy following of an instance with its borders, speeds and the room's
// edges; camera update scripts run with view_current set; the display view
// table and the port scale factors; the camera state cache (epsilon, least
// recently used); the application surface drawn letterboxed; the GUI
// transform and its window-to-GUI inverse; the GUI setters during the GUI
// pass; and a surface popped back to the window during the GUI pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/thread.h"
#include "debug/debug_overlay.h"
#include "ext/gui_functions.h"
#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/recording_fixture.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "gfx/views.h"
#include "input/input_state.h"
#include "interaction/interaction_functions.h"
#include "world/layer_records.h"
#include "gfx/room_views.h"
#include "support/drawn_vertices.h"
#include "value/method.h"
#include "vm/compare_epsilon.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/room.h"
#include "services/run_state.h"

namespace {

// The modules under test keep their state in globals, so the fixture resets them before and after
// each test. It also owns the room and the instances, to which those globals hold plain pointers.
class RoomViewsTest : public gfx_test::RecordingTest {
 protected:
  // The base fixture comes first and Start last, once the globals have been reset. The tolerance
  // is saved before any test can change it.
  void SetUp() override {
    RecordingTest::SetUp();
    Thread_InitMainThread();
    GR_Texture_FreeAllWithBackends();
    Surfaces_Reset();
    CameraManager_Reset();
    Views_Reset();
    RoomViews_Reset();
    Layer_ResetGlobals();
    // Games without room layers unless a test says otherwise.
    Layer_SetLayersInUse(false);
    // The camera cache tests compare entry stamps with exact frame numbers such as 1 and 17, so
    // counting has to start from a known point.
    DebugOverlay_ResetFrameNumber();
    saved_epsilon_ = vm::Compare_Epsilon();
    Start(640, 480);
  }
  // Everything that points into the fixture is detached before the fixture goes: instances leave
  // the id table before their owners are cleared, and Run_Room is nulled because room_ dies with
  // the test object. The base teardown runs last, after the textures and surfaces have been
  // released.
  void TearDown() override {
    vm::Compare_SetEpsilon(saved_epsilon_);
    Graphics::Device().keep_aspect = false;
    for (auto& i : instances_) Instance_Unregister(i.get());
    instances_.clear();
    Run_Room = nullptr;
    Layer_ResetGlobals();
    RoomViews_Reset();
    Views_Reset();
    CameraManager_Reset();
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    DebugOverlay_ResetFrameNumber();
    Thread_ShutdownMainThread();
    RecordingTest::TearDown();
  }

  // Resizes the one fixture room and makes it the running room with views enabled. A second call
  // returns the same room with its views as they were, so a test that loops must clear a view
  // itself.
  CRoom* Room(int32_t width = 640, int32_t height = 480) {
    room_.m_width = width;
    room_.m_height = height;
    room_.m_enableViews = true;
    Run_Room = &room_;
    return &room_;
  }
  // The returned pointer stays valid while more instances are added, because the vector moves only
  // the owning pointers. It dies when instances_ is cleared, and the instance must be unregistered
  // before that.
  CInstance* MakeInstance(int32_t id, float x, float y) {
    instances_.push_back(std::make_unique<CInstance>(id, nullptr));
    CInstance* instance = instances_.back().get();
    instance->x = x;
    instance->y = y;
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_BBOX_DIRTY);
    Instance_Register(instance);
    return instance;
  }
  // The application surface as room drawing keeps it: a real surface, in use.
  int32_t MakeApplicationSurface(int32_t width, int32_t height) {
    // Setting the globals by hand takes the place of the room drawing step, so the id, both sizes
    // and the in-use flag must agree with the surface made here.
    const int32_t id = GR_Surface_Create(width, height, -1, 6);
    GR_ApplicationSurface = id;
    GR_ApplicationSurfaceWidth = width;
    GR_ApplicationSurfaceHeight = height;
    GR_ApplicationSurfaceInUse = 1;
    return id;
  }
  // The window (back buffer) size the presentation reads.
  static void Window(int32_t width, int32_t height) {
    // Both sizes are set alike because the code reads them in different places: the width of a
    // maximised GUI, for example, comes from the client size.
    Graphics::Device().back_width = width;
    Graphics::Device().back_height = height;
    Graphics::Device().client_width = width;
    Graphics::Device().client_height = height;
  }
  // Copies the matrix out, so that a test can keep it across later state changes and compare all
  // 16 elements with one EXPECT_EQ. Slot 0 is the view matrix and slot 1 the projection.
  static std::vector<float> MatrixOf(int32_t which) {
    float m[16];
    Graphics::GetMatrix(which, m);
    return std::vector<float>(m, m + 16);
  }

  CRoom room_;
  std::vector<std::unique_ptr<CInstance>> instances_;
  // Set in SetUp and put back in TearDown, since one cache test lowers the comparison tolerance to
  // 1e-9 and the value outlives the test.
  double saved_epsilon_ = 0;
};

// ---- Legacy following ------------------------------------------------------------------

struct FollowCase {
  const char* what;
  float xview;
  float wview;
  // Margin in room pixels between the instance and the view's edge. The view moves only once the
  // instance comes closer to an edge than this.
  int32_t hborder;
  // Most pixels the view may move in one update: -1 sets no limit and 0 holds the view still.
  int32_t hspeed;
  float instance_x;
  int32_t room_width;
  float expected;
};

TEST_F(RoomViewsTest, ALegacyViewFollowsItsInstanceWithinBordersSpeedsAndTheRoom) {
  // Past the right border the view moves to x + border - width: 300 + 32 - 200 = 132. Past the
  // left it moves to x - border: 310 - 32 = 278. A view of 64 with borders of 32 has no free
  // middle, so it centres: 100 - 32 = 68. The room's edges are applied after that: 630 + 32 - 200
  // = 462 is cut to 640 - 200 = 440, and 10 - 32 = -22 is raised to 0.
  const FollowCase cases[] = {
      {"inside the borders: stays", 100, 200, 32, -1, 200, 640, 100},
      {"past the right border", 0, 200, 32, -1, 300, 640, 132},
      {"past the left border", 300, 200, 32, -1, 310, 640, 278},
      {"speed limits the move to 4", 0, 200, 32, 4, 300, 640, 4},
      {"speed 0 holds the view", 50, 200, 32, 0, 300, 640, 50},
      {"a speed above the distance moves all the way", 0, 200, 32, 500, 300, 640, 132},
      {"wview <= 2 hborder centres", 0, 64, 32, -1, 100, 640, 68},
      {"clamped at the room's right edge", 0, 200, 32, -1, 630, 640, 440},
      {"clamped at the room's left edge", 100, 200, 32, -1, 10, 640, 0},
      {"the instance position is floored", 0, 200, 32, -1, 300.9f, 640, 132},
  };
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.what);
    CRoom* room = Room(c.room_width, 480);
    // Each row registers a new instance under the same id 100001, so the one from the row before
    // has to leave the table first.
    for (auto& i : instances_) Instance_Unregister(i.get());
    instances_.clear();
    MakeInstance(100001, c.instance_x, 240);
    CView& view = room->m_views[0];
    // Room returns the same object for each row, so the view is wiped to keep the previous row's
    // position and speed from leaking in.
    view = CView{};
    view.visible = true;
    view.xview = c.xview;
    view.wview = c.wview;
    view.yview = 0;
    // A view as high as the room has 0 as its only valid y, which keeps the vertical axis out of
    // these cases.
    view.hview = 480;
    view.hborder = c.hborder;
    view.hspeed = c.hspeed;
    // The number is an instance id here, not an object index: it matches the id given to
    // MakeInstance above.
    view.object_index = 100001;
    View_UpdateAll();
    EXPECT_FLOAT_EQ(view.xview, c.expected);
    EXPECT_FLOAT_EQ(view.yview, 0) << "the room is as high as the view";
  }
}

TEST_F(RoomViewsTest, ALimitedViewClosesInAtMostItsSpeedEachFrame) {
  // The room is large enough that its edges never limit this view: the furthest position is 2000 -
  // 200 = 1800, far beyond both targets.
  CRoom* room = Room(2000, 2000);
  CInstance* inst = MakeInstance(100001, 300, 1000);
  CView& view = room->m_views[0];
  view.visible = true;
  view.xview = 0;
  view.yview = 0;
  view.wview = 200;
  view.hview = 200;
  view.hborder = view.vborder = 32;
  view.hspeed = 4;
  view.vspeed = 7;
  view.object_index = 100001;
  float last_x = view.xview, last_y = view.yview;
  // The x target is 300 + 32 - 200 = 132, reached in 33 steps of 4. The y target is 1000 + 32 -
  // 200 = 832, which takes 119 steps of at most 7. So 200 frames let both axes settle, and the
  // remaining frames check that the view then rests.
  for (int frame = 0; frame < 200; ++frame) {
    View_UpdateAll();
    EXPECT_LE(view.xview - last_x, 4.0f);
    EXPECT_LE(view.yview - last_y, 7.0f);
    last_x = view.xview;
    last_y = view.yview;
  }
  EXPECT_FLOAT_EQ(view.xview, 132) << "the instance ends 32 pixels inside the right edge";
  EXPECT_FLOAT_EQ(view.yview, 832) << "and 32 pixels inside the bottom edge";

  // A destroyed or deactivated instance is not followed.
  inst->x = 1900;
  // The instance now stands at 1900, so a view still following it would step on by 4 to 136.
  // Staying at 132 therefore shows that the flag stops the following.
  inst->m_instanceFlags |= 0x1;
  View_UpdateAll();
  EXPECT_FLOAT_EQ(view.xview, 132);
}

// ---- Camera games ----------------------------------------------------------------------

int32_t g_seen_view = -99;
// Counts the calls next to the view seen, because the recorded view alone could not tell one run
// from several.
int32_t g_script_calls = 0;
// Stands in for a game's update script. It has the built-in function signature, which carries no
// test data, so it reports through the two globals.
void RecordViewCurrent(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  g_seen_view = Render_CurrentView;
  ++g_script_calls;
}

TEST_F(RoomViewsTest, CameraUpdateScriptsRunWithViewCurrentSetToTheirView) {
  CRoom* room = Room();
  Layer_SetLayersInUse(true);
  // The script instance that update scripts run on must exist before View_UpdateAll, and the
  // assertion below stops the test if starting the room did not make it.
  g_CameraManager.StartRoom();
  ASSERT_NE(g_CameraManager.ScriptInstance(), nullptr);
  CCamera* camera = g_CameraManager.CreateCamera();
  RValue method;
  RValue_NewBuiltinMethod(&method, RecordViewCurrent, nullptr, "update");
  camera->SetUpdateScript(&method);
  // The local value is given up before the update runs, so the camera has to keep the method alive
  // by itself.
  RValue_Free(&method);
  room->m_views[3].visible = true;
  room->m_views[3].camera_id = camera->id;
  room->m_views[5].visible = false;  // invisible: its camera is not updated
  // Views 3 and 5 share one camera. If the invisible view were updated too, the script would run
  // twice and the last view seen would be 5.
  room->m_views[5].camera_id = camera->id;
  g_seen_view = -99;
  g_script_calls = 0;
  // 6 is neither the view expected in the script (3) nor the value expected afterwards (0), so a
  // missing write in either place shows.
  Render_CurrentView = 6;
  View_UpdateAll();
  EXPECT_EQ(g_script_calls, 1);
  EXPECT_EQ(g_seen_view, 3);
  EXPECT_EQ(Render_CurrentView, 0) << "view_current is 0 after the update";
  g_CameraManager.EndRoom();
}

// ---- Display view table and port scale factors ---------------------------------------

TEST_F(RoomViewsTest, VisibleViewsFillTheDisplayViewTableAndSetThePortScale) {
  CRoom* room = Room();
  // The port scale is the surface size over the furthest extent of the visible ports. The two
  // ports reach 320 + 320 = 640 across and 240 down, giving 1280 / 640 = 2 and 480 / 240 = 2.
  GR_ApplicationSurfaceWidth = 1280;
  GR_ApplicationSurfaceHeight = 480;
  CView& a = room->m_views[0];
  a.visible = true;
  a.xport = 0, a.yport = 0, a.wport = 320, a.hport = 240;
  a.xview = 10, a.yview = 20, a.wview = 160, a.hview = 120;
  a.angle = 15;
  a.surface_id = -1;
  a.camera_id = 7;
  CView& b = room->m_views[1];
  b.visible = true;
  b.xport = 320, b.yport = 0, b.wport = 320, b.hport = 240;
  room->m_views[2].visible = false;
  // Slot 2 is filled by hand so that the update has something to free. Without this the slot would
  // be inactive from the start and the check below would prove nothing.
  GR_View_Set(2, 0, 0, 1, 1, 0, 0, 1, 1, 0, -1, -1);  // was used: freed
  View_UpdateAll();
  EXPECT_FLOAT_EQ(View_PortScaleX(), 2.0f);
  EXPECT_FLOAT_EQ(View_PortScaleY(), 2.0f);
  // A reference to the live table, so the later checks see each update without fetching it again.
  const ViewTable& table = GR_Views();
  EXPECT_EQ(table.active_count, 2);
  EXPECT_TRUE(table.views[0].active);
  EXPECT_FLOAT_EQ(table.views[0].view_x, 10);
  EXPECT_FLOAT_EQ(table.views[0].view_height, 120);
  EXPECT_FLOAT_EQ(table.views[0].port_width, 320);
  EXPECT_FLOAT_EQ(table.views[0].angle, 15);
  EXPECT_EQ(table.views[0].camera_id, 7);
  EXPECT_FLOAT_EQ(table.views[1].port_x, 320);
  EXPECT_FALSE(table.views[2].active);

  // Again: nothing counted twice.
  View_UpdateAll();
  EXPECT_EQ(table.active_count, 2);

  // No visible view: the factors stay finite and positive.
  a.visible = b.visible = false;
  View_UpdateAll();
  EXPECT_EQ(table.active_count, 0);
  EXPECT_FLOAT_EQ(View_PortScaleX(), 1.0f);
  EXPECT_FLOAT_EQ(View_PortScaleY(), 1.0f);

  // Views off: every used slot is freed and nothing else changes.
  a.visible = true;
  View_UpdateAll();
  EXPECT_EQ(table.active_count, 1);
  room->m_enableViews = false;
  // 3 is a value that no update in this test produces, so finding it afterwards shows that the
  // scale factors are not touched while views are off.
  View_PortScaleX() = 3.0f;
  View_UpdateAll();
  EXPECT_EQ(table.active_count, 0);
  EXPECT_FALSE(table.views[0].active);
  EXPECT_FLOAT_EQ(View_PortScaleX(), 3.0f);

  // Without a running room nothing happens.
  room->m_enableViews = true;
  // Views are switched on again first, which leaves the missing room as the only thing that can
  // stop the update from filling slot 0.
  Run_Room = nullptr;
  View_UpdateAll();
  EXPECT_EQ(table.active_count, 0);
}

// ---- Camera state cache ----------------------------------------------------------------

int32_t UsedEntries() {
  int32_t used = 0;
  // A negative frame stamp marks an entry that has not been used, while frame 0 is a valid stamp
  // and counts as used.
  for (int32_t i = 0; i < kCameraStateCacheSize; ++i) used += Camera_StateCacheFrame(i) >= 0 ? 1 : 0;
  return used;
}

TEST_F(RoomViewsTest, TheSameRectangleWithinTheEpsilonComesFromTheCache) {
  CCamera* camera = g_CameraManager.CreateCamera();
  Camera_SetViewAreaWith(10, 20, 64, 48, 0, camera);
  ASSERT_EQ(UsedEntries(), 1);
  // Drawing the overlay moves the frame number on from 0 to 1, so a hit can be told from the
  // building of the entry by its stamp.
  DebugOverlay_Draw();
  // 4e-6 is within the default epsilon (1e-5): the cached state, rectangle
  // included, is taken as it was built.
  Camera_SetViewAreaWith(10.000004f, 20, 64, 48, 0, camera);
  EXPECT_EQ(UsedEntries(), 1) << "nothing built";
  // An exact comparison on purpose: 10.000004f is a different float from 10.0f, so the camera must
  // have taken the cached rectangle and not the one passed in.
  EXPECT_EQ(camera->view_x, 10.0f);
  EXPECT_EQ(Camera_StateCacheFrame(0), 1) << "stamped with the frame of the hit";
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr) << "the rect function leaves the active camera";

  // A tolerance below the difference builds a second state.
  vm::Compare_SetEpsilon(1e-9);
  Camera_SetViewAreaWith(10.000004f, 20, 64, 48, 0, camera);
  EXPECT_EQ(UsedEntries(), 2);
  EXPECT_EQ(camera->view_x, 10.000004f);
  // The angle counts too.
  Camera_SetViewAreaWith(10, 20, 64, 48, 45, camera);
  EXPECT_EQ(UsedEntries(), 3);
  EXPECT_EQ(camera->angle, 45);

  // Another camera takes the same transforms from the cache.
  CCamera* other = g_CameraManager.CreateCamera();
  // Entries are matched by rectangle and angle and not by camera, so no fourth entry appears. The
  // matrices are compared byte by byte because they are taken over, not calculated again.
  Camera_SetViewAreaWith(10, 20, 64, 48, 45, other);
  EXPECT_EQ(UsedEntries(), 3);
  EXPECT_EQ(std::memcmp(other->view.m, camera->view.m, sizeof camera->view.m), 0);
  EXPECT_EQ(std::memcmp(other->projection.m, camera->projection.m, sizeof camera->projection.m), 0);
}

TEST_F(RoomViewsTest, ASeventeenthRectangleReplacesTheLeastRecentlyUsedEntry) {
  CCamera* camera = g_CameraManager.CreateCamera();
  // Rectangle i has x = 10 * i and is built in frame i, so entry i carries stamp i and the order
  // of use is known exactly.
  for (int32_t i = 0; i < 16; ++i) {
    Camera_SetViewAreaWith(static_cast<float>(i * 10), 0, 64, 48, 0, camera);
    DebugOverlay_Draw();
  }
  ASSERT_EQ(UsedEntries(), 16);
  Camera_SetViewAreaWith(0, 0, 64, 48, 0, camera);  // entry 0 used again, frame 16
  DebugOverlay_Draw();
  // At frame 17 the stamps are 16 for entry 0 and 1 to 15 for the others, so entry 1 is the oldest
  // and is given to the new rectangle.
  Camera_SetViewAreaWith(500, 0, 64, 48, 0, camera);
  EXPECT_EQ(Camera_StateCacheCamera(1)->view_x, 500) << "entry 1 (frame 1) was the least recently used";
  EXPECT_EQ(Camera_StateCacheFrame(1), 17);
  EXPECT_EQ(Camera_StateCacheCamera(0)->view_x, 0) << "the entry used again stays";

  // On a tie the earliest entry goes.
  CameraManager_Reset();
  camera = g_CameraManager.CreateCamera();
  // The overlay is not drawn in this loop, so all stamps are equal. The seventeenth rectangle, x =
  // 160, then takes entry 0 and leaves entry 1 at x = 10.
  for (int32_t i = 0; i < 17; ++i) Camera_SetViewAreaWith(static_cast<float>(i * 10), 0, 64, 48, 0, camera);
  EXPECT_EQ(Camera_StateCacheCamera(0)->view_x, 160);
  EXPECT_EQ(Camera_StateCacheCamera(1)->view_x, 10);
}

TEST_F(RoomViewsTest, AThreeDCameraBypassesTheCacheAndSetsTheViewArea) {
  CCamera* camera = g_CameraManager.CreateCamera();
  Matrix p;
  Matrix_BuildPerspective(&p, 1.0f, -1.0f, 1.0f, 32000.0f);
  // The perspective projection is what makes Is2D false, and that sends the call below past the
  // cache.
  camera->SetProjMat(p);
  ASSERT_FALSE(camera->Is2D());
  Camera_SetViewAreaWith(100, 50, 200, 100, 0, camera);
  EXPECT_EQ(UsedEntries(), 0);
  EXPECT_FLOAT_EQ(GR_ViewArea.x, 100);
  EXPECT_FLOAT_EQ(GR_ViewArea.width, 200);
  // The culling rectangle is the view area grown by 0.999 on each side: 100 - 0.999 = 99.001 on
  // the left and 50 + 100 + 0.999 = 150.999 at the bottom.
  EXPECT_NEAR(GR_CullRect.left, 99.001f, 1e-4);
  EXPECT_NEAR(GR_CullRect.bottom, 150.999f, 1e-4);
  float x, y, z;
  camera->GetPosition(&x, &y, &z);
  EXPECT_NEAR(z, -200, 1e-2) << "looks from -width";
}

TEST_F(RoomViewsTest, TheDefaultViewMakesTheDefaultCameraActiveAndReturnsThePreviousOne) {
  CCamera* previous = g_CameraManager.CreateCamera();
  g_CameraManager.SetActiveCamera(previous->id);
  CCamera* chosen = g_CameraManager.CreateCamera();
  Camera_DefaultID = chosen->id;
  // The return value is the camera that was active before the call, which lets a caller put it
  // back afterwards.
  EXPECT_EQ(Camera_SetDefaultView(0, 0, 320, 240, 0), previous);
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), chosen);
  EXPECT_EQ(chosen->view_width, 320);

  // Without a default camera the manager's own is made once and kept.
  Camera_DefaultID = -1;
  // The chosen camera is still the active one from the call above, so it comes back as the
  // previous camera even though it is no longer the default.
  EXPECT_EQ(Camera_SetDefaultView(0, 0, 64, 64, 0), chosen);
  CCamera* own = g_CameraManager.FallbackCamera();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(g_CameraManager.GetActiveCamera(), own);
  // A second call must find the fallback camera made by the first. The pointer comparison below
  // would fail if a new one were made each time.
  Camera_SetDefaultView(0, 0, 32, 32, 0);
  EXPECT_EQ(g_CameraManager.FallbackCamera(), own);
}

// ---- The application surface ---------------------------------------------------------

struct LetterboxCase {
  const char* what;
  bool keep_aspect;
  int32_t surface_w, surface_h;
  float window_w, window_h;
  // Expected edges of the drawn picture in window pixels, without the bars.
  float left, top, right, bottom;
};

TEST_F(RoomViewsTest, TheApplicationSurfaceIsDrawnLetterboxedUnderKeepAspect) {
  // The surface is scaled by the smaller of the two ratios and centred. At 1920 by 1080 the height
  // decides: 1080 * 4 / 3 = 1440 wide, leaving (1920 - 1440) / 2 = 240 on each side. At 1000 by
  // 1000 the width decides: 1000 * 3 / 4 = 750 high, with bars of 125.
  const LetterboxCase cases[] = {
      {"wide window: bars left and right", true, 640, 480, 1920, 1080, 240, 0, 1680, 1080},
      {"tall window: bars top and bottom", true, 640, 480, 1000, 1000, 0, 125, 1000, 875},
      {"same shape: no bars", true, 640, 480, 1280, 960, 0, 0, 1280, 960},
      {"aspect not kept: stretched", false, 640, 480, 1920, 1080, 0, 0, 1920, 1080},
  };
  for (const LetterboxCase& c : cases) {
    SCOPED_TRACE(c.what);
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    const int32_t id = MakeApplicationSurface(c.surface_w, c.surface_h);
    Graphics::Device().keep_aspect = c.keep_aspect;
    // Pending work is sent and the records emptied, so that the vertices examined below belong to
    // this row's draw alone.
    Graphics::Flush();
    Gpu().ClearRecords();
    Display_DrawApplicationSurface(0, 0, c.window_w, c.window_h);
    const Graphics::BackendTexture* surface = GR_Texture_GetBackend(GR_Surface_GetTexture(id));
    ASSERT_NE(surface, nullptr);
    int32_t stretched = 0;
    for (const pal::RecordedDraw& d : Gpu().Draws())
      if (d.textures[0].id == surface->gpu->texture.id) ++stretched;
    EXPECT_EQ(stretched, 1) << "one stretched draw of the surface";
    const std::vector<DrawnVertex24> v = DrawnVertices24(Gpu());
    ASSERT_FALSE(v.empty());
    // The smallest and largest corners are gathered over all vertices, so the check does not
    // depend on the order in which the quad is built.
    float l = v[0].x, t = v[0].y, r = v[0].x, b = v[0].y;
    for (const DrawnVertex24& q : v) {
      l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
      EXPECT_EQ(q.colour, 0xFFFFFFFFu) << "white, alpha 1";
    }
    EXPECT_FLOAT_EQ(l, c.left);
    EXPECT_FLOAT_EQ(t, c.top);
    EXPECT_FLOAT_EQ(r, c.right);
    EXPECT_FLOAT_EQ(b, c.bottom);
  }
}

TEST_F(RoomViewsTest, TheSurfaceDrawsWithoutBlendingStencilOrDepthAndTheGameStatesComeBack) {
  MakeApplicationSurface(64, 48);
  RenderStates().SetRenderState(12, 1);  // blending
  RenderStates().SetRenderState(25, 1);  // stencil
  RenderStates().SetRenderState(1, 1);   // depth test
  // The game's states have to reach the device before the draw. Otherwise the checks afterwards
  // could not show that they were restored.
  RenderStates().Flush();
  Gpu().ClearRecords();
  Display_DrawApplicationSurface(0, 0, 640, 480);
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  // Refers into the recorded draws, so it must be read before the records are cleared for the
  // camera game below.
  const pal::RecordedDraw& d = Gpu().Draws()[0];
  EXPECT_FALSE(d.blend_desc.enable);
  EXPECT_FALSE(d.depth_desc.stencil_enable);
  EXPECT_FALSE(d.depth_desc.depth_enable) << "not a camera game";
  EXPECT_TRUE(Graphics::States().blend_enable) << "the cache was sent again whole";
  EXPECT_TRUE(Graphics::States().stencil_enable);
  EXPECT_TRUE(Graphics::States().depth_enable);

  // A camera game keeps its depth test for the draw.
  Layer_SetLayersInUse(true);
  Gpu().ClearRecords();
  Display_DrawApplicationSurface(0, 0, 640, 480);
  ASSERT_EQ(Gpu().Draws().size(), 1u);
  EXPECT_TRUE(Gpu().Draws()[0].depth_desc.depth_enable);
}

TEST_F(RoomViewsTest, NoApplicationSurfaceDrawsNothing) {
  Gpu().ClearRecords();
  Display_DrawApplicationSurface(0, 0, 640, 480);
  const int32_t id = MakeApplicationSurface(64, 48);
  // The second case: the globals still name a surface in use, but its texture has been released.
  // The draw has to notice this and do nothing.
  GR_Surface_ReleaseTexture(id);
  Display_DrawApplicationSurface(0, 0, 640, 480);
  // Sends anything still batched, so that a draw queued by mistake would appear in the records.
  Graphics::Flush();
  EXPECT_TRUE(Gpu().Draws().empty());
}

// ---- The GUI transform -----------------------------------------------------------------

struct GUICase {
  const char* what;
  int32_t window_w, window_h;
  int32_t surface_w, surface_h;  // 0: no application surface
  bool keep_aspect;
  int32_t gui_w, gui_h;          // -1: unset
  bool maximise;
  float max_xs, max_ys;
  // kGUINoOffset means that no offset was given, which differs from an offset of 0.
  double max_xo, max_yo;
  float xs, ys, tx, ty;                // expected transform
  float cull_l, cull_t, cull_r, cull_b;  // expected culling rectangle
  // Checks the inverse: window point (wx, wy) times the inverse scale plus the inverse offset must
  // give (gx, gy).
  float wx, wy, gx, gy;                // a window point and its GUI point
};

TEST_F(RoomViewsTest, TheGUITransformAndItsInverseFollowTheSettings) {
  // The translation is minus half the window plus the bar or offset: letterboxed, -960 + 240 =
  // -720 at scale 1080 / 480 = 2.25. The culling rectangle is the whole window in GUI units,
  // rounded outwards: -240 / 2.25 = -106.7 becomes -107 and 1680 / 2.25 = 746.7 becomes 747. With
  // offsets 100 and 50 at scales 2 and 4 the left is -50, the top -12.5 becomes -13, the right
  // 1180 / 2 = 590 and the bottom 167.5 becomes 168.
  const GUICase cases[] = {
      {"GUI size set", 640, 480, 640, 480, false, 320, 240, false, 1, 1, kGUINoOffset, kGUINoOffset,  //
       2, 2, -320, -240, 0, 0, 320, 240, 640, 480, 320, 240},
      {"unset: the application surface's size", 800, 600, 400, 300, false, -1, -1, false, 1, 1, kGUINoOffset,
       kGUINoOffset, 2, 2, -400, -300, 0, 0, 400, 300, 200, 100, 100, 50},
      {"unset without a surface: the window's", 800, 600, 0, 0, false, -1, -1, false, 1, 1, kGUINoOffset,
       kGUINoOffset, 1, 1, -400, -300, 0, 0, 800, 600, 123, 45, 123, 45},
      {"letterboxed", 1920, 1080, 640, 480, true, -1, -1, false, 1, 1, kGUINoOffset, kGUINoOffset, 2.25f, 2.25f,
       -720, -540, -107, 0, 747, 480, 240, 0, 0, 0},
      {"letterboxed, far corner", 1920, 1080, 640, 480, true, -1, -1, false, 1, 1, kGUINoOffset, kGUINoOffset,
       2.25f, 2.25f, -720, -540, -107, 0, 747, 480, 1680, 1080, 640, 480},
      {"maximise without offsets", 1280, 720, 640, 480, true, -1, -1, true, 2, 2, kGUINoOffset, kGUINoOffset,
       2, 2, -640, -360, 0, 0, 640, 360, 1280, 720, 640, 360},
      {"maximise with offsets", 1280, 720, 640, 480, false, -1, -1, true, 2, 4, 100, 50, 2, 4, -540, -310, -50,
       -13, 590, 168, 100, 50, 0, 0},
  };
  for (const GUICase& c : cases) {
    SCOPED_TRACE(c.what);
    Surfaces_Reset();
    GR_Texture_FreeAllWithBackends();
    Window(c.window_w, c.window_h);
    if (c.surface_w > 0) {
      MakeApplicationSurface(c.surface_w, c.surface_h);
    } else {
      GR_ApplicationSurfaceInUse = 0;
    }
    Graphics::Device().keep_aspect = c.keep_aspect;
    DisplayGUISettings& gui = Display_GUISettings();
    // Resets the settings shared by all rows before the row's own values go in, so nothing carries
    // over from the row before.
    gui = DisplayGUISettings{};
    gui.width = c.gui_w;
    gui.height = c.gui_h;
    gui.maximise = c.maximise;
    gui.xscale = c.max_xs;
    gui.yscale = c.max_ys;
    gui.xoffset = c.max_xo;
    gui.yoffset = c.max_yo;

    Display_ApplyGUITransform();
    Matrix m;
    float xs = 0, ys = 0, tx = 0, ty = 0;
    // Apply has already set the device matrix, the culling rectangle and the inverse. Compute
    // returns the parts of the same transform, so both routes are checked against one expected
    // row.
    Display_ComputeGUITransform(&m, &xs, &ys, &tx, &ty);
    EXPECT_FLOAT_EQ(xs, c.xs);
    EXPECT_FLOAT_EQ(ys, c.ys);
    EXPECT_FLOAT_EQ(tx, c.tx);
    EXPECT_FLOAT_EQ(ty, c.ty);
    // The translation stands in elements 12 to 14. The depth of 16000 puts the GUI between the
    // clipping planes at 1 and 32000.
    const float expected[16] = {c.xs, 0, 0, 0, 0, c.ys, 0, 0, 0, 0, 1, 0, c.tx, c.ty, 16000, 1};
    EXPECT_EQ(MatrixOf(0), std::vector<float>(expected, expected + 16)) << "the view matrix";
    EXPECT_FLOAT_EQ(GR_CullRect.left, c.cull_l);
    EXPECT_FLOAT_EQ(GR_CullRect.top, c.cull_t);
    EXPECT_FLOAT_EQ(GR_CullRect.right, c.cull_r);
    EXPECT_FLOAT_EQ(GR_CullRect.bottom, c.cull_b);
    // The local culling rectangle depends on the view just replaced, so it has to be marked for
    // recalculation.
    EXPECT_TRUE(GR_LocalCullRect.stale);
    const GUIInverseTransform& inv = Display_GUIInverse();
    EXPECT_NEAR(c.wx * inv.xscale + inv.xoffset, c.gx, 1e-3);
    EXPECT_NEAR(c.wy * inv.yscale + inv.yoffset, c.gy, 1e-3);
  }
}

TEST_F(RoomViewsTest, TheGUIProjectionCoversTheWindow) {
  Window(800, 600);
  // A small viewport left over from other drawing. The GUI projection must replace it with the
  // full window.
  Graphics::SetViewport(10, 10, 32, 32);
  Display_GUISettings().width = 400;
  Display_GUISettings().height = 300;
  Display_SetGUIProjection();
  int32_t vp[4];
  Graphics::GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{0, 0, 800, 600}));
  Matrix ortho;
  // The negative height turns the y axis so that GUI y grows downwards: the top edge lies at view
  // y -300, and -300 * 2 / -600 gives +1, the top of clip space.
  Matrix_BuildOrtho(&ortho, 800, -600, 1.0f, 32000.0f);
  EXPECT_EQ(MatrixOf(1), std::vector<float>(ortho.m, ortho.m + 16));
  EXPECT_FLOAT_EQ(MatrixOf(0)[0], 2.0f) << "then the GUI transform";
}

TEST_F(RoomViewsTest, TheMouseMapsToTheGUIThroughTheInverse) {
  Window(1920, 1080);
  MakeApplicationSurface(640, 480);
  Graphics::Device().keep_aspect = true;
  Display_ApplyGUITransform();
  InputState& input = IO_State();
  // The input state is global and the fixture does not reset it, so the test puts the device's
  // position back at the end.
  const int32_t saved_x = input.mouse_x[2], saved_y = input.mouse_y[2];
  input.mouse_x[2] = 500;
  input.mouse_y[2] = 1079;
  RValue result, arg;
  RValue_SetReal(&arg, 2);
  F_DeviceMouseXToGui(&result, nullptr, nullptr, 1, &arg);
  // The bar of 240 is taken off before scaling, and the result is floored: 260 / 2.25 = 115.6
  // gives 115. Vertically there is no bar, so 1079 / 2.25 = 479.6 gives 479.
  EXPECT_EQ(result.val, std::floor((500.0 - 240.0) / 2.25));
  F_DeviceMouseYToGui(&result, nullptr, nullptr, 1, &arg);
  EXPECT_EQ(result.val, 479);
  // A device outside 0 to 9 leaves the result.
  RValue_SetReal(&arg, 10);
  RValue_SetReal(&result, -5);
  F_DeviceMouseXToGui(&result, nullptr, nullptr, 1, &arg);
  EXPECT_EQ(result.val, -5);
  input.mouse_x[2] = saved_x;
  input.mouse_y[2] = saved_y;
}

// ---- The GUI setters -------------------------------------------------------------------

RValue Real(double v) {
  RValue r;
  RValue_SetReal(&r, v);
  return r;
}

TEST_F(RoomViewsTest, TheGUISettersStoreTheirSettings) {
  // -7 is a marker that shows which setters write a result: the maximise call leaves it, while the
  // size call replaces it with 0.
  RValue result = Real(-7);
  RValue two[2] = {Real(320), Real(240)};
  DisplayGUISettings& gui = Display_GUISettings();
  RValue maxed[4] = {Real(3), Real(4), Real(10), Real(20)};
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 4, maxed);
  EXPECT_TRUE(gui.maximise);
  // Maximising drops any GUI size set earlier. In the same way the size setter below switches
  // maximising off and returns scale and offsets to their defaults, so the two modes exclude each
  // other.
  EXPECT_EQ(gui.width, -1);
  EXPECT_FLOAT_EQ(gui.xscale, 3);
  EXPECT_FLOAT_EQ(gui.yscale, 4);
  EXPECT_DOUBLE_EQ(gui.xoffset, 10);
  EXPECT_DOUBLE_EQ(gui.yoffset, 20);
  EXPECT_EQ(result.val, -7) << "the maximise setter leaves the result";

  F_DisplaySetGuiSize(&result, nullptr, nullptr, 2, two);
  EXPECT_EQ(result.val, 0);
  EXPECT_EQ(gui.width, 320);
  EXPECT_EQ(gui.height, 240);
  EXPECT_FALSE(gui.maximise);
  EXPECT_FLOAT_EQ(gui.xscale, 1);
  EXPECT_DOUBLE_EQ(gui.xoffset, kGUINoOffset);
  F_DisplayGetGuiWidth(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 320);

  RValue defaults[2] = {Real(-1), Real(-1)};
  // -1 asks for the default scale only when both values are -1. In the next call a single -1
  // beside a 2 is kept as a real scale.
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 2, defaults);
  EXPECT_FLOAT_EQ(gui.xscale, 1);
  EXPECT_FLOAT_EQ(gui.yscale, 1);
  EXPECT_DOUBLE_EQ(gui.yoffset, kGUINoOffset);
  RValue one_minus[2] = {Real(-1), Real(2)};
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 2, one_minus);
  EXPECT_FLOAT_EQ(gui.xscale, -1);
  EXPECT_FLOAT_EQ(gui.yscale, 2);

  // Width while maximised: the window's client width over the scale.
  Window(1280, 720);
  RValue scales[2] = {Real(2), Real(2)};
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 2, scales);
  F_DisplayGetGuiWidth(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 640);
  F_DisplayGetGuiHeight(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 360);
  // The zero is replaced only on its own axis: the width is 1280 / 1, while the height is still
  // 720 / 3 = 240.
  RValue zero[2] = {Real(0), Real(3)};
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 2, zero);
  F_DisplayGetGuiWidth(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 1280) << "a scale of 0 divides by 1";
  F_DisplayGetGuiHeight(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 240);
  // Not maximised and unset: the application surface's size.
  RValue unset[2] = {Real(-1), Real(-1)};
  MakeApplicationSurface(400, 200);
  F_DisplaySetGuiSize(&result, nullptr, nullptr, 2, unset);
  F_DisplayGetGuiWidth(&result, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(result.val, 400);
}

TEST_F(RoomViewsTest, AGUISizeSetDuringTheGUIPassTakesEffectAtOnce) {
  Window(640, 480);
  MakeApplicationSurface(640, 480);
  Display_SetGUIProjection();
  ASSERT_FLOAT_EQ(MatrixOf(0)[0], 1.0f);
  RValue result;
  RValue size[2] = {Real(320), Real(240)};
  // Outside the GUI pass the next pass applies it.
  F_DisplaySetGuiSize(&result, nullptr, nullptr, 2, size);
  // Outside the pass the setter only stores the size, so the view matrix keeps the scale of 1 from
  // the projection set above.
  EXPECT_FLOAT_EQ(MatrixOf(0)[0], 1.0f);
  GR_Surface_SetDrawingGUI(true);
  RValue other[2] = {Real(160), Real(120)};
  F_DisplaySetGuiSize(&result, nullptr, nullptr, 2, other);
  // The window is 640 wide and the GUI now 160, so the scale is 640 / 160 = 4. The size of 320
  // stored before the pass would have given 2.
  EXPECT_FLOAT_EQ(MatrixOf(0)[0], 4.0f) << "at once during the pass";
  EXPECT_FLOAT_EQ(GR_CullRect.right, 160);
  RValue maximise[2] = {Real(3), Real(3)};
  F_DisplaySetGuiMaximise(&result, nullptr, nullptr, 2, maximise);
  EXPECT_FLOAT_EQ(MatrixOf(0)[0], 3.0f);
  GR_Surface_SetDrawingGUI(false);
}

TEST_F(RoomViewsTest, PoppingTheLastSurfaceInTheGUIPassSetsTheGUIProjectionAgain) {
  Window(640, 480);
  MakeApplicationSurface(640, 480);
  Display_GUISettings().width = 320;
  Display_GUISettings().height = 240;
  GR_Surface_SetDrawingGUI(true);
  Display_SetGUIProjection();
  // Copies of the GUI state to compare with after the pops. They are taken before any surface
  // becomes the target, since setting a target changes both matrices.
  const std::vector<float> gui_view = MatrixOf(0), gui_projection = MatrixOf(1);
  const int32_t outer = GR_Surface_Create(32, 32, -1, 6);
  const int32_t inner = GR_Surface_Create(16, 16, -1, 6);
  int32_t vp[4];

  ASSERT_TRUE(GR_Surface_SetTarget(0, outer));
  ASSERT_TRUE(GR_Surface_SetTarget(0, inner));
  // The first pop leaves one surface on the stack, so the outer surface's view must return. The
  // GUI projection belongs to the window and would be wrong here.
  ASSERT_TRUE(GR_Surface_ResetTarget());
  Graphics::GetViewport(vp);
  EXPECT_EQ(vp[2], 32) << "back on the outer surface: its own view";
  EXPECT_NE(MatrixOf(0), gui_view);

  // The stack is now empty and the window is the target again. During the GUI pass this sets
  // viewport, projection, transform and culling rectangle for the GUI.
  ASSERT_TRUE(GR_Surface_ResetTarget());
  Graphics::GetViewport(vp);
  EXPECT_EQ(std::vector<int32_t>(vp, vp + 4), (std::vector<int32_t>{0, 0, 640, 480}));
  EXPECT_EQ(MatrixOf(0), gui_view) << "the GUI transform again";
  EXPECT_EQ(MatrixOf(1), gui_projection);
  EXPECT_FLOAT_EQ(GR_CullRect.right, 320);

  // Outside the GUI pass the pop restores the saved view instead.
  GR_Surface_SetDrawingGUI(false);
  // A room view is set after the pass has ended while the GUI size is still 320 by 240, so a pop
  // that wrongly applied the GUI transform would not give room_view back.
  GR_D3D_SetViewArea(0, 0, 640, 480, 0);
  const std::vector<float> room_view = MatrixOf(0);
  ASSERT_TRUE(GR_Surface_SetTarget(0, outer));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(MatrixOf(0), room_view);
}

}  // namespace

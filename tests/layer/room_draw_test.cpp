// Room drawing on the recording device: the order of a frame's passes
// (pre-draw, each view's begin, layers and end, post-draw, the GUI events,
// the cursor) with view_current and the render target each pass sees; the
// view loop's ports, port scale factors and target surfaces; camera begin
// and end scripts; the clears of the window, the views and the room; the
// abort on a surface stack the game left unbalanced; the application
// surface's creation, resize, release and re-creation; and the screen size
// a room asks for.
#include <algorithm>
#include "support/test_needs.h"
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/game_header.h"
#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "gfx/game_window.h"
#include "gfx/primitives.h"
#include "gfx/render_front.h"
#include "gfx/render_states.h"
#include "gfx/view_area.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "input/input_state.h"
#include "layer/layer_draw.h"
#include "world/layer_instances.h"
#include "layer/room_draw.h"
#include "gfx/room_views.h"
#include "sprite/sprite_draw_fixture.h"
#include "sprite/surface_functions.h"
#include "support/layer_support.h"
#include "support/recorded_batches.h"
#include "support/room_support.h"
#include "value/method.h"
#include "vm/debug_link.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/instance.h"
#include "world/object_def.h"
#include "world/room.h"
#include "world/room_layers_load.h"
#include "world/room_table.h"
#include "world/world_load_fixture.h"

namespace room_draw_test {

using Lines = std::vector<std::string>;

// The log is a function-local static so that the camera callbacks, which have fixed signatures and
// no captures, can reach it as well as the event handlers. It outlives a test, hence the clears in
// SetUp and TearDown.
Lines& Log() {
  static Lines log;
  return log;
}

// Extra work an event does after it logged, by subtype.
std::map<int32_t, std::function<void()>>& Actions() {
  // The handler looks its action up when the event runs, so a test may add, replace or erase one
  // after PlaceLogger, even between two frames.
  static std::map<int32_t, std::function<void()>> actions;
  return actions;
}

// What a draw-begin event saw.
struct Seen {
  int32_t view = -1;
  int32_t viewport[4] = {};
  float xfactor = 0, yfactor = 0;
  // A target of -1 means the window, so -2 marks a record whose target was not filled in.
  int32_t target = -2;
  CullRect cull;
};
std::vector<Seen>& SeenAtBegin() {
  static std::vector<Seen> seen;
  return seen;
}

// The subtypes are listed in the order a frame runs them, not by number. An unknown subtype logs
// "?", which then fails the comparison with the expected lines.
const char* Tag(int32_t subtype) {
  switch (subtype) {
    case 76: return "pre";
    case 72: return "begin";
    case 0: return "draw";
    case 73: return "end";
    case 77: return "post";
    case 74: return "guibegin";
    case 64: return "gui";
    case 75: return "guiend";
    default: return "?";
  }
}

// The render target as the log names it: the window, the application
// surface or another surface.
std::string TargetName() {
  const int32_t t = GR_Surface_GetTarget();
  // The window is tested first, so a target of -1 logs "win" whatever number GR_ApplicationSurface
  // holds while there is no surface.
  if (t == -1) return "win";
  if (t == GR_ApplicationSurface) return "app";
  return "s" + std::to_string(t);
}

void LogCamera(const char* what) {
  CCamera* active = g_CameraManager.GetActiveCamera();
  Log().push_back(std::string(what) + " active" + std::to_string(active != nullptr ? active->id : -1));
}
void CameraBegin(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  LogCamera("cam_begin");
}
void CameraEnd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  RValue_SetUndefined(result);
  LogCamera("cam_end");
}

// The device id of a surface's texture (0 when it has none).
uint32_t SurfaceTextureId(int32_t surface) {
  // Recorded draws and clears also use id 0 for the window. A caller comparing ids has to rule out
  // 0 first, or a missing surface would seem to match the window.
  Graphics::BackendTexture* t = GR_Texture_GetBackend(GR_Surface_GetTexture(surface));
  return t != nullptr && t->gpu != nullptr ? t->gpu->texture.id : 0;
}

// Fixture for drawing a room held by the test itself. The engine's globals point at room_ and at
// the instances in instances_, so SetUp resets the tables before linking them in and TearDown
// unlinks them before the members die. DrawRoom then runs the events that PlaceLogger registered,
// and the tests compare the log, the values noted at draw-begin and the device's records.
class RoomDrawTest : public sprite_test::SpriteDrawTest {
 protected:
  void SetUp() override {
    SpriteDrawTest::SetUp();
    World_Reset();
    EventDispatch_Reset();
    Layer_ResetGlobals();
    CameraManager_Reset();
    RenderState_Reset();
    GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{};
    Views_Reset();
    RoomViews_Reset();
    RoomDraw_Reset();
    GameHeader().format2 = false;
    // The pending room change is a global outside this fixture, so its value is kept here and put
    // back in TearDown.
    saved_change_ = Run_PendingRoomChange;
    Run_PendingRoomChange = -1;
    room_.m_width = 64;
    room_.m_height = 64;
    room_.m_showColour = false;
    Run_Room = &room_;
    Log().clear();
    Actions().clear();
    SeenAtBegin().clear();
    Event_Current() = EventCurrent{};
  }
  void TearDown() override {
    while (GR_Surface_StackDepth() > 0) GR_Surface_ResetTarget();
    Layer_FreeRoomLayers(&room_);
    Run_Room = nullptr;
    // The room's active list refers to instances that instances_ owns. It is emptied before
    // instances_.clear() deletes them, so that it doesn't keep pointers to freed objects.
    room_.m_Active.Forget();
    Layer_ResetGlobals();
    World_Reset();
    instances_.clear();
    EventDispatch_Reset();
    Event_ResetCurrent();
    CameraManager_Reset();
    GameHeader().format2 = false;
    // The cursor sprite and mouse position live in globals that SetUp leaves alone. Without these
    // resets, a cursor set by one test would be drawn in the next.
    GameWindow_State().cursor_sprite = -1;
    IO_State().window_mouse_x = IO_State().window_mouse_y = 0;
    WindowHelpers_Reset();
    RoomDraw_Reset();
    RoomViews_Reset();
    Views_Reset();
    RenderState_Reset();
    GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{};
    Run_PendingRoomChange = saved_change_;
    Log().clear();
    Actions().clear();
    SeenAtBegin().clear();
    SpriteDrawTest::TearDown();
  }

  // Object 0, whose events of the subtypes log "<tag> v<view_current>
  // <target>" and then run their action; its one instance stands on a
  // layer. Draw-begin events also note what they see.
  void PlaceLogger(std::initializer_list<int32_t> subtypes) {
    // The handlers are registered first, then inheritance is resolved and the event lists are
    // built, and the instance is added last. It goes into both the room's active list and a layer,
    // since the room's draw events run through its layers.
    CObjectDef* object = Object_Create(0, "obj_logger");
    for (int32_t subtype : subtypes) {
      // The subtype is captured by value because the handler runs long after the loop variable has
      // gone.
      Event_SetCode(0, EVENT_DRAW, subtype, [subtype](CScriptObject*, CScriptObject*) {
        Log().push_back(std::string(Tag(subtype)) + " v" + std::to_string(Render_CurrentView) + " " + TargetName());
        if (subtype == 72) {
          Seen seen;
          seen.view = Render_CurrentView;
          Graphics::GetViewport(seen.viewport);
          seen.xfactor = GR_PortScaleX;
          seen.yfactor = GR_PortScaleY;
          seen.target = GR_Surface_GetTarget();
          seen.cull = GR_CullRect;
          SeenAtBegin().push_back(seen);
        }
        // The action runs after the log line and the snapshot, so what it changes (a port factor,
        // the culling rectangle, the target) shows up only in later events and not in this event's
        // own record.
        auto action = Actions().find(subtype);
        if (action != Actions().end()) action->second();
      });
    }
    Object_ResolveInheritance();
    ObjectLists_Build();
    CLayer* layer = layer_support::MakeLayer(&room_, 1, 0, false);
    instances_.push_back(std::make_unique<CInstance>(100001, object));
    CInstance* instance = instances_.back().get();
    instance->m_instanceFlags |= INSTANCE_FLAG_VISIBLE;
    // The instance has no sprite, so what it draws comes only from the actions a test adds.
    instance->sprite_index = -1;
    TestRoom_AddActive(&room_, instance);
    Layer_AddInstance(&room_, layer, instance);
  }
  // The eight draw subtypes in frame order: pre-draw, begin, draw, end, post-draw, GUI begin, GUI
  // and GUI end.
  void PlaceLogger() { PlaceLogger({76, 72, 0, 73, 77, 74, 64, 75}); }

  // A case of a table starts afresh: no layers, instances, objects or
  // application surface, the room as SetUp left it.
  void StartCase() {
    Layer_FreeRoomLayers(&room_);
    room_.m_Active.Forget();
    World_Reset();
    instances_.clear();
    EventDispatch_Reset();
    GR_Surface_FreeAll();
    RenderState_Reset();
    Views_Reset();
    RoomDraw_Reset();
    WindowHelpers_Reset();
    // Clear also drops the views and switches of the previous case, so the size and the colour
    // switch have to be set again afterwards.
    room_.Clear();
    room_.m_width = 64;
    room_.m_height = 64;
    room_.m_showColour = false;
    Run_Room = &room_;
    Log().clear();
    Actions().clear();
    SeenAtBegin().clear();
    // The flush comes before ClearRecords. In the other order, vertices still waiting in the batch
    // would be recorded later and counted in the next case.
    Graphics::Flush();
    Gpu().ClearRecords();
  }

  // Turns views on for the whole room and shows one view of the 64 x 64 area at the origin through
  // the given port. The reference returned lets a test add a surface or camera id in the same
  // statement; it points into room_, so room_.Clear() undoes those settings.
  CView& ShowView(int32_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
    room_.m_enableViews = true;
    CView& view = room_.m_views[index];
    view.visible = true;
    view.xport = x;
    view.yport = y;
    view.wport = w;
    view.hport = h;
    view.xview = 0;
    view.yview = 0;
    view.wview = 64;
    view.hview = 64;
    return view;
  }

  CRoom room_;
  // Owns the instances; the room and its layers hold plain pointers to them. The unique_ptr
  // elements keep those addresses stable when the vector grows.
  std::vector<std::unique_ptr<CInstance>> instances_;
  int32_t saved_change_ = -1;
};

// ---- The order of the passes -------------------------------------------------------

TEST_F(RoomDrawTest, AFrameWithoutViewsRunsEveryPassInOrderThroughTheApplicationSurface) {
  PlaceLogger();
  DrawRoom();
  // Only begin, draw and end run with the application surface as target. Pre-draw, post-draw and
  // the GUI events see the window, and view_current stays 0 throughout as there is no view loop.
  EXPECT_EQ(Log(), (Lines{"pre v0 win", "begin v0 app", "draw v0 app", "end v0 app", "post v0 win",
                          "guibegin v0 win", "gui v0 win", "guiend v0 win"}));
  ASSERT_EQ(SeenAtBegin().size(), 1u);
  const Seen& seen = SeenAtBegin()[0];
  EXPECT_EQ(seen.viewport[2], 64);
  EXPECT_EQ(seen.viewport[3], 64);
  // The culling rectangle is the 64-wide room grown by 0.999 on both sides, so its width is
  // 65.998.
  EXPECT_FLOAT_EQ(seen.cull.right - seen.cull.left, 64.0f + 2 * 0.999f) << "the whole room is culled against";
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
}

TEST_F(RoomDrawTest, EachVisibleViewDrawsTheRoomWithViewCurrentSetAndViewCurrentEndsAtZero) {
  PlaceLogger();
  ShowView(0, 0, 0, 32, 64);
  ShowView(2, 32, 0, 32, 64);
  DrawRoom();
  // View 1 is not shown and is skipped, but view 2 keeps its own index. The loop runs through the
  // eight view slots and leaves view_current at 7, which post-draw and the GUI events see before
  // the frame sets it back to 0.
  EXPECT_EQ(Log(), (Lines{"pre v0 win", "begin v0 app", "draw v0 app", "end v0 app", "begin v2 app", "draw v2 app",
                          "end v2 app", "post v7 win", "guibegin v7 win", "gui v7 win", "guiend v7 win"}));
  EXPECT_EQ(Render_CurrentView, 0);
}

TEST_F(RoomDrawTest, TheCursorSpriteIsDrawnLastAtTheMouseWithoutCulling) {
  PlaceLogger();
  TPE entry = Entry(0, 0, 4, 4, 0, 0, 4, 4);
  CSprite* sprite = TestSprite_At(0, 4, 4);
  sprite->tpes = {&entry};
  GameWindow_State().cursor_sprite = 0;
  IO_State().window_mouse_x = 20;
  IO_State().window_mouse_y = 30;
  // Far outside the room: only a draw without view culling shows it.
  room_.m_width = 8;
  size_t draws_before_cursor = 0;
  Actions()[75] = [&] {
    // GUI end is the last event before the cursor. Flushing here sends the vertices batched so
    // far, so the next draw recorded holds the cursor alone.
    Graphics::Flush();
    draws_before_cursor = Gpu().Draws().size();
  };
  DrawRoom();
  Graphics::Flush();
  ASSERT_EQ(Gpu().Draws().size(), draws_before_cursor + 1) << "one draw after the GUI events";
  const pal::RecordedDraw& draw = Gpu().Draws().back();
  ASSERT_EQ(draw.stride, sizeof(Vertex24));
  const auto* v = reinterpret_cast<const Vertex24*>(draw.vertices.data());
  float left = v[0].x, top = v[0].y;
  // The smallest x and y over the vertices give the top-left corner whatever order the quad's
  // corners are written in.
  for (size_t i = 1; i < draw.vertices.size() / sizeof(Vertex24); ++i) {
    left = std::min(left, v[i].x);
    top = std::min(top, v[i].y);
  }
  EXPECT_FLOAT_EQ(left, 20.0f);
  EXPECT_FLOAT_EQ(top, 30.0f);
  float view[16];
  Graphics::GetMatrix(0, view);
  // The view matrix left behind moves the origin by half of the 64-pixel window, 64 / 2 = 32, on
  // both axes.
  EXPECT_FLOAT_EQ(view[12], -32.0f);
  EXPECT_FLOAT_EQ(view[13], -32.0f);
  EXPECT_FLOAT_EQ(view[14], 16000.0f);
  EXPECT_EQ(GR_NoCulling, 0) << "the culling switch is restored";
}

TEST_F(RoomDrawTest, WithoutAGraphicsDeviceEveryPassStillRunsAndNothingIsReported) {
  // The textures are freed while the device still exists; ResetAll then removes it. The window
  // size is given by hand afterwards, since there is no device left to set it up.
  GR_Texture_FreeAllWithBackends();
  Graphics::ResetAll();
  ASSERT_FALSE(Graphics::HasDevice());
  Graphics::Device().client_width = Graphics::Device().client_height = 64;
  PlaceLogger();
  ShowView(0, 0, 0, 64, 64);
  DrawRoom();
  // The second frame must log the same lines as the first. That shows view_current is back at 0
  // after the 7 seen by the GUI events, and that failing to make a surface leaves nothing behind.
  DrawRoom();
  const Lines frame = {"pre v0 win", "begin v0 win", "draw v0 win", "end v0 win", "post v7 win",
                       "guibegin v7 win", "gui v7 win", "guiend v7 win"};
  Lines both = frame;
  both.insert(both.end(), frame.begin(), frame.end());
  EXPECT_EQ(Log(), both) << "no surface can be made, so the room is drawn straight to the window";
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
}

// ---- Views ---------------------------------------------------------------------------

TEST_F(RoomDrawTest, AViewsViewportIsItsPortTimesThePortScaleFactorsWhichEachViewGetsBack) {
  PlaceLogger();
  ShowView(0, 3, 5, 21, 27);
  ShowView(1, 10, 11, 13, 7);
  // The first view's end event changes the factors; the second view still
  // starts from the loop's.
  Actions()[73] = [] { GR_PortScaleX = 3.0f; };
  DrawRoom();
  ASSERT_EQ(SeenAtBegin().size(), 2u);
  // The casts cut the product towards zero and do not round: with a factor of 1.5, a port width of
  // 21 gives 31.5 and so a viewport width of 31.
  const int32_t ports[2][4] = {{3, 5, 21, 27}, {10, 11, 13, 7}};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Seen& seen = SeenAtBegin()[i];
    // Had the 3.0 written by the first view's end event survived, the second view's factor would
    // be 3.0 instead of the one the loop began with.
    EXPECT_EQ(seen.xfactor, SeenAtBegin()[0].xfactor);
    EXPECT_EQ(seen.viewport[0], static_cast<int32_t>(ports[i][0] * seen.xfactor));
    EXPECT_EQ(seen.viewport[1], static_cast<int32_t>(ports[i][1] * seen.yfactor));
    EXPECT_EQ(seen.viewport[2], static_cast<int32_t>(ports[i][2] * seen.xfactor));
    EXPECT_EQ(seen.viewport[3], static_cast<int32_t>(ports[i][3] * seen.yfactor));
  }
}

TEST_F(RoomDrawTest, ThePostDrawEventSeesPortFactorsOfOneAndTheGUIGetsTheViewsFactorsBack) {
  PlaceLogger({73, 77, 64});
  std::vector<float> seen;
  Actions()[73] = [&] { GR_PortScaleX = 2.5f; GR_PortScaleY = 0.5f; };
  Actions()[77] = [&] { seen.insert(seen.end(), {GR_PortScaleX, GR_PortScaleY}); };
  Actions()[64] = [&] { seen.insert(seen.end(), {GR_PortScaleX, GR_PortScaleY}); };
  DrawRoom();
  // The end event sets 2.5 and 0.5. Post-draw then reads 1 and 1, and the GUI event reads 2.5 and
  // 0.5 again, so the factors are saved around post-draw and not worked out afresh.
  EXPECT_EQ(seen, (std::vector<float>{1.0f, 1.0f, 2.5f, 0.5f}));
}

TEST_F(RoomDrawTest, TheGUIEventsAllGetTheCullingRectangleTheGUIPassStartedWith) {
  PlaceLogger({74, 64, 75});
  std::vector<float> lefts;
  // The first GUI event notes the rectangle and then overwrites it. The two later events must read
  // the value noted before the overwrite, which takes a restore between the GUI events.
  Actions()[74] = [&] {
    lefts.push_back(GR_CullRect.left);
    GR_CullRect = CullRect{-500, -500, 500, 500};
  };
  Actions()[64] = [&] { lefts.push_back(GR_CullRect.left); };
  Actions()[75] = [&] { lefts.push_back(GR_CullRect.left); };
  DrawRoom();
  ASSERT_EQ(lefts.size(), 3u);
  // If the pass had started with -500 itself, the two equalities below would hold even without a
  // restore.
  EXPECT_NE(lefts[0], -500.0f);
  EXPECT_EQ(lefts[1], lefts[0]);
  EXPECT_EQ(lefts[2], lefts[0]);
}

TEST_F(RoomDrawTest, AViewWithATargetSurfaceDrawsIntoItAtItsSizeAndOneNamingNoSurfaceUsesItsPort) {
  PlaceLogger();
  // The surface is 16 x 8 while the view's port is 20 x 20 at (40, 40), so the viewport {0, 0, 16,
  // 8} can only have come from the surface. Id 999 names no surface, and that view falls back to
  // its port on the application surface.
  const int32_t surface = GR_Surface_Create(16, 8, -1, 6);
  ASSERT_GE(surface, 0);
  ShowView(0, 40, 40, 20, 20).surface_id = surface;
  ShowView(1, 2, 4, 30, 20).surface_id = 999;
  DrawRoom();
  ASSERT_EQ(SeenAtBegin().size(), 2u);
  const Seen& into = SeenAtBegin()[0];
  EXPECT_EQ(into.target, surface);
  EXPECT_EQ((std::vector<int32_t>(into.viewport, into.viewport + 4)), (std::vector<int32_t>{0, 0, 16, 8}))
      << "the port is not used";
  const Seen& ported = SeenAtBegin()[1];
  EXPECT_EQ(ported.target, GR_ApplicationSurface);
  EXPECT_EQ(ported.viewport[0], static_cast<int32_t>(2 * ported.xfactor));
  EXPECT_EQ(ported.viewport[2], static_cast<int32_t>(30 * ported.xfactor));
  // Entry 3 is the end event of view 0, after pre-draw, begin and draw: the surface is still the
  // target when the view finishes.
  EXPECT_EQ(Log()[3], "end v0 s" + std::to_string(surface));
  EXPECT_EQ(GR_Surface_StackDepth(), 0) << "the view's target is reset after it";
  EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
}

TEST_F(RoomDrawTest, ACameraGameRunsEachViewsCameraBeginAndEndScriptsAroundItsRoom) {
  // The camera switch is set before StartRoom, and the assertion stops the test early if the
  // manager then has no script instance.
  GameHeader().format2 = true;
  g_CameraManager.StartRoom();
  ASSERT_NE(g_CameraManager.ScriptInstance(), nullptr);
  CCamera* camera = g_CameraManager.CreateCamera();
  ASSERT_NE(camera, nullptr);
  RValue begin;
  RValue end;
  RValue_NewBuiltinMethod(&begin, CameraBegin, nullptr, "camera_begin");
  RValue_NewBuiltinMethod(&end, CameraEnd, nullptr, "camera_end");
  camera->SetBeginScript(&begin);
  camera->SetEndScript(&end);
  // The local values are dropped before the frame is drawn. The scripts must still run, so the
  // camera has to hold its own reference to both methods.
  RValue_SetUndefined(&begin);
  RValue_SetUndefined(&end);
  PlaceLogger({72, 0, 73});
  ShowView(0, 0, 0, 64, 64).camera_id = camera->id;
  ShowView(1, 0, 0, 64, 64).camera_id = -1;
  DrawRoom();
  const std::string id = std::to_string(camera->id);
  // The begin script already sees its view's camera as the active one, and the end script runs
  // after the draw-end event while that camera is still active.
  EXPECT_EQ(Log(), (Lines{"cam_begin active" + id, "begin v0 app", "draw v0 app", "end v0 app", "cam_end active" + id,
                          "begin v1 app", "draw v1 app", "end v1 app"}))
      << "a view without a camera draws without scripts";
  EXPECT_NE(g_CameraManager.GetActiveCamera(), camera) << "a view's camera does not stay active after the views";
}

TEST_F(RoomDrawTest, WithViewsEnabledButNoneVisibleNoLayersDrawButTheOtherEventsRun) {
  PlaceLogger();
  room_.m_enableViews = true;
  DrawRoom();
  // The view loop still leaves view_current at 7 with no view visible, but there is no fallback
  // that draws the room once without a view.
  EXPECT_EQ(Log(), (Lines{"pre v0 win", "post v7 win", "guibegin v7 win", "gui v7 win", "guiend v7 win"}));
}

// ---- Clears ----------------------------------------------------------------------------

TEST_F(RoomDrawTest, TheWindowViewAndRoomClearsHappenWhereTheirSwitchesSay) {
  constexpr uint32_t kWindowColour = 0x112233;
  constexpr uint32_t kRoomColour = 0x445566;
  // A row sets the switches and gives the clears expected at two moments. The records are not
  // emptied in between, so at_post includes what at_begin already held.
  struct Case {
    const char* what;
    bool clear_display;
    bool show_colour;
    bool application_surface;
    bool pre_draw_event;
    bool views_with_clear;
    const char* at_begin;  // colour clears made before the first draw-begin event
    const char* at_post;   // and before the post-draw event
  };
  const Case cases[] = {
      {"display clear through the application surface: deferred to before post-draw", true, false, true, false,
       false, "", "W@win"},
      {"display clear without the application surface: before the views", true, false, false, false, false,
       "W@win", "W@win"},
      {"display clear made by the pre-draw pass is not repeated", true, false, true, true, false, "W@win",
       "W@win"},
      {"room colour into the application surface", false, true, true, false, false, "R@app", "R@app"},
      {"room colour into the window", false, true, false, false, false, "R@win", "R@win"},
      {"nothing to clear", false, false, true, false, false, "", ""},
      {"the views' background cleared with the window colour", false, false, true, false, true, "W@app", "W@app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase();
    GR_Window_SetColour(kWindowColour);
    room_.m_colour = kRoomColour;
    room_.m_clearDisplayBuffer = c.clear_display;
    room_.m_showColour = c.show_colour;
    GR_ApplicationSurfaceEnabled = c.application_surface ? 1 : 0;
    // Both branches include draw-begin (72) and post-draw (77), because the summaries are taken
    // inside those two events.
    if (c.pre_draw_event) {
      PlaceLogger({76, 72, 77});
    } else {
      PlaceLogger({72, 77});
    }
    if (c.views_with_clear) {
      ShowView(0, 0, 0, 64, 64);
      room_.m_clearViewportBackground = true;
    }
    auto summary = [this] {
      std::string out;
      for (const pal::RecordedClear& clear : Gpu().Clears()) {
        // Clears that touch only depth or stencil are left out, as the rows describe colour
        // clears.
        if (!clear.colour) continue;
        // Colours keep red in the lowest byte: 0x112233 has red 0x33, which the device gets as 51
        // / 255. Adding 0.5 before the cast rounds, so a float slightly under 51 does not become
        // 50.
        const uint32_t rgb = static_cast<uint32_t>(clear.rgba[0] * 255.0f + 0.5f) |
                             static_cast<uint32_t>(clear.rgba[1] * 255.0f + 0.5f) << 8 |
                             static_cast<uint32_t>(clear.rgba[2] * 255.0f + 0.5f) << 16;
        const char* colour = rgb == kWindowColour ? "W" : rgb == kRoomColour ? "R" : "?";
        // The window is tested first. Without an application surface, SurfaceTextureId returns 0,
        // and a window clear must not be compared with that.
        const char* where = !clear.target                                       ? "win"
                            : clear.target.id == SurfaceTextureId(GR_ApplicationSurface) ? "app"
                                                                                    : "other";
        out += std::string(out.empty() ? "" : " ") + colour + "@" + where;
      }
      return out;
    };
    // The dash stands for an event that did not run, as an empty string is a valid result meaning
    // no clears so far.
    std::string at_begin = "-";
    std::string at_post = "-";
    Actions()[72] = [&] { at_begin = summary(); };
    Actions()[77] = [&] { at_post = summary(); };
    DrawRoom();
    EXPECT_EQ(at_begin, c.at_begin);
    EXPECT_EQ(at_post, c.at_post);
  }
}

TEST_F(RoomDrawTest, DrawTheRoomSetsTheCullingRectangleAndMarksTheLocalBoundsStale) {
  PlaceLogger({72});
  // Set to false beforehand, so a true afterwards can only come from the call.
  GR_LocalCullRect.stale = false;
  // DrawTheRoom is called directly, without the frame around it. No application surface is set as
  // target, so the event logs "win", and no other pass runs.
  DrawTheRoom(CullRect{1, 2, 30, 40}, 0);
  EXPECT_EQ(Log(), (Lines{"begin v0 win"}));
  ASSERT_EQ(SeenAtBegin().size(), 1u);
  const CullRect& cull = SeenAtBegin()[0].cull;
  EXPECT_EQ(cull.left, 1.0f);
  EXPECT_EQ(cull.top, 2.0f);
  EXPECT_EQ(cull.right, 30.0f);
  EXPECT_EQ(cull.bottom, 40.0f);
  EXPECT_TRUE(GR_LocalCullRect.stale);
}

// ---- The unbalanced surface stack --------------------------------------------------------

TEST_F(RoomDrawTest, ASurfaceLeftSetAfterPostDrawIsReportedAndEndsTheFrameBeforeTheGUI) {
  int32_t begun = 0;
  int32_t ended = 0;
  // The profiler hooks capture nothing and reach the two local counters through these static
  // pointers, which must be set before profiling is switched on. The hooks are removed at the end
  // of the test because the counters die with it.
  static int32_t* s_begun = nullptr;
  static int32_t* s_ended = nullptr;
  s_begun = &begun;
  s_ended = &ended;
  Debug_State().profiling = true;
  Debug_State().on_sample_begin = [](int32_t, int32_t) { ++*s_begun; };
  Debug_State().on_sample_end = [] { ++*s_ended; };

  PlaceLogger();
  ShowView(0, 0, 0, 64, 64);
  TPE entry = Entry(0, 0, 4, 4, 0, 0, 4, 4);
  CSprite* sprite = TestSprite_At(0, 4, 4);
  sprite->tpes = {&entry};
  GameWindow_State().cursor_sprite = 0;
  const int32_t surface = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_GE(surface, 0);
  // Sets a target in post-draw without resetting it, which leaves one entry on the stack when the
  // frame checks it.
  Actions()[77] = [surface] { GR_Surface_SetTarget(0, surface); };
  // Called only to empty the records, so the count after DrawRoom holds this frame's draws alone.
  RecordedBatches(Gpu());
  DrawRoom();
  EXPECT_NE(sprite_test::Raised().find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
            std::string::npos)
      << sprite_test::Raised();
  EXPECT_EQ(Log(), (Lines{"pre v0 win", "begin v0 app", "draw v0 app", "end v0 app", "post v7 win"}))
      << "no GUI events";
  size_t sprite_vertices = 0;
  // The cursor quad uses the 24-byte vertex layout, as the cursor test shows, so a cursor drawn in
  // spite of the error would add vertices here.
  for (const RecordedBatch& b : RecordedBatches(Gpu())) sprite_vertices += b.v24.size();
  EXPECT_EQ(sprite_vertices, 0u) << "no cursor";
  EXPECT_EQ(Render_CurrentView, 7) << "view_current is left as the views left it";
  // Some samples must have been opened, or the equality below would hold as 0 == 0. The frame that
  // stops early still has to close the ones it opened.
  EXPECT_GT(begun, 0);
  EXPECT_EQ(begun, ended) << "every profiler sample is closed";

  Debug_State().on_sample_begin = nullptr;
  Debug_State().on_sample_end = nullptr;
  Debug_State().profiling = false;
}

// ---- The application surface -----------------------------------------------------------

TEST_F(RoomDrawTest, TheApplicationSurfaceIsMadeResizedFreedWhenDisabledAndMadeAgainAtItsOldSize) {
  PlaceLogger({72});
  DrawRoom();
  const int32_t first = GR_ApplicationSurface;
  ASSERT_NE(first, kNoApplicationSurface);
  ASSERT_TRUE(GR_Surface_Exists(first));
  EXPECT_EQ(GR_Surface_GetWidth(first), 64) << "made at the window's size when none was recorded";
  EXPECT_EQ(GR_ApplicationSurfaceInUse, 1);
  int32_t w = 0, h = 0;
  RoomDraw_LastRequestedSize(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);

  // The surface is 64 x 64 at this point. The request asks for 40 x 30 and is carried out by the
  // next frame, not by the assignment.
  GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{true, 40, 30};
  DrawRoom();
  EXPECT_FALSE(GR_ApplicationSurfaceResizeRequest.pending) << "the request is consumed";
  EXPECT_EQ(GR_ApplicationSurfaceWidth, 40);
  EXPECT_EQ(GR_ApplicationSurfaceHeight, 30);
  // The texture on the device is checked as well, since the recorded width and height could change
  // without the surface being made again.
  ASSERT_NE(Gpu().FindTexture(pal::GpuTexture{SurfaceTextureId(GR_ApplicationSurface)}), nullptr);
  EXPECT_EQ(Gpu().FindTexture(pal::GpuTexture{SurfaceTextureId(GR_ApplicationSurface)})->desc.width, 40);

  // What application_surface_enable(false) does while the surface is enabled.
  RoomDraw_ApplicationSurface().saved_width = GR_ApplicationSurfaceWidth;
  RoomDraw_ApplicationSurface().saved_height = GR_ApplicationSurfaceHeight;
  GR_ApplicationSurfaceEnabled = 0;
  // The id is kept because the next frame replaces GR_ApplicationSurface with
  // kNoApplicationSurface; the copy can still be asked about afterwards.
  const int32_t resized = GR_ApplicationSurface;
  Log().clear();
  DrawRoom();
  EXPECT_FALSE(GR_Surface_Exists(resized)) << "freed in the next frame";
  EXPECT_EQ(GR_ApplicationSurface, kNoApplicationSurface);
  EXPECT_EQ(GR_ApplicationSurfaceInUse, 0);
  EXPECT_EQ(GR_ApplicationSurfaceWidth, 64) << "the window's size without the surface";
  EXPECT_EQ(Log(), (Lines{"begin v0 win"}));

  GR_ApplicationSurfaceEnabled = 1;
  Log().clear();
  DrawRoom();
  ASSERT_TRUE(GR_Surface_Exists(GR_ApplicationSurface));
  // The window is 64 wide, so the 40 can only come from the size saved before the surface was
  // disabled.
  EXPECT_EQ(GR_Surface_GetWidth(GR_ApplicationSurface), 40) << "made again at the size it had";
  EXPECT_EQ(GR_Surface_GetHeight(GR_ApplicationSurface), 30);
  EXPECT_EQ(GR_ApplicationSurfaceInUse, 1);
  EXPECT_EQ(Log(), (Lines{"begin v0 app"}));
}

// ---- Screen size -------------------------------------------------------------------------

TEST_F(RoomDrawTest, ARoomAsksForItsPortExtentOrItsSizeAtLeastEightWithViewsAndNeverMoreThanTheDisplay) {
  int32_t display_w = 0, display_h = 0;
  Graphics::GetDisplaySize(&display_w, &display_h);
  struct Port {
    bool visible;
    int32_t x, y, w, h;
  };
  struct Case {
    const char* what;
    bool views;
    std::vector<Port> ports;
    int32_t room_w, room_h;
    int32_t want_w, want_h;
  };
  // With views, the size is the furthest right and bottom edge among the visible ports. In the
  // first row the edges are 0 + 30 and 10 + 40 across, 0 + 20 and 5 + 18 down, which gives 50 x
  // 23. The minimum of 8 applies with views only, so a 4 x 2 room without views stays 4 x 2.
  const Case cases[] = {
      {"the largest port edges", true, {{true, 0, 0, 30, 20}, {true, 10, 5, 40, 18}}, 64, 64, 50, 23},
      {"small ports still ask for 8 x 8", true, {{true, 0, 0, 2, 3}}, 64, 64, 8, 8},
      {"invisible views do not count", true, {{false, 0, 0, 300, 300}}, 64, 64, 8, 8},
      {"ports beyond the display", true, {{true, 0, 0, 5000, 3000}}, 64, 64, display_w, display_h},
      {"no views: the room's size", false, {}, 100, 50, 100, 50},
      {"no views: a small room is not raised", false, {}, 4, 2, 4, 2},
      {"no views: a room beyond the display", false, {}, 9000, 9000, display_w, display_h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets the size last asked for. Two rows in succession want 8 x 8, and the second would
    // otherwise be skipped as unchanged.
    RoomDraw_Reset();
    room_.Clear();
    room_.m_width = c.room_w;
    room_.m_height = c.room_h;
    room_.m_enableViews = c.views;
    for (size_t i = 0; i < c.ports.size(); ++i) {
      CView& view = room_.m_views[i];
      view.visible = c.ports[i].visible;
      view.xport = c.ports[i].x;
      view.yport = c.ports[i].y;
      view.wport = c.ports[i].w;
      view.hport = c.ports[i].h;
    }
    // The previous row may have shrunk the window, and the size taken is capped by the window's
    // own, so it is put back to 64 before the call.
    Graphics::Device().client_width = Graphics::Device().client_height = 64;
    Room_ResizeBackBuffer();
    int32_t w = 0, h = 0;
    RoomDraw_LastRequestedSize(&w, &h);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    // The screen takes it, within the window's own size.
    EXPECT_EQ(Graphics::Device().client_width, std::min(c.want_w, 64));
    EXPECT_EQ(Graphics::Device().client_height, std::min(c.want_h, 64));
  }
}

TEST_F(RoomDrawTest, TheScreenIsOnlyAskedAgainWhenTheWantedSizeChanges) {
  ShowView(0, 0, 0, 20, 10);
  Room_ResizeBackBuffer();
  EXPECT_EQ(Graphics::Device().client_width, 20);
  // The 33 serves as a marker: a second request would overwrite it with 20. Only the port width of
  // 24 gives a new size, and then the marker goes.
  Graphics::Device().client_width = 33;
  Room_ResizeBackBuffer();
  EXPECT_EQ(Graphics::Device().client_width, 33) << "the same size is not asked for twice";
  room_.m_views[0].wport = 24;
  Room_ResizeBackBuffer();
  EXPECT_EQ(Graphics::Device().client_width, 24);
}

// ---- Drawing straight into the window -------------------------------------------------

// A frame as the main loop draws it: begun, the room drawn, presented.
void DrawFrame() {
  Graphics::Frame().timing_method = 0;
  Graphics::Frame().show_window_pending = false;
  // Starting the frame clears the earlier choice between window and surface, and DrawRoom makes it
  // again. The earlier tests call DrawRoom alone and so do not go through this step.
  GR_D3D_StartFrame();
  DrawRoom();
  GR_D3D_EndFrame(true);
}

// Fixture for the choice between drawing straight into the window and going through the
// application surface. PlaceScene sets up a room that qualifies for the window, a test changes one
// thing, and FramePath draws a frame and reads the path back from the device's records.
class RoomDrawWindowTest : public RoomDrawTest {
 protected:
  // A room the window can show as it is: the room's colour shown, the
  // surface at the window's size, one instance whose Draw event draws a
  // rectangle, and a GUI event.
  void PlaceScene(std::initializer_list<int32_t> subtypes = {72, 0, 64}) {
    room_.m_showColour = true;
    // Asks for the window's clear as well, so a test can show that it is left out when the room's
    // own clear covers the window.
    room_.m_clearDisplayBuffer = true;
    room_.m_colour = kRoomColour;
    GR_ApplicationSurfaceEnabled = 1;
    PlaceLogger(subtypes);
    // The assignment replaces an earlier Draw action, so a test that wants other drawing must set
    // its own after PlaceScene.
    Actions()[0] = [] { GR_Draw_Rectangle(4, 4, 20, 20, false); };
  }

  // Where the last frame's drawing went: "window" when it was drawn straight
  // into the back buffer (every draw and colour clear there, the surface's
  // texture never sampled), "surface" when the room was drawn into the
  // application surface, else "mixed".
  std::string PathTaken() {
    // The id is read after the frame, since the frame may have made or resized the surface. It is
    // 0 without a surface, which the checks against 0 below keep from matching the window.
    const uint32_t app = SurfaceTextureId(GR_ApplicationSurface);
    bool into_surface = false, elsewhere = false, sampled = false;
    for (const pal::RecordedDraw& d : Gpu().Draws()) {
      if (d.targets[0].id != 0 && d.targets[0].id == app) into_surface = true;
      if (d.targets[0].id != 0 && d.targets[0].id != app) elsewhere = true;
      if (d.textures[0].id != 0 && d.textures[0].id == app) sampled = true;
    }
    for (const pal::RecordedClear& c : Gpu().Clears()) {
      if (c.colour && c.target.id != 0 && c.target.id == app) into_surface = true;
    }
    if (Graphics::DrawingIntoWindow() && !into_surface && !elsewhere && !sampled) return "window";
    // A frame that began in the window and moved to the surface partway also counts as "surface",
    // since only the final state and one hit on the surface are needed. A frame with no surface at
    // all gives "mixed".
    if (!Graphics::DrawingIntoWindow() && into_surface) return "surface";
    return "mixed";
  }
  std::string FramePath() {
    Gpu().ClearRecords();
    DrawFrame();
    return PathTaken();
  }

  static constexpr uint32_t kRoomColour = 0x445566;
};

TEST_F(RoomDrawWindowTest, ARoomNothingCanReadTheSurfaceOfIsDrawnIntoTheWindowWithTheSameEventsAndTargets) {
  PlaceScene();
  // The draws go to the back buffer although the events log "app" as their target. The surface is
  // still set on the stack, so scripts see the same target ids on either path.
  EXPECT_EQ(FramePath(), "window");
  EXPECT_EQ(Log(), (Lines{"begin v0 app", "draw v0 app", "gui v0 win"}))
      << "the surface is set and reset as before: the events see the same targets";
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  // Clears are collected over the whole frame, so the single "window" entry expected below means
  // exactly one colour clear was made.
  std::vector<std::string> colour_clears;
  for (const pal::RecordedClear& c : Gpu().Clears()) {
    if (!c.colour) continue;
    colour_clears.push_back(c.target ? "texture" : "window");
    EXPECT_FLOAT_EQ(c.rgba[3], 1.0f) << "the room's opaque clear";
  }
  EXPECT_EQ(colour_clears, (std::vector<std::string>{"window"}))
      << "the room's clear goes to the window; the window's own clear, which the surface would cover, is not made";
  bool drew = false;
  for (const pal::RecordedDraw& d : Gpu().Draws()) drew = drew || d.vertex_count > 0;
  EXPECT_TRUE(drew);
  EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
  // The next frame starts on the application target again and decides anew.
  GR_D3D_StartFrame();
  EXPECT_FALSE(Graphics::DrawingIntoWindow());
  GR_D3D_EndFrame(false);
}

TEST_F(RoomDrawWindowTest, EachConditionThatLetsSomethingSeeTheSurfaceKeepsTheFrameOnTheSurface) {
  struct Case {
    const char* what;
    std::initializer_list<int32_t> events;
    // Empty for rows whose condition is the event list itself, and for the first row, which has no
    // condition.
    std::function<void()> set_up;
  };
  const Case cases[] = {
      {"nothing: the window", {72, 0, 64}, nullptr},
      {"a script was handed the surface's id", {72, 0, 64}, [] {
         GR_ApplicationSurfaceHandedOut = true;
       }},
      {"the game's code names the surface (from its first frame)", {72, 0, 64}, [] {
         GR_ApplicationSurfaceNamedByCode = true;
       }},
      {"a pre-draw event", {76, 72, 0}, nullptr},
      {"a post-draw event", {72, 0, 77}, nullptr},
      {"views", {72, 0}, [this] {
         ShowView(0, 0, 0, 64, 64);
         room_.m_clearViewportBackground = true;
       }},
      {"the room's colour not shown", {72, 0}, [this] { room_.m_showColour = false; }},
      {"the surface not drawn onto the window by the room", {72, 0}, [] {
         RoomDraw_ApplicationSurface().auto_draw = false;
       }},
      {"the surface smaller than the window", {72, 0}, [] {
         GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{true, 32, 32};
       }},
      {"the depth test on", {72, 0}, [] { RenderStates().SetRenderState(1, 1); }},
      {"the stencil test on", {72, 0}, [] { RenderStates().SetRenderState(25, 1); }},
      {"blending by the destination's alpha", {72, 0}, [] {
         RenderStates().SetRenderState(6, 7);
       }},
      {"blending by the inverse of the destination's alpha", {72, 0}, [] {
         RenderStates().SetRenderState(7, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCase();
    // Both flags last beyond a frame and would push the following rows onto the surface, so they
    // are cleared before each scene is placed.
    GR_ApplicationSurfaceHandedOut = false;
    GR_ApplicationSurfaceNamedByCode = false;
    PlaceScene(c.events);
    // Runs after PlaceScene because that switches on the room colour and the surface, which some
    // rows then change.
    if (c.set_up) c.set_up();
    // The pre-draw and post-draw rows have no set-up function either, so the name is needed to
    // pick out the one row that expects the window.
    const bool window = c.set_up == nullptr && std::string(c.what).rfind("nothing", 0) == 0;
    EXPECT_EQ(FramePath(), window ? "window" : "surface");
    EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
  }
  GR_ApplicationSurfaceHandedOut = false;
  GR_ApplicationSurfaceNamedByCode = false;
}

TEST_F(RoomDrawWindowTest, ADisabledSurfaceIsNeverDrawnAroundAndTheRoomGoesOnTheApplicationTarget) {
  PlaceScene();
  GR_ApplicationSurfaceEnabled = 0;
  Gpu().ClearRecords();
  // DrawFrame is used instead of FramePath, because PathTaken has no surface to compare with here
  // and could answer neither "window" nor "surface".
  DrawFrame();
  EXPECT_FALSE(Graphics::DrawingIntoWindow());
  EXPECT_EQ(Log(), (Lines{"begin v0 win", "draw v0 win", "gui v0 win"}));
}

TEST_F(RoomDrawWindowTest, TheFrameSwitchesToTheSurfaceWhenAConditionAppearsAndBackWhenItHasGone) {
  PlaceScene();
  EXPECT_EQ(FramePath(), "window");
  // A draw with the depth test in one frame: the next frame draws into the
  // surface, as the state may be used again at any draw.
  Actions()[0] = [] {
    RenderStates().SetRenderState(1, 1);
    GR_Draw_Rectangle(4, 4, 20, 20, false);
    // The flush submits the first rectangle while the depth test is on. The state is off again by
    // the second rectangle and at the end of the frame, so only noticing it at the draw can affect
    // the next frame.
    Graphics::Flush();
    RenderStates().SetRenderState(1, 0);
    GR_Draw_Rectangle(4, 4, 20, 20, false);
  };
  EXPECT_EQ(FramePath(), "window") << "seen only once the frame draws";
  Actions()[0] = [] { GR_Draw_Rectangle(4, 4, 20, 20, false); };
  // This frame uses no depth test itself; it goes through the surface because of the one before.
  // It then leaves nothing behind, so the frame after it returns to the window.
  EXPECT_EQ(FramePath(), "surface");
  EXPECT_EQ(FramePath(), "window") << "a frame without it: back to the window";
  // A script reads the surface's id: the surface from then on, from that
  // moment of the frame.
  Actions()[64] = [] { GR_ApplicationSurface_NoteHandedOut(GR_ApplicationSurface); };
  // The path of this frame is not checked: the id is handed out in the GUI event, after the room
  // has been drawn. Only the state at the end matters.
  FramePath();
  EXPECT_FALSE(Graphics::DrawingIntoWindow());
  // Without the action nothing hands the id out again, so the two surface frames that follow show
  // that the flag alone keeps the effect.
  Actions().erase(64);
  EXPECT_EQ(FramePath(), "surface");
  EXPECT_EQ(FramePath(), "surface") << "for good";
  // The flag is not cleared by drawing frames, so the test has to do it or later tests would start
  // on the surface path.
  GR_ApplicationSurfaceHandedOut = false;
}

// A script given the surface's id in the middle of a frame drawn into the
// window (a literal id, which no load-time check can see): the draws before
// it went to the window, the rest of the frame goes through the surface,
// which is drawn onto the application target and presented as on the
// present path.
TEST_F(RoomDrawWindowTest, AnIdHandedOutMidFrameSendsTheRestOfTheFrameThroughTheSurface) {
  PlaceScene();
  Actions()[0] = [] {
    GR_Draw_Rectangle(4, 4, 20, 20, false);
    // Submits the first rectangle on its own, before the id is read, so that it is recorded
    // against the target in use up to then.
    Graphics::Flush();
    RValue args[3];
    RValue_SetReal(&args[0], GR_ApplicationSurface);
    RValue_SetReal(&args[1], 8);
    RValue_SetReal(&args[2], 8);
    RValue pixel;
    // Reading a pixel by the surface's id is what counts as handing it out. The result is unused;
    // the checks look at where the later draws go.
    surface_functions::F_SurfaceGetPixel(&pixel, nullptr, nullptr, 3, args);
    GR_Draw_Rectangle(24, 24, 40, 40, false);
  };
  Gpu().ClearRecords();
  DrawFrame();
  EXPECT_TRUE(GR_ApplicationSurfaceHandedOut);
  EXPECT_FALSE(Graphics::DrawingIntoWindow());
  const uint32_t surface = SurfaceTextureId(GR_ApplicationSurface);
  std::vector<std::string> targets;
  bool surface_sampled = false;
  for (const pal::RecordedDraw& d : Gpu().Draws()) {
    if (d.vertex_count == 0) continue;
    // A draw that samples the surface is the step that copies it onward, not part of the scene. It
    // is noted and kept out of the target list, so targets[0] and targets[1] are the two
    // rectangles.
    if (d.textures[0].id != 0 && d.textures[0].id == surface) {
      surface_sampled = true;
      continue;
    }
    targets.push_back(d.targets[0].id == 0 ? "window" : d.targets[0].id == surface ? "surface" : "other");
  }
  ASSERT_GE(targets.size(), 2u);
  EXPECT_EQ(targets[0], "window") << "drawn before the id was handed out";
  EXPECT_EQ(targets[1], "surface") << "drawn after";
  EXPECT_TRUE(surface_sampled) << "the surface is drawn onto the application target";
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
  EXPECT_EQ(FramePath(), "surface") << "and every frame after";
  GR_ApplicationSurfaceHandedOut = false;
}

// The same room on llvmpipe (EGL, off-screen): drawn straight into the
// window it leaves the same pixels as drawn through the application surface,
// and a pixel read during the Draw event sees the same colour. Skipped when
// no GL 4.5 context can be made.
class RoomDrawWindowGlTest : public RoomDrawWindowTest {
 protected:
  // The base class sets up a recording device first. Its surfaces and textures are freed before
  // ResetAll drops that device, and only then is the OpenGL factory installed and the graphics
  // started again.
  void SetUp() override {
    RoomDrawWindowTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    GR_Surface_FreeAll();
    GR_Texture_FreeAllWithBackends();
    Graphics::ResetAll();
    pal::GpuDevice_InstallFactory([] { return pal::GpuDevice_CreateGl(nullptr); });
    GR_D3D_Init(0, kSide, kSide);
    if (!Graphics::HasDevice() || Graphics::GpuDevice()->Kind() != pal::GpuDeviceKind::kOpenGl)
      ENGINE_NEEDS() << "no OpenGL 4.5 context";
    GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
  }

  // A frame, then the window's pixels.
  std::vector<uint8_t> FramePixels() {
    DrawFrame();
    // Four bytes for each of the 64 x 64 pixels, 16384 in total, row after row without padding;
    // the index sums in the tests rely on this layout.
    std::vector<uint8_t> pixels(static_cast<size_t>(kSide) * kSide * 4);
    EXPECT_TRUE(Graphics::GpuDevice()->ReadBackBuffer(0, 0, kSide, kSide, pixels.data()));
    return pixels;
  }

  static constexpr int32_t kSide = 64;
};

TEST_F(RoomDrawWindowGlTest, TheWindowGetsTheSamePixelsDrawnStraightAsThroughTheSurface) {
  PlaceScene();
  // Slot 0 is for the frame drawn into the window and slot 1 for the one through the surface. A
  // slot still at -1 means no read took place on that path.
  double read_back[3] = {-1, -1, -1};
  Actions()[0] = [&read_back] {
    // Overlapping half-transparent shapes over the room's colour, then a
    // read of a pixel where they overlap.
    GR_Draw_SetAlpha(0.5);
    GR_Draw_RectangleColour(4, 4, 40, 40, 0x0000FF, 0x0000C0, 0x2000FF, 0x000080, false);
    GR_Draw_SetAlpha(0.75);
    GR_Draw_RectangleColour(20, 20, 60, 50, 0x00FF00, 0x00C000, 0x40FF40, 0x008000, false);
    GR_Draw_SetAlpha(1.0);
    GR_Draw_Rectangle(2, 50, 30, 62, true);
    RValue pixel;
    GR_D3D_GetPixel(30, 30, &pixel);
    // One handler serves both frames and picks the slot from the path in use at the moment of the
    // read.
    read_back[Graphics::DrawingIntoWindow() ? 0 : 1] = pixel.val;
  };
  Actions()[64] = [] {
    GR_Draw_SetAlpha(0.5);
    GR_Draw_RectangleColour(44, 4, 60, 16, 0xFFFFFF, 0xFFFFFF, 0x808080, 0x808080, false);
    GR_Draw_SetAlpha(1.0);
  };
  const std::vector<uint8_t> straight = FramePixels();
  ASSERT_TRUE(Graphics::DrawingIntoWindow());
  // Setting the flag by hand is the only change between the two frames; the scene and its events
  // stay the same.
  GR_ApplicationSurfaceHandedOut = true;
  const std::vector<uint8_t> through_surface = FramePixels();
  ASSERT_FALSE(Graphics::DrawingIntoWindow());
  GR_ApplicationSurfaceHandedOut = false;
  int32_t differing = 0;
  // Index i is a byte: i / 4 is the pixel and i % 4 the channel. Byte 7801 is pixel 1950, thus
  // column 30 of row 30, channel 1. The counter rises on every mismatch, but only the first eight
  // are reported.
  for (size_t i = 0; i < straight.size(); ++i) {
    if (straight[i] != through_surface[i] && differing++ < 8)
      ADD_FAILURE() << "pixel (" << (i / 4) % kSide << ", " << (i / 4) / kSide << ") channel " << i % 4 << ": "
                    << int{straight[i]} << " drawn straight, " << int{through_surface[i]} << " through the surface";
  }
  EXPECT_EQ(differing, 0);
  // Pixel (30, 30) lies inside both filled shapes. Its second channel would be 0x55, the middle
  // byte of the room colour 0x445566, if neither had been drawn; two blank frames would otherwise
  // compare as equal.
  EXPECT_NE(straight[(30 * kSide + 30) * 4 + 1], 0x55) << "the shapes were drawn over the room's colour";
  EXPECT_EQ(read_back[0], read_back[1]) << "a pixel read sees the window's pixel as it would the surface's";
  // The slots start at -1, so this rules out the equality above holding because neither frame read
  // a pixel.
  EXPECT_GE(read_back[0], 0);
}

// A Draw event that draws, reads the application surface's pixels through
// its id, and draws again: whether the frame started straight into the
// window (the id handed out at the read), or went through the surface from
// its start (a game whose code names the surface, or an id handed out in an
// earlier frame), the read and the window's pixels are the same.
TEST_F(RoomDrawWindowGlTest, ReadsOfTheSurfaceAndTheWindowAreTheSameWhereverTheFrameStarted) {
  PlaceScene();
  RValue read{};
  // The read sits between two overlapping shapes. It must include the first and not the second,
  // and the second must still blend over the first after a change of path.
  Actions()[0] = [&read] {
    GR_Draw_SetAlpha(0.5);
    GR_Draw_RectangleColour(4, 4, 40, 40, 0x0000FF, 0x0000C0, 0x2000FF, 0x000080, false);
    GR_Draw_SetAlpha(1.0);
    RValue args[3];
    RValue_SetReal(&args[0], GR_ApplicationSurface);
    RValue_SetReal(&args[1], 30);
    RValue_SetReal(&args[2], 30);
    surface_functions::F_SurfaceGetPixelExt(&read, nullptr, nullptr, 3, args);
    GR_Draw_SetAlpha(0.75);
    GR_Draw_RectangleColour(20, 20, 60, 50, 0x00FF00, 0x00C000, 0x40FF40, 0x008000, false);
    GR_Draw_SetAlpha(1.0);
  };
  struct Start {
    const char* what;
    bool named, handed_out, into_window;
  };
  const Start starts[] = {{"straight into the window", false, false, true},
                          {"the code names the surface", true, false, false},
                          {"handed out before", false, true, false}};
  std::vector<uint8_t> first_pixels;
  double first_read = -1;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    // Both flags are set afresh for each start, because the read in the Draw event leaves the
    // handed-out flag on.
    GR_ApplicationSurfaceNamedByCode = start.named;
    GR_ApplicationSurfaceHandedOut = start.handed_out;
    bool started_into_window = false;
    // Draw-begin comes before the Draw event's read, so it notes the path the frame started on. By
    // the end of the frame the read has moved it to the surface in all three cases.
    Actions()[72] = [&started_into_window] { started_into_window = Graphics::DrawingIntoWindow(); };
    const std::vector<uint8_t> pixels = FramePixels();
    EXPECT_EQ(started_into_window, start.into_window);
    EXPECT_FALSE(Graphics::DrawingIntoWindow());
    EXPECT_TRUE(GR_ApplicationSurfaceHandedOut);
    EXPECT_TRUE(sprite_test::Raised().empty()) << sprite_test::Raised();
    // The first start, straight into the window, supplies the reference read and pixels for the
    // other two.
    if (first_pixels.empty()) {
      first_pixels = pixels;
      first_read = read.val;
      // A read that failed could leave 0, and the comparisons below would then agree on nothing
      // having been read.
      EXPECT_NE(first_read, 0);
      continue;
    }
    EXPECT_EQ(read.val, first_read) << "the read sees the frame so far";
    int32_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (pixels[i] != first_pixels[i] && differing++ < 8)
        ADD_FAILURE() << "pixel (" << (i / 4) % kSide << ", " << (i / 4) / kSide << ") channel " << i % 4 << ": "
                      << int{pixels[i]} << " here, " << int{first_pixels[i]} << " when the id came mid-frame";
    }
    EXPECT_EQ(differing, 0);
  }
  // The handlers hold references to locals of this test, so they are dropped before those locals
  // go out of scope.
  Actions().clear();
  GR_ApplicationSurfaceNamedByCode = false;
  GR_ApplicationSurfaceHandedOut = false;
}

TEST_F(RoomDrawWindowGlTest, AScreenReadBetweenFramesSeesTheLastFrameAndLaterFramesGoThroughTheSurface) {
  PlaceScene();
  Actions()[0] = [] {
    GR_Draw_SetAlpha(0.5);
    GR_Draw_RectangleColour(4, 4, 40, 40, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, false);
    GR_Draw_SetAlpha(1.0);
  };
  const std::vector<uint8_t> shown = FramePixels();
  ASSERT_TRUE(Graphics::DrawingIntoWindow());
  // The next frame's Step event reads the screen before anything is drawn.
  GR_D3D_StartFrame();
  int32_t format = 0;
  const std::unique_ptr<uint8_t[]> read = Graphics::ReadScreenPixels(0, 0, kSide, kSide, &format);
  GR_D3D_EndFrame(false);
  // The read hands back an owned buffer or null; stopping here keeps the loop from indexing a null
  // pointer.
  ASSERT_NE(read, nullptr);
  int32_t differing = 0;
  for (size_t i = 0; i < shown.size(); ++i) differing += read[i] != shown[i] ? 1 : 0;
  EXPECT_EQ(differing, 0) << "the read sees the frame the window shows";
  EXPECT_TRUE(Graphics::ScreenUsedOutsideTheFrame());
  // The next frame goes through the surface and must still equal the one drawn straight, so the
  // change of path is not visible to the player.
  EXPECT_EQ(FramePixels(), shown);
  EXPECT_FALSE(Graphics::DrawingIntoWindow()) << "a game that reads the screen keeps it in the application target";
}

}  // namespace room_draw_test

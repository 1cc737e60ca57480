#include "layer/room_draw.h"

#include <algorithm>

#include "core/matrix.h"
#include "core/timing.h"
#include "services/game_header.h"
#include "gfx/application_target_copy.h"
#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "input/input_state.h"
#include "layer/effect_objects.h"
#include "layer/layer_draw.h"
#include "world/layer_records.h"
#include "world/layer_storage.h"
#include "gfx/room_views.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "vm/debug_link.h"
#include "world/event_dispatch.h"
#include "world/event_lists.h"
#include "world/pending_instance_work.h"
#include "world/room.h"
#include "services/run_state.h"

namespace {

// The profiler's samples of the room drawing (kind 6 of the name table).
constexpr int32_t kSampleKind = 6;
constexpr int32_t kSampleDrawRoom = 1;
constexpr int32_t kSampleDrawTheRoom = 2;

// The surface format the application surface is made in (rgba8unorm).
constexpr int32_t kApplicationSurfaceFormat = 6;

// Render states the window draws differently with (see
// Graphics::TakeWindowDifferingStates): the depth test, blending and its
// factors, the stencil test.
constexpr uint32_t kStateDepthTest = 1, kStateSrcBlend = 6, kStateDestBlend = 7, kStateBlend = 12,
                   kStateStencil = 25;

// Graphics::Clear's flags.
constexpr uint32_t kClearColour = 1, kClearDepth = 2, kClearStencil = 4;
constexpr uint32_t kClearAll = kClearColour | kClearDepth | kClearStencil;

// The Draw event subtypes of the passes.
constexpr int32_t kDrawBegin = 72, kDrawEnd = 73, kPreDraw = 76, kPostDraw = 77;
constexpr int32_t kGUIBegin = 74, kGUI = 64, kGUIEnd = 75;

constexpr const char* kUnbalancedStack = "Unbalanced surface stack. You MUST use surface_reset_target() for each set.";

struct RoomDrawState {
  ApplicationSurfaceDrawState application;
  int32_t requested_width = -1;
  int32_t requested_height = -1;
  int32_t cursor_image = 0;
  int64_t clear_micros = 0;
};
RoomDrawState s_state;

// A profiler sample, opened while the profiler records and closed however
// the scope ends.
class ProfileSample {
 public:
  explicit ProfileSample(int32_t index) : open_(Profiler_IsRecording()) {
    if (open_) Profiler_BeginSample(kSampleKind, index);
  }
  ~ProfileSample() {
    if (open_) Profiler_EndSample();
  }
  ProfileSample(const ProfileSample&) = delete;
  ProfileSample& operator=(const ProfileSample&) = delete;

 private:
  bool open_;
};

// The surfaces' GUI-pass flag, set for the scope.
class GUIPass {
 public:
  GUIPass() { GR_Surface_SetDrawingGUI(true); }
  ~GUIPass() { GR_Surface_SetDrawingGUI(false); }
  GUIPass(const GUIPass&) = delete;
  GUIPass& operator=(const GUIPass&) = delete;
};

// View culling switched off for the scope, then back to what it was.
class NoCulling {
 public:
  NoCulling() : saved_(GR_NoCulling) { GR_NoCulling = 1; }
  ~NoCulling() { GR_NoCulling = saved_; }
  NoCulling(const NoCulling&) = delete;
  NoCulling& operator=(const NoCulling&) = delete;

 private:
  uint8_t saved_;
};

// The time of a clear or of the application surface's pop, added to the
// frame statistic when the scope ends.
class ClearTimer {
 public:
  ClearTimer() : start_(Timing_Microseconds()) {}
  ~ClearTimer() { s_state.clear_micros += Timing_Microseconds() - start_; }
  ClearTimer(const ClearTimer&) = delete;
  ClearTimer& operator=(const ClearTimer&) = delete;

 private:
  int64_t start_;
};

bool CameraGame() { return GameHeader().format2; }

int32_t WindowWidth() { return Graphics::Device().client_width; }
int32_t WindowHeight() { return Graphics::Device().client_height; }

// A port coordinate scaled to target pixels, truncated toward zero without
// overflow (NaN gives 0).
int32_t Scaled(int32_t port, float factor) {
  const float v = static_cast<float>(port) * factor;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void FlushBatch() {
  if (Graphics::HasDevice()) Graphics::Flush();
}
void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (Graphics::HasDevice()) Graphics::SetViewport(x, y, w, h);
}

// Flushes and clears the bound targets with the window colour (only its low
// 24 bits), depth 1.0 and stencil 0.
void ClearWithWindowColour() {
  ClearTimer timer;
  FlushBatch();
  Graphics::Clear(static_cast<uint32_t>(GR_Window_GetColour()) & 0xFFFFFFu, 1.0f, 0, kClearAll);
}

// A camera's begin script, then the camera applied. The script may destroy
// the camera; it is looked up again by its id before it is applied.
void BeginCamera(CCamera* camera) {
  if (camera == nullptr) return;
  const int32_t id = camera->id;
  camera->RunBeginScript();
  if (CCamera* still = g_CameraManager.GetCamera(id)) still->Apply();
}

// A copy of the culling rectangle as it is now: the passes that follow get
// it even when one of their events moves the rectangle.
CullRect CurrentCullRect() { return GR_CullRect; }

void DispatchAndApply(const CullRect& rect, int32_t subtype) {
  Layer_DispatchDrawEvent(rect, subtype);
  UpdateActiveLists();
}

// Creates, resizes or frees the application surface as the game wants it
// this frame; then the in-use flag follows the enabled flag.
void PrepareApplicationSurface() {
  ApplicationSurfaceDrawState& app = s_state.application;
  if (GR_ApplicationSurfaceEnabled != 0) {
    if (GR_ApplicationSurfaceInUse == 0) {
      GR_ApplicationSurfaceWidth = app.saved_width;
      GR_ApplicationSurfaceHeight = app.saved_height;
    }
    if (GR_ApplicationSurface == kNoApplicationSurface || !GR_Surface_Exists(GR_ApplicationSurface)) {
      int32_t width = GR_ApplicationSurfaceWidth;
      int32_t height = GR_ApplicationSurfaceHeight;
      // A surface that never had a size (none saved yet) takes the window's.
      if (width <= 0 || height <= 0) {
        width = WindowWidth();
        height = WindowHeight();
      }
      const int32_t id = GR_Surface_Create(width, height, -1, kApplicationSurfaceFormat);
      GR_ApplicationSurface = id >= 0 ? id : kNoApplicationSurface;
      GR_ApplicationSurfaceWidth = width;
      GR_ApplicationSurfaceHeight = height;
      if (id >= 0) {
        GR_GameWidth = width;
        GR_GameHeight = height;
      }
      s_state.requested_width = width;
      s_state.requested_height = height;
    }
    ApplicationSurfaceResize& resize = GR_ApplicationSurfaceResizeRequest;
    if (resize.pending) {
      resize.pending = false;
      if (GR_Surface_Exists(GR_ApplicationSurface) &&
          GR_Surface_Resize(GR_ApplicationSurface, resize.width, resize.height)) {
        GR_GameWidth = resize.width;
        GR_GameHeight = resize.height;
      }
      GR_ApplicationSurfaceWidth = resize.width;
      GR_ApplicationSurfaceHeight = resize.height;
    }
  } else {
    if (GR_ApplicationSurface != kNoApplicationSurface && GR_Surface_Exists(GR_ApplicationSurface)) {
      FlushBatch();
      GR_Surface_ReleaseTexture(GR_ApplicationSurface);
      GR_Surface_Delete(GR_ApplicationSurface);
    }
    GR_ApplicationSurface = kNoApplicationSurface;
    GR_ApplicationSurfaceWidth = WindowWidth();
    GR_ApplicationSurfaceHeight = WindowHeight();
  }
  GR_ApplicationSurfaceInUse = GR_ApplicationSurfaceEnabled;
}

// The whole window as the target's area: viewport and view, both port scale
// factors 1.0. Camera games go through the default camera unless `direct`.
void SetUpFullWindow(bool direct) {
  const int32_t width = WindowWidth();
  const int32_t height = WindowHeight();
  FlushBatch();
  SetViewport(0, 0, width, height);
  if (CameraGame() && !direct) {
    Camera_SetDefaultView(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
  } else {
    GR_D3D_SetViewArea(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
  }
  GR_PortScaleX = 1.0f;
  GR_PortScaleY = 1.0f;
}

// One visible view: its target or port, its camera or view area, the room,
// then everything put back.
void DrawView(CRoom* room, int32_t index) {
  const CView& view = room->m_views[index];
  const bool cameras = CameraGame();
  const float saved_x = GR_PortScaleX;
  const float saved_y = GR_PortScaleY;
  bool target_set = false;
  if (view.surface_id != -1 && GR_Surface_Exists(view.surface_id)) {
    FlushBatch();
    if (cameras) g_CameraManager.SetActiveCamera(view.camera_id);
    // What is set is reset after the view, whatever state its texture is in.
    target_set = GR_Surface_SetTarget(0, view.surface_id);
    SetViewport(0, 0, GR_Surface_GetWidth(view.surface_id), GR_Surface_GetHeight(view.surface_id));
  } else {
    SetViewport(Scaled(view.xport, GR_PortScaleX), Scaled(view.yport, GR_PortScaleY),
                Scaled(view.wport, GR_PortScaleX), Scaled(view.hport, GR_PortScaleY));
  }
  if (cameras) {
    BeginCamera(g_CameraManager.SetActiveCamera(view.camera_id));
  } else {
    GR_D3D_SetViewArea(view.xview, view.yview, view.wview, view.hview, view.angle);
  }
  DrawTheRoom(CurrentCullRect(), 0);
  if (cameras) {
    // The room's events may have changed the view's camera.
    if (CCamera* camera = g_CameraManager.SetActiveCamera(room->m_views[index].camera_id)) camera->RunEndScript();
    g_CameraManager.SetActiveCamera(-1);
  }
  if (target_set) GR_Surface_ResetTarget();
  GR_PortScaleX = saved_x;
  GR_PortScaleY = saved_y;
}

// The room through one view of all of it, over the application surface (or
// the window).
void DrawWithoutViews(CRoom* room) {
  const bool cameras = CameraGame();
  const float width = static_cast<float>(room->m_width);
  const float height = static_cast<float>(room->m_height);
  Render_CurrentView = 0;
  FlushBatch();
  SetViewport(0, 0, GR_ApplicationSurfaceWidth, GR_ApplicationSurfaceHeight);
  if (cameras) {
    Camera_SetDefaultView(0.0f, 0.0f, width, height, 0.0f);
    BeginCamera(g_CameraManager.GetActiveCamera());
  } else {
    GR_D3D_SetViewArea(0.0f, 0.0f, width, height, 0.0f);
  }
  DrawTheRoom(CurrentCullRect(), 0);
  if (cameras) {
    CCamera* camera = g_CameraManager.GetCamera(Camera_DefaultID);
    if (camera == nullptr) camera = g_CameraManager.GetDefaultCamera();
    if (camera != nullptr) camera->RunEndScript();
    g_CameraManager.SetActiveCamera(-1);
  }
}

void DrawViews(CRoom* room) {
  if (!room->m_enableViews) {
    DrawWithoutViews(room);
    return;
  }
  if (room->m_clearViewportBackground) ClearWithWindowColour();
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    Render_CurrentView = v;
    if (!room->m_views[v].visible) continue;
    DrawView(room, v);
  }
  FlushBatch();
}

// The cursor sprite over everything, at the window mouse position.
void DrawCursor() {
  const int32_t sprite_index = GameWindow_State().cursor_sprite;
  if (!Sprite_Exists(sprite_index)) return;
  CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite == nullptr) return;
  if (Graphics::HasDevice()) {
    Graphics::Flush();
    Matrix view{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    view.m[12] = -static_cast<float>(WindowWidth()) / 2.0f;
    view.m[13] = -static_cast<float>(WindowHeight()) / 2.0f;
    view.m[14] = 16000.0f;
    Graphics::SetMatrix(0, view.m);
  }
  NoCulling no_culling;
  const InputState& input = IO_State();
  sprite->Draw(static_cast<double>(s_state.cursor_image), static_cast<float>(input.window_mouse_x),
               static_cast<float>(input.window_mouse_y), 1.0f, 1.0f, 0.0f, 0xFFFFFFu, 1.0);
}

// The application surface put on the window's target by one device copy
// when drawing it there whole would give the same pixels; false when it is
// to be drawn.
bool CopyApplicationSurface() {
  if (!Graphics::HasDevice() || !GR_Surface_Exists(GR_ApplicationSurface)) return false;
  if (GR_Surface_GetWidth(GR_ApplicationSurface) != WindowWidth() ||
      GR_Surface_GetHeight(GR_ApplicationSurface) != WindowHeight())
    return false;
  const Texture* texture = GR_Texture_Get(GR_Surface_GetTexture(GR_ApplicationSurface));
  if (texture == nullptr || texture->borrowed || texture->backend == nullptr) return false;
  // The states the game holds back reach the back end first, as they do
  // before the drawn copy.
  Graphics::Flush();
  RenderStates().Flush();
  return Graphics::CopyOntoApplicationTarget(texture->backend, !Layer_LayersInUse());
}

// Whether a layer of the room draws through an effect: a filter over more
// than one layer samples the target it is drawn over.
bool AnyLayerEffect(CRoom* room) {
  for (const CLayer* layer = Room_Layers(room)->layers.first; layer != nullptr; layer = layer->m_next) {
    if (layer->m_effectEnabled && FXObject_FromValue(&layer->m_effect) != nullptr) return true;
  }
  return false;
}

// The render states the game holds for its next draws, where they differ
// from what the back end has applied.
bool HeldStatesDrawDifferentlyIntoWindow() {
  const RenderStateManager& rs = RenderStates();
  return Graphics::StatesDrawDifferentlyIntoWindow(
      rs.GetRenderState(kStateDepthTest) != 0, rs.GetRenderState(kStateStencil) != 0,
      rs.GetRenderState(kStateBlend) != 0, static_cast<int32_t>(rs.GetRenderState(kStateSrcBlend)),
      static_cast<int32_t>(rs.GetRenderState(kStateDestBlend)));
}

// Whether this frame's room can be drawn straight into the window with the
// pixels the application surface would have put there: nothing but the
// automatic draw can read the surface (no code of the game names it, its id
// never reached a script, no pre-draw or post-draw event, no layer effect),
// the game never used the screen between frames (a read of it, a draw into
// it), the surface covers the window one to one, the room starts with an
// opaque clear of all of it (no views, the room's colour shown), and no draw
// state the window shows differently is held or was used in the frame
// before. The back end then decides whether its targets allow it.
bool RoomFitsTheWindow(CRoom* room, bool through_surface) {
  // The record of the states used is taken every frame.
  const bool differing_states = Graphics::TakeWindowDifferingStates();
  if (!through_surface || !Graphics::HasDevice() || !s_state.application.auto_draw) return false;
  if (GR_ApplicationSurfaceNamedByCode || GR_ApplicationSurfaceHandedOut ||
      Graphics::ScreenUsedOutsideTheFrame() || !GR_Surface_Exists(GR_ApplicationSurface))
    return false;
  if (GR_Surface_GetWidth(GR_ApplicationSurface) != WindowWidth() ||
      GR_Surface_GetHeight(GR_ApplicationSurface) != WindowHeight())
    return false;
  if (room->m_enableViews || !room->m_showColour) return false;
  if (EventList_Count(EVENT_DRAW, kPreDraw) > 0 || EventList_Count(EVENT_DRAW, kPostDraw) > 0) return false;
  if (differing_states || HeldStatesDrawDifferentlyIntoWindow() || AnyLayerEffect(room)) return false;
  return true;
}

// The application surface's texture as the window's stand-in for the frame.
bool DrawSurfaceIntoWindow() {
  const Texture* texture = GR_Texture_Get(GR_Surface_GetTexture(GR_ApplicationSurface));
  if (texture == nullptr || texture->borrowed || texture->backend == nullptr) return false;
  return Graphics::DrawIntoWindow(texture->backend);
}

}  // namespace

void DrawRoom() {
  ProfileSample sample(kSampleDrawRoom);
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  const bool cameras = CameraGame();

  PrepareApplicationSurface();
  const bool through_surface = GR_ApplicationSurfaceInUse != 0;
  // Straight into the window: the surface is still set and reset as
  // always, but the back end draws it as the window, and neither the
  // window's clear after it nor the surface's draw onto the window is left
  // to do. A script handed the surface's id during the frame ends it (the
  // rest of the frame goes through the surface), so the steps after the
  // views ask the back end again.
  const bool into_window = RoomFitsTheWindow(room, through_surface) && DrawSurfaceIntoWindow();
  // After a frame drawn into the window, one drawn through the application
  // target starts from the picture the window shows.
  if (!into_window) Graphics::BringBackApplicationTarget();

  SetUpFullWindow(false);
  bool deferred_clear = false;
  if (!Layer_DispatchPreDrawEvent(CurrentCullRect(), room->m_clearDisplayBuffer) && room->m_clearDisplayBuffer) {
    if (through_surface) {
      deferred_clear = true;
    } else {
      ClearWithWindowColour();
    }
  }

  bool surface_set = false;
  if (through_surface && GR_Surface_Exists(GR_ApplicationSurface)) {
    surface_set = GR_Surface_SetTarget(0, GR_ApplicationSurface);
  }
  View_UpdateAll();

  DrawViews(room);

  if (surface_set) {
    ClearTimer timer;
    GR_Surface_ResetTarget();
  }
  const float saved_x = GR_PortScaleX;
  const float saved_y = GR_PortScaleY;
  SetUpFullWindow(true);
  if (deferred_clear && !Graphics::DrawingIntoWindow()) ClearWithWindowColour();

  DispatchAndApply(CurrentCullRect(), kPostDraw);

  if (GR_Surface_StackDepth() != 0) {
    Error_Raise("%s", kUnbalancedStack);
    return;
  }

  GR_PortScaleX = saved_x;
  GR_PortScaleY = saved_y;
  if (cameras) Graphics::SetDrawDepth(0.0f);
  if (through_surface && s_state.application.auto_draw && !Graphics::DrawingIntoWindow() &&
      !CopyApplicationSurface()) {
    Display_DrawApplicationSurface(0.0f, 0.0f, static_cast<float>(WindowWidth()),
                                   static_cast<float>(WindowHeight()));
  }

  {
    GUIPass gui;
    Display_SetGUIProjection();
    const CullRect gui_rect = CurrentCullRect();
    for (int32_t subtype : {kGUIBegin, kGUI, kGUIEnd}) DispatchAndApply(gui_rect, subtype);
  }

  DrawCursor();
  Render_CurrentView = 0;
}

void DrawTheRoom(const CullRect& rect, int32_t) {
  ProfileSample sample(kSampleDrawTheRoom);
  const CullRect cull = rect;
  GR_CullRect = cull;
  GR_MarkLocalCullRectStale();
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  if (room->m_clearDisplayBuffer || room->m_showColour) {
    ClearTimer timer;
    const uint32_t flags = (room->m_showColour ? kClearColour : 0u) | kClearDepth | kClearStencil;
    Graphics::Clear((room->m_colour & 0xFFFFFFu) | 0xFF000000u, 1.0f, 0, flags);
  }
  DispatchAndApply(cull, kDrawBegin);
  Layer_Draw();
  UpdateActiveLists();
  DispatchAndApply(cull, kDrawEnd);
}

void Room_ResizeBackBuffer() {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  int32_t width = 0;
  int32_t height = 0;
  if (room->m_enableViews) {
    width = 8;
    height = 8;
    for (const CView& view : room->m_views) {
      if (!view.visible) continue;
      // Ports far out of range saturate rather than wrap.
      const int64_t right = static_cast<int64_t>(view.xport) + view.wport;
      const int64_t bottom = static_cast<int64_t>(view.yport) + view.hport;
      width = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(width, right), INT32_MIN, INT32_MAX));
      height = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(height, bottom), INT32_MIN, INT32_MAX));
    }
  } else {
    width = room->m_width;
    height = room->m_height;
  }
  int32_t display_width = 0;
  int32_t display_height = 0;
  Graphics::GetDisplaySize(&display_width, &display_height);
  width = std::min(width, display_width);
  height = std::min(height, display_height);
  if (width == s_state.requested_width && height == s_state.requested_height) return;
  s_state.requested_width = width;
  s_state.requested_height = height;
  GR_D3D_SetRenderSize(width, height);
}

ApplicationSurfaceDrawState& RoomDraw_ApplicationSurface() { return s_state.application; }

void RoomDraw_LastRequestedSize(int32_t* width, int32_t* height) {
  if (width != nullptr) *width = s_state.requested_width;
  if (height != nullptr) *height = s_state.requested_height;
}

int32_t& RoomDraw_CursorImage() { return s_state.cursor_image; }
int64_t RoomDraw_ClearMicros() { return s_state.clear_micros; }
void RoomDraw_Reset() { s_state = RoomDrawState{}; }

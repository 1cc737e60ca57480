/*
 * Each frame View_UpdateAll moves the room's visible views, by camera update or by following an
 * object, then rebuilds the display view table and the port scale factors. The finished
 * application surface is stretched into the window with states switched off directly in the back
 * end, so the state cache is flushed before that draw and sent again whole after it. For the GUI,
 * Display_SetGUIProjection leads into Display_ApplyGUITransform and that into
 * Display_ComputeGUITransform. The last reads the shared GUI settings and stores the window-to-GUI
 * inverse, which therefore matches the settings only as of the latest computation.
 */
#include "gfx/room_views.h"

#include <algorithm>
#include <cmath>

#include "gfx/camera_manager.h"
#include "gfx/cameras.h"
#include "gfx/graphics.h"
#include "gfx/render_states.h"
#include "gfx/shaders.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/view_area.h"
#include "gfx/views.h"
#include "gfx/view_world.h"
#include "services/run_state.h"

namespace {

DisplayGUISettings s_gui;
GUIInverseTransform s_inverse;

float WindowWidth() { return static_cast<float>(Graphics::Device().back_width); }
float WindowHeight() { return static_cast<float>(Graphics::Device().back_height); }

bool HasApplicationSurface() { return GR_ApplicationSurface != kNoApplicationSurface; }

// The legacy following of an object by a room view (games without cameras).
void FollowInstance(const ViewRoom& room, CView* view) {
  float x = 0.0f, y = 0.0f;
  // With no target to follow, the view stays where it is.
  if (!View_FollowTarget(view->object_index, &x, &y)) return;
  const float nx = Camera_FollowAxis(view->xview, view->wview, static_cast<float>(view->hborder),
                                     static_cast<float>(view->hspeed), x, static_cast<float>(room.width), true);
  const float ny = Camera_FollowAxis(view->yview, view->hview, static_cast<float>(view->vborder),
                                     static_cast<float>(view->vspeed), y, static_cast<float>(room.height), true);
  view->xview = nx;
  view->yview = ny;
}

// The display view table from the room's views, and the port scale factors
// from the bounding box of the visible ports.
void RebuildViewTable(const ViewRoom& room) {
  float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    const CView& view = room.views[v];
    if (!view.visible) {
      // A hidden view's slot is emptied rather than left with an earlier frame's entry, and its
      // port stays out of the bounding box.
      GR_View_Clear(v);
      continue;
    }
    const auto px = static_cast<float>(view.xport), py = static_cast<float>(view.yport);
    const auto pw = static_cast<float>(view.wport), ph = static_cast<float>(view.hport);
    GR_View_Set(v, px, py, pw, ph, view.xview, view.yview, view.wview, view.hview, view.angle, view.surface_id,
                view.camera_id);
    left = std::min(left, px);
    top = std::min(top, py);
    right = std::max(right, px + pw);
    bottom = std::max(bottom, py + ph);
  }
  // Without a visible view, or with ports of no extent, there is nothing to
  // scale to: the factors stay 1 rather than turn negative or infinite
  // under the window-to-room mapping.
  const float extent_x = right - left, extent_y = bottom - top;
  // Ports of 640 x 480 at x 0 and x 640 make a box of 1280 x 480; on a 2560 x 960 surface both
  // factors are 2. With no visible view the extent is -999999 - 999999, which is negative, so the
  // factor is 1.
  GR_PortScaleX = extent_x > 0.0f ? static_cast<float>(GR_ApplicationSurfaceWidth) / extent_x : 1.0f;
  GR_PortScaleY = extent_y > 0.0f ? static_cast<float>(GR_ApplicationSurfaceHeight) / extent_y : 1.0f;
}

// Turns a back-end state off in the back end's own descriptions, past the
// render-state cache (the cache is sent again whole afterwards).
void StateOff(int32_t state) { Graphics::SetRenderState(state, 0); }

}  // namespace

DisplayGUISettings& Display_GUISettings() { return s_gui; }
const GUIInverseTransform& Display_GUIInverse() { return s_inverse; }
float& View_PortScaleX() { return GR_PortScaleX; }
float& View_PortScaleY() { return GR_PortScaleY; }

// ---- Views -----------------------------------------------------------------------------

void View_UpdateAll() {
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return;
  // Switched-off views empty the whole table, and the return skips RebuildViewTable, so the port
  // scale factors are not derived on this path.
  if (!room.views_enabled) {
    for (int32_t v = 0; v < kRoomViewSlots; ++v) GR_View_Clear(v);
    return;
  }
  const bool cameras = Layer_LayersInUse();
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    CView& view = room.views[v];
    if (!view.visible) continue;
    if (cameras) {
      // An update script reads view_current as the view it moves.
      Render_CurrentView = v;
      if (view.camera_id != -1) {
        if (CCamera* camera = g_CameraManager.GetCamera(view.camera_id)) camera->Update();
      }
      Render_CurrentView = 0;
    } else {
      FollowInstance(room, &view);
    }
  }
  // Runs after the loop so that the table is built from views already moved.
  RebuildViewTable(room);
}

CCamera* Camera_SetDefaultView(float x, float y, float w, float h, float angle) {
  CCamera* before = g_CameraManager.GetActiveCamera();
  CCamera* camera = g_CameraManager.GetCamera(Camera_DefaultID);
  if (camera == nullptr) camera = g_CameraManager.GetDefaultCamera();
  Camera_SetViewAreaWith(x, y, w, h, angle, camera);
  g_CameraManager.SetActiveCamera(camera->id);
  return before;
}

// ---- Presentation ----------------------------------------------------------------------

void Display_DrawApplicationSurface(float x, float y, float w, float h) {
  const int32_t id = GR_ApplicationSurface;
  if (!GR_Surface_Exists(id)) return;
  const Texture* texture = GR_Texture_Get(GR_Surface_GetTexture(id));
  if (texture == nullptr || texture->borrowed || texture->backend == nullptr) return;
  // The pending batch is drawn under the states it was queued with. The early returns come first,
  // so a missing texture disturbs no state.
  Graphics::Flush();
  // Nothing the cache still holds back may reach the back end during the
  // draw and turn a state on again.
  RenderStates().Flush();
  StateOff(12);  // blending
  StateOff(5);   // alpha test
  StateOff(13);  // fog
  StateOff(21);  // lighting
  StateOff(25);  // stencil
  StateOff(8);   // face culling
  if (!Layer_LayersInUse()) StateOff(1);  // depth test
  Shader_Apply(nullptr);

  float left = 0.0f, top = 0.0f, drawn_w = w, drawn_h = h;
  const auto sw = static_cast<float>(GR_Surface_GetWidth(id));
  const auto sh = static_cast<float>(GR_Surface_GetHeight(id));
  if (Graphics::Device().keep_aspect && sw > 0.0f && sh > 0.0f) {
    const float aspect = sw / sh;
    // A 1920 x 1080 surface in an 800 x 600 rectangle: w / aspect is 450, less than 600, so
    // drawn_h is 450 and top is 75. In a 1000 x 450 rectangle the other branch gives drawn_w 800
    // and left 100.
    if (h > w / aspect) {
      drawn_h = w * sh / sw;
      top = (h - drawn_h) * 0.5f;
    } else if (w / aspect > h) {
      drawn_w = h * sw / sh;
      left = (w - drawn_w) * 0.5f;
    }
  }
  GR_Surface_DrawStretched(id, x + left, y + top, drawn_w, drawn_h, 0xFFFFFFu, 1.0);
  // Sends the surface's quad while the states are still off; FlushAll has to come after it.
  Graphics::Flush();

  // Every applied copy is stale now: the whole cache goes to the back end.
  RenderStates().FlushAll();
  Shader_Apply();
}

// ---- GUI -------------------------------------------------------------------------------

void Display_SetGUIProjection() {
  if (Graphics::HasDevice()) {
    Graphics::Flush();
    Graphics::SetViewport(0, 0, Graphics::Device().back_width, Graphics::Device().back_height);
    Matrix projection;
    // The negative height flips y, so that GUI y grows downwards like window y.
    Matrix_BuildOrtho(&projection, WindowWidth(), -WindowHeight(), 1.0f, 32000.0f);
    Graphics::SetMatrix(1, projection.m);
  }
  Display_ApplyGUITransform();
}

void Display_ComputeGUITransform(Matrix* out, float* xscale, float* yscale, float* xoffset, float* yoffset) {
  const float W = WindowWidth(), H = WindowHeight();
  const bool surface = HasApplicationSurface();
  float gw = static_cast<float>(s_gui.width), gh = static_cast<float>(s_gui.height);
  if (s_gui.width < 0) gw = surface ? static_cast<float>(GR_ApplicationSurfaceWidth) : W;
  if (s_gui.height < 0) gh = surface ? static_cast<float>(GR_ApplicationSurfaceHeight) : H;

  float left = 0.0f, top = 0.0f, right = W, bottom = H;
  if (Graphics::Device().keep_aspect && GR_ApplicationSurfaceInUse != 0 && GR_ApplicationSurfaceWidth > 0 &&
      GR_ApplicationSurfaceHeight > 0) {
    const float r = static_cast<float>(GR_ApplicationSurfaceWidth) / static_cast<float>(GR_ApplicationSurfaceHeight);
    // With r = 2 and a 1000 x 1000 window, W / r is 500, so the picture spans y 250 to 750.
    if (H > W / r) {
      top = (H - W / r) * 0.5f;
      bottom = top + W / r;
    } else {
      left = (W - r * H) * 0.5f;
      right = left + r * H;
    }
  }

  float xs, ys, tx, ty;
  if (s_gui.maximise) {
    xs = s_gui.xscale;
    ys = s_gui.yscale;
    // Here the scales and offsets are used as set, without fitting to the window; floor keeps half
    // of an odd size whole, 1281 giving 640.
    const double half_w = std::floor(W * 0.5f), half_h = std::floor(H * 0.5f);
    tx = static_cast<float>((s_gui.xoffset == kGUINoOffset ? 0.0 : s_gui.xoffset) - half_w);
    ty = static_cast<float>((s_gui.yoffset == kGUINoOffset ? 0.0 : s_gui.yoffset) - half_h);
  } else {
    xs = (right - left) / gw;
    ys = (bottom - top) / gh;
    // View space has its origin at the window's centre, so minus half the picture's extent puts
    // GUI 0 on the picture's left edge, bars included.
    tx = -(right - left) * 0.5f;
    ty = -(bottom - top) * 0.5f;
  }

  if (out != nullptr) {
    *out = Matrix{{xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, 1, 0, tx, ty, 16000.0f, 1}};
  }
  if (xscale != nullptr) *xscale = xs;
  if (yscale != nullptr) *yscale = ys;
  if (xoffset != nullptr) *xoffset = tx;
  if (yoffset != nullptr) *yoffset = ty;
  // Solves window x - W / 2 = gui x * xs + tx for gui x. With W 1280 and a GUI width of 640, xs is
  // 2 and tx is -640, so the offset is 0 and window x 1280 maps to 640.
  s_inverse.xscale = 1.0f / xs;
  s_inverse.xoffset = -(W * 0.5f + tx) / xs;
  s_inverse.yscale = 1.0f / ys;
  s_inverse.yoffset = -(H * 0.5f + ty) / ys;
}

void Display_ApplyGUITransform() {
  Matrix m;
  float xs = 1.0f, ys = 1.0f, tx = 0.0f, ty = 0.0f;
  Display_ComputeGUITransform(&m, &xs, &ys, &tx, &ty);
  if (Graphics::HasDevice()) {
    // Batched vertices must go out under the old view matrix.
    Graphics::Flush();
    Graphics::SetMatrix(0, m.m);
    GR_MarkTransformChanged();
  }
  const float W = WindowWidth(), H = WindowHeight();
  // The window's edges, at -W / 2 and W / 2 in view space, are taken back to GUI units and rounded
  // outwards, so a partly visible unit still counts as inside.
  GR_CullRect.left = std::trunc(std::floor((-W * 0.5f - tx) / xs));
  GR_CullRect.right = std::trunc(std::ceil((W * 0.5f - tx) / xs));
  GR_CullRect.top = std::trunc(std::floor((-H * 0.5f - ty) / ys));
  GR_CullRect.bottom = std::trunc(std::ceil((H * 0.5f - ty) / ys));
  GR_MarkLocalCullRectStale();
}

// Leaves the port scale factors alone; they belong to gfx/views.h.
void RoomViews_Reset() {
  s_gui = DisplayGUISettings{};
  s_inverse = GUIInverseTransform{};
}

/*
 * Keeps the table of drawing views and converts positions between window, port and room. A window
 * position loses the letterbox bars, is scaled to application pixels, is shifted by the port
 * corner and is then mapped into the room: by the camera's inverse matrix in new-format games, by
 * rectangle and angle arithmetic otherwise. Hit tests combine an active table entry with the
 * running room's visible view of the same index, so GR_View_Set has to fill the table before they
 * find anything. Float results become integers through the saturating helpers Trunc and Rounded.
 */
#include "gfx/views.h"

#include <cmath>

#include "core/held_integer.h"
#include "gfx/camera_manager.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/window_helpers.h"
#include "gfx/view_world.h"

float GR_PortScaleX = 1.0f, GR_PortScaleY = 1.0f;
int32_t GR_GameWidth = 0, GR_GameHeight = 0;
uint8_t GR_ApplicationSurfaceInUse = 1;
uint8_t GR_ApplicationSurfaceEnabled = 1;
int32_t Render_CurrentView = 0;
bool& Render_ViewChanged = Graphics::ViewFlags().views_changed;

namespace {

ViewTable g_views;

// Truncation toward zero that never overflows (a zero-width client area
// divides by zero): out-of-range values saturate, NaN gives 0.
int32_t Trunc(double v) { return Held_Int32(v); }
// Round to nearest, ties to even, saturating.
int32_t Rounded(double v) { return Trunc(std::nearbyint(v)); }

// size / extent, where the extent is what is left of the client area after
// the bars; without a client area (no window) nothing is scaled.
float Scale(float size, float extent) { return extent > 0.0f ? size / extent : 1.0f; }

float AppWidth() { return static_cast<float>(GR_ApplicationSurfaceWidth); }
float AppHeight() { return static_cast<float>(GR_ApplicationSurfaceHeight); }
float ClientWidth() { return static_cast<float>(Graphics::Device().client_width); }
float ClientHeight() { return static_cast<float>(Graphics::Device().client_height); }

// Gives null both for an index outside the table and for an inactive entry, so callers need one
// check.
const View* ActiveView(int32_t v) {
  if (v < 0 || v >= kViewTableSize) return nullptr;
  const View& e = g_views.views[v];
  return e.active ? &e : nullptr;
}

// An active entry among 0-7 whose room view is visible and draws to the screen.
bool IsScreenView(int32_t v) {
  // Entries 8 to 31 fail here, which lets callers loop over the whole table without indexing past
  // the room's eight views.
  if (v < 0 || v >= kRoomViewSlots || !g_views.views[v].active) return false;
  const ViewRoom room = View_RunningRoom();
  if (room.views == nullptr) return false;
  const CView& rv = room.views[v];
  return rv.visible && rv.surface_id == -1;
}

bool AnyScreenView() {
  for (int32_t v = 0; v < kRoomViewSlots; ++v) {
    if (IsScreenView(v)) return true;
  }
  return false;
}

// Whether the window position, converted through view v to (rx, ry), lies in it.
bool Contains(int32_t v, int32_t wx, int32_t wy, int32_t rx, int32_t ry) {
  const View& e = g_views.views[v];
  // Here the converted room position is compared with the view rectangle as if it were unturned;
  // the view's angle plays no part in the test.
  if (!Graphics::NewFormatGame()) {
    const float fx = static_cast<float>(rx), fy = static_cast<float>(ry);
    return e.view_x <= fx && fx < e.view_x + e.view_width && e.view_y <= fy && fy < e.view_y + e.view_height;
  }
  // New-format games test against the port instead, so the position is worked out again in
  // application pixels with the port corner still included; rx and ry go unused on this path.
  int32_t left = 0, top = 0;
  GR_Window_GetLetterboxBars(&left, &top);
  const int32_t gx =
      Trunc(Scale(AppWidth(), ClientWidth() - 2.0f * left) / GR_PortScaleX * static_cast<float>(wx - left));
  const int32_t gy =
      Trunc(Scale(AppHeight(), ClientHeight() - 2.0f * top) / GR_PortScaleY * static_cast<float>(wy - top));
  // The far edges are excluded, so ports that touch do not both claim a pixel: with ports spanning
  // 0 to 320 and 320 to 640, gx 320 belongs to the second.
  return e.port_x <= gx && gx < e.port_x + e.port_width && e.port_y <= gy && gy < e.port_y + e.port_height;
}

}  // namespace

ViewTable& GR_Views() { return g_views; }

void GR_View_Init() {
  GR_ApplicationSurfaceEnabled = 1;
  GR_ApplicationSurfaceInUse = 1;
  GR_View_ClearAll();
}

void GR_View_ClearAll() {
  for (View& v : g_views.views) v.active = false;
  g_views.active_count = 0;
}

void GR_View_Clear(int32_t index) {
  if (index < 0 || index >= kViewTableSize) return;
  View& v = g_views.views[index];
  // Counted down only for an active entry, so clearing the same index twice leaves active_count
  // right.
  if (v.active) --g_views.active_count;
  v.active = false;
}

void GR_View_Set(int32_t index, float port_x, float port_y, float port_w, float port_h, float view_x, float view_y,
                 float view_w, float view_h, float angle, int32_t surface_id, int32_t camera_id) {
  if (index < 0 || index >= kViewTableSize) return;
  View& v = g_views.views[index];
  // Refilling an entry that is already active must not count it again; active_count stays equal to
  // the number of active entries.
  if (!v.active) ++g_views.active_count;
  v.port_x = port_x;
  v.port_y = port_y;
  v.port_width = port_w;
  v.port_height = port_h;
  v.view_x = view_x;
  v.view_y = view_y;
  v.view_width = view_w;
  v.view_height = view_h;
  v.angle = angle;
  v.surface_id = surface_id;
  v.camera_id = camera_id;
  v.active = true;
}

// ---- Letterbox -----------------------------------------------------------------------

void GR_Window_GetLetterboxBars(int32_t* left, int32_t* top) {
  *left = 0;
  *top = 0;
  if (!Graphics::Device().keep_aspect || GR_ApplicationSurfaceInUse == 0) return;
  // Both sizes are divided by below, so an empty application surface leaves the bars at 0.
  if (GR_ApplicationSurfaceWidth <= 0 || GR_ApplicationSurfaceHeight <= 0) return;
  const float a = AppWidth() / AppHeight();
  const float w = static_cast<float>(Graphics::Device().back_width);
  const float h = static_cast<float>(Graphics::Device().back_height);
  // A back buffer taller than the application's shape gets bars above and below, otherwise left
  // and right. A 1000 x 500 surface in 1920 x 1080: 1080 > 960, so top = (1080 - 960) / 2 = 60. A
  // 500 x 500 surface there gives left = (1920 - 1080) / 2 = 420.
  if (h > w / a) {
    *top = Trunc((h - AppHeight() / AppWidth() * w) * 0.5f);
  } else {
    *left = Trunc((w - a * h) * 0.5f);
  }
}

void GR_Window_GetLetterbox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  int32_t l = 0, t = 0;
  GR_Window_GetLetterboxBars(&l, &t);
  const float w = static_cast<float>(Graphics::Device().back_width);
  const float h = static_cast<float>(Graphics::Device().back_height);
  *left = l;
  *top = t;
  // A bar above 0 comes only from the size checks having passed, so the divisions here are by
  // nonzero sizes. With the 1000 x 500 surface in 1920 x 1080, g is 960 and the bottom edge 960 +
  // 60 = 1020.
  if (t > 0) {
    const float g = AppHeight() / AppWidth() * w;
    *right = Trunc(w);
    *bottom = Trunc(g + static_cast<float>(t));
  } else if (l > 0) {
    *right = Trunc(AppWidth() / AppHeight() * h + static_cast<float>(l));
    *bottom = Trunc(h);
  } else {
    *right = Trunc(w);
    *bottom = Trunc(h);
  }
}

// The bars are taken off both sides of the client extent but only once off the position. With no
// bars, a game width of 640 and a client width of 1280, window x 100 becomes 0.5 * 100 = 50.
void GR_Window_ToGamePosition(int32_t wx, int32_t wy, int32_t* x, int32_t* y) {
  int32_t l = 0, t = 0;
  GR_Window_GetLetterboxBars(&l, &t);
  *x = Trunc(Scale(static_cast<float>(GR_GameWidth), ClientWidth() - 2.0f * l) * static_cast<float>(wx - l));
  *y = Trunc(Scale(static_cast<float>(GR_GameHeight), ClientHeight() - 2.0f * t) * static_cast<float>(wy - t));
}

// ---- Window and room -----------------------------------------------------------------

void GR_View_WindowToRoom(int32_t v, int32_t wx, int32_t wy, int32_t* room_x, int32_t* room_y) {
  const View* e = ActiveView(v);
  // The port sizes are divisors further down, so an empty port has to leave before the outputs are
  // written.
  if (e == nullptr || e->port_width == 0 || e->port_height == 0) return;
  int32_t l = 0, t = 0;
  GR_Window_GetLetterboxBars(&l, &t);
  // In 64 bits: a window position or a port corner near the ends of the
  // integer range would overflow; the result is held inside it.
  int32_t ax = Trunc(static_cast<float>(int64_t{wx} - l) * (Scale(AppWidth(), ClientWidth() - 2.0f * l) / GR_PortScaleX));
  int32_t ay = Trunc(static_cast<float>(int64_t{wy} - t) * (Scale(AppHeight(), ClientHeight() - 2.0f * t) / GR_PortScaleY));
  // From here ax and ay count from the port's corner. They are also stored as a provisional
  // result, which is what the caller gets when the view's camera cannot be found.
  ax = Trunc(static_cast<double>(int64_t{ax} - Trunc(e->port_x)));
  ay = Trunc(static_cast<double>(int64_t{ay} - Trunc(e->port_y)));
  *room_x = ax;
  *room_y = ay;
  const float pw = e->port_width, ph = e->port_height;
  if (Graphics::NewFormatGame()) {
    CCamera* camera = g_CameraManager.GetCamera(e->camera_id);
    if (camera == nullptr) return;
    // A dirty camera is rebuilt before its inverse matrix is read below.
    if (camera->IsDirty()) camera->RebuildFromView();
    const float* m = camera->inverse_view_projection.m;
    // Port pixels become the range -1 to 1: in a port 640 wide, ax 320 gives 0 and ax 640 gives 1.
    // The matrix is then applied with z taken as 0 and without a division by w, and 0.5 is added
    // before truncation.
    const float nx = static_cast<float>(ax) / pw * 2.0f - 1.0f;
    const float ny = static_cast<float>(ay) / ph * 2.0f - 1.0f;
    *room_x = Trunc(m[0] * nx + m[4] * ny + m[12] + 0.5f);
    *room_y = Trunc(m[1] * nx + m[5] * ny + m[13] + 0.5f);
    return;
  }
  const float vx = e->view_x, vy = e->view_y, vw = e->view_width, vh = e->view_height;
  const float fx = static_cast<float>(ax), fy = static_cast<float>(ay);
  if (std::fabs(e->angle) < 0.0001f) {
    *room_x = Rounded(vx + fx * vw / pw);
    *room_y = Rounded(fy * vh / ph + vy);
    return;
  }
  // The angle is negated because this undoes the turn made in GR_View_RoomToPort, around the
  // view's centre. For a 100 x 100 view and port at (0, 0) turned by 90 degrees, port position
  // (100, 50) has dx 50 and dy 0, and lands on room position (50, 100).
  const float r = -e->angle * 3.1415927f / 180.0f;
  const float dx = fx * vw / pw - vw * 0.5f;
  const float dy = fy * vh / ph - vh * 0.5f;
  const double c = std::cos(static_cast<double>(r)), s = std::sin(static_cast<double>(r));
  *room_x = Rounded(c * dx + (vx + vw * 0.5f) + s * dy);
  *room_y = Rounded((vh * 0.5f + vy) - s * dx + c * dy);
}

void GR_View_RoomToPort(int32_t v, float x, float y, int32_t* port_x, int32_t* port_y) {
  *port_x = Rounded(x);
  *port_y = Rounded(y);
  const View* e = ActiveView(v);
  if (e == nullptr || e->view_width == 0 || e->view_height == 0) return;
  if (Graphics::NewFormatGame()) {
    CCamera* camera = g_CameraManager.GetCamera(e->camera_id);
    // Without a camera the rounded room position written above stands as the answer.
    if (camera == nullptr) return;
    const float* m = camera->view_projection.m;
    const float cx = x * m[0] + y * m[4] + m[12];
    const float cy = x * m[1] + y * m[5] + m[13];
    // The w term is kept here and divided out below, before the -1 to 1 range is spread over the
    // port.
    const float cw = x * m[3] + y * m[7] + m[15];
    *port_x = Trunc((cx / cw * 0.5f + 0.5f) * e->port_width + e->port_x);
    *port_y = Trunc((cy / cw * 0.5f + 0.5f) * e->port_height + e->port_y);
    return;
  }
  const float pw = e->port_width, ph = e->port_height;
  // Offsets in port pixels from the view's corner; a view 320 wide in a port 640 wide doubles the
  // distance.
  const float dx = (x - e->view_x) * pw / e->view_width;
  const float dy = (y - e->view_y) * ph / e->view_height;
  if (std::fabs(e->angle) < 0.01f) {
    *port_x = Rounded(e->port_x + dx);
    *port_y = Rounded(e->port_y + dy);
    return;
  }
  const float r = e->angle * 3.1415927f / 180.0f;
  // The turn is made around the port's centre after scaling, so unequal x and y scales are applied
  // before the rotation, not after it.
  const float hw = pw * 0.5f, hh = ph * 0.5f;
  const float c = std::cos(r), s = std::sin(r);
  *port_x = Rounded((hw + e->port_x) + (dx - hw) * c + (dy - hh) * s);
  *port_y = Rounded((hh + e->port_y) - (dx - hw) * s + (dy - hh) * c);
}

int32_t GR_View_AtWindowPosition(int32_t wx, int32_t wy) {
  if (View_RunningRoom().views == nullptr || !AnyScreenView()) return -1;
  for (int32_t v = kViewTableSize - 1; v >= 0; --v) {
    if (!IsScreenView(v)) continue;
    // Seeded with the window position because the conversion leaves its outputs alone when the
    // port is empty.
    int32_t rx = wx, ry = wy;
    GR_View_WindowToRoom(v, wx, wy, &rx, &ry);
    if (Contains(v, wx, wy, rx, ry)) return v;
  }
  return -1;
}

void GR_Window_ToRoomPosition(int32_t wx, int32_t wy, int32_t* room_x, int32_t* room_y) {
  int32_t rx = wx, ry = wy;
  const ViewRoom room = View_RunningRoom();
  if (room.views != nullptr && AnyScreenView()) {
    for (int32_t v = kViewTableSize - 1; v >= 0; --v) {
      if (!IsScreenView(v)) continue;
      GR_View_WindowToRoom(v, wx, wy, &rx, &ry);
      // When no view contains the position the loop runs out, and rx and ry keep the conversion of
      // the last screen view tried, the lowest one.
      if (Contains(v, wx, wy, rx, ry)) break;
    }
  } else {
    int32_t l = 0, t = 0;
    GR_Window_GetLetterboxBars(&l, &t);
    float sx = 1.0f, sy = 1.0f;
    // Without a running room both factors stay 1 and only the bars are removed. A room 1000 wide
    // in a client area 500 wide without bars gives a factor of 2, so window x 30 becomes 60.
    if (room.views != nullptr) {
      sx = Scale(static_cast<float>(room.width), ClientWidth() - 2.0f * l);
      sy = Scale(static_cast<float>(room.height), ClientHeight() - 2.0f * t);
    }
    rx = Trunc(static_cast<float>(wx - l) * sx);
    ry = Trunc(static_cast<float>(wy - t) * sy);
  }
  if (room_x != nullptr) *room_x = rx;
  if (room_y != nullptr) *room_y = ry;
}

// ---- Mouse ---------------------------------------------------------------------------

void GR_View_SetMousePosition(int32_t v, float x, float y) {
  const View* e = ActiveView(v);
  // An empty view is refused here since GR_View_RoomToPort would return the plain room position,
  // and the mouse would jump there.
  if (e == nullptr || e->view_width == 0 || e->view_height == 0) return;
  int32_t px = 0, py = 0;
  GR_View_RoomToPort(v, x, y, &px, &py);
  GR_Window_SetMousePosition(px, py);
}

void GR_SetMouseRoomPosition(float x, float y) {
  if (g_views.active_count == 0) return;
  for (int32_t v = 0; v < kViewTableSize; ++v) {
    if (g_views.views[v].active) {
      GR_View_SetMousePosition(v, x, y);
      // Stops at the first active entry, even if that view turned the request down.
      return;
    }
  }
}

void Views_Reset() {
  g_views = ViewTable{};
  GR_PortScaleX = GR_PortScaleY = 1.0f;
  GR_GameWidth = GR_GameHeight = 0;
  GR_ApplicationSurfaceInUse = 1;
  GR_ApplicationSurfaceEnabled = 1;
  Render_CurrentView = 0;
  // This is a reference to the back end's flag, so the assignment clears it there too.
  Render_ViewChanged = false;
}

/*
 * Implements window, mouse and display helpers on top of the platform window system, the shared
 * block and the input state. Calls that act on the window go through Window(), which is null until
 * a window has been created, and then do nothing or return 0. Caption and style live in the game
 * window's state, while the colour, mouse lock and cursor constant are kept here.
 * GR_Window_KeepOnDisplay ties the display functions together: it lists the displays, looks for
 * one the client area overlaps, and otherwise moves the window to the nearest.
 */
#include "gfx/window_helpers.h"

#include <algorithm>
#include <cstdint>

#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "input/input_state.h"

namespace {

struct HelperState {
  uint32_t colour = 0xFF000000u;
  bool mouse_locked = false;
  int32_t cursor_constant = 0;
};
HelperState g_helpers;

SharedVeskerBlockData& Block() { return *SharedVeskerBlock_Get().data; }

// A system without a created window counts as no window here; functions that need only the
// displays or the cursor read the system pointer directly.
pal::WindowSystem* Window() {
  GameWindowState& w = GameWindow_State();
  return w.system != nullptr && w.created ? w.system : nullptr;
}

bool Fullscreen() { return Block().full_screen.load() != 0; }

// A window created sizeable gets its sizeable frame back when the border returns; other creation
// styles get the fixed frame.
uint32_t BorderedStyle() {
  const uint32_t created = GameWindow_State().creation_style;
  return created == kStyleFramedSizeable ? kStyleFramedSizeable : kStyleFramed;
}

// The screen the window is centred on: the display it is on, else the first.
pal::WindowRect Screen(pal::WindowSystem* system) {
  const std::vector<pal::DisplayInfo> displays = system->Displays();
  if (displays.empty()) return {0, 0, Graphics::Device().display_width, Graphics::Device().display_height};
  const int32_t at = system->WindowDisplay();
  // An index outside the list falls back to the first display; the list is known not to be empty
  // at this point.
  return displays[at >= 0 && at < static_cast<int32_t>(displays.size()) ? static_cast<size_t>(at) : 0].bounds;
}

}  // namespace

const std::string& GR_Window_GetCaption() { return GameWindow_State().caption; }

void GR_Window_SetShowBorder(bool show) {
  GameWindowState& w = GameWindow_State();
  const uint32_t wanted = show ? BorderedStyle() : kStyleBorderless;
  if (wanted == w.windowed_style) return;
  // Recorded before the full-screen and window checks, so GR_Window_GetShowBorder reports the new
  // choice even when the window itself is not touched yet.
  w.windowed_style = wanted;
  pal::WindowSystem* system = Window();
  if (Fullscreen() || system == nullptr) return;
  // The client area keeps its place on the screen: the frame grows or
  // shrinks around it.
  const pal::WindowRect client = system->ClientRect();
  GameWindow_ResetCountdown() = 10;
  system->SetBordered(show);
  system->SetClientPosition(client.left, client.top);
}

bool GR_Window_GetShowBorder() { return GameWindow_State().windowed_style != kStyleBorderless; }

bool GR_Window_GetFullscreen() { return Fullscreen(); }

void GR_Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height) {
  GR_Window_SetPosition(x, y);
  GR_Window_SetSize(width, height);
  Graphics::Device().keep_position = true;
}

void GR_Window_Centre() {
  pal::WindowSystem* system = Window();
  if (system == nullptr || Fullscreen() || GameWindow_State().wallpaper) return;
  const pal::WindowRect outer = system->OuterRect();
  const pal::WindowRect client = system->ClientRect();
  const pal::WindowRect screen = Screen(system);
  // Centres the outer frame, not the client area: on a screen from 0 to 1920, an outer width of
  // 816 gives left = (1920 - 816) / 2 = 552.
  const int32_t left = screen.left + (screen.Width() + outer.left - outer.right) / 2;
  const int32_t top = screen.top + (outer.top + screen.Height() - outer.bottom) / 2;
  // The system places the client area, so the frame's thickness is added: with a left frame of 8,
  // the client goes to 560 and the frame to 552.
  system->SetClientPosition(left + (client.left - outer.left), top + (client.top - outer.top));
}

void GR_Window_SetMinWidth(int32_t value) { Block().min_width.store(value); }
void GR_Window_SetMaxWidth(int32_t value) { Block().max_width.store(value); }
void GR_Window_SetMinHeight(int32_t value) { Block().min_height.store(value); }
void GR_Window_SetMaxHeight(int32_t value) { Block().max_height.store(value); }

int32_t GR_Window_GetX() {
  pal::WindowSystem* system = Window();
  return system != nullptr ? system->ClientRect().left : 0;
}

int32_t GR_Window_GetY() {
  pal::WindowSystem* system = Window();
  return system != nullptr ? system->ClientRect().top : 0;
}

// The top byte is forced to FF in the stored value and masked off again by the getter, so callers
// see the low 24 bits.
void GR_Window_SetColour(uint32_t colour) { g_helpers.colour = colour | 0xFF000000u; }
int32_t GR_Window_GetColour() { return static_cast<int32_t>(g_helpers.colour & 0xFFFFFFu); }

void GR_Window_SetMousePosition(int32_t x, int32_t y) {
  pal::WindowSystem* system = Window();
  // An inactive window leaves the cursor alone; otherwise client coordinates are turned into
  // screen coordinates by adding the client corner.
  if (system == nullptr || Block().window_active.load() == 0) return;
  const pal::WindowRect client = system->ClientRect();
  // A position past the ends of the integer range stops at them.
  const auto screen = [](int32_t origin, int32_t offset) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{origin} + offset, INT32_MIN, INT32_MAX));
  };
  system->SetCursorPosition(screen(client.left, x), screen(client.top, y));
}

void GR_Display_GetMousePosition(int32_t* x, int32_t* y) {
  *x = 0;
  *y = 0;
  const GameWindowState& w = GameWindow_State();
  // The cursor can be read before a window exists; with no system at all both outputs stay 0.
  if (w.system != nullptr) w.system->CursorPosition(x, y);
}

void GR_Display_SetMousePosition(int32_t x, int32_t y) {
  pal::WindowSystem* system = GameWindow_State().system;
  if (system == nullptr || Block().window_active.load() == 0) return;
  system->SetCursorPosition(x, y);
}

void GR_Window_SetMouseLocked(bool on) {
  // Repeating the current state must not restart the skip counter.
  if (g_helpers.mouse_locked == on) return;
  g_helpers.mouse_locked = on;
  IO_State().lock_skip_counter = 10;
  // The cursor is set again with its recorded constant after the flag has changed, so this call
  // runs under the new lock state.
  GR_Window_SetCursor(g_helpers.cursor_constant);
}

bool GR_Window_GetMouseLocked() { return g_helpers.mouse_locked; }
int32_t GR_Window_GetMouseDeltaX() { return IO_State().lock_delta_x; }
int32_t GR_Window_GetMouseDeltaY() { return IO_State().lock_delta_y; }
void GR_Window_SetMouseDeltas(int32_t dx, int32_t dy) {
  IO_State().lock_delta_x = dx;
  IO_State().lock_delta_y = dy;
}
int32_t GR_Window_MouseLockCountdown() { return IO_State().lock_skip_counter; }
int32_t GR_Window_GetCursor() { return g_helpers.cursor_constant; }
void GR_Window_RecordCursor(int32_t constant) { g_helpers.cursor_constant = constant; }

// ---- Displays ------------------------------------------------------------------------

std::vector<DisplayRecord> GR_Display_Enumerate(double left, double top, double right, double bottom) {
  std::vector<DisplayRecord> out;
  const GameWindowState& w = GameWindow_State();
  if (w.system == nullptr) return out;
  for (const pal::DisplayInfo& d : w.system->Displays()) {
    DisplayRecord r;
    r.left = d.bounds.left;
    r.top = d.bounds.top;
    r.right = d.bounds.right;
    r.bottom = d.bounds.bottom;
    // Strict comparisons: a display that merely touches the area does not count, and its visible
    // fields keep their defaults. It is still listed, so positions in the result match the
    // system's display order.
    if (right > r.left && left < r.right && bottom > r.top && top < r.bottom) {
      r.visible_left = std::max(left, r.left);
      r.visible_top = std::max(top, r.top);
      r.visible_right = std::min(right, r.right);
      r.visible_bottom = std::min(bottom, r.bottom);
    }
    out.push_back(r);
  }
  return out;
}

int32_t GR_Display_Choose(int32_t x, int32_t y, int32_t width, int32_t height,
                          const std::vector<DisplayRecord>& records, bool nearest) {
  // Added as doubles, so x + width cannot overflow the integer range.
  const double l = x, t = y, r = static_cast<double>(x) + width, b = static_cast<double>(y) + height;
  int32_t best = -1;
  double best_area = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const DisplayRecord& d = records[i];
    if (!(r > d.left && l < d.right && b > d.top && t < d.bottom)) continue;
    const double area = (std::min(r, d.right) - std::max(l, d.left)) * (std::min(b, d.bottom) - std::max(t, d.top));
    // The largest overlap wins, and on equal areas the earlier display stays. An overlap of 300 x
    // 600 (180000) beats one of 500 x 300 (150000).
    if (best < 0 || area > best_area) best = static_cast<int32_t>(i), best_area = area;
  }
  // Past this point nothing overlapped, so best is still -1 and the second loop can use it as its
  // own start value.
  if (best >= 0 || !nearest) return best;
  // The distance between the closest points of the two rectangles.
  double best_distance = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const DisplayRecord& d = records[i];
    // At most one of the two gaps is positive, and 0 means the ranges meet on this axis. For l
    // 2000 and r 2100 against a display from 0 to 1920, dx = max(-2100, 0, 80) = 80. Squared
    // distances are enough for comparing.
    const double dx = std::max({d.left - r, 0.0, l - d.right});
    const double dy = std::max({d.top - b, 0.0, t - d.bottom});
    const double distance = dx * dx + dy * dy;
    if (best < 0 || distance < best_distance) best = static_cast<int32_t>(i), best_distance = distance;
  }
  return best;
}

void GR_Window_KeepOnDisplay() {
  pal::WindowSystem* system = Window();
  if (system == nullptr) return;
  const pal::WindowRect c = system->ClientRect();
  const std::vector<DisplayRecord> displays = GR_Display_Enumerate(c.left, c.top, c.right, c.bottom);
  if (displays.empty()) return;
  // Overlapping any display, however slightly, leaves the window where it is.
  if (GR_Display_Choose(c.left, c.top, c.Width(), c.Height(), displays, false) >= 0) return;
  const int32_t at = GR_Display_Choose(c.left, c.top, c.Width(), c.Height(), displays, true);
  if (at < 0) return;
  const DisplayRecord& d = displays[static_cast<size_t>(at)];
  int32_t x = c.left, y = c.top;
  // Each axis moves only if the client lies wholly beyond the display on it. A client 800 wide at
  // left 2000, with the display ending at 1920, moves to 1920 - 800 = 1120, while a y that already
  // overlaps is kept.
  if (c.right <= d.left) x = static_cast<int32_t>(d.left);
  else if (c.left >= d.right) x = static_cast<int32_t>(d.right) - c.Width();
  if (c.bottom <= d.top) y = static_cast<int32_t>(d.top);
  else if (c.top >= d.bottom) y = static_cast<int32_t>(d.bottom) - c.Height();
  GR_Window_SetPosition(x, y);
  GR_Window_SetSize(c.Width(), c.Height());
  Graphics::Device().keep_position = true;
}

// Runs a whole frame with no drawing of its own between begin and end, then presents it.
void GR_Window_Refresh() {
  Graphics::BeginFrame();
  Graphics::EndFrame();
  Graphics::Present();
}

// Restores the colour, lock flag and cursor constant only; the lock counter and deltas in the
// input state are left as they are.
void WindowHelpers_Reset() { g_helpers = HelperState{}; }

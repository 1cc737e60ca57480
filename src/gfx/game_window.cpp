/*
 * Creates, sizes and tears down the one game window on top of a pal::WindowSystem, and hands the
 * graphics device the functions it uses to place, style and query that window.
 * GameWindow_SetSystem has to come before Window_Create, which fails without a system; many of the
 * other calls do nothing until Window_Create has set created. State is shared through g_window,
 * the shared block and the device state. Resizes and fullscreen switches are requests: the setters
 * record them and set a countdown, and GR_Window_ApplyPendingSize later puts a recorded size on
 * the window. Window_Destroy takes back the device link, the pump and the mouse hook.
 */
#include "gfx/game_window.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/console.h"
#include "core/shared_block_view.h"
#include "core/timing.h"
#include "services/engine_settings.h"
#include "services/frame_timing.h"
#include "gfx/graphics.h"
#include "gfx/window_helpers.h"
#include "gfx/window_messages.h"
#include "input/gamepad.h"

namespace {

GameWindowState g_window;
// The pump ProcessMessages uses while the window exists.
std::unique_ptr<pal::WindowMessagePump> g_pump;

SharedVeskerBlockData& Block() { return *SharedVeskerBlock_Get().data; }

// The pump is taken out of use before it is freed, so the installed pump never points at freed
// memory. If another pump has been installed since, that one stays.
void UninstallPump() {
  if (g_pump == nullptr) return;
  if (&pal::GetMessagePump() == g_pump.get()) pal::InstallMessagePump(nullptr);
  g_pump.reset();
}

// Tests the requested state in the shared block as well as the device's present state. The size
// and position setters therefore stop acting as soon as GR_Window_SetFullscreen has stored its
// flag, before the device has switched.
bool Windowed() {
  return Block().full_screen.load() == 0 && Block().exclusive_full_screen.load() == 0 &&
         !Graphics::Device().fullscreen_active;
}

// What the device asks of the window.
bool LinkHasFocus() { return Block().window_active.load() != 0; }

// The display the window is on (the nearest one), else the primary one.
const pal::DisplayInfo* WindowDisplay(const std::vector<pal::DisplayInfo>& displays) {
  // The result points into the caller's vector, so it must not outlive it; callers keep the list
  // in a local for that reason. An index outside the list falls through to the primary display,
  // then to the first one.
  if (displays.empty()) return nullptr;
  const int32_t index = g_window.created ? g_window.system->WindowDisplay() : -1;
  if (index >= 0 && index < static_cast<int32_t>(displays.size())) return &displays[static_cast<size_t>(index)];
  for (const pal::DisplayInfo& d : displays) {
    if (d.primary) return &d;
  }
  return &displays.front();
}

// The outputs start at 1920 x 1080, so the caller has a usable size even with no window system or
// no display.
void LinkDisplaySize(int32_t* width, int32_t* height) {
  *width = 1920;
  *height = 1080;
  if (g_window.system == nullptr) return;
  const std::vector<pal::DisplayInfo> displays = g_window.system->Displays();
  if (const pal::DisplayInfo* d = WindowDisplay(displays)) {
    *width = d->bounds.Width();
    *height = d->bounds.Height();
  }
}

int32_t LinkWindowMonitor() {
  if (g_window.system == nullptr || !g_window.created) return -1;
  return g_window.system->WindowDisplay();
}

// The windowed style back, or the fullscreen one (no frame).
void LinkSetStyle(bool fullscreen) {
  if (g_window.system == nullptr || !g_window.created) return;
  // windowed_style was fixed by Window_Create, so a window made borderless gets no frame when it
  // leaves fullscreen.
  const bool framed = !fullscreen && (g_window.windowed_style == kStyleFramed ||
                                      g_window.windowed_style == kStyleFramedSizeable);
  g_window.system->SetBordered(framed);
}

// A window that overlaps no monitor is moved to touch the nearest one.
void HoldOnAMonitor() {
  const pal::WindowRect r = g_window.system->ClientRect();
  const std::vector<MonitorOverlap> monitors = GR_Window_ListMonitors(r.left, r.top, r.right, r.bottom);
  // Any overlap with a monitor, however small, leaves the window where it is.
  if (GR_Window_PickMonitor(r.left, r.top, r.Width(), r.Height(), monitors, false) >= 0) return;
  const int32_t nearest = GR_Window_PickMonitor(r.left, r.top, r.Width(), r.Height(), monitors, true);
  if (nearest < 0) return;
  const MonitorOverlap& m = monitors[static_cast<size_t>(nearest)];
  int32_t x = r.left, y = r.top;
  // Each axis moves only if the window lies wholly beyond that side. With a monitor spanning 0 to
  // 1920, an 800 wide window at x 2000 goes to 1920 - 800 = 1120, and y is kept if it already
  // overlaps vertically.
  if (r.right <= m.monitor_left) x = static_cast<int32_t>(m.monitor_left);
  if (r.left >= m.monitor_right) x = static_cast<int32_t>(m.monitor_right) - r.Width();
  if (r.bottom <= m.monitor_top) y = static_cast<int32_t>(m.monitor_top);
  if (r.top >= m.monitor_bottom) y = static_cast<int32_t>(m.monitor_bottom) - r.Height();
  GR_Window_SetPosition(x, y);
  GR_Window_SetSize(r.Width(), r.Height());
  Graphics::Device().keep_position = true;
}

// Sizes the client area; centred on its monitor unless the position is kept
// (the monitor's size, its origin not added), then held on a monitor.
void LinkPlaceWindow(int32_t width, int32_t height, bool keep_position, bool fullscreen) {
  pal::WindowSystem* system = g_window.system;
  if (system == nullptr || !g_window.created) return;
  system->SetFullscreen(fullscreen);
  // In fullscreen the given width and height are not used; the size is left to the window system.
  if (fullscreen) return;
  system->SetClientSize(width, height);
  if (!keep_position && !g_window.wallpaper) {
    int32_t dw = 0, dh = 0;
    LinkDisplaySize(&dw, &dh);
    // Uses the size just asked for: 1280 x 720 on a 1920 x 1080 display goes to (320, 180).
    system->SetClientPosition((dw - width) / 2, (dh - height) / 2);
  }
  if (!g_window.wallpaper) HoldOnAMonitor();
}

// The refresh rate of the display the window is on (0: unknown).
float LinkDisplayRefresh() {
  if (g_window.system == nullptr) return 0.0f;
  const std::vector<pal::DisplayInfo> displays = g_window.system->Displays();
  const pal::DisplayInfo* d = WindowDisplay(displays);
  return d != nullptr ? static_cast<float>(d->refresh_hz) : 0.0f;
}

}  // namespace

GameWindowState& GameWindow_State() { return g_window; }

// Window_Destroy needs the system and the created flag, so it runs before the state is cleared.
// With all false, the system and the hooks are carried over into the fresh state; with all true
// they are dropped, and the system loses its procedures.
void GameWindow_Reset(bool all) {
  Window_Destroy();
  pal::WindowSystem* system = g_window.system;
  const WindowHooks hooks = g_window.hooks;
  UninstallPump();
  g_window = GameWindowState{};
  if (!all) {
    g_window.system = system;
    g_window.hooks = hooks;
  } else if (system != nullptr) {
    system->SetProcedures(nullptr, nullptr);
  }
}

void GameWindow_SetSystem(pal::WindowSystem* system) {
  // Setting the same system again changes nothing, so a window already made on it stays usable.
  if (g_window.system == system) return;
  if (g_window.system != nullptr) g_window.system->SetProcedures(nullptr, nullptr);
  // The pump was built on the old system, so it has to go before the new one takes its place.
  UninstallPump();
  g_window.system = system;
  g_window.created = false;
}

void GameWindow_SetHooks(const WindowHooks& hooks) { g_window.hooks = hooks; }

int32_t& GameWindow_ResetCountdown() { return Graphics::Frame().reset_countdown; }

// Works from its arguments alone and only ever shrinks a normal window; a request that fits comes
// back unchanged. Without a valid primary index the screen is taken as 1920 x 1080.
WindowFit Window_FitSize(const WindowCreateParams& params, const std::vector<pal::WindowRect>& monitors,
                         int32_t primary_index, int32_t caption_allowance) {
  WindowFit fit;
  pal::WindowRect screen{0, 0, 1920, 1080};
  if (primary_index >= 0 && primary_index < static_cast<int32_t>(monitors.size())) {
    screen = monitors[static_cast<size_t>(primary_index)];
  }
  fit.width = params.requested_width;
  fit.height = params.requested_height;
  // A wallpaper ignores the requested size and fills its area: the chosen monitor in mode 1, the
  // rectangle around all monitors in mode 2, otherwise the primary screen. Monitors spanning x 0
  // to 1920 and 1920 to 4480 give a width of 4480 in mode 2.
  if (params.wallpaper) {
    pal::WindowRect area = screen;
    if (params.wallpaper_monitor_mode == 2 && !monitors.empty()) {
      area = monitors.front();
      for (const pal::WindowRect& m : monitors) {
        area.left = std::min(area.left, m.left);
        area.top = std::min(area.top, m.top);
        area.right = std::max(area.right, m.right);
        area.bottom = std::max(area.bottom, m.bottom);
      }
    } else if (params.wallpaper_monitor_mode == 1 && params.wallpaper_monitor_index >= 0 &&
               params.wallpaper_monitor_index < static_cast<int32_t>(monitors.size())) {
      area = monitors[static_cast<size_t>(params.wallpaper_monitor_index)];
    }
    fit.origin_x = area.left;
    fit.origin_y = area.top;
    fit.width = fit.screen_width = area.Width();
    fit.height = fit.screen_height = area.Height();
    return fit;
  }
  fit.screen_width = screen.Width();
  fit.screen_height = screen.Height();
  const bool keep_aspect = (params.options & kWindowOptionKeepAspect) != 0;
  // Width is fitted first, and the height test below then works on the height this step may have
  // reduced. Keeping aspect, 2560 x 1440 on a 1920 x 1080 screen has ratio 0.75 and becomes 1920 x
  // 1080.
  if (fit.width > fit.screen_width) {
    const float ratio = static_cast<float>(fit.screen_width) / static_cast<float>(fit.width);
    fit.width = fit.screen_width;
    if (keep_aspect) fit.height = static_cast<int32_t>(static_cast<float>(fit.height) * ratio);
  }
  const int32_t allowance = (params.options & kWindowOptionBorderless) != 0 ? 0 : caption_allowance;
  const int32_t room = fit.screen_height - allowance;
  // Continuing with an allowance of 40, the room is 1040, the ratio 1040 / 1080, and the width
  // drops from 1920 to 1848 (the fraction is cut off).
  if (fit.height > room) {
    const float ratio = static_cast<float>(room) / static_cast<float>(fit.height);
    fit.height = room;
    if (keep_aspect) fit.width = static_cast<int32_t>(static_cast<float>(fit.width) * ratio);
  }
  return fit;
}

// The order matters: the monitors and the frame are measured, the size is fitted, procedures and
// input go in, and only then is the window made. The device link, caption and cursor follow,
// because they need an existing window. The options are stored even when creation fails.
bool Window_Create(const WindowCreateParams& params) {
  GameWindowState& w = g_window;
  pal::WindowSystem* system = w.system;
  w.options = params.options;
  w.cursor_option = params.cursor_option;
  w.alt_enter_option = params.alt_enter_option;
  w.wallpaper = params.wallpaper;
  if (system == nullptr) {
    OutputConsole.Output("Failed to create mainwindow\n");
    return false;
  }

  // The monitors attached to the desktop.
  w.monitors.clear();
  w.primary_monitor = 0;
  for (const pal::DisplayInfo& d : system->Displays()) {
    // Read before the push, the list's size is the index this display is about to get.
    if (d.primary) w.primary_monitor = static_cast<int32_t>(w.monitors.size());
    w.monitors.push_back(d.bounds);
  }

  // The framed style's frame; its top is the caption allowance.
  const bool borderless = (params.options & kWindowOptionBorderless) != 0 || params.wallpaper;
  const pal::WindowRect frame = system->FrameBorder(borderless);
  int32_t allowance = params.caption_allowance;
  // A negative allowance asks for the measured one: a frame with 31 at the top and 8 at the bottom
  // gives 39.
  if (allowance < 0) allowance = borderless ? 0 : frame.top + frame.bottom;
  const WindowFit fit = Window_FitSize(params, w.monitors, w.primary_monitor, allowance);
  w.origin_x = fit.origin_x;
  w.origin_y = fit.origin_y;
  SharedVeskerBlockData& block = Block();
  block.client_width.store(fit.width);
  block.client_height.store(fit.height);
  block.window_width.store(fit.width);
  block.window_height.store(fit.height);

  // Styles.
  const bool sizeable = (params.options & kWindowOptionSizeable) != 0;
  w.windowed_style = borderless ? kStyleBorderless : (sizeable ? kStyleFramedSizeable : kStyleFramed);
  const bool start_fullscreen = (params.options & kWindowOptionFullscreen) != 0 || params.wallpaper;
  w.creation_style = start_fullscreen ? kStyleFullscreen : w.windowed_style;
  Graphics::DeviceState& device = Graphics::Device();
  // GR_Window_SetFullscreen saves the size when it switches on. A window that starts in fullscreen
  // never takes that path, so its size is saved here.
  if (start_fullscreen) {
    device.saved_width = fit.width;
    device.saved_height = fit.height;
  }
  device.windowed_width = fit.width;
  device.windowed_height = fit.height;

  // Centred on the screen, frame included.
  const pal::WindowRect used_frame = start_fullscreen ? pal::WindowRect{} : frame;
  const int32_t left = (fit.screen_width - fit.width) / 2;
  const int32_t top = (fit.screen_height - fit.height) / 2;
  TraceConsole->Output("AdjustWindowRectEx\n");
  const pal::WindowRect adjusted{left - used_frame.left, top - used_frame.top,
                                 left + fit.width + used_frame.right, top + fit.height + used_frame.bottom};
  // Centres the outer rectangle. For an 800 x 600 client on 1920 x 1080 with a frame of 8 left,
  // right and bottom and 31 on top, adjusted is (552, 209) to (1368, 848), which gives x 552 and y
  // 220.
  const int32_t x = fit.origin_x + (adjusted.left + fit.screen_width - adjusted.right) / 2;
  const int32_t y = fit.origin_y + (adjusted.top + fit.screen_height - adjusted.bottom) / 2;
  // Replaces the client size stored earlier with the outer size, frame included: 816 x 639 in the
  // example above.
  block.window_width.store(adjusted.Width());
  block.window_height.store(adjusted.Height());

  TraceConsole->Output("CreateWindowEx\n");
  pal::WindowDesc desc;
  // The description takes the client area's corner, so the frame is added back: (560, 251) in the
  // example.
  desc.x = x + used_frame.left;
  desc.y = y + used_frame.top;
  desc.client_width = fit.width;
  desc.client_height = fit.height;
  desc.fullscreen = start_fullscreen;
  desc.borderless = borderless;
  desc.resizable = sizeable;
  // The window starts hidden; Window_BringToFront is what shows it.
  desc.hidden = true;
  // Installed before CreateWindow, so that messages arriving during creation already find their
  // procedures.
  system->SetProcedures(Window_WndProc, Window_ThreadMessage);
  Window_InstallInput();
  if (!system->CreateWindow(desc)) {
    OutputConsole.Output("Failed to create mainwindow\n");
    return false;
  }
  // Has to be set before the caption step below, since GR_Window_ApplyCaption does nothing while
  // created is false.
  w.created = true;
  w.new_window = true;
  block.window_handle.store(system->WindowHandle());
  g_pump = std::make_unique<pal::WindowMessagePump>(system);
  pal::InstallMessagePump(g_pump.get());
  Graphics::SetWindowLink(Graphics::WindowLink{LinkHasFocus, LinkDisplaySize, LinkPlaceWindow,
                                               Window_BringToFront, LinkSetStyle, LinkWindowMonitor});
  // No compositor to ask: the display's own refresh rate stands for both.
  Graphics::SetRefreshSources(LinkDisplayRefresh, LinkDisplayRefresh);

  // The caption.
  w.caption = params.display_name;
  GR_Window_ApplyCaption(true);

  // The cursor.
  if ((params.options & kWindowOptionShowCursor) != 0 && params.cursor_option == 1) {
    w.window_cursor = 0;
    w.cursor_kind = 0;
  } else {
    w.window_cursor = -1;
    w.cursor_kind = -1;
  }
  system->SetCursor(w.window_cursor);
  // The icons (the executable carries no icon resource on this platform)
  // and the wallpaper parent (the desktop has no worker window behind its
  // icons) are not made: the window keeps the desktop's default icon and,
  // as a wallpaper, has no parent.
  // The game controllers: the pool pads, the joysticks and the slots.
  Gamepad_WindowCreate(Engine_Settings().no_direct_input, true);
  return true;
}

namespace {
// The frame timer runs on real time, as a waitable timer does (whatever
// clock the engine's timing is given).
int64_t TimerNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Switches the frame timer on without arming it: after a fresh start Window_FrameTimerWait returns
// -1 until Window_ArmFrameTimer or Window_ArmFrameTimerAt sets a deadline. Window_Destroy turns
// frame pacing back on.
void Window_HookMouseInput() {
  OutputConsole.Output("#######!!!!!####### Hooking Mouse Input\n");
  g_window.mouse_hook = true;
  g_window.frame_timer = true;
  g_window.hook_polled = false;
  // The frames come from the timer from now on.
  FrameTiming_Settings().frame_pacing = false;
}

void Window_PollMouseHook(bool covered) {
  if (!g_window.mouse_hook || g_window.system == nullptr) return;
  int32_t x = 0, y = 0;
  const uint32_t buttons = g_window.system->GlobalMouseState(&x, &y);
  // The first poll only records position and buttons. Without it, a button already held when the
  // hook starts would be reported as a fresh press.
  if (!g_window.hook_polled) {
    g_window.hook_polled = true;
    g_window.hook_x = x;
    g_window.hook_y = y;
    g_window.hook_buttons = buttons;
    return;
  }
  if (x != g_window.hook_x || y != g_window.hook_y) {
    // The new state is stored even when covered is true and the message is dropped, so movement
    // made while covered is not replayed afterwards.
    g_window.hook_x = x;
    g_window.hook_y = y;
    Window_MouseHookProc(pal::win::WM_MOUSEMOVE, x, y, covered);
  }
  struct Button {
    uint32_t bit;
    uint32_t down, up;
  };
  static constexpr Button kButtons[] = {
      {0x1u, pal::win::WM_LBUTTONDOWN, pal::win::WM_LBUTTONUP},
      {0x4u, pal::win::WM_RBUTTONDOWN, pal::win::WM_RBUTTONUP},
      {0x2u, pal::win::WM_MBUTTONDOWN, pal::win::WM_MBUTTONUP},
  };
  // The exclusive-or leaves the buttons that differ from the last poll. Going from 0x1 to 0x4
  // gives 0x5: the left button sends its up message, the right one its down message, and the
  // middle one nothing.
  const uint32_t changed = buttons ^ g_window.hook_buttons;
  g_window.hook_buttons = buttons;
  for (const Button& b : kButtons) {
    if ((changed & b.bit) == 0) continue;
    Window_MouseHookProc((buttons & b.bit) != 0 ? b.down : b.up, x, y, covered);
  }
}

// Microseconds until the next frame is due, 0 once it is, and -1 when no timer is armed. The
// deadline is not cleared here, so the answer stays 0 until the timer is armed again.
int64_t Window_FrameTimerWait() {
  if (!g_window.frame_timer || g_window.frame_timer_deadline == 0) return -1;
  const int64_t left = g_window.frame_timer_deadline - TimerNow();
  return left > 0 ? left : 0;
}

bool Window_WallpaperCovered() { return false; }

void Window_MouseHookProc(uint32_t message, int32_t screen_x, int32_t screen_y, bool covered) {
  if (covered || !g_window.created) return;
  // Makes the position relative to the window's origin and packs it as a mouse message does, x in
  // the low 16 bits and y above. The mask keeps a negative x out of y's bits: -5 becomes 0xFFFB.
  const uint32_t x = static_cast<uint32_t>(screen_x - g_window.origin_x) & 0xFFFFu;
  const uint32_t y = static_cast<uint32_t>(screen_y - g_window.origin_y);
  Window_WndProc(message, 0, static_cast<pal::win::LParam>((y << 16) | x));
}

void Window_ArmFrameTimer() { Window_ArmFrameTimerAt(Timing_GetFPS()); }

void Window_ArmFrameTimerAt(double rate) {
  if (!g_window.frame_timer) return;
  // Below one frame per second the timer waits one second.
  const int64_t fps = rate >= 1.0 && rate < 1e6 ? static_cast<int64_t>(rate) : 1;
  // The rate was cut to a whole number: 59.94 counts as 59, giving -169491 here and a deadline
  // 16949 microseconds from now. A rate of a million or more, or one that is not a number, is
  // treated as 1 as well.
  g_window.frame_timer_due = -10000000 / fps;
  g_window.frame_timer_deadline = TimerNow() + 1000000 / fps;
  // Zero means "not armed" to Window_FrameTimerWait, so a deadline that lands on it is moved by
  // one.
  if (g_window.frame_timer_deadline == 0) g_window.frame_timer_deadline = 1;
}

// Can be called again or without a window: the steps that need one test created first. Frame
// pacing is turned back on only if the mouse hook had turned it off.
void Window_Destroy() {
  if (g_window.mouse_hook) FrameTiming_Settings().frame_pacing = true;
  g_window.mouse_hook = false;
  g_window.frame_timer = false;
  g_window.frame_timer_due = 0;
  g_window.frame_timer_deadline = 0;
  if (g_window.created) {
    // The device loses its link and refresh sources before the window goes, so it cannot call into
    // a destroyed window through them.
    Graphics::SetWindowLink(Graphics::WindowLink{});
    Graphics::SetRefreshSources(nullptr, nullptr);
  }
  if (g_window.system != nullptr && g_window.created) {
    g_window.system->DestroyWindow();
    g_window.system->SetProcedures(nullptr, nullptr);
  }
  g_window.created = false;
  UninstallPump();
}

void Window_BringToFront() {
  if (g_window.system != nullptr && g_window.created) g_window.system->Show();
}

// Hands the focus message straight to the window procedure; the window system itself is not asked
// for focus.
void Window_SetFocus() {
  if (g_window.system != nullptr && g_window.created) Window_WndProc(pal::win::WM_SETFOCUS, 0, 0);
}

// Only stores the text; GR_Window_ApplyCaption puts it on the window. A caption set before
// Window_Create is replaced there by the display name.
void GR_Window_SetCaption(const std::string& caption) { g_window.caption = caption; }

void GR_Window_ApplyCaption(bool force) {
  pal::WindowSystem* system = g_window.system;
  if (system == nullptr || !g_window.created) return;
  if (force || system->Title() != g_window.caption) system->SetTitle(g_window.caption);
}

// Applies the size GR_Window_SetSize recorded, to the client area first and then to the render
// size. The pending size is not cleared, so another call applies the same size again.
void GR_Window_ApplyPendingSize() {
  GameWindowState& w = g_window;
  const Graphics::DeviceState& d = Graphics::Device();
  if (w.system == nullptr || !w.created || !Windowed()) return;
  if (d.pending_width <= 0 || d.pending_height <= 0) return;
  // The client area's top-left corner stays where it is.
  w.system->SetClientSize(d.pending_width, d.pending_height);
  GR_D3D_SetRenderSize(d.pending_width, d.pending_height);
}

// Without a window this is 0, which no valid request equals, so GR_Window_SetSize then always
// records the size as pending.
int32_t GR_Window_GetWidth() {
  if (g_window.system == nullptr || !g_window.created) return 0;
  return std::max(0, g_window.system->ClientRect().Width());
}

int32_t GR_Window_GetHeight() {
  if (g_window.system == nullptr || !g_window.created) return 0;
  return std::max(0, g_window.system->ClientRect().Height());
}

namespace {
// The cursor table slot a cursor constant selects; -1 for a constant that
// selects none (the cursor stays as it is).
int32_t CursorSlotFor(int32_t cursor) {
  switch (cursor) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
  }
}
}  // namespace

void GR_Window_SetCursor(int32_t cursor) {
  // The request is recorded first, so it is kept even when the mouse is locked or the constant
  // selects no slot.
  GR_Window_RecordCursor(cursor);
  // A locked mouse shows no cursor.
  const int32_t slot = GR_Window_GetMouseLocked() ? 1 : CursorSlotFor(cursor);
  if (slot < 0) return;
  const bool none = slot == 1 || slot == 15;
  g_window.window_cursor = none ? -1 : slot;
  g_window.cursor_kind = none ? -1 : slot;
  if (g_window.system != nullptr && g_window.created) g_window.system->SetCursor(g_window.window_cursor);
}

void GR_Window_SetFullscreen(bool on) {
  SharedVeskerBlockData& block = Block();
  if ((block.full_screen.load() != 0) == on) return;
  Graphics::DeviceState& d = Graphics::Device();
  if (on) {
    // Taken before the fullscreen flag is stored, while the client area still has its windowed
    // size.
    d.saved_width = GR_Window_GetWidth();
    d.saved_height = GR_Window_GetHeight();
  }
  GameWindow_ResetCountdown() = 10;
  d.keep_position = true;
  d.fullscreen_requested = on;
  block.full_screen.store(on ? 1 : 0);
}

void GR_Window_SetPosition(int32_t x, int32_t y) {
  if (g_window.system == nullptr || !g_window.created || g_window.wallpaper || !Windowed()) return;
  g_window.system->SetClientPosition(std::clamp(x, kWindowMinPosition, kWindowMaxPosition),
                                     std::clamp(y, kWindowMinPosition, kWindowMaxPosition));
}

void GR_Window_SetSize(int32_t width, int32_t height) {
  // Refused while fullscreen is requested or active, so the stored client size keeps its value
  // then.
  if (width <= 0 || height <= 0 || !Windowed()) return;
  width = std::min(width, kWindowMaxExtent);
  height = std::min(height, kWindowMaxExtent);
  SharedVeskerBlockData& block = Block();
  block.client_width.store(width);
  block.client_height.store(height);
  // The shared block has the size by now; if the window already has it too, no re-fit is
  // scheduled.
  if (width == GR_Window_GetWidth() && height == GR_Window_GetHeight()) return;
  Graphics::Device().pending_width = width;
  Graphics::Device().pending_height = height;
  // A re-fit already due on the next frame takes the new size with it.
  int32_t& countdown = GameWindow_ResetCountdown();
  // Restarts the wait so that a run of size changes ends in one re-fit: 0 or 4 becomes 10. A value
  // of 1 is left to run out, and one above 10 is not shortened.
  if (countdown != 1 && countdown <= 10) countdown = 10;
}

// The fraction is cut off, and 0 means the rate is unknown.
int32_t GR_Display_GetFrequency() { return static_cast<int32_t>(LinkDisplayRefresh()); }

int32_t Window_ModifierBits() {
  return g_window.system != nullptr ? g_window.system->ModifierBits() : 0;
}

// Gives one entry per monitor, overlapping or not, in list order, so an index from
// GR_Window_PickMonitor fits the same list. The monitors recorded by Window_Create are used; the
// system is asked only when there are none.
std::vector<MonitorOverlap> GR_Window_ListMonitors(double left, double top, double right, double bottom) {
  std::vector<MonitorOverlap> out;
  std::vector<pal::WindowRect> monitors = g_window.monitors;
  if (monitors.empty() && g_window.system != nullptr) {
    for (const pal::DisplayInfo& d : g_window.system->Displays()) monitors.push_back(d.bounds);
  }
  for (const pal::WindowRect& m : monitors) {
    MonitorOverlap o;
    o.monitor_left = m.left;
    o.monitor_top = m.top;
    o.monitor_right = m.right;
    o.monitor_bottom = m.bottom;
    const double l = std::max(left, o.monitor_left), t = std::max(top, o.monitor_top);
    const double r = std::min(right, o.monitor_right), b = std::min(bottom, o.monitor_bottom);
    // Strict comparisons: a window that merely touches a monitor's edge does not overlap it.
    if (l < r && t < b) {
      o.intersects = true;
      o.left = l, o.top = t, o.right = r, o.bottom = b;
    }
    out.push_back(o);
  }
  return out;
}

int32_t GR_Window_PickMonitor(int32_t x, int32_t y, int32_t width, int32_t height,
                              const std::vector<MonitorOverlap>& entries, bool nearest) {
  int32_t best = -1;
  double best_area = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MonitorOverlap& e = entries[i];
    if (!e.intersects) continue;
    const double area = (e.right - e.left) * (e.bottom - e.top);
    // The largest overlap wins and a tie goes to the earlier monitor. A 600 high window from x
    // 1800 to 2600 covers 120 x 600 = 72000 of a monitor ending at 1920 and 680 x 600 = 408000 of
    // the one beside it, so the second is picked.
    if (area > best_area) best_area = area, best = static_cast<int32_t>(i);
  }
  if (best >= 0 || !nearest) return best;
  // The monitor whose rectangle is nearest to the window's centre.
  const double cx = x + width / 2.0, cy = y + height / 2.0;
  double best_distance = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MonitorOverlap& e = entries[i];
    // The distance on an axis is 0 while the centre is within the monitor's span. A centre at
    // (2400, 500) beside a 1920 x 1080 monitor at the origin gives dx 480, dy 0 and d 230400;
    // squares are enough for comparing.
    const double dx = std::max({e.monitor_left - cx, 0.0, cx - e.monitor_right});
    const double dy = std::max({e.monitor_top - cy, 0.0, cy - e.monitor_bottom});
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < best_distance) best_distance = d, best = static_cast<int32_t>(i);
  }
  // Still -1 when the list is empty, even with nearest set, so callers have to test for it.
  return best;
}

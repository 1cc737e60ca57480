// The game window: its creation (size, style, cursor set, caption), the
// window helpers the renderer and the built-ins call (size, position,
// fullscreen, cursor, pending re-fit), and the window state they share with
// the message handling (window_messages.h).
//
// The window lives in the installed window system (pal/window_system.h):
// the SDL one in a windowed run, the null one headless and in tests. The
// shared engine block (core/shared_block_view.h) holds the requested client
// size, the limits, focus and fullscreen flags and the window handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pal/window_system.h"

// Window option word bits (the game's header window options).
constexpr uint32_t kWindowOptionFullscreen = 0x1;
constexpr uint32_t kWindowOptionVsync = 0x2;
constexpr uint32_t kWindowOptionInterpolate = 0x8;
constexpr uint32_t kWindowOptionKeepAspect = 0x10;
constexpr uint32_t kWindowOptionShowCursor = 0x20;
constexpr uint32_t kWindowOptionSizeable = 0x40;
constexpr uint32_t kWindowOptionBorderless = 0x4000;

// Window styles (the numbers the window code keeps and reports).
constexpr uint32_t kStyleFullscreen = 0x80000000u;
constexpr uint32_t kStyleBorderless = 0x80080000u;
constexpr uint32_t kStyleFramedSizeable = 0x00CF0000u;
constexpr uint32_t kStyleFramed = 0x00CA0000u;

// What the engine hands to window creation.
struct WindowCreateParams {
  int32_t requested_width = 640;
  int32_t requested_height = 480;
  uint32_t options = 0;  // the option word
  std::string display_name = "Made with Kestrelon";
  int32_t cursor_option = 1;  // 1: the window shows its cursor
  bool alt_enter_option = false;
  bool wallpaper = false;
  int32_t wallpaper_monitor_mode = 0;  // 1: the chosen monitor, 2: all of them
  int32_t wallpaper_monitor_index = 0;
  int32_t caption_allowance = -1;  // < 0: from the window system's frame
};

// The window's size before it is made: the requested size fitted to the
// screen (or, as a live wallpaper, the monitor area).
struct WindowFit {
  int32_t width = 0;
  int32_t height = 0;
  int32_t origin_x = 0;  // wallpaper origin (0, 0 otherwise)
  int32_t origin_y = 0;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
};
// monitors: the desktop's monitors, primary first at primary_index.
WindowFit Window_FitSize(const WindowCreateParams& params, const std::vector<pal::WindowRect>& monitors,
                         int32_t primary_index, int32_t caption_allowance);

// The engine's hooks into the window code: the pause-event request (unset:
// ignored).
struct WindowHooks {
  void (*request_pause_event)() = nullptr;
};

struct GameWindowState {
  pal::WindowSystem* system = nullptr;
  uint32_t options = 0;
  int32_t cursor_option = 1;
  bool alt_enter_option = false;
  bool wallpaper = false;
  bool created = false;
  // 1 when this process made the window; 0 when it took over a relaunching
  // engine's window.
  bool new_window = true;
  uint32_t windowed_style = kStyleFramed;
  uint32_t creation_style = kStyleFramed;
  std::string caption;
  // How the window shows its caption: the title is kept and set in modes 2
  // and 3 (a window on the desktop); in the others window_set_caption is
  // ignored.
  int32_t caption_mode = 2;
  int32_t window_cursor = 0;  // cursor-table slot shown in the client area, -1 none
  int32_t cursor_kind = 0;    // 0 arrow, -1 none
  int32_t cursor_sprite = -1; // sprite drawn as the mouse cursor, -1 none
  std::vector<pal::WindowRect> monitors;
  int32_t primary_monitor = 0;
  int32_t origin_x = 0, origin_y = 0;  // wallpaper origin

  // The display state shared with the device (the keep-position flag, the
  // pending client size, the sizes to return to) lives in Graphics::Device().

  // Live-wallpaper mouse input: the mouse hook and the frame timer
  // (installed by Window_HookMouseInput until Window_Destroy). The due time
  // of the armed timer in 100-nanosecond units (negative: relative), 0 when
  // it is not armed.
  bool mouse_hook = false;
  bool frame_timer = false;
  int64_t frame_timer_due = 0;
  // The real-time clock value (µs, steady clock) the armed timer fires at;
  // 0 when not armed.
  int64_t frame_timer_deadline = 0;
  // The desktop pointer as the hook's last poll saw it.
  bool hook_polled = false;
  int32_t hook_x = 0, hook_y = 0;
  uint32_t hook_buttons = 0;

  // Message handling (window_messages.h).
  int32_t capture_count = 0;
  bool ignore_size = true;
  bool in_size_move = false;

  WindowHooks hooks;
};

GameWindowState& GameWindow_State();
// Back to the start values; the window system and hooks are kept unless
// `all` (tests), the window itself is not destroyed.
void GameWindow_Reset(bool all = false);
// Installs the window system the window code uses (null: none).
void GameWindow_SetSystem(pal::WindowSystem* system);
void GameWindow_SetHooks(const WindowHooks& hooks);
// The reset countdown: the renderer's (Graphics::Frame().reset_countdown),
// which the main loop counts down.
int32_t& GameWindow_ResetCountdown();

// Creates the game window (once, at start-up). False when no window could be
// made ("Failed to create mainwindow\n" on the output console); the engine
// runs on without one.
bool Window_Create(const WindowCreateParams& params);
void Window_Destroy();
void Window_BringToFront();
// Gives the game window the keyboard focus (nothing without a window): the
// window procedure gets WM_SETFOCUS, which marks it focused.
void Window_SetFocus();

// Live-wallpaper mouse input. The desktop gives no low-level mouse hook and
// no desktop worker window to parent the game window to, so a wallpaper
// window is a plain window without a parent, placed on its monitor and not
// moved. The desktop mouse hook is the frame timer polling the window
// system's global pointer (Window_PollMouseHook, before each timer frame):
// moves and button changes anywhere on the desktop reach the window
// procedure through Window_MouseHookProc, relative to the window's monitor.
// Window_HookMouseInput installs the hook and the frame timer and turns the
// main loop's own frame wait off; Window_ArmFrameTimer programs the timer,
// once it exists, for one frame at the current frame rate (the engine's loop
// waits on it).
void Window_HookMouseInput();
// A mouse message at a screen point: handed to the window procedure with
// the point relative to the wallpaper origin, unless the window is covered.
void Window_MouseHookProc(uint32_t message, int32_t screen_x, int32_t screen_y, bool covered);
void Window_ArmFrameTimer();
// The same at a given frame rate (the main loop's target: the room or game
// speed). A rate measured from the frames themselves would fall with every
// slow frame and slow the timer further.
void Window_ArmFrameTimerAt(double fps);
// The hook's poll: the global pointer's move and every left, right or
// middle button change since the last poll, as mouse messages (the first
// poll only takes the state).
void Window_PollMouseHook(bool covered);
// Microseconds until the armed frame timer fires (0 when it is due); -1
// when there is no timer or it is not armed.
int64_t Window_FrameTimerWait();
// The wallpaper's occlusion test: true when other windows hide the
// wallpaper window. The window system gives no stacking list of the
// desktop's other windows, so the window is never found covered.
bool Window_WallpaperCovered();

// The window helpers of the renderer.
void GR_Window_ApplyCaption(bool force);
void GR_Window_SetCaption(const std::string& caption);
void GR_Window_ApplyPendingSize();
int32_t GR_Window_GetWidth();
int32_t GR_Window_GetHeight();
void GR_Window_SetCursor(int32_t cursor);
void GR_Window_SetFullscreen(bool on);
// The largest client extent a window takes and the range of a client
// corner: a size past the extent is taken as the extent, a corner outside the
// range as the range's end (so a window's edges stay well inside the integer
// range and the renderer is never asked for a back buffer of that size).
constexpr int32_t kWindowMaxExtent = 16384;
constexpr int32_t kWindowMinPosition = -32768;
constexpr int32_t kWindowMaxPosition = 32767;
void GR_Window_SetPosition(int32_t x, int32_t y);
void GR_Window_SetSize(int32_t width, int32_t height);
// The refresh rate of the display the window is on (the primary one before
// the window exists); 0 without a window system or a display.
int32_t GR_Display_GetFrequency();
// Modifier bits (shift 1, alt 2, control 4) of the keys held now.
int32_t Window_ModifierBits();

// The monitors overlapping a window and the one it is mostly on.
struct MonitorOverlap {
  double left = 0, top = 0, right = 0, bottom = 0;  // the intersection
  double monitor_left = 0, monitor_top = 0, monitor_right = 0, monitor_bottom = 0;
  bool intersects = false;
};
std::vector<MonitorOverlap> GR_Window_ListMonitors(double left, double top, double right, double bottom);
int32_t GR_Window_PickMonitor(int32_t x, int32_t y, int32_t width, int32_t height,
                              const std::vector<MonitorOverlap>& entries, bool nearest);

/*
 * Turns window-system messages into input-module calls and display-state changes. Window messages
 * enter at Window_WndProc and thread messages at Window_ThreadMessage; much of what the game
 * should see passes on to Window_HandleMessage, while key and button messages take shorter paths
 * that check the same forward_input flag themselves. Size changes are not applied here: they store
 * a pending size and set the reset countdown to 10. State lives mostly in GameWindow_State,
 * Graphics::Device and the shared block; only the device-change hook and the two side-shift flags
 * belong to this code. Window_InstallInput hands the input module the callbacks it needs to query
 * the window.
 */
#include "gfx/window_messages.h"

#include <algorithm>
#include <cstdint>

#include "core/run_flags.h"
#include "core/console.h"
#include "core/shared_block_view.h"
#include "debug/debug_overlay.h"
#include "services/engine_settings.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/window_helpers.h"
#include "pal/window_system.h"
#include "input/gamepad.h"
#include "input/input_state.h"
#include "input/joystick.h"
#include "input/key_codes.h"
#include "value/value_links.h"

using namespace pal::win;

// The joystick side's device refresh (the controller module's).
void DInput_RefreshDevices();

namespace {
WindowDeviceChangeHook g_deviceChangeHook = nullptr;
}  // namespace

void Window_SetDeviceChangeHook(WindowDeviceChangeHook hook) { g_deviceChangeHook = hook; }

namespace {

SharedVeskerBlock& BlockView() { return SharedVeskerBlock_Get(); }
SharedVeskerBlockData& Block() { return *SharedVeskerBlock_Get().data; }
// Read afresh for each message, so a change of the flag takes effect with the next one.
bool OwnInput() { return BlockView().forward_input; }
pal::WindowSystem* System() { return GameWindow_State().system; }

LResult Default(uint32_t message, WParam wparam, LParam lparam) {
  pal::WindowSystem* system = System();
  return system != nullptr ? system->DefaultProc(message, wparam, lparam) : 0;
}

// Only posts WM_QUIT; the run ends later, when Window_ThreadMessage receives it. Without a window
// system nothing is posted.
void PostQuit() {
  if (pal::WindowSystem* system = System()) system->PostThreadMessage(WM_QUIT, 0, 0);
}

void GameEnd() {
  OutputConsole.Output("###game_end###254\n");
  PostQuit();
}

// The mouse button of a button message (0 for none) and whether it is a
// release.
int32_t ButtonOf(uint32_t message, WParam wparam, bool* up) {
  *up = false;
  switch (message) {
    case WM_LBUTTONDOWN: return 1;
    case WM_RBUTTONDOWN: return 2;
    case WM_MBUTTONDOWN: return 3;
    case WM_XBUTTONDOWN: return HighWord(wparam) == XBUTTON2 ? 5 : 4;
    // Releases over the non-client area count like those over the client area, so a button let go
    // on the title bar is still reported as up.
    case WM_LBUTTONUP: case WM_NCLBUTTONUP: *up = true; return 1;
    case WM_RBUTTONUP: case WM_NCRBUTTONUP: *up = true; return 2;
    case WM_MBUTTONUP: case WM_NCMBUTTONUP: *up = true; return 3;
    case WM_XBUTTONUP: case WM_NCXBUTTONUP: *up = true; return HighWord(wparam) == XBUTTON2 ? 5 : 4;
    default: return 0;
  }
}

void MouseButton(int32_t button, bool up, LParam lparam) {
  GameWindowState& w = GameWindow_State();
  pal::WindowSystem* system = System();
  if (!w.wallpaper) {
    // The capture lasts from the first press to the last release, so a drag that leaves the window
    // still delivers its release. Left down, right down, left up gives counts 1, 2, 1 and keeps
    // the capture; right up gives 0 and frees it.
    if (!up) {
      if (++w.capture_count == 1 && system != nullptr) system->SetCapture(true);
    } else if (--w.capture_count <= 0) {
      // A release without a counted press would leave -1, and the next press would then reach 0
      // instead of 1 and miss the capture.
      w.capture_count = 0;
      if (system != nullptr) system->SetCapture(false);
    }
  }
  // Tested after the capture bookkeeping, so the count stays balanced even while input is dropped.
  if (!OwnInput()) return;
  const int32_t x = LowWord(static_cast<uint64_t>(lparam));
  const int32_t y = static_cast<int32_t>(lparam >> 16);
  if (up) {
    IO_MouseButtonUp(button, x, y);
  } else {
    IO_MouseButtonDown(button, x, y);
  }
}

// The left or right companion of Alt and Control (0 for other keys).
uint32_t CompanionKey(uint32_t key, LParam lparam) {
  // Windows reports both Alt keys as VK_MENU and both Control keys as VK_CONTROL; the extended bit
  // marks the right-hand one.
  const bool right = (lparam & kKeyExtendedBit) != 0;
  if (key == VK_MENU) return right ? VK_RMENU : VK_LMENU;
  if (key == VK_CONTROL) return right ? VK_RCONTROL : VK_LCONTROL;
  return 0;
}

// Pointer messages: the touch slot table and, for slots 0 to 9, the mouse
// devices (positions in client coordinates).
LResult Pointer(uint32_t message, WParam wparam, LParam lparam) {
  const int32_t id = LowWord(wparam);
  // The halves are signed because screen coordinates go negative on a display left of or above the
  // primary one: 0xFFF6 is -10, not 65526.
  int32_t x = SignedLowWord(static_cast<uint64_t>(lparam));
  int32_t y = SignedHighWord(static_cast<uint64_t>(lparam));
  if (pal::WindowSystem* system = System()) system->ScreenToClient(&x, &y);
  bool taken = false;
  if (message == WM_POINTERDOWN) {
    taken = IO_OnPointerDown(id, x, y);
  } else if (message == WM_POINTERUPDATE) {
    taken = IO_OnPointerMove(id, x, y);
  } else {
    taken = IO_OnPointerUp(id, x, y);
  }
  // A message the input module took stops here; passing it to the default procedure could make
  // Windows generate mouse messages for the same touch.
  return taken ? 0 : Default(message, wparam, lparam);
}

// The platform's own key state behind the left and right shift keys: the
// side of each shift message, as the key messages reported it.
bool g_side_shift_held[2] = {};

// Shift messages carry the plain VK_SHIFT, so the side is worked out from lparam. Index 0 holds
// the left key and index 1 the right.
void NoteSideShift(WParam wparam, LParam lparam, bool down) {
  if (wparam != VK_SHIFT) return;
  g_side_shift_held[KeyCodes_ShiftSideOfMessage(static_cast<uint64_t>(lparam)) == VK_RSHIFT ? 1 : 0] = down;
}

// The input module's key_held callback. It answers for the two side shift keys only and reports
// any other key as not held.
bool SideShiftHeld(int32_t vk) {
  if (vk == VK_LSHIFT) return g_side_shift_held[0];
  if (vk == VK_RSHIFT) return g_side_shift_held[1];
  return false;
}

void CursorPosition(int32_t* x, int32_t* y) {
  *x = *y = 0;
  if (pal::WindowSystem* system = System()) system->CursorPosition(x, y);
}

bool ClientSize(int32_t* width, int32_t* height) {
  pal::WindowSystem* system = System();
  if (system == nullptr || !system->HasWindow()) return false;
  const pal::WindowRect r = system->ClientRect();
  *width = r.Width();
  *height = r.Height();
  return true;
}

void SetMousePosition(int32_t x, int32_t y) {
  pal::WindowSystem* system = System();
  if (system == nullptr || !system->HasWindow()) return;
  const pal::WindowRect r = system->ClientRect();
  // ClientRect is in screen coordinates, so adding its corner converts the client position: with
  // the client area at 100, 50, the point 10, 20 becomes 110, 70.
  system->SetCursorPosition(r.left + x, r.top + y);
}

void KeyDownState(WParam wparam, LParam lparam) {
  if (wparam > 255) return;
  // Bit 0 of lparam is the repeat flag in the engine's own form of the message, which
  // Window_KeyDown also builds; it is not the window message's was-down bit.
  IO_OnKeyDown(static_cast<int32_t>(wparam), (lparam & 1) != 0);
}

void KeyUpState(WParam wparam) {
  if (wparam > 255) return;
  IO_OnKeyUp(static_cast<int32_t>(wparam));
}

// A client-area resize: a re-fit when nothing else is re-fitting.
void ClientResized() {
  Graphics::DeviceState& w = Graphics::Device();
  int32_t& countdown = GameWindow_ResetCountdown();
  // A size change is ignored in fullscreen, while a countdown already runs or during a resize, so
  // a re-fit under way is not restarted by the size messages it causes.
  if (Block().full_screen.load() != 0 || countdown > 0 || w.resize_in_progress) return;
  w.keep_position = true;
  const int32_t width = GR_Window_GetWidth(), height = GR_Window_GetHeight();
  if (width != 0 && height != 0) {
    w.pending_width = width;
    w.pending_height = height;
  } else {
    // A zero in either dimension voids both: 800 by 0 is stored as -1 by -1, never as a half-valid
    // size.
    w.pending_width = w.pending_height = -1;
  }
  countdown = 10;
}

// Unlike ClientResized this has no guards and restarts a running countdown, so the final size of a
// drag wins. Each dimension is raised to at least 1.
void SizeMoveEnded() {
  Graphics::DeviceState& w = Graphics::Device();
  w.keep_position = true;
  w.pending_width = std::max(1, GR_Window_GetWidth());
  w.pending_height = std::max(1, GR_Window_GetHeight());
  GameWindow_ResetCountdown() = 10;
}

}  // namespace

void Window_InstallInput() {
  // Starts from the installed platform and replaces five callbacks, so those set elsewhere
  // survive.
  InputPlatform platform = IO_Platform();
  platform.key_held = SideShiftHeld;
  platform.cursor_position = CursorPosition;
  platform.client_size = ClientSize;
  platform.set_mouse_position = SetMousePosition;
  platform.cursor_locked = GR_Window_GetMouseLocked;
  pal::WindowSystem_SetScancodeTable(KeyCodes_VirtualKeyOfScancode);
  // The debug overlay has no text input yet, so characters go to the
  // keyboard string only.
  IO_SetPlatform(platform);
  g_side_shift_held[0] = g_side_shift_held[1] = false;
}

void Window_KeyDown(uint32_t key, bool repeat) {
  if (OwnInput()) KeyDownState(key, repeat ? 1 : 0);
}

void Window_KeyUp(uint32_t key) {
  if (OwnInput()) KeyUpState(key);
}

void Window_HandleMessage(uint32_t id, WParam wparam, LParam lparam) {
  if (!OwnInput()) return;
  switch (id) {
    case WM_ACTIVATE:
      // Requests a pause only when the window is deactivated and lparam names no other window; a
      // null hook means no request.
      if (LowWord(wparam) == static_cast<int32_t>(WA_INACTIVE) && lparam == 0) {
        if (GameWindow_State().hooks.request_pause_event != nullptr) {
          GameWindow_State().hooks.request_pause_event();
        }
      }
      break;
    case WM_CLOSE: GameEnd(); break;
    case WM_ACTIVATEAPP:
      // Runs on gaining and on losing activation. A key released while another program is active
      // sends no message here, so without the clearing it would stay held.
      g_side_shift_held[0] = g_side_shift_held[1] = false;
      IO_ClearKeyboard();
      IO_ClearMouse();
      break;
    case WM_CHAR:
      // The overlay's text inputs see every character first.
      DebugOverlay_OnChar(static_cast<uint32_t>(wparam));
      IO_OnChar(static_cast<int32_t>(static_cast<uint32_t>(wparam)));
      break;
    case WM_MOUSEMOVE:
      IO_OnMouseMove(SignedLowWord(static_cast<uint64_t>(lparam)),
                     SignedHighWord(static_cast<uint64_t>(lparam)));
      break;
    case WM_MOUSEWHEEL: {
      // The wheel delta is the signed high word: 0xFF88 is -120, one step down. Each message
      // counts as one step, however large the delta.
      const int32_t delta = SignedHighWord(wparam);
      if (delta > 0) IO_OnWheelUp();
      if (delta < 0) IO_OnWheelDown();
      break;
    }
    case WM_DEVICECHANGE:
      Joystick_UpdatePresence();
      if (g_deviceChangeHook != nullptr) g_deviceChangeHook();
      Gamepad_Rescan();
      if (!Engine_Settings().no_direct_input) DInput_RefreshDevices();
      break;
    case kMsgKeyDown: KeyDownState(wparam, lparam); break;
    case kMsgKeyUp: KeyUpState(wparam); break;
    // These posted forms carry the button number in wparam and leave the capture count alone,
    // which only MouseButton changes.
    case kMsgMouseDown:
    case kMsgMouseUp: {
      const int32_t x = LowWord(static_cast<uint64_t>(lparam));
      const int32_t y = static_cast<int32_t>(lparam >> 16);
      if (id == kMsgMouseDown) {
        IO_MouseButtonDown(static_cast<int32_t>(wparam), x, y);
      } else {
        IO_MouseButtonUp(static_cast<int32_t>(wparam), x, y);
      }
      break;
    }
    case kMsgClientResized: ClientResized(); break;
    case kMsgSizeMoveEnded: SizeMoveEnded(); break;
    default: break;
  }
}

void Window_ThreadMessage(uint32_t message, WParam wparam, LParam lparam) {
  // Handled before Window_HandleMessage, whose forward_input test would otherwise swallow the
  // quit.
  if (message == WM_QUIT) {
    Run_NoteQuitMessage();
    Value_SetGameRunning(false);
    return;
  }
  Window_HandleMessage(message, wparam, lparam);
}

LResult Window_WndProc(uint32_t message, WParam wparam, LParam lparam) {
  GameWindowState& w = GameWindow_State();
  SharedVeskerBlockData& block = Block();
  switch (message) {
    case WM_DESTROY:
      PostQuit();
      return Default(message, wparam, lparam);
    case WM_SIZE:
      // A one-shot flag: it absorbs a single WM_SIZE and clears itself. During a border drag the
      // sizes are skipped too, and WM_EXITSIZEMOVE reports the final one.
      if (w.ignore_size) {
        w.ignore_size = false;
      } else if (!w.in_size_move) {
        Window_HandleMessage(kMsgClientResized, 0, 0);
      }
      return Default(message, wparam, lparam);
    case WM_ACTIVATE:
      Window_HandleMessage(message, wparam, lparam);
      if (block.full_screen.load() != 0 && System() != nullptr) {
        if (LowWord(wparam) != 0) {
          System()->Show();
        }
      }
      return Default(message, wparam, lparam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      block.window_active.store(message == WM_SETFOCUS ? 1 : 0);
      return Default(message, wparam, lparam);
    case WM_CLOSE:
      if (OwnInput()) GameEnd();
      // Returning without the default procedure matters, since that would destroy the window at
      // once; here the game is asked to end and the window stays until then.
      return 0;
    case WM_ACTIVATEAPP:
      Window_HandleMessage(message, wparam, lparam);
      block.window_active.store(wparam != 0 ? 1 : 0);
      return Default(message, wparam, lparam);
    case WM_SETCURSOR:
      if (LowWord(static_cast<uint64_t>(lparam)) == HTCLIENT) {
        if (System() != nullptr) System()->SetCursor(w.cursor_option == 1 ? w.window_cursor : -1);
        // A nonzero result stops further cursor processing, which could put another cursor back
        // over the client area.
        return 1;
      }
      return Default(message, wparam, lparam);
    case WM_ERASEBKGND:
      // Claims the background is already erased, so Windows does not paint it between frames.
      return 1;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MinMaxInfo*>(lparam);
      if (info != nullptr && System() != nullptr && GR_Window_GetWidth() > 0) {
        const pal::WindowRect outer = System()->OuterRect();
        const pal::WindowRect client = System()->ClientRect();
        // The stored limits are client sizes while Windows tracks outer sizes, so the border is
        // added: a minimum width of 640 with borders totalling 16 gives 656. A limit of 0 or less
        // leaves the system's value in place.
        const int32_t border_x = outer.Width() - client.Width();
        const int32_t border_y = outer.Height() - client.Height();
        // A limit near the top of the range stops there with its border.
        const auto track = [](int32_t limit, int32_t border) {
          // Added in 64 bits, because a limit near INT32_MAX plus the border would overflow 32.
          return static_cast<int32_t>(std::min<int64_t>(int64_t{limit} + border, INT32_MAX));
        };
        if (block.min_width.load() > 0) info->min_track_x = track(block.min_width.load(), border_x);
        if (block.min_height.load() > 0) info->min_track_y = track(block.min_height.load(), border_y);
        if (block.max_width.load() > 0) info->max_track_x = track(block.max_width.load(), border_x);
        if (block.max_height.load() > 0) info->max_track_y = track(block.max_height.load(), border_y);
      }
      return Default(message, wparam, lparam);
    }
    case WM_NCACTIVATE:
      if (block.window_active.load() == 0 && wparam == 1) block.window_active.store(1);
      if (block.full_screen.load() != 0 && block.exclusive_full_screen.load() == 0) {
        DebugOutputConsole.Output("Trying to reset display as we're not in fullscreen\n");
        GameWindow_ResetCountdown() = 10;
      }
      return Default(message, wparam, lparam);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // Alt+F4 is left to the default procedure, which turns it into a close request; the other
      // system keys are treated as ordinary keys.
      if (message == WM_SYSKEYDOWN && wparam == VK_F4) return Default(message, wparam, lparam);
      const auto key = static_cast<uint32_t>(wparam);
      NoteSideShift(wparam, lparam, true);
      Window_KeyDown(key, (lparam & kKeyWasDownBit) != 0);
      // Alt and Control are reported twice, first as the general key and then with their side:
      // right Control sends VK_CONTROL, then VK_RCONTROL. The release below mirrors this, or the
      // sided key would stay down.
      if (const uint32_t companion = CompanionKey(key, lparam)) {
        Window_KeyDown(companion, (lparam & kKeyWasDownBit) != 0);
      }
      return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      const auto key = static_cast<uint32_t>(wparam);
      NoteSideShift(wparam, lparam, false);
      Window_KeyUp(key);
      if (const uint32_t companion = CompanionKey(key, lparam)) Window_KeyUp(companion);
      return 0;
    }
    case WM_CHAR:
      Window_HandleMessage(message, wparam, lparam);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are used by the system and must be masked off before
      // comparing. Character 13 is Enter, so this is Alt+Enter; it is consumed even when the
      // option is off.
      if ((wparam & 0xFFF0) == SC_KEYMENU && lparam == 13) {
        if (w.alt_enter_option) GR_Window_SetFullscreen(block.full_screen.load() == 0);
        return 0;
      }
      return Default(message, wparam, lparam);
    case WM_MOUSEMOVE:
      Window_HandleMessage(message, wparam, lparam);
      return Default(message, wparam, lparam);
    case WM_MOUSEWHEEL:
      if (HighWord(wparam) == 0) return 1;
      Window_HandleMessage(message, wparam, lparam);
      return 0;
    case WM_DEVICECHANGE:
      Window_HandleMessage(message, wparam, lparam);
      return Default(message, wparam, lparam);
    case WM_SIZING:
      // WM_SIZING comes only when a border is dragged, so a plain move, which also ends in
      // WM_EXITSIZEMOVE, starts no re-fit.
      w.in_size_move = true;
      return 0;
    case WM_EXITSIZEMOVE:
      if (w.in_size_move) {
        w.in_size_move = false;
        Window_HandleMessage(kMsgSizeMoveEnded, 0, 0);
      }
      return 0;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
      return Pointer(message, wparam, lparam);
    case WM_IME_NOTIFY:
      if (wparam == IMN_OPENCANDIDATE) GR_Window_SetFullscreen(false);
      return Default(message, wparam, lparam);
    default:
      break;
  }
  bool up = false;
  // Button messages fall through the switch to here and still reach the default procedure, which
  // non-client releases need for the title bar buttons.
  if (const int32_t button = ButtonOf(message, wparam, &up)) {
    MouseButton(button, up, lparam);
    return Default(message, wparam, lparam);
  }
  return Default(message, wparam, lparam);
}

#include "input/input_state.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/console.h"
#include "input/gamepad.h"
#include "input/input_recording.h"
#include "input/keyboard_string.h"

constinit input::InputStore input::g_input_store;

namespace {
InputStateHooks g_stateHooks;
}  // namespace

void IO_SetStateHooks(const InputStateHooks& hooks) { g_stateHooks = hooks; }

namespace {

using input::g_input_store;
using input::InputStore;
using input::KeyInRange;
using input::MappedKey;

void ResetKeyMap(InputState& live) {
  for (int32_t i = 0; i < kKeyCount; ++i) live.key_map[i] = i;
}

inline InputStore& Store() { return g_input_store; }

bool ButtonInRange(int32_t button) { return button >= 1 && button <= kMouseButtonCount; }
bool DeviceInRange(int32_t device) {
  return static_cast<uint32_t>(device) < static_cast<uint32_t>(kMouseDeviceCount);
}

// One of the left and right shift keys: it follows the platform's key
// state while the generic shift key is down.
inline void PollSideShiftKey(const InputState& live, PendingInput& pending, int32_t code, bool held) {
  if (held && pending.down[16] == 1) {
    pending.down[code] = 1;
    pending.released[code] = 0;
    pending.pressed[code] = live.key_down[code] == 0 ? 1 : 0;
  } else {
    pending.down[code] = 0;
    pending.pressed[code] = 0;
    pending.released[code] = (live.key_down[code] != 0) != held ? 1 : 0;
  }
}

inline void PollSideShiftKeys(const InputState& live, PendingInput& pending) {
  bool (*const key_held)(int32_t) = Store().platform.key_held;
  if (key_held == nullptr) {
    PollSideShiftKey(live, pending, 160, false);
    PollSideShiftKey(live, pending, 161, false);
    return;
  }
  // One query after the other, as the platform may count them.
  const bool left = key_held(160);
  PollSideShiftKey(live, pending, 160, left);
  const bool right = key_held(161);
  PollSideShiftKey(live, pending, 161, right);
}

// The live and the pending text are equal from here on.
inline void NoteTextSynced(const InputState& live, PendingInput& pending) {
  pending.keyboard_string_low = pending.keyboard_string_high = live.keyboard_string_length;
}

// Entries of the text the poll copies in one fixed step.
constexpr int32_t kTextWindow = 32;

// Live text := pending text: the whole text unless the live one is known to
// differ only in the entries written since the two were last equal.
void CopyPendingText(InputState& live, PendingInput& pending) {
  const int32_t length = live.keyboard_string_length;
  if (live.keyboard_string_synced == 0) {
    std::memcpy(live.keyboard_string, pending.keyboard_string, sizeof live.keyboard_string);
    live.keyboard_string_synced = 1;
  } else if (pending.keyboard_string_low != length || pending.keyboard_string_high > length) {
    // (Unchanged lengths leave at most the terminator rewritten with 0.)
    const int32_t begin = pending.keyboard_string_low;
    const int32_t end = std::max(pending.keyboard_string_high, length) + 1;
    if (end - begin <= kTextWindow && begin <= kKeyStringMax + 1 - kTextWindow) {
      // A frame's typing: one fixed window from the range's start (the
      // entries past the range are equal in both texts already).
      std::memcpy(live.keyboard_string + begin, pending.keyboard_string + begin, sizeof(uint32_t) * kTextWindow);
    } else {
      std::memcpy(live.keyboard_string + begin, pending.keyboard_string + begin,
                  sizeof(uint32_t) * static_cast<size_t>(end - begin));
    }
  }
  NoteTextSynced(live, pending);
}

// The whole live text into the pending one (both equal afterwards).
void CopyLiveText(InputState& live, PendingInput& pending) {
  std::memcpy(pending.keyboard_string, live.keyboard_string, sizeof pending.keyboard_string);
  NoteTextSynced(live, pending);
  live.keyboard_string_synced = 1;
}

// Sixteen flag bytes at a time: every non-zero byte of `from` as 1, and
// `from` cleared.
inline void TakeFlags16(uint8_t* to, uint8_t* from, bool keep) {
#if defined(__SSE2__)
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  __m128i f = _mm_min_epu8(p, _mm_set1_epi8(1));
  if (keep) f = _mm_or_si128(f, _mm_loadu_si128(reinterpret_cast<const __m128i*>(to)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), f);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(from), _mm_setzero_si128());
#else
  for (int32_t i = 0; i < 16; ++i) {
    to[i] = static_cast<uint8_t>((keep ? to[i] : 0) | (from[i] != 0 ? 1 : 0));
    from[i] = 0;
  }
#endif
}

// live[k] := 1 wherever pending[k] is non-zero (else 0 when `kAssign`, else
// live[k] as it was), then pending[k] := 0, for both flag arrays. Every byte
// is visited: a frame's key messages then only store their flags.
template <bool kAssign>
void MoveKeyFlags(InputState& live, PendingInput& pending) {
  static_assert(kKeyCount % 16 == 0, "whole vectors of flags");
#pragma GCC unroll 16
  for (int32_t i = 0; i < kKeyCount; i += 16) {
    TakeFlags16(live.key_pressed + i, pending.pressed + i, !kAssign);
    TakeFlags16(live.key_released + i, pending.released + i, !kAssign);
  }
}

void SynchroniseFirst(InputState& live, PendingInput& pending) {
  pending.last_char = live.last_char;
  CopyLiveText(live, pending);
  pending.last_key = live.last_key;
  pending.current_key = live.current_key;
  std::memcpy(pending.down, live.key_down, sizeof pending.down);
  std::memcpy(pending.pressed, live.key_pressed, sizeof pending.pressed);
  std::memcpy(pending.released, live.key_released, sizeof pending.released);
  pending.last_button = live.mouse_last_button[0];
  pending.button = live.mouse_button[0];
  std::memcpy(pending.mouse_down, live.mouse_down[0], sizeof pending.mouse_down);
  std::memcpy(pending.mouse_released, live.mouse_released[0], sizeof pending.mouse_released);
  std::memcpy(pending.mouse_pressed, live.mouse_pressed[0], sizeof pending.mouse_pressed);
  pending.wheel_up = live.wheel_up[0];
  pending.wheel_down = live.wheel_down[0];
  pending.synchronise_first = 0;
}

// Whether device 0 has a button pressed or released since the last poll:
// one test of the ten flag bytes, which lie side by side.
inline bool MouseEdgesPending(const PendingInput& pending) {
  constexpr size_t kAt = offsetof(PendingInput, mouse_pressed);
  static_assert(offsetof(PendingInput, mouse_released) == kAt + kMouseButtonCount);
  static_assert(2 * kMouseButtonCount == sizeof(uint64_t) + sizeof(uint16_t));
  const auto* flags = reinterpret_cast<const unsigned char*>(&pending) + kAt;
  uint64_t first = 0;
  uint16_t rest = 0;
  std::memcpy(&first, flags, sizeof first);
  std::memcpy(&rest, flags + sizeof first, sizeof rest);
  return (first | rest) != 0;
}

// Which mouse device the pointer drives this frame (-1 none) and the first
// device of the touch pass.
void ChooseMouseDevice(InputState& live, int32_t* mouse_device, int32_t* touch_start) {
  TouchSlot* slots = Store().window_touch;
  const int32_t k = IO_FindMouseTouchSlot();
  if (k >= 0) {
    slots[k].x = live.window_mouse_x;
    slots[k].y = live.window_mouse_y;
    slots[k].state = kTouchMoved;
    *mouse_device = k;
    *touch_start = 0;
  } else if (!TouchSlot_InUse(slots[0]) || slots[0].pointer_id == 0) {
    *mouse_device = 0;
    *touch_start = 1;
  } else {
    *mouse_device = -1;
    *touch_start = 0;
  }
}

// The touch buttons of devices `start` (0 or 1) to 9 while some contact is
// down or was at the last poll.
void TouchPassWithContacts(InputState& live, const PendingInput& pending, int32_t start) {
  for (int32_t d = start; d < kMouseDeviceCount; ++d) {
    const int32_t w = pending.touch_word[d];
    live.mouse_down[d][0] = static_cast<uint8_t>(w & 1);
    live.mouse_down[d][1] = static_cast<uint8_t>((w >> 1) & 1);
    const int32_t c = (w ^ pending.last_touch_word[d]) & 3;
    if (c == 0) continue;  // the device's contacts did not change
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t bit = 1 << i;
      if ((c & bit) != 0) {
        if ((w & bit) != 0) {
          live.mouse_pressed[d][i] = 1;
        } else {
          live.mouse_released[d][i] = 1;
        }
      }
    }
  }
}

// No contact now or at the last poll: the touch buttons of devices `start`
// (0 or 1) to 9 are up, with nothing pressed or released.
inline void TouchButtonsUp(InputState& live, int32_t start) {
  static constexpr uint8_t kUp[2] = {};
  if (start == 0) std::memcpy(live.mouse_down[0], kUp, sizeof kUp);
#pragma GCC unroll 9
  for (int32_t d = 1; d < kMouseDeviceCount; ++d) std::memcpy(live.mouse_down[d], kUp, sizeof kUp);
}

// The touch buttons of devices `start` (0 or 1) to 9.
inline void TouchPass(InputState& live, const PendingInput& pending, int32_t start) {
  int32_t contacts = 0;
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) contacts |= pending.touch_word[d] | pending.last_touch_word[d];
  if ((contacts & 3) != 0) {
    TouchPassWithContacts(live, pending, start);
    return;
  }
  TouchButtonsUp(live, start);
}

// Whether a slot of the first ten is in use or a touch word is non-zero
// (the last poll's words equal the current ones here).
bool TouchStillSeen(const PendingInput& pending) {
  const TouchSlot* slots = Store().window_touch;
  int32_t seen = 0;
  for (int32_t d = 0; d < kMouseDeviceCount; ++d) {
    seen |= pending.touch_word[d] | (TouchSlot_InUse(slots[d]) ? 1 : 0);
  }
  return seen != 0;
}

// The per-frame flags but the keys' (the poll writes those whole).
void ClearMouseFrameFlags(InputState& live) {
  std::memset(live.wheel_up, 0, sizeof live.wheel_up);
  std::memset(live.wheel_down, 0, sizeof live.wheel_down);
  std::memset(live.mouse_pressed, 0, sizeof live.mouse_pressed);
  std::memset(live.mouse_released, 0, sizeof live.mouse_released);
}

// The pointer movement since the last frame; a locked cursor is measured
// from the client area's centre and put back there.
void LockedCursorStep(InputState& live) {
  const InputPlatform& p = Store().platform;
  const bool locked = p.cursor_locked != nullptr && p.cursor_locked();
  if (locked) {
    int32_t w = 0, h = 0;
    int32_t ignored = 0;
    if (p.client_size == nullptr || !p.client_size(&w, &ignored)) {
      DebugOutputConsole.Output("GetClientRect failed (%d)\n", 0);
      w = 0;
    }
    // The height comes from a second query whose failure is not reported:
    // a failed query gives 0.
    if (p.client_size == nullptr || !p.client_size(&ignored, &h)) h = 0;
    const int32_t cx = w / 2;
    const int32_t cy = h / 2;
    if (live.lock_skip_counter > 0) {
      --live.lock_skip_counter;
      live.lock_delta_x = 0;
      live.lock_delta_y = 0;
    } else {
      live.lock_delta_x = live.window_mouse_x - cx;
      live.lock_delta_y = live.window_mouse_y - cy;
    }
    if (p.set_mouse_position != nullptr) p.set_mouse_position(cx, cy);
  } else {
    live.lock_delta_x = live.window_mouse_x - live.previous_x;
    live.lock_delta_y = live.window_mouse_y - live.previous_y;
  }
  live.previous_x = live.window_mouse_x;
  live.previous_y = live.window_mouse_y;
}

}  // namespace

InputState& IO_State() { return Store().live; }
PendingInput& IO_Pending() {
  // The caller may write the text: the next poll copies the whole text.
  Store().live.keyboard_string_synced = 0;
  // ... and the touch words.
  Store().touch_seen = true;
  return Store().pending;
}
const PendingInput& IO_PendingView() { return Store().pending; }
TouchSlot* IO_WindowTouchSlots() {
  // The caller may write the slots.
  Store().touch_seen = true;
  return Store().window_touch;
}
TouchSlot* IO_GameTouchSlots() {
  Store().game_touch_to_test = true;
  return Store().game_touch;
}

void IO_CopyTouchSlots() {
  std::memcpy(Store().game_touch, Store().window_touch, sizeof Store().game_touch);
  Store().game_touch_to_test = true;
}

TouchSlot* IO_GameTouchSlotsToTest() {
  if (!Store().game_touch_to_test) return nullptr;
  Store().game_touch_to_test = false;
  return Store().game_touch;
}

void IO_SetPlatform(const InputPlatform& platform) {
  Store().platform = platform;
  Store().char_fast_length = platform.overlay_char != nullptr ? 0 : kKeyStringMax - 1;
}
const InputPlatform& IO_Platform() { return Store().platform; }

// ---- Start-up and shutdown -----------------------------------------------------------

namespace {

void ResetState() {
  InputStore& s = Store();
  s.live = InputState{};
  s.pending = PendingInput{};
  for (TouchSlot& t : s.window_touch) t = TouchSlot{};
  for (TouchSlot& t : s.game_touch) t = TouchSlot{};
  s.game_touch_to_test = false;
  s.touch_seen = false;
  ResetKeyMap(s.live);
  if (g_stateHooks.reset_events != nullptr) g_stateHooks.reset_events();
}

}  // namespace

void IO_Reset() {
  ResetState();
  Store().clear_count = 0;
}

void IO_Init() {
  ResetState();
  IO_Clear();
  IO_ResetKeyMap();
  RawFrameLog_OpenFromCommandLine();
  if (g_stateHooks.create_virtual_keys != nullptr) g_stateHooks.create_virtual_keys();
}

void IO_Shutdown() {
  Gamepad_Shutdown();
  RawFrameLog_Close();
  if (g_stateHooks.free_virtual_keys != nullptr) g_stateHooks.free_virtual_keys();
}

// ---- Once a frame --------------------------------------------------------------------

namespace {

// IO_PollState; `kFlagsCleared`: the live key flags are all 0 (the frame
// has just cleared them), so the pending ones are stored over them.
template <bool kFlagsCleared>
void PollState() {
  InputState& live = Store().live;
  PendingInput& pending = Store().pending;
  if (pending.synchronise_first != 0) SynchroniseFirst(live, pending);
  PollSideShiftKeys(live, pending);

  live.last_char = pending.last_char;
  CopyPendingText(live, pending);
  live.last_key = pending.last_key;
  live.current_key = pending.current_key;
  std::memcpy(live.key_down, pending.down, sizeof live.key_down);
  MoveKeyFlags<kFlagsCleared>(live, pending);

  live.mouse_last_button[0] = pending.last_button;
  live.mouse_button[0] = pending.button;
  std::memcpy(live.mouse_down[0], pending.mouse_down, sizeof pending.mouse_down);
  live.wheel_up[0] = pending.wheel_up;
  live.wheel_down[0] = pending.wheel_down;

  const InputPlatform& p = Store().platform;
  if (p.cursor_position != nullptr) p.cursor_position(&live.screen_mouse_x, &live.screen_mouse_y);
  live.window_mouse_x = pending.mouse_x;
  live.window_mouse_y = pending.mouse_y;

  // No touch: the pointer drives device 0, and the touch pass starts at 1.
  int32_t device = 0, touch_start = 1;
  const bool touch = Store().touch_seen;
  if (touch) [[unlikely]] ChooseMouseDevice(live, &device, &touch_start);
  if (device >= 0) {
    live.mouse_x[device] = live.window_mouse_x;
    live.mouse_y[device] = live.window_mouse_y;
    const bool edges = MouseEdgesPending(pending);
    for (int32_t b = 0; edges && b < kMouseButtonCount; ++b) {
      if (pending.mouse_pressed[b] != 0) live.mouse_pressed[device][b] = 1;
      if (pending.mouse_released[b] != 0) live.mouse_released[device][b] = 1;
    }
  }
  if (touch) [[unlikely]] {
    TouchPass(live, pending, touch_start);
    std::memcpy(pending.last_touch_word, pending.touch_word, sizeof pending.last_touch_word);
    Store().touch_seen = TouchStillSeen(pending);
  } else {
    TouchButtonsUp(live, touch_start);
  }

  std::memset(pending.mouse_pressed, 0, sizeof pending.mouse_pressed);
  std::memset(pending.mouse_released, 0, sizeof pending.mouse_released);
  pending.wheel_up = 0;
  pending.wheel_down = 0;
}

// The frame's step while the raw frame log does not play: the live state,
// the pointer movement, the controllers and the virtual keys.
inline void LiveStep(InputState& live) {
  PollState<true>();
  LockedCursorStep(live);
  Gamepad_PollAll();
  if (g_stateHooks.update_virtual_keys != nullptr) g_stateHooks.update_virtual_keys();
}

}  // namespace

void IO_PollState() { PollState<false>(); }

void IO_UpdateFrame() {
  InputState& live = Store().live;
  ClearMouseFrameFlags(live);
  if (input::g_frame_steps == 0) [[likely]] {
    // Nothing records or plays: the live step alone.
    LiveStep(live);
    return;
  }
  if (RawFrameLog_IsPlayingBack()) {
    // Live input is not read at all while the log plays, not even after
    // its end.
    std::memset(live.key_pressed, 0, sizeof live.key_pressed);
    std::memset(live.key_released, 0, sizeof live.key_released);
    RawFrameLog_PlayFrame();
  } else {
    LiveStep(live);
    if (InputRecorder_IsRecording()) {
      InputRecorder_RecordFrame();
    } else if (InputRecorder_IsPlaying()) {
      InputRecorder_PlayFrame();
    }
  }
  if (RawFrameLog_IsRecording()) RawFrameLog_RecordFrame();
}

// ---- Message handlers ----------------------------------------------------------------

void input::OnCharGeneral(int32_t ch) {
  InputStore& s = Store();
  if (s.platform.overlay_char != nullptr) s.platform.overlay_char(ch);
  PendingInput& pending = s.pending;
  int32_t length = s.live.keyboard_string_length;
  pending.last_char = ch;
  if (length >= kKeyStringMax - 1) {
    // A full text restarts from its last character, so typing goes on with
    // a usable text rather than one that reads as empty.
    const int32_t last = length < kKeyStringMax ? length - 1 : kKeyStringMax - 1;
    pending.keyboard_string[0] = pending.keyboard_string[last];
    NoteTextShrinks(pending, length, 0);
    length = pending.keyboard_string[0] != 0 ? 1 : 0;
  }
  if (ch >= 32) {
    // (length stays below kKeyStringMax here, so both entries fit.)
    pending.keyboard_string[length] = static_cast<uint32_t>(ch);
    pending.keyboard_string[length + 1] = 0;
    s.live.keyboard_string_length = length + 1;
    return;
  }
  if (ch == 8 && pending.keyboard_string[0] != 0 && length > 0) {
    NoteTextShrinks(pending, length, length - 1);
    --length;
  }
  pending.keyboard_string[length] = 0;
  s.live.keyboard_string_length = length;
}

void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y) {
  if (!ButtonInRange(button)) return;
  PendingInput& pending = Store().pending;
  const int32_t b = button - 1;
  pending.last_button = button;
  pending.button = button;
  if (pending.mouse_down[b] == 0) pending.mouse_pressed[b] = 1;
  pending.mouse_down[b] = 1;
  if (button != 1) return;
  const int32_t slot = IO_FindFreeTouchSlot();
  if (slot < 0) return;
  Store().window_touch[slot] = TouchSlot{kTouchJustPressed, x, y, 0, 0};
  pending.touch_word[slot] = 1;
  Store().touch_seen = true;
}

void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y) {
  if (!ButtonInRange(button)) return;
  PendingInput& pending = Store().pending;
  const int32_t b = button - 1;
  pending.button = 0;
  pending.mouse_down[b] = 0;
  pending.mouse_pressed[b] = 0;
  pending.mouse_released[b] = 1;
  if (button != 1) return;
  const int32_t slot = IO_FindMouseTouchSlot();
  if (slot < 0) return;
  Store().window_touch[slot] = TouchSlot{0, x, y, 0, 0};
  pending.touch_word[slot] = 0;
}

namespace {

int32_t FindPointerSlot(int32_t pointer_id) {
  const TouchSlot* slots = Store().window_touch;
  for (int32_t i = 0; i < kTouchSlotCount; ++i) {
    if (TouchSlot_InUse(slots[i]) && slots[i].pointer_id == pointer_id) return i;
  }
  return -1;
}

int32_t FindFreePointerSlot() {
  const TouchSlot* slots = Store().window_touch;
  for (int32_t i = 0; i < kTouchSlotCount; ++i) {
    if (!TouchSlot_InUse(slots[i])) return i;
  }
  return -1;
}

// A pointer message's slot change; slots 0 to 9 drive their mouse device.
bool PointerMessage(int32_t slot, int32_t state, int32_t pointer_id, int32_t x, int32_t y) {
  if (slot < 0) return false;
  Store().window_touch[slot] = TouchSlot{state, x, y, 0, pointer_id};
  Store().touch_seen = true;
  if (slot < kMouseDeviceCount) {
    Store().live.mouse_x[slot] = x;
    Store().live.mouse_y[slot] = y;
    Store().pending.touch_word[slot] = state != 0 ? 1 : 0;
  }
  return true;
}

}  // namespace

bool IO_OnPointerDown(int32_t pointer_id, int32_t x, int32_t y) {
  return PointerMessage(FindFreePointerSlot(), kTouchJustPressed, pointer_id, x, y);
}

bool IO_OnPointerMove(int32_t pointer_id, int32_t x, int32_t y) {
  return PointerMessage(FindPointerSlot(pointer_id), kTouchMoved, pointer_id, x, y);
}

bool IO_OnPointerUp(int32_t pointer_id, int32_t x, int32_t y) {
  return PointerMessage(FindPointerSlot(pointer_id), 0, -1, x, y);
}

// ---- State access --------------------------------------------------------------------

int32_t IO_KeyDownRaw(int32_t key) { return KeyInRange(key) ? Store().live.key_down[key] : 0; }
int32_t IO_KeyPressedRaw(int32_t key) { return KeyInRange(key) ? Store().live.key_pressed[key] : 0; }
int32_t IO_KeyReleasedRaw(int32_t key) {
  return KeyInRange(key) ? Store().live.key_released[key] : 0;
}

int32_t IO_MouseCheckDown(int32_t button, int32_t device) {
  if (!ButtonInRange(button) || !DeviceInRange(device)) return 0;
  return Store().live.mouse_down[device][button - 1];
}
int32_t IO_MouseCheckPressed(int32_t button, int32_t device) {
  if (!ButtonInRange(button) || !DeviceInRange(device)) return 0;
  return Store().live.mouse_pressed[device][button - 1];
}
int32_t IO_MouseCheckReleased(int32_t button, int32_t device) {
  if (!ButtonInRange(button) || !DeviceInRange(device)) return 0;
  return Store().live.mouse_released[device][button - 1];
}

int32_t IO_GetWheelUp() { return Store().live.wheel_up[0]; }
int32_t IO_GetWheelDown() { return Store().live.wheel_down[0]; }
int32_t IO_GetLastKey() { return Store().live.last_key; }
int32_t IO_GetCurrentKey() { return Store().live.current_key; }
int32_t IO_GetLastChar() { return Store().live.last_char; }

void IO_SetLastKey(int32_t key) {
  Store().live.last_key = key;
  Store().pending.last_key = key;
  Store().pending.current_key = 0;
}

void IO_SetCurrentKey(int32_t key) {
  if (KeyInRange(key)) Store().live.current_key = key;
}

void IO_SetLastChar(int32_t value) {
  const int32_t ch = static_cast<int8_t>(static_cast<uint8_t>(value & 0xFF));
  Store().live.last_char = ch;
  Store().pending.last_char = ch;
}

int32_t IO_GetLastButton() { return Store().live.mouse_last_button[0]; }
int32_t IO_GetButton() { return Store().live.mouse_button[0]; }

void IO_SetLastButton(int32_t n) {
  if (ButtonInRange(n)) Store().live.mouse_last_button[0] = n;
}

void IO_SetButton(int32_t n) {
  if (ButtonInRange(n)) Store().live.mouse_button[0] = n;
}

const char* IO_GetKeyboardString() {
  InputStore& s = Store();
  KeyboardString_Encode(s.live.keyboard_string, kKeyStringMax, s.keyboard_text);
  return s.keyboard_text;
}

void IO_SetKeyboardString(const char* text) {
  InputState& live = Store().live;
  const int32_t n = KeyboardString_Decode(text, live.keyboard_string, kKeyStringMax);
  live.keyboard_string[n] = 0;
  live.keyboard_string_length = n;
  CopyLiveText(live, Store().pending);
}

void IO_ClearKeyboardString() {
  InputState& live = Store().live;
  live.keyboard_string[0] = 0;
  live.keyboard_string_length = 0;
  CopyLiveText(live, Store().pending);
}

int32_t IO_GetKeyMap(int32_t key) { return KeyInRange(key) ? Store().live.key_map[key] : key; }

void IO_SetKeyMap(int32_t key, int32_t code) {
  if (KeyInRange(key)) Store().live.key_map[key] = code;
}

void IO_ResetKeyMap() { ResetKeyMap(Store().live); }

void IO_ClearKey(int32_t key) {
  if (!KeyInRange(key)) return;
  InputStore& s = Store();
  s.live.key_down[key] = s.live.key_pressed[key] = s.live.key_released[key] = 0;
  s.pending.down[key] = s.pending.pressed[key] = s.pending.released[key] = 0;
}

void IO_ClearMouseButton(int32_t button) {
  if (!ButtonInRange(button)) return;
  InputStore& s = Store();
  const int32_t b = button - 1;
  s.live.mouse_down[0][b] = s.live.mouse_pressed[0][b] = s.live.mouse_released[0][b] = 0;
  s.pending.mouse_down[b] = s.pending.mouse_pressed[b] = s.pending.mouse_released[b] = 0;
}

void IO_ClearKeyboard() {
  InputStore& s = Store();
  s.live.current_key = s.live.last_key = s.live.last_char = 0;
  s.pending.current_key = s.pending.last_key = s.pending.last_char = 0;
  s.live.any_key_down = s.live.any_key_pressed = s.live.any_key_released = 0;
  std::memset(s.live.key_down, 0, sizeof s.live.key_down);
  std::memset(s.live.key_pressed, 0, sizeof s.live.key_pressed);
  std::memset(s.live.key_released, 0, sizeof s.live.key_released);
  std::memset(s.pending.down, 0, sizeof s.pending.down);
  std::memset(s.pending.pressed, 0, sizeof s.pending.pressed);
  std::memset(s.pending.released, 0, sizeof s.pending.released);
}

void IO_ClearMouse() {
  InputStore& s = Store();
  s.live.mouse_button[0] = s.live.mouse_last_button[0] = 0;
  s.pending.button = s.pending.last_button = 0;
  for (int32_t b = 0; b < kMouseButtonCount; ++b) {
    s.live.mouse_down[0][b] = s.live.mouse_pressed[0][b] = s.live.mouse_released[0][b] = 0;
    s.pending.mouse_down[b] = s.pending.mouse_pressed[b] = s.pending.mouse_released[b] = 0;
  }
  s.live.wheel_up[0] = s.live.wheel_down[0] = 0;
  s.pending.wheel_up = s.pending.wheel_down = 0;
  // The left button's touch slot is let go too: otherwise a button held
  // through the clear would go on reading as held through its slot until
  // it came up. Its touch word goes quietly, with no release to report.
  const int32_t slot = IO_FindMouseTouchSlot();
  if (slot >= 0) {
    s.window_touch[slot].state = 0;
    s.pending.touch_word[slot] = 0;
    s.pending.last_touch_word[slot] = 0;
  }
}

void IO_Clear() {
  ++Store().clear_count;
  IO_ClearKeyboardString();
  IO_ClearKeyboard();
  IO_ClearMouse();
}

int32_t IO_FindMouseTouchSlot() {
  const TouchSlot* slots = Store().window_touch;
  for (int32_t i = 0; i < kMouseDeviceCount; ++i) {
    if (TouchSlot_InUse(slots[i]) && slots[i].pointer_id == 0) return i;
  }
  return -1;
}

int32_t IO_FindFreeTouchSlot() {
  const TouchSlot* slots = Store().window_touch;
  for (int32_t i = 0; i < kMouseDeviceCount; ++i) {
    if (!TouchSlot_InUse(slots[i])) return i;
  }
  return -1;
}

uint32_t IO_ClearCount() { return Store().clear_count; }
void IO_ResetClearCount() { Store().clear_count = 0; }


// The keyboard and mouse state: what the game knows about the keys, the
// typed text and the ten mouse devices at any moment.
//
// Input is double-buffered. The window's message handling (gfx/window_messages)
// calls the IO_On* handlers, which change only the pending copy
// (PendingInput). Once a frame IO_UpdateFrame clears the per-frame flags,
// copies the pending copy into the live state (InputState), works out the
// locked-cursor movement, polls the game controllers, runs the virtual keys
// and lets the input recorder record or replace the frame. Scripts, the
// built-in variables and the input events read the live state only, so
// pressed and released flags live for exactly one frame.
//
// Touch contacts share the mouse devices: a contact in one of the first ten
// touch slots drives the mouse device with that number, and the left mouse
// button itself takes a touch slot (pointer id 0) while it is held.
//
// Everything here runs on the main thread; no lock guards the state.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

constexpr int32_t kKeyCount = 256;
constexpr int32_t kMouseDeviceCount = 10;
constexpr int32_t kMouseButtonCount = 5;  // 1 left, 2 right, 3 middle, 4 and 5 extra
constexpr int32_t kTouchSlotCount = 128;
// Code points the keyboard string holds, without its terminator.
constexpr int32_t kKeyStringMax = 1024;

// Touch slot states: bit 31 marks a slot in use; the low value says what the
// contact did last (3 went down, 2 moved, 0 free).
constexpr uint32_t kTouchSlotInUse = 0x80000000u;
constexpr int32_t kTouchJustPressed = static_cast<int32_t>(kTouchSlotInUse | 3u);
constexpr int32_t kTouchMoved = static_cast<int32_t>(kTouchSlotInUse | 2u);

// A pointer slot. The window side keeps a table of 128 and fills it from
// pointer messages; the game side keeps a copy taken at the start of every
// main-loop turn (IO_CopyTouchSlots), which the virtual keys consume.
struct TouchSlot {
  int32_t state = 0;        // bit 31 in use; 3 down, 2 moved, 0 free
  int32_t x = 0;            // window client coordinates
  int32_t y = 0;
  int32_t reserved = 0;
  int32_t pointer_id = -1;  // 0 the mouse, a touch contact's id, -1 after a contact ended
};

inline bool TouchSlot_InUse(const TouchSlot& slot) {
  return (static_cast<uint32_t>(slot.state) & kTouchSlotInUse) != 0;
}

// The live state (one instance for the whole run). Button n of a device is
// stored at index n-1.
struct InputState {
  uint8_t key_down[kKeyCount] = {};
  uint8_t key_pressed[kKeyCount] = {};
  uint8_t key_released[kKeyCount] = {};
  int32_t current_key = 0;  // keyboard_key: the key held most recently, 0 none
  int32_t last_key = 0;     // keyboard_lastkey
  int32_t last_char = 0;    // keyboard_lastchar: the last character message
  // keyboard_string: code points, terminated by 0.
  uint32_t keyboard_string[kKeyStringMax + 1] = {};
  int32_t keyboard_string_length = 0;
  // 1 while the text above equals the pending one outside the pending
  // copy's changed range, so a poll copies only that range; 0 (the start
  // value, and whatever writes the live text directly) makes the next poll
  // copy the whole text.
  uint8_t keyboard_string_synced = 0;
  // Set only by input playback; they force the any-key subtypes of the
  // keyboard events. IO_ClearKeyboard clears them.
  uint8_t any_key_down = 0;
  uint8_t any_key_pressed = 0;
  uint8_t any_key_released = 0;
  // The code stored for an incoming virtual-key code (identity at start).
  int32_t key_map[kKeyCount] = {};
  // Per mouse device, window client coordinates.
  int32_t mouse_x[kMouseDeviceCount] = {};
  int32_t mouse_y[kMouseDeviceCount] = {};
  int32_t mouse_button[kMouseDeviceCount] = {};       // button held (1-5), 0 none
  int32_t mouse_last_button[kMouseDeviceCount] = {};  // last button pressed
  uint8_t mouse_down[kMouseDeviceCount][kMouseButtonCount] = {};
  uint8_t mouse_pressed[kMouseDeviceCount][kMouseButtonCount] = {};
  uint8_t mouse_released[kMouseDeviceCount][kMouseButtonCount] = {};
  uint8_t wheel_up[kMouseDeviceCount] = {};
  uint8_t wheel_down[kMouseDeviceCount] = {};
  // Device-0 pointer position from the last mouse-move message.
  int32_t window_mouse_x = 0;
  int32_t window_mouse_y = 0;
  // Pointer position in screen coordinates, read every frame.
  int32_t screen_mouse_x = 0;
  int32_t screen_mouse_y = 0;
  // Movement since the last frame (the locked cursor's or the plain one's).
  int32_t lock_delta_x = 0;
  int32_t lock_delta_y = 0;
  // Window mouse position of the last frame.
  int32_t previous_x = 0;
  int32_t previous_y = 0;
  // Frames left in which a locked cursor reports no movement (the window
  // functions set it to 10 whenever the lock changes).
  int32_t lock_skip_counter = 0;
};

// What the message handlers write between two frames, read by IO_PollState.
struct PendingInput {
  uint8_t down[kKeyCount] = {};
  uint8_t pressed[kKeyCount] = {};
  uint8_t released[kKeyCount] = {};
  // (No two of the keys a key-down stores lie side by side, so each is
  // stored on its own, and the key-up that reads one back gets it from
  // that store at once.)
  int32_t current_key = 0;
  int32_t last_char = 0;
  int32_t last_key = 0;
  // Edited by character messages; its length is InputState's.
  uint32_t keyboard_string[kKeyStringMax + 1] = {};
  // The text's lengths since the live text was last made equal to this one:
  // the lowest, and the highest it had before it last got shorter. Every
  // entry written since then lies in [low, max(high, length) + 1), as a
  // character message writes only at the length and one past it.
  int32_t keyboard_string_low = 0;
  int32_t keyboard_string_high = 0;
  // The current key before the most recent key-down; restored on key-up.
  int32_t previous_current_key = 0;
  // Device 0, from mouse-move messages (signed 16-bit values).
  int32_t mouse_x = 0;
  int32_t mouse_y = 0;
  int32_t button = 0;
  int32_t last_button = 0;
  uint8_t mouse_down[kMouseButtonCount] = {};
  uint8_t mouse_pressed[kMouseButtonCount] = {};
  uint8_t mouse_released[kMouseButtonCount] = {};
  uint8_t wheel_up = 0;
  uint8_t wheel_down = 0;
  // Per device: bit 0 first contact down, bit 1 second contact down.
  int32_t touch_word[kMouseDeviceCount] = {};
  // The touch words as they were at the last poll.
  int32_t last_touch_word[kMouseDeviceCount] = {};
  // Set at start: the first poll copies the live state into this one.
  uint8_t synchronise_first = 1;
};

// The one live state, the pending copy and the two touch slot tables.
InputState& IO_State();
// The pending copy for writing: its caller may write the text, so the next
// poll copies the whole text (the live state's keyboard_string_synced is
// cleared), and the touch words, so the next poll looks at them.
PendingInput& IO_Pending();
// The pending copy for reading only: no effect on the next poll.
const PendingInput& IO_PendingView();
TouchSlot* IO_WindowTouchSlots();  // kTouchSlotCount, filled by the window side
TouchSlot* IO_GameTouchSlots();    // kTouchSlotCount, the game-side copy
// The main-loop turn's copy of the window-side table into the game side.
void IO_CopyTouchSlots();
// The virtual keys' pass over the game-side copy: the copy when a slot of it
// may be in use (it was copied or handed out by IO_GameTouchSlots since the
// last pass, which leaves every slot free), else null. Code that writes the
// copy through IO_GameTouchSlots' pointer takes the pointer again after an
// update.
TouchSlot* IO_GameTouchSlotsToTest();

// What the state needs of the platform and the window; null members answer
// "nothing" (no key held, cursor at 0, 0, no client area, not locked). The
// window side installs them at start-up; tests install fakes.
struct InputPlatform {
  // The platform's held state of a virtual key (the left and right shift
  // keys, 160 and 161).
  bool (*key_held)(int32_t vk) = nullptr;
  // Pointer position in screen coordinates.
  void (*cursor_position)(int32_t* x, int32_t* y) = nullptr;
  // The cursor-lock flag of the window functions.
  bool (*cursor_locked)() = nullptr;
  // The game window's client-area size; false when the query fails.
  bool (*client_size)(int32_t* width, int32_t* height) = nullptr;
  // Moves the pointer to a client-area position.
  void (*set_mouse_position)(int32_t x, int32_t y) = nullptr;
  // The window's text-input hook of the debug overlay, handed each character
  // before the keyboard string sees it.
  void (*overlay_char)(int32_t ch) = nullptr;
};
void IO_SetPlatform(const InputPlatform& platform);
const InputPlatform& IO_Platform();

// Start-up and shutdown. IO_Init clears the game-side touch copy, runs
// IO_Clear and IO_ResetKeyMap, opens the raw frame log when asked for and
// creates the virtual keys; IO_Shutdown frees the game controllers, closes
// the raw frame log and frees the virtual keys. IO_Init also puts the whole
// state back to its start values (synchronise first set), so tests can start
// and stop the engine repeatedly in one process.
void IO_Init();
void IO_Shutdown();

// Once a frame, before the update phase.
void IO_UpdateFrame();
// The live branch's first step of IO_UpdateFrame.
void IO_PollState();

// Message handlers, called by the window's message handling in message order.
// The key, character, wheel and mouse-move handlers are inline (below): a
// frame's messages are mostly theirs, and each changes a few bytes.
inline void IO_OnKeyDown(int32_t vk, bool repeat);
inline void IO_OnKeyUp(int32_t vk);
inline void IO_OnChar(int32_t ch);
void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y);
void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y);
// Both report the message as handled (true).
inline bool IO_OnWheelUp();
inline bool IO_OnWheelDown();
// A mouse-move message: the pending device-0 position.
inline void IO_OnMouseMove(int32_t x, int32_t y);
// Pointer (touch) messages: a contact going down takes the first free slot,
// a move or an up finds its slot by id; slots 0 to 9 also drive the mouse
// device of that number. False when no slot takes the message.
bool IO_OnPointerDown(int32_t pointer_id, int32_t x, int32_t y);
bool IO_OnPointerMove(int32_t pointer_id, int32_t x, int32_t y);
bool IO_OnPointerUp(int32_t pointer_id, int32_t x, int32_t y);

// State access. Keys outside 0-255, buttons outside 1-5 and devices outside
// 0-9 read as 0.
int32_t IO_KeyDownRaw(int32_t key);
int32_t IO_KeyPressedRaw(int32_t key);
int32_t IO_KeyReleasedRaw(int32_t key);
int32_t IO_MouseCheckDown(int32_t button, int32_t device);
int32_t IO_MouseCheckPressed(int32_t button, int32_t device);
int32_t IO_MouseCheckReleased(int32_t button, int32_t device);
int32_t IO_GetWheelUp();
int32_t IO_GetWheelDown();
int32_t IO_GetLastKey();
int32_t IO_GetCurrentKey();
int32_t IO_GetLastChar();
// Live and pending last key := key; pending current key := 0.
void IO_SetLastKey(int32_t key);
// Live current key := key (0-255); the next poll restores the pending one.
void IO_SetCurrentKey(int32_t key);
// Live and pending last character := the low 8 bits of value, sign-extended.
void IO_SetLastChar(int32_t value);
int32_t IO_GetLastButton();
int32_t IO_GetButton();
// Device 0's value when n is 1-5, else nothing.
void IO_SetLastButton(int32_t n);
void IO_SetButton(int32_t n);
// The keyboard string as UTF-8, in a buffer of the state that the next call
// overwrites.
const char* IO_GetKeyboardString();
// Decodes UTF-8 text (at most 1024 code points) into the live string and
// copies it into the pending one; null empties it. A lead byte whose
// continuation bytes are missing or malformed gives U+FFFD and decoding
// goes on at the byte that broke the sequence; it never reads past the
// text's end.
void IO_SetKeyboardString(const char* text);
void IO_ClearKeyboardString();
int32_t IO_GetKeyMap(int32_t key);
void IO_SetKeyMap(int32_t key, int32_t code);
void IO_ResetKeyMap();
void IO_ClearKey(int32_t key);
void IO_ClearMouseButton(int32_t button);
void IO_ClearKeyboard();
// Device 0's buttons, last button and wheel, live and pending; the left
// button's touch slot is freed as well.
void IO_ClearMouse();
void IO_Clear();
// The first of touch slots 0-9 in use with pointer id 0 / not in use; -1 none.
int32_t IO_FindMouseTouchSlot();
int32_t IO_FindFreeTouchSlot();
// Number of IO_Clear calls since the last reset (tests watch where the
// engine clears its input).
uint32_t IO_ClearCount();
// Everything back to the start values without IO_Init's other work (the
// engine's reset and early start-up); the platform services stay.
void IO_Reset();
void IO_ResetClearCount();

// ---- The store and the inline message handlers -------------------------------------

namespace input {

// Every piece of the keyboard and mouse state, owned by input_state.cpp and
// put back to its start values by IO_Init. Constant-initialised (key map
// identity included), so the store exists before any code runs and the
// handlers reach it without a guard.
struct InputStore {
  constexpr InputStore() {
    for (int32_t i = 0; i < kKeyCount; ++i) live.key_map[i] = i;
  }
  InputState live;
  PendingInput pending;
  TouchSlot window_touch[kTouchSlotCount];
  TouchSlot game_touch[kTouchSlotCount];
  InputPlatform platform;
  uint32_t clear_count = 0;
  // A slot of game_touch may be in use (IO_GameTouchSlotsToTest).
  bool game_touch_to_test = false;
  // One of the first ten slots of window_touch may be in use or a touch
  // word may be non-zero: set by whatever may write either, cleared by a
  // poll that finds neither. While it is clear, the poll skips its passes
  // over the touch slots and words.
  bool touch_seen = false;
  // The text length from which a character message takes the general path:
  // the length of a full text, or 0 while the overlay hook is installed
  // (every character, so that it reaches the hook). IO_SetPlatform sets it.
  int32_t char_fast_length = kKeyStringMax - 1;
  // IO_GetKeyboardString's buffer: 4 bytes at most per code point.
  char keyboard_text[kKeyStringMax * 4 + 1] = {};
};

extern constinit InputStore g_input_store;

inline bool KeyInRange(int32_t key) { return static_cast<uint32_t>(key) < static_cast<uint32_t>(kKeyCount); }

// The stored code of an incoming virtual key, or -1 when the key or its
// mapped code lies outside 0-255.
inline int32_t MappedKey(int32_t vk) {
  if (!KeyInRange(vk)) return -1;
  const int32_t key = g_input_store.live.key_map[vk];
  return KeyInRange(key) ? key : -1;
}

// A character message that the inline handler does not take: the overlay
// hook, a full text, control characters.
void OnCharGeneral(int32_t ch);

// The text's length goes down from `from` to `to`.
inline void NoteTextShrinks(PendingInput& pending, int32_t from, int32_t to) {
  if (from > pending.keyboard_string_high) pending.keyboard_string_high = from;
  if (to < pending.keyboard_string_low) pending.keyboard_string_low = to;
}

}  // namespace input

inline void IO_OnKeyDown(int32_t vk, bool repeat) {
  const int32_t key = input::MappedKey(vk);
  if (key < 0) return;
  PendingInput& pending = input::g_input_store.pending;
  pending.previous_current_key = pending.current_key;
  pending.last_key = key;
  pending.current_key = key;
  const bool press = pending.down[key] != 1 && !repeat;
  pending.down[key] = 1;
  if (press) pending.pressed[key] = 1;
}

inline void IO_OnKeyUp(int32_t vk) {
  const int32_t key = input::MappedKey(vk);
  if (key < 0) return;
  PendingInput& pending = input::g_input_store.pending;
  pending.down[key] = 0;
  pending.released[key] = 1;
  if (key == pending.current_key) [[likely]] {
    // The key held before this one, while it is still down (the key itself
    // reads as up already). A branch, not a select: the usual answer (none)
    // is then stored at once, and the next key message does not wait for
    // the loads of the previous key and its flag.
    // (No key before it, the usual case, needs no further load: key 0
    // restored and no key give the same 0.)
    const int32_t p = pending.previous_current_key;
    if (p == 0) [[likely]] {
      pending.current_key = 0;
    } else if (input::KeyInRange(p) && pending.down[p] == 1) {
      pending.current_key = p;
    } else {
      pending.current_key = 0;
    }
  }
}

// The half of a 64-bit word that lies first in memory.
inline constexpr int32_t kCharPairShift = std::endian::native == std::endian::little ? 0 : 1;

inline void IO_OnChar(int32_t ch) {
  input::InputStore& s = input::g_input_store;
  const int32_t length = s.live.keyboard_string_length;
  if (length < s.char_fast_length && ch >= 32) [[likely]] {
    // A printable character on a text with room and no overlay hook: the
    // character and the terminator after it, in one store.
    PendingInput& pending = s.pending;
    pending.last_char = ch;
    const uint64_t pair = static_cast<uint64_t>(static_cast<uint32_t>(ch)) << (kCharPairShift * 32);
    std::memcpy(pending.keyboard_string + length, &pair, sizeof pair);
    s.live.keyboard_string_length = length + 1;
    return;
  }
  input::OnCharGeneral(ch);
}

inline bool IO_OnWheelUp() {
  input::g_input_store.pending.wheel_up = 1;
  return true;
}

inline bool IO_OnWheelDown() {
  input::g_input_store.pending.wheel_down = 1;
  return true;
}

inline void IO_OnMouseMove(int32_t x, int32_t y) {
  input::g_input_store.pending.mouse_x = x;
  input::g_input_store.pending.mouse_y = y;
}

// What the state's life cycle and frame step drive in the input built above
// the window and the views: the input events' own state (reset with the
// input), the virtual keys (made at IO_Init, freed at IO_Shutdown, updated in
// each live frame step). Filled at start-up; a null member does nothing.
struct InputStateHooks {
  void (*reset_events)() = nullptr;
  void (*create_virtual_keys)() = nullptr;
  void (*free_virtual_keys)() = nullptr;
  void (*update_virtual_keys)() = nullptr;
};
void IO_SetStateHooks(const InputStateHooks& hooks);

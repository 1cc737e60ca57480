// stand-in: see live_input_stand_in.h.
#include "input/live_input_stand_in.h"

#include "input/input_state_stand_in.h"

namespace {

IO_InputState g_live;

// Gives the identity, so key_map[65] is 65. The struct's own default of zeros would make each key
// stand for key 0.
void InitKeyMap(IO_InputState* s) {
  for (int32_t i = 0; i < kLiveKeyCount; ++i) s->key_map[i] = i;
}

// The button arrays have six entries so that buttons 1 to 5 index them directly; this test must
// come before such an index.
bool ValidButton(int32_t button) { return button >= 1 && button <= 5; }

}  // namespace

IO_InputState& IO_Live() {
  // A static local is initialised once, on the first call, so the key map is filled before a
  // caller gets the state.
  static const bool init = (InitKeyMap(&g_live), true);
  (void)init;
  return g_live;
}

void IO_ResetLive() {
  // The fresh state has a zeroed key map, which is why the identity is filled in again afterwards.
  g_live = IO_InputState{};
  InitKeyMap(&g_live);
}

void IO_ClearKeyboard() {
  IO_InputState& s = IO_Live();
  for (int32_t i = 0; i < kLiveKeyCount; ++i) {
    s.key_down[i] = s.key_pressed[i] = s.key_released[i] = false;
  }
  s.current_key = s.previous_key = s.last_key = s.last_char = 0;
  // The mirrored character is cleared too, while the keyboard string keeps its text.
  Input_State().last_char = 0;
}

void IO_ClearMouse() {
  IO_InputState& s = IO_Live();
  for (int32_t i = 0; i < 6; ++i) s.button_down[i] = s.button_pressed[i] = s.button_released[i] = false;
  s.wheel_up = s.wheel_down = false;
}

void IO_KeyboardChar(uint32_t character) {
  IO_InputState& s = IO_Live();
  s.last_char = static_cast<int32_t>(character);
  InputState& visible = Input_State();
  visible.last_char = static_cast<int32_t>(character);
  // The live keyboard string holds up to 1023 characters.
  if (character == 8) {
    // Backspace shortens first, then zeroes: with length 3, entry 2 becomes the new terminator.
    if (visible.key_string_length > 0) visible.key_string[--visible.key_string_length] = 0;
  } else if (character >= 32 && visible.key_string_length < 1023) {
    visible.key_string[visible.key_string_length++] = character;
    visible.key_string[visible.key_string_length] = 0;
  }
}

void IO_MouseButtonDown(int32_t button, int32_t x, int32_t y) {
  if (!ValidButton(button)) return;
  IO_InputState& s = IO_Live();
  // A repeated down message for a held button gives no second press.
  if (!s.button_down[button]) s.button_pressed[button] = true;
  s.button_down[button] = true;
  s.devices[0].x = x;
  s.devices[0].y = y;
  s.devices[0].button_down = true;
}

void IO_MouseButtonUp(int32_t button, int32_t x, int32_t y) {
  if (!ValidButton(button)) return;
  IO_InputState& s = IO_Live();
  s.button_down[button] = false;
  s.button_released[button] = true;
  s.devices[0].x = x;
  s.devices[0].y = y;
  // Device 0 counts as down while one of its buttons is held: with 1 and 2 down, releasing 1
  // leaves it down.
  bool any = false;
  for (int32_t b = 1; b <= 5; ++b) any = any || s.button_down[b];
  s.devices[0].button_down = any;
}

void IO_SetMousePosition(int32_t x, int32_t y) {
  IO_InputState& s = IO_Live();
  s.mouse_x = x;
  s.mouse_y = y;
  Input_State().window_mouse_x = x;
  Input_State().window_mouse_y = y;
}

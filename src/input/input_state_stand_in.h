// The keyboard and mouse state the built-in variables read and write.
//
// stand-in: the input subsystem (window messages, raw input, the key and
// mouse tables, IO_Clear of this state) is not built yet. The state is plain
// fields that tests set; nothing fills them from the window.
#pragma once

#include <cstdint>

// Room for the key string's code points, without the terminator.
constexpr int32_t kKeyStringMax = 1024;

struct InputState {
  int32_t window_mouse_x = 0;  // the mouse over the window's client area
  int32_t window_mouse_y = 0;
  int32_t mouse_button = 0;  // the button held
  int32_t mouse_lastbutton = 0;
  int32_t key = 0;  // the key held
  int32_t last_key = 0;
  int32_t last_key_copy = 0;  // the input module's copy of the last key
  int32_t message_key = 0;    // the message handler's current key
  int32_t last_char = 0;      // a code point
  int32_t last_char_copy = 0;
  // The key string: zero-terminated code points, and its length.
  uint32_t key_string[kKeyStringMax + 1] = {};
  int32_t key_string_length = 0;
  // The input module's copy of the key string (4100 bytes).
  uint32_t key_string_copy[kKeyStringMax + 1] = {};
};
static_assert(sizeof(InputState::key_string_copy) == 4100, "the key string copy is 4100 bytes");

InputState& Input_State();
void Input_ResetState();

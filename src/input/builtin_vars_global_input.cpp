// Engine-wide rows of the mouse and the keyboard: mouse_x .. keyboard_string.
// They read and write the input module's state; positions go through the
// window's mapping to the room.
#include <cstring>

#include "builtins/utf8.h"
#include "gfx/view_mapping_stand_in.h"
#include "input/builtin_vars_input.h"
#include "input/input_state_stand_in.h"
#include "value/ref_string.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "world/instance.h"

namespace {

using builtin_vars::RoundedOf;
using builtin_vars::SetNumber;

// Mouse buttons 1 to 5 and keys 0 to 255 are stored; other numbers ignored.
constexpr int32_t kMouseButtonFirst = 1;
constexpr int32_t kMouseButtonLast = 5;
constexpr int32_t kKeyLast = 255;

bool GetMouseX(CInstance*, int32_t, RValue* result) {
  const InputState& input = Input_State();
  // The raw window position is the answer while no room is current. With a room the mapping
  // overwrites it; y is computed only because the mapping takes both coordinates.
  int32_t x = input.window_mouse_x;
  if (Run_Room != nullptr) {
    int32_t y = 0;
    GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, &x, &y);
  }
  SetNumber(result, static_cast<double>(x));
  return true;
}
bool GetMouseY(CInstance*, int32_t, RValue* result) {
  const InputState& input = Input_State();
  int32_t y = input.window_mouse_y;
  if (Run_Room != nullptr) {
    int32_t x = 0;
    GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, &x, &y);
  }
  SetNumber(result, static_cast<double>(y));
  return true;
}

bool GetMouseButton(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Input_State().mouse_button));
  return true;
}
bool SetMouseButton(CInstance*, int32_t, RValue* value) {
  const int32_t button = RoundedOf(value);
  // A script can neither clear the button nor set one out of range: writing 0 or 6 keeps the old
  // value, and the setter still returns true.
  if (button >= kMouseButtonFirst && button <= kMouseButtonLast)
    Input_State().mouse_button = button;
  return true;
}
bool GetMouseLastButton(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Input_State().mouse_lastbutton));
  return true;
}
bool SetMouseLastButton(CInstance*, int32_t, RValue* value) {
  const int32_t button = RoundedOf(value);
  if (button >= kMouseButtonFirst && button <= kMouseButtonLast) {
    Input_State().mouse_lastbutton = button;
  }
  return true;
}

bool GetKeyboardKey(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Input_State().key));
  return true;
}
bool SetKeyboardKey(CInstance*, int32_t, RValue* value) {
  const int32_t key = RoundedOf(value);
  // Unlike the mouse button, 0 is accepted here, so a script can clear the current key; -1 and 256
  // leave it unchanged.
  if (key >= 0 && key <= kKeyLast) Input_State().key = key;
  return true;
}

bool GetKeyboardLastKey(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Input_State().last_key));
  return true;
}
// Stores the rounded number without a range check, unlike keyboard_key. The copy is written along
// with it so the two agree, and message_key is set to 0.
bool SetKeyboardLastKey(CInstance*, int32_t, RValue* value) {
  InputState& input = Input_State();
  const int32_t key = RoundedOf(value);
  input.last_key = key;
  input.last_key_copy = key;
  input.message_key = 0;
  return true;
}

bool GetKeyboardLastChar(CInstance*, int32_t, RValue* result) {
  char text[8] = {};
  char* cursor = text;
  // The character is held as a number and encoded on each read; PutChar moves the cursor past the
  // bytes it writes, which is where the terminator then goes.
  UTF8_PutChar(&cursor, static_cast<uint32_t>(Input_State().last_char));
  *cursor = '\0';
  RValue_SetString(result, text);
  return true;
}
// The first byte of a string's text, as a signed 8-bit number, becomes the
// last character; other values are ignored.
bool SetKeyboardLastChar(CInstance*, int32_t, RValue* value) {
  if ((value->kind & KIND_MASK) != VALUE_STRING || value->pRefString == nullptr ||
      value->pRefString->text == nullptr) {
    return true;
  }
  InputState& input = Input_State();
  // Works on one byte, not on a code point: "A" gives 65, a leading byte of 0xC3 gives -61, and an
  // empty text gives 0 from its terminator.
  const int32_t first = static_cast<int8_t>(value->pRefString->text[0]);
  input.last_char = first;
  input.last_char_copy = first;
  return true;
}

bool GetKeyboardString(CInstance*, int32_t, RValue* result) {
  // 4 bytes at most per code point, and the terminator.
  char text[kKeyStringMax * 4 + 1];
  char* cursor = text;
  const InputState& input = Input_State();
  // The bound is tested before the element is read, and the text ends at the first 0, so
  // key_string_length is not consulted.
  for (int32_t i = 0; i < kKeyStringMax && input.key_string[i] != 0; ++i) {
    UTF8_PutChar(&cursor, input.key_string[i]);
  }
  *cursor = '\0';
  RValue_SetString(result, text);
  return true;
}
// A string's first 1024 code points become the key string; any other value,
// or an empty text, empties it. The input module's copy follows.
bool SetKeyboardString(CInstance*, int32_t, RValue* value) {
  InputState& input = Input_State();
  int32_t n = 0;
  if ((value->kind & KIND_MASK) == VALUE_STRING && value->pRefString != nullptr &&
      value->pRefString->text != nullptr) {
    const char* cursor = value->pRefString->text;
    // Counts code points, not bytes, to match key_string, which holds one code point per element.
    // A text of 1500 code points is cut to 1024.
    n = UTF8_Length(cursor);
    if (n > kKeyStringMax) n = kKeyStringMax;
    for (int32_t i = 0; i < n; ++i) input.key_string[i] = UTF8_GetChar(&cursor);
  }
  // With n at its maximum this writes element kKeyStringMax, so the array must hold one more than
  // that. For values that are not strings n is still 0, which empties the key string.
  input.key_string[n] = 0;
  input.key_string_length = n;
  // Copies the whole array, terminator included, so key_string and key_string_copy must stay
  // arrays of the same size; a pointer member would make sizeof wrong.
  std::memcpy(input.key_string_copy, input.key_string, sizeof(input.key_string_copy));
  return true;
}

}  // namespace

// Ties each script name to its getter and setter. mouse_x and mouse_y are registered with a null
// setter, while the other six can be written.
void BuiltinVars_RegisterInput() {
  Variable_BuiltIn_Add("mouse_x", GetMouseX, nullptr);
  Variable_BuiltIn_Add("mouse_y", GetMouseY, nullptr);
  Variable_BuiltIn_Add("mouse_button", GetMouseButton, SetMouseButton);
  Variable_BuiltIn_Add("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
  Variable_BuiltIn_Add("keyboard_key", GetKeyboardKey, SetKeyboardKey);
  Variable_BuiltIn_Add("keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey);
  Variable_BuiltIn_Add("keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar);
  Variable_BuiltIn_Add("keyboard_string", GetKeyboardString, SetKeyboardString);
}

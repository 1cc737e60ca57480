// Engine-wide rows of the mouse and the keyboard: mouse_x .. keyboard_string.
// They read and write the input module's state; positions go through the
// window's mapping to the room.
#include "core/utf8.h"
#include "gfx/views.h"
#include "input/builtin_vars_input.h"
#include "input/input_state.h"
#include "value/ref_string.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "world/instance.h"

namespace {

using builtin_vars::RoundedOf;
using builtin_vars::SetNumber;

bool GetMouseX(CInstance*, int32_t, RValue* result) {
  const InputState& input = IO_State();
  int32_t x = input.window_mouse_x;
  if (Run_Room != nullptr) {
    int32_t y = 0;
    GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, &x, &y);
  }
  SetNumber(result, static_cast<double>(x));
  return true;
}
bool GetMouseY(CInstance*, int32_t, RValue* result) {
  const InputState& input = IO_State();
  int32_t y = input.window_mouse_y;
  if (Run_Room != nullptr) {
    int32_t x = 0;
    GR_Window_ToRoomPosition(input.window_mouse_x, input.window_mouse_y, &x, &y);
  }
  SetNumber(result, static_cast<double>(y));
  return true;
}

bool GetMouseButton(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(IO_GetButton()));
  return true;
}
bool SetMouseButton(CInstance*, int32_t, RValue* value) {
  IO_SetButton(RoundedOf(value));
  return true;
}
bool GetMouseLastButton(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(IO_GetLastButton()));
  return true;
}
bool SetMouseLastButton(CInstance*, int32_t, RValue* value) {
  IO_SetLastButton(RoundedOf(value));
  return true;
}

bool GetKeyboardKey(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(IO_GetCurrentKey()));
  return true;
}
// Lasts until the next frame's poll restores the key held.
bool SetKeyboardKey(CInstance*, int32_t, RValue* value) {
  IO_SetCurrentKey(RoundedOf(value));
  return true;
}

bool GetKeyboardLastKey(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(IO_GetLastKey()));
  return true;
}
bool SetKeyboardLastKey(CInstance*, int32_t, RValue* value) {
  IO_SetLastKey(RoundedOf(value));
  return true;
}

bool GetKeyboardLastChar(CInstance*, int32_t, RValue* result) {
  char text[8] = {};
  char* cursor = text;
  UTF8_PutChar(&cursor, static_cast<uint32_t>(IO_GetLastChar()));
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
  IO_SetLastChar(static_cast<unsigned char>(value->pRefString->text[0]));
  return true;
}

bool GetKeyboardString(CInstance*, int32_t, RValue* result) {
  RValue_SetString(result, IO_GetKeyboardString());
  return true;
}
// A string's first 1024 code points become the keyboard string; any other
// value empties it.
bool SetKeyboardString(CInstance*, int32_t, RValue* value) {
  const bool text = (value->kind & KIND_MASK) == VALUE_STRING && value->pRefString != nullptr &&
                    value->pRefString->text != nullptr;
  IO_SetKeyboardString(text ? value->pRefString->text : nullptr);
  return true;
}

}  // namespace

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

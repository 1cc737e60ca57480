/*
 * Gives the window-handle and clipboard built-ins one shared behaviour: each passes its result
 * slot, self, other and arguments unchanged to BuiltinStandIn_Unavailable, keeping no state and
 * checking neither the argument count nor the types on the way.
 */
#include "input/clipboard_window_stand_in.h"

#include "engine/builtin_stand_in_rows.h"

void F_WindowHandle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_WindowDevice(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_ClipboardHasText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_ClipboardSetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

void F_ClipboardGetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  BuiltinStandIn_Unavailable(result, self, other, argc, args);
}

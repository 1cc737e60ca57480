// The window-handle and clipboard built-ins of the miscellaneous family
// (window_handle, window_device, clipboard_has_text, clipboard_set_text,
// clipboard_get_text).
//
// stand-in: the window and clipboard services are not built yet; each raises
// "<name>: not available in this build".
#pragma once

#include <cstdint>

#include "value/builtin_table.h"

void F_WindowHandle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_WindowDevice(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardHasText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardSetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ClipboardGetText(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// The built-ins over the virtual-key table (interaction/virtual_keys.h):
// virtual_key_add claims the lowest free record and answers its handle
// (index + 1, -1 when every record is taken); virtual_key_delete,
// virtual_key_show and virtual_key_hide take a handle and raise
// "Illegal virtual key handle" for one outside the table.
//
// Main thread.
#pragma once

#include <cstdint>

class CScriptObject;
struct RValue;

void F_VirtualKeyAdd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_VirtualKeyDelete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_VirtualKeyShow(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_VirtualKeyHide(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// The element-access built-ins of script arrays: lengths, single-element
// reads and writes (with the forms compiled code uses for two-dimensional and
// increment/decrement access) and the current-array-owner switch.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// Gives 0 for anything but an array; unlike array_get, it does not follow a slot reference.
void F_ArrayLength(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Length of row args[1], or 0 when that row is out of range or holds no array.
void F_ArrayLength2D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayHeight2D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// A true third argument asks for a reference to the element instead of its value.
void F_ArrayGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Results in the newly stored value, and only when the store succeeded.
void F_ArraySetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Results in the old element; a failed read stops the store, so this form cannot grow the array.
void F_ArraySetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayGet2D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet2D(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySet2DPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// Unlike the one-dimensional form, it stores even when reading the old element failed, then raises
// the error.
void F_ArraySet2DPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArraySetOwner(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// The array built-ins that reverse a range, join arrays, and treat arrays as
// sets: unique, union and intersection.
//
// The set built-ins count two elements as the same exactly when their value
// hashes (RValue_Hash) are equal - numbers by their truncated 32-bit value,
// so 1 and 1.9 are the same and true and false both hash to 0 - and keep
// the first occurrence, in the order met. New arrays take the current array
// owner; the _ext forms rewrite the range of their array in place.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

void F_ArrayUnique(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayUniqueExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReverse(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReverseExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayConcat(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayUnion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayIntersection(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);

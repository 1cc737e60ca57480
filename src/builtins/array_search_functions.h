// The array built-ins that search a range of an array and those that call a
// script function for its elements: finding, containment, any/all, foreach,
// reduce, filter, map, copy-while, and creation from a function.
//
// Ranges follow the offset/length rule (Array_ResolveRange): offset and
// length are optional reals after the array and function (after the initial
// value for array_reduce, after the all flag for array_contains_ext). The
// function receives (element, position) - array_reduce (accumulator, element,
// position), array_create_ext (index) - and copies of the elements, so it may
// grow, shrink or empty the walked array: positions that leave the array are
// skipped and nothing outside the array is read or written. Elements compare
// with RValue_Compare and the maths epsilon. New arrays take the current
// array owner.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

void F_ArrayFindIndex(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayGetIndex(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayContains(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// With the all flag: true when every value of the values array equals some
// element of the range (an empty values array gives true).
void F_ArrayContainsExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayAny(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayAll(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayForeach(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayReduce(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFilter(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFilterExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayMapExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCopyWhile(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCreateExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

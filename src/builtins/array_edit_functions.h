// The array built-ins that create, compare, copy, resize and edit arrays,
// sort and shuffle them, and return their first or last element.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

void F_ArrayEquals(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayResize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayPush(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayPop(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShift(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayInsert(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayDelete(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayFirst(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayLast(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// Sorting and shuffling (array_sort_functions.cpp).
void F_ArraySort(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShuffle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
void F_ArrayShuffleExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);

// The comparisons of array_sort with a flag: RValue_Compare with the maths
// epsilon, and its negation.
int ArraySort_CompareAscending(const RValue* a, const RValue* b);
int ArraySort_CompareDescending(const RValue* a, const RValue* b);

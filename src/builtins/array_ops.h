// Whole-array operations the array built-ins share: resizing that releases
// what it cuts off, and the deep equality test.
#pragma once

#include <cstdint>

#include "value/held_value.h"
#include "value/ref_array.h"

// Sets the length of the array: a negative length counts as 0. Shrinking
// releases every value cut off (strings, arrays, structs) and clears its slot
// to undefined before the storage is reallocated; growing fills the new slots
// with the number 0. True unless the storage could not be allocated (the
// array then keeps its old length; values already cut off stay released).
// The plain storage resize is Array_Resize (value/ref_array.h).
bool Array_ResizeReleasing(RefArray* a, int32_t newLength);

// 0 when the two arrays are equal, non-zero otherwise. Different lengths are
// unequal; else element by element in index order: two arrays are compared
// recursively, any other pair with RValue_Compare and the maths epsilon; the
// first non-zero result ends the comparison. A null record equals only a null
// record. A pair of arrays already being compared further up (arrays that
// hold themselves) counts as equal there, so the comparison always ends;
// nesting deeper than kArrayCompareMaxDepth counts as unequal.
int Array_DeepCompare(const RefArray* a, const RefArray* b);

constexpr int32_t kArrayCompareMaxDepth = 1024;


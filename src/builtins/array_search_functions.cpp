/*
 * Searches ranges of script arrays and runs script functions over them to test, fold, filter, map
 * or build arrays. The callback built-ins that walk an array first go through ReadWalk, which
 * checks the arguments and fixes the range once, and then visit that range with ForEachPosition.
 * The range is not recomputed when a callback resizes the array, so bounds are tested again at
 * each step and before writes into the walked array. Searches by value call no script function per
 * element and compare in place. Results are given a default before the arguments are checked,
 * except in foreach and reduce, so an early return leaves a defined answer.
 */
#include "builtins/array_search_functions.h"

#include <vector>

#include "builtins/array_ops.h"
#include "builtins/array_walk.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "vm/compare_epsilon.h"

namespace {

// The array and function of a walk, and its range.
struct Walk {
  // May be null in a walk that only reads; an editing walk does not start without a record.
  RefArray* array = nullptr;
  const RValue* function = nullptr;
  ArrayRange range;
};

// Argument 0 must be an array (immutable ones refused when asked; without a
// record the range is empty), argument 1 a function. The range comes from
// arguments offsetIndex and offsetIndex + 1. False when something was
// reported (or, for an editing walk, there is no record to edit).
bool ReadWalk(const char* name, int32_t argc, RValue* args, CScriptObject* self, CScriptObject* other,
              int32_t offsetIndex, bool editing, Walk* out) {
  if (!Builtin_HasArgs(name, argc, args, 2)) return false;
  // Only an editing walk asks for a writable array. A reading walk separates "not an array", which
  // stops here, from an array without a record, which goes on with an empty range.
  if (editing) {
    out->array = ZZGetArray(args, 0, true);
    if (out->array == nullptr) return false;
  } else {
    if (!ArrayWalk_IsArrayArg(args, 0)) return false;
    out->array = ArrayWalk_Record(args, 0);
  }
  out->function = ZZGetMethod(args, 1, self, other);
  if (out->function == nullptr) return false;
  // With offsetIndex 2 the offset is argument 2 and the length argument 3; array_reduce passes 3
  // because its initial value sits at 2.
  out->range = ArrayWalk_Range(out->array, argc, args, offsetIndex);
  return true;
}

// Visits every position k of the range still inside the array with a copy of
// its element: visit(k, p, element) returns false to end the walk. The
// array's storage and length are read again at every step, since the visit
// may call a function that changes them.
template <class Visit>
void ForEachPosition(const RefArray* array, const ArrayRange& range, int64_t firstK, Visit visit) {
  // One holder serves the whole walk. The visitor gets a pointer into it and not into the array's
  // storage, which a callback may reallocate; the pointer is good only until the next step.
  HeldValue element;
  for (int64_t k = firstK; k < range.count; ++k) {
    const int64_t p = ArrayWalk_Position(range, k);
    // Skips instead of stopping, because a backward walk can come back inside. If the array
    // shrinks to length 2 while the walk goes down from position 4, positions 4, 3 and 2 are
    // passed over and 1 and 0 are still visited.
    if (!ArrayWalk_HoldElement(array, p, &element)) continue;
    if (!visit(k, p, element.Get())) return;
  }
}

// The first position of the walk for which the function gives the wanted
// answer, or -1.
int64_t FirstAnswer(const Walk& w, CScriptObject* self, CScriptObject* other, bool wanted) {
  ArrayCallback callback(w.function, self, other);
  int64_t found = -1;
  ForEachPosition(w.array, w.range, 0, [&](int64_t, int64_t p, const RValue* e) {
    // A call that returns false ends the walk with found still -1, the same value as for no match.
    if (!callback.CallElement(e, p)) return false;
    if (callback.ResultIsTrue() != wanted) return true;
    found = p;
    return false;
  });
  return found;
}

// The first position of the range whose element equals value, or -1.
int64_t FirstEqual(const RefArray* array, const ArrayRange& range, const RValue* value) {
  const double epsilon = vm::Compare_Epsilon();
  for (int64_t k = 0; k < range.count; ++k) {
    const int64_t p = ArrayWalk_Position(range, k);
    // The length is read now, while the range was settled earlier, when reading its arguments may
    // have run script code that shrank the array.
    if (p >= array->length) continue;
    if (RValue_Compare(&array->pElements[p], value, epsilon) == 0) return p;
  }
  return -1;
}

// Position search of array_get_index and array_contains: -1 when something
// was reported or nothing matched.
int64_t SearchValue(const char* name, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(name, argc, args, 2)) return -1;
  if (!ArrayWalk_IsArrayArg(args, 0)) return -1;
  const RefArray* array = ArrayWalk_Record(args, 0);
  if (array == nullptr) return -1;
  return FirstEqual(array, ArrayWalk_Range(array, argc, args, 2), &args[1]);
}

// Store of a copy into element index of the array value.
void StoreAt(RValue* arrayValue, const RValue* v, CScriptObject* self, int64_t index) {
  // The cast loses nothing: callers pass an array position, a count of visited positions or an
  // index below an int32_t size.
  Array_SetElement(arrayValue, v, self, static_cast<int32_t>(index));
}

}  // namespace

// ---- Searching ----------------------------------------------------------------------

void F_ArrayFindIndex(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  Walk w;
  if (!ReadWalk("array_find_index", argc, args, self, other, 2, false, &w)) return;
  const int64_t found = FirstAnswer(w, self, other, true);
  RValue_SetReal(result, static_cast<double>(found));
}

void F_ArrayGetIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, -1.0);
  const int64_t found = SearchValue("array_get_index", argc, args);
  // The position counts from the start of the array, not of the range. Searching [7, 8, 7] for 7
  // from offset 1 gives 2; a backward range gives the match nearest its starting end.
  RValue_SetReal(result, static_cast<double>(found));
}

void F_ArrayContains(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  const int64_t found = SearchValue("array_contains", argc, args);
  RValue_SetBool(result, found >= 0);
}

void F_ArrayContainsExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (!Builtin_HasArgs("array_contains_ext", argc, args, 2)) return;
  if (!ArrayWalk_IsArrayArg(args, 0) || !ArrayWalk_IsArrayArg(args, 1)) return;
  const RefArray* array = ArrayWalk_Record(args, 0);
  const RefArray* values = ArrayWalk_Record(args, 1);
  // Without the flag one shared value is enough. For the array [1, 2, 3] and the values [3, 9] the
  // answer is true without it and false with it.
  const bool all = argc >= 3 && ZZGetBool(args, 2);
  // The range before the values' count: reading it may run a struct's
  // valueOf, which may resize either array.
  const ArrayRange range = ArrayWalk_Range(array, argc, args, 3);
  if (Exception_HandlerFound()) return;
  const int32_t valueCount = values != nullptr ? values->length : 0;
  // Decided before the array's record is looked at, so an empty values array gives true even for
  // an empty array or range.
  if (valueCount == 0) {
    RValue_SetBool(result, true);
    return;
  }
  if (array == nullptr) return;
  const double epsilon = vm::Compare_Epsilon();

  if (!all) {
    for (int64_t k = 0; k < range.count; ++k) {
      const RValue* e = &array->pElements[ArrayWalk_Position(range, k)];
      for (int32_t j = 0; j < valueCount; ++j) {
        if (RValue_Compare(e, &values->pElements[j], epsilon) == 0) {
          RValue_SetBool(result, true);
          return;
        }
      }
    }
    return;
  }
  // Every value must equal some element of the range. (Counting the matching
  // positions instead would let [1, 1] contain [1, 2] and keep [1, 1, 1] from
  // containing [1].)
  std::vector<bool> found(static_cast<size_t>(valueCount), false);
  int32_t missing = valueCount;
  for (int64_t k = 0; k < range.count && missing > 0; ++k) {
    const RValue* e = &array->pElements[ArrayWalk_Position(range, k)];
    // Does not stop at the first match, so one element can settle several equal values: the
    // element 1 against the values [1, 1] takes missing from 2 to 0. Values already found are
    // skipped so that missing drops once for each.
    for (int32_t j = 0; j < valueCount; ++j) {
      if (found[static_cast<size_t>(j)]) continue;
      if (RValue_Compare(e, &values->pElements[j], epsilon) == 0) {
        found[static_cast<size_t>(j)] = true;
        --missing;
      }
    }
  }
  RValue_SetBool(result, missing == 0);
}

void F_ArrayAny(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  Walk w;
  if (!ReadWalk("array_any", argc, args, self, other, 2, false, &w)) return;
  RValue_SetBool(result, FirstAnswer(w, self, other, true) >= 0);
}

void F_ArrayAll(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetBool(result, true);
  Walk w;
  if (!ReadWalk("array_all", argc, args, self, other, 2, false, &w)) return;
  // Looks for a counterexample: the walk stops at the first element answered false, and an empty
  // range has none, so it gives true.
  RValue_SetBool(result, FirstAnswer(w, self, other, false) < 0);
}

void F_ArrayForeach(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Walk w;
  if (!ReadWalk("array_foreach", argc, args, self, other, 2, false, &w)) return;
  ArrayCallback callback(w.function, self, other);
  // The function's own answer is not read, so a script function cannot end the loop by returning
  // false; only CallElement returning false does.
  ForEachPosition(w.array, w.range, 0,
                  [&](int64_t, int64_t p, const RValue* e) { return callback.CallElement(e, p); });
}

// ---- Accumulating, filtering, mapping ----------------------------------------------------

void F_ArrayReduce(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  Walk w;
  if (!ReadWalk("array_reduce", argc, args, self, other, 3, false, &w)) return;
  HeldValue accumulator;
  int64_t firstK = 0;
  // A given initial value is also the result when the range is empty. Without one, the first
  // element of the range takes its place, and an empty range is an error.
  if (argc >= 3) {
    accumulator.Set(&args[2]);
  } else {
    if (w.range.count <= 0 || !ArrayWalk_HoldElement(w.array, w.range.start, &accumulator)) {
      Error_Raise("array_reduce :: called with both empty array and no initial value");
      return;
    }
    // The first element is already the accumulator and must not be visited again. Adding up [1, 2,
    // 3] starts at 1, visits positions 1 and 2, and goes through 3 to 6.
    firstK = 1;
  }
  ArrayCallback callback(w.function, self, other);
  ForEachPosition(w.array, w.range, firstK, [&](int64_t, int64_t p, const RValue* e) {
    RValue position;
    RValue_SetReal(&position, static_cast<double>(p));
    const bool go_on = callback.Call({accumulator.Get(), e, &position});
    // Replaced only after the call has returned, since the old accumulator is one of its
    // arguments.
    accumulator.TakeFrom(callback.Result());
    return go_on;
  });
  accumulator.MoveTo(result);
}

void F_ArrayFilter(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RefArray* out = ArrayWalk_NewArray(result);
  Walk w;
  if (out == nullptr || !ReadWalk("array_filter", argc, args, self, other, 2, false, &w)) return;
  // Sized for the case where every element is kept, so the stores below need no growth. An empty
  // range leaves the new array empty.
  if (w.range.count <= 0 || !Array_ResizeReleasing(out, static_cast<int32_t>(w.range.count))) return;
  ArrayCallback callback(w.function, self, other);
  int64_t kept = 0;
  ForEachPosition(w.array, w.range, 0, [&](int64_t, int64_t p, const RValue* e) {
    if (!callback.CallElement(e, p)) return false;
    if (callback.ResultIsTrue()) StoreAt(result, e, self, kept++);
    return true;
  });
  // Cuts off the unused slots, also when the walk ended early: a range of 5 with 2 kept ends at
  // length 2.
  Array_ResizeReleasing(out, static_cast<int32_t>(kept));
}

void F_ArrayFilterExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  Walk w;
  if (!ReadWalk("array_filter_ext", argc, args, self, other, 2, true, &w)) return;
  ArrayCallback callback(w.function, self, other);
  int64_t kept = 0;
  ForEachPosition(w.array, w.range, 0, [&](int64_t, int64_t p, const RValue* e) {
    if (!callback.CallElement(e, p)) return false;
    if (!callback.ResultIsTrue()) return true;
    // Written back only while the place is still inside the array.
    const int64_t to = ArrayWalk_Position(w.range, kept);
    if (to < w.array->length) {
      StoreAt(&args[0], e, self, to);
      ++kept;
    }
    return true;
  });
  // The array is not shortened here; the count tells the script how many places from the start of
  // the range hold kept elements.
  RValue_SetReal(result, static_cast<double>(kept));
}

void F_ArrayMap(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RefArray* out = ArrayWalk_NewArray(result);
  Walk w;
  if (out == nullptr || !ReadWalk("array_map", argc, args, self, other, 2, false, &w)) return;
  if (w.range.count <= 0 || !Array_ResizeReleasing(out, static_cast<int32_t>(w.range.count))) return;
  ArrayCallback callback(w.function, self, other);
  ForEachPosition(w.array, w.range, 0, [&](int64_t k, int64_t p, const RValue* e) {
    if (!callback.CallElement(e, p)) return false;
    // Stored by step k, not by position p, so a backward range gives a reversed result: [10, 20,
    // 30] with offset -1 and length -3 maps 30, 20, 10 into slots 0, 1, 2. A skipped position
    // leaves its slot at 0.
    StoreAt(result, callback.Result(), self, k);
    return true;
  });
}

void F_ArrayMapExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  Walk w;
  if (!ReadWalk("array_map_ext", argc, args, self, other, 2, true, &w)) return;
  ArrayCallback callback(w.function, self, other);
  ForEachPosition(w.array, w.range, 0, [&](int64_t, int64_t p, const RValue* e) {
    if (!callback.CallElement(e, p)) return false;
    // The length is tested again after the call, because the function may have shrunk the array;
    // without this the store could grow it back.
    if (p < w.array->length) StoreAt(&args[0], callback.Result(), self, p);
    return true;
  });
  // This is the size of the range as fixed before the walk, not a count of the stores made.
  RValue_SetReal(result, static_cast<double>(w.range.count));
}

void F_ArrayCopyWhile(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RefArray* out = ArrayWalk_NewArray(result);
  Walk w;
  if (out == nullptr || !ReadWalk("array_copy_while", argc, args, self, other, 2, false, &w)) return;
  if (w.range.count <= 0 || !Array_ResizeReleasing(out, static_cast<int32_t>(w.range.count))) return;
  ArrayCallback callback(w.function, self, other);
  int64_t copied = 0;
  ForEachPosition(w.array, w.range, 0, [&](int64_t, int64_t p, const RValue* e) {
    // The first element answered false ends the copy, unlike a filter: taking values below 3 from
    // [1, 2, 5, 1] gives [1, 2], and the last 1 is not reached.
    if (!callback.CallElement(e, p) || !callback.ResultIsTrue()) return false;
    StoreAt(result, e, self, copied++);
    return true;
  });
  Array_ResizeReleasing(out, static_cast<int32_t>(copied));
}

void F_ArrayCreateExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  RefArray* out = ArrayWalk_NewArray(result);
  if (out == nullptr || !Builtin_HasArgs("array_create_ext", argc, args, 2)) return;
  const RValue* function = ZZGetMethod(args, 1, self, other);
  if (function == nullptr) return;
  const int32_t size = ZZGetInt32Saturated(args, 0);
  // Refused before any storage is requested; the result is then still the empty array made at the
  // top.
  if (size > kArrayMaxLength) {
    Error_Raise("array_create_ext :: size [%d] out of range [%d]", size, kArrayMaxLength);
    return;
  }
  if (size <= 0 || !Array_ResizeReleasing(out, size)) return;
  ArrayCallback callback(function, self, other);
  for (int32_t i = 0; i < size; ++i) {
    RValue index;
    RValue_SetReal(&index, static_cast<double>(i));
    // Stopping early keeps the full length: the slots not yet reached hold the 0 that growing gave
    // them.
    if (!callback.Call({&index})) return;
    StoreAt(result, callback.Result(), self, i);
  }
}

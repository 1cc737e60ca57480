/*
 * Drops duplicates, reverses, joins, unites and intersects script arrays. The forms that return an
 * array put a new one in the result, then read the arguments, so a bad argument met after that
 * point leaves the new array with nothing stored in it. Where duplicates matter, a hash set or map
 * picks the elements, an ArrayHeldList gathers them, and storing starts only once reading is over.
 * The two in-place forms write to the caller's array instead and return a count.
 */
#include "builtins/array_set_functions.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "builtins/array_ops.h"
#include "builtins/array_walk.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_array.h"

namespace {

// Stores copies of the held values into the array value from index 0 on,
// the last first, so the storage grows once.
void StoreAll(RValue* arrayValue, const ArrayHeldList& values, CScriptObject* self) {
  // The test runs before the decrement, so the unsigned index stops after 0 and an empty list
  // stores nothing.
  for (size_t i = values.Size(); i-- > 0;) {
    Array_SetElement(arrayValue, values.At(i), self, static_cast<int32_t>(i));
  }
}

// The first occurrences (by value hash) of the range, in range order.
void CollectUnique(const RefArray* array, const ArrayRange& range, ArrayHeldList* out) {
  std::unordered_set<uint32_t> seen;
  for (int64_t k = 0; k < range.count; ++k) {
    // k counts steps along the range, not array indices; ArrayWalk_Position turns it into the
    // element's index.
    const RValue* e = &array->pElements[ArrayWalk_Position(range, k)];
    if (seen.insert(RValue_Hash(e)).second) out->Push(e);
  }
}

// Fewer than two arguments: the set built-ins' message.
bool HasTwoArrays(const char* name, int32_t argc) {
  if (argc >= 2) return true;
  Error_Raise("%s :: needs at least 2 arguments to operate on", name);
  return false;
}

}  // namespace

// ---- Unique ------------------------------------------------------------------------

void F_ArrayUnique(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (ArrayWalk_NewArray(result) == nullptr) return;
  if (!Builtin_HasArgs("array_unique", argc, args, 1) || !ArrayWalk_IsArrayArg(args, 0)) return;
  const RefArray* array = ArrayWalk_Record(args, 0);
  if (array == nullptr) return;
  ArrayHeldList kept;
  CollectUnique(array, ArrayWalk_Range(array, argc, args, 1), &kept);
  StoreAll(result, kept, self);
}

// Packs the distinct values at the front of the range and returns how many there are. Elements
// past them keep their old values and the length stays: [1, 1, 2, 3] becomes [1, 2, 3, 3] with
// result 3.
void F_ArrayUniqueExt(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("array_unique_ext", argc, args, 1)) return;
  RefArray* array = ZZGetArray(args, 0, true);
  if (array == nullptr) return;
  const ArrayRange range = ArrayWalk_Range(array, argc, args, 1);
  ArrayHeldList kept;
  CollectUnique(array, range, &kept);
  // kept is complete before the first store, so no store can change what is still to be read. It
  // holds at most range.count values, so each position stays inside the range.
  for (size_t i = 0; i < kept.Size(); ++i) {
    const int64_t p = ArrayWalk_Position(range, static_cast<int64_t>(i));
    Array_SetElement(&args[0], kept.At(i), self, static_cast<int32_t>(p));
  }
  RValue_SetReal(result, static_cast<double>(kept.Size()));
}

// ---- Reversing -----------------------------------------------------------------------

void F_ArrayReverse(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* out = ArrayWalk_NewArray(result);
  if (out == nullptr) return;
  if (!Builtin_HasArgs("array_reverse", argc, args, 1) || !ArrayWalk_IsArrayArg(args, 0)) return;
  const RefArray* array = ArrayWalk_Record(args, 0);
  if (array == nullptr) return;
  const ArrayRange range = ArrayWalk_Range(array, argc, args, 1);
  // An empty range ends here with the new array as it is. Otherwise all slots exist before the
  // loop fills them from the last down.
  if (range.count <= 0 || !Array_ResizeReleasing(out, static_cast<int32_t>(range.count))) return;
  for (int64_t k = 0; k < range.count; ++k) {
    const RValue* e = &array->pElements[ArrayWalk_Position(range, k)];
    Array_SetElement(result, e, self, static_cast<int32_t>(range.count - 1 - k));
  }
}

// Swaps the ends of the range inwards; with 5 elements, 0 and 4 then 1 and 3 trade places and the
// middle one stays.
void F_ArrayReverseExt(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (!Builtin_HasArgs("array_reverse_ext", argc, args, 1)) return;
  RefArray* array = ZZGetArray(args, 0, true);
  if (array == nullptr) return;
  const ArrayRange range = ArrayWalk_Range(array, argc, args, 1);
  // Whole slots move: every value keeps its one reference.
  for (int64_t k = 0; k < range.count / 2; ++k) {
    std::swap(array->pElements[ArrayWalk_Position(range, k)],
              array->pElements[ArrayWalk_Position(range, range.count - 1 - k)]);
  }
  RValue_SetReal(result, static_cast<double>(range.count));
}

// ---- Joining and sets -------------------------------------------------------------------

void F_ArrayConcat(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!HasTwoArrays("array_concat", argc)) return;
  RefArray* out = ArrayWalk_NewArray(result);
  if (out == nullptr) return;
  int64_t total = 0;
  for (int32_t i = 0; i < argc; ++i) {
    if (!ArrayWalk_IsArrayArg(args, i)) return;
  }
  for (int32_t i = 0; i < argc; ++i) {
    const RefArray* a = ArrayWalk_Record(args, i);
    if (a == nullptr) return;
    total += a->length;
  }
  // The sum is 64-bit and checked here, before the loop below narrows indices to 32 bits.
  if (total > kArrayMaxLength) {
    Error_Raise("array_concat :: result would hold more than %d elements", kArrayMaxLength);
    return;
  }
  // From the last element of the last argument down, so the result grows once.
  int64_t to = total;
  // Walks the same lengths that were summed, so `to` ends at 0: lengths 2 and 3 fill 4, 3, 2 from
  // the second argument, then 1, 0 from the first.
  for (int32_t i = argc; i-- > 0;) {
    const RefArray* a = ArrayWalk_Record(args, i);
    for (int32_t j = a->length; j-- > 0;) {
      Array_SetElement(result, &a->pElements[j], self, static_cast<int32_t>(--to));
    }
  }
}

void F_ArrayUnion(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!HasTwoArrays("array_union", argc)) return;
  if (ArrayWalk_NewArray(result) == nullptr) return;
  std::unordered_set<uint32_t> seen;
  ArrayHeldList kept;
  for (int32_t i = 0; i < argc; ++i) {
    if (!ArrayWalk_IsArrayArg(args, i)) return;
    const RefArray* a = ArrayWalk_Record(args, i);
    if (a == nullptr) return;
    for (int32_t j = 0; j < a->length; ++j) {
      const RValue* e = &a->pElements[j];
      if (seen.insert(RValue_Hash(e)).second) kept.Push(e);
    }
  }
  StoreAll(result, kept, self);
}

void F_ArrayIntersection(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc,
                         RValue* args) {
  if (!HasTwoArrays("array_intersection", argc)) return;
  if (ArrayWalk_NewArray(result) == nullptr) return;
  // Hash -> the last argument (1 ... argc - 1) that held it in every argument
  // before; -1 once taken from argument 0.
  std::unordered_map<uint32_t, int32_t> count;
  // Argument 0 is left for last, since the result takes its values and order from it.
  for (int32_t i = 1; i < argc; ++i) {
    if (!ArrayWalk_IsArrayArg(args, i)) return;
    const RefArray* a = ArrayWalk_Record(args, i);
    if (a == nullptr) return;
    for (int32_t j = 0; j < a->length; ++j) {
      const uint32_t h = RValue_Hash(&a->pElements[j]);
      // Only argument 1 adds hashes; later arguments can only advance those already there.
      if (i == 1) {
        count[h] = 1;
      } else {
        auto it = count.find(h);
        // A repeat within one argument finds i already stored and changes nothing; a hash missing
        // from one argument stays behind for good.
        if (it != count.end() && it->second == i - 1) it->second = i;
      }
    }
  }
  if (!ArrayWalk_IsArrayArg(args, 0)) return;
  const RefArray* first = ArrayWalk_Record(args, 0);
  if (first == nullptr) return;
  ArrayHeldList kept;
  for (int32_t j = 0; j < first->length; ++j) {
    const RValue* e = &first->pElements[j];
    auto it = count.find(RValue_Hash(e));
    // argc - 1 is at least 1, so a hash marked -1 never matches again. For [2, 2, 3], [2, 3], [2],
    // hash 2 reaches 2 and is taken once, while 3 stops at 1.
    if (it == count.end() || it->second != argc - 1) continue;
    kept.Push(e);
    it->second = -1;
  }
  StoreAll(result, kept, self);
}

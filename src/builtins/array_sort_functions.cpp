// array_sort, array_shuffle and array_shuffle_ext.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "builtins/array_edit_functions.h"
#include "builtins/array_ops.h"
#include "builtins/array_range.h"
#include "core/merge_sort.h"
#include "core/random.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "vm/calls.h"
#include "vm/compare_epsilon.h"

int ArraySort_CompareAscending(const RValue* a, const RValue* b) {
  return RValue_Compare(a, b, vm::Compare_Epsilon());
}

int ArraySort_CompareDescending(const RValue* a, const RValue* b) { return -ArraySort_CompareAscending(a, b); }

namespace {

// Sorts with a fixed comparison. The sort runs on a raw copy of the slots:
// the comparison may raise a script error ("Cannot compare unset variables")
// and unwind, and the array must then still hold each of its values once.
// No script code runs, so the values stay where they are meanwhile.
void SortWithFlag(RefArray* a, bool ascending) {
  const size_t n = static_cast<size_t>(a->length);
  if (n < 2) return;
  // Numbers that differ only in their payload (one kind word, one flags word
  // for all): the same merge with the same comparison over the doubles alone,
  // half the bytes moved, and the values written back with the shared words.
  {
    const RValue* e = a->pElements;
    bool plain = true;
    for (size_t i = 0; i < n && plain; ++i) plain = e[i].kind == e[0].kind && e[i].flags == e[0].flags;
    if (plain && (e[0].kind & KIND_MASK) == VALUE_REAL) {
      std::unique_ptr<double[]> values(new (std::nothrow) double[n]);
      if (values) {
        for (size_t i = 0; i < n; ++i) values[i] = e[i].val;
        const double epsilon = vm::Compare_Epsilon();
        if (!(epsilon >= 0)) {
          if (ascending) {
            MergeSort(values.get(), n, [epsilon](double x, double y) { return RValue_CompareNumbers(x, y, epsilon); });
          } else {
            MergeSort(values.get(), n, [epsilon](double x, double y) { return -RValue_CompareNumbers(x, y, epsilon); });
          }
        } else if (ascending) {
          // The merge asks only whether x goes strictly before y. With a
          // tolerance of 0 or more the comparison answers below 0 exactly
          // when x - y < -tolerance (a NaN difference never does).
          MergeSort(values.get(), n, [epsilon](double x, double y) { return x - y < -epsilon ? -1 : 0; });
        } else {
          // Reversed: x - y > tolerance, or a NaN on either side while the
          // tolerance is above 0 (the comparison then takes the difference
          // as twice the tolerance).
          MergeSort(values.get(), n, [epsilon](double x, double y) {
            const double d = x - y;
            if (d > epsilon) return -1;
            return (d != d && epsilon > 0 && (x != x || y != y)) ? -1 : 0;
          });
        }
        for (size_t i = 0; i < n; ++i) a->pElements[i].val = values[i];
        return;
      }
    }
  }
  std::unique_ptr<RValue[]> work(new (std::nothrow) RValue[n]);
  if (!work) return;
  std::memcpy(static_cast<void*>(work.get()), a->pElements, sizeof(RValue) * n);
  bool numbers = true;
  for (size_t i = 0; i < n && numbers; ++i) numbers = (work[i].kind & KIND_MASK) == VALUE_REAL;
  if (numbers) {
    // Only numbers: the same comparison without the kind dispatch.
    const double e = vm::Compare_Epsilon();
    if (ascending) {
      MergeSort(work.get(), n, [e](const RValue& x, const RValue& y) { return RValue_CompareNumbers(x.val, y.val, e); });
    } else {
      MergeSort(work.get(), n, [e](const RValue& x, const RValue& y) { return -RValue_CompareNumbers(x.val, y.val, e); });
    }
  } else if (ascending) {
    MergeSort(work.get(), n, [](const RValue& x, const RValue& y) { return ArraySort_CompareAscending(&x, &y); });
  } else {
    MergeSort(work.get(), n, [](const RValue& x, const RValue& y) { return ArraySort_CompareDescending(&x, &y); });
  }
  std::memcpy(static_cast<void*>(a->pElements), work.get(), sizeof(RValue) * n);
}

// The held copies a comparator sort works on; released however it ends.
struct HeldCopies {
  std::vector<RValue> values;
  ~HeldCopies() {
    for (RValue& v : values) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
  }
};

// Sorts with a script comparator. The comparator is script code: it may
// change (grow, shrink, rewrite) the array being sorted. It is therefore
// handed values the sort holds references to (copies of the elements taken
// before the sort) and never slots of the array; the positions are sorted,
// not the values, so a comparator error leaves every copy held exactly once.
// The sorted copies then replace the array's content.
void SortWithComparator(RefArray* a, const RValue* method, CScriptObject* self, CScriptObject* other) {
  const int32_t n = a->length;
  if (n < 2) return;
  HeldCopies held;
  held.values.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) RValue_Copy(&held.values[static_cast<size_t>(i)], &a->pElements[i]);
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // The comparator's own record: a comparator that sorts another array runs
  // its own sort with its own record.
  const RValue callee = *method;
  MergeSort(order.data(), order.size(), [&](int32_t x, int32_t y) {
    RValue* pair[2] = {&held.values[static_cast<size_t>(x)], &held.values[static_cast<size_t>(y)]};
    HeldValue answer;
    VM_CallMethod(self, other, &answer.value, 2, &callee, pair);
    return static_cast<int>(RValue_ToInt32(&answer.value));
  });
  // Write back: whatever the comparator left in the array is released and
  // the sorted copies take its place.
  if (!Array_ResizeReleasing(a, n)) return;
  WriteTargetScope scope(a->pOwner);
  for (int32_t i = 0; i < n; ++i) {
    RValue* slot = &a->pElements[i];
    if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
    RValue_Copy(slot, &held.values[static_cast<size_t>(order[static_cast<size_t>(i)])]);
  }
}

// 8 x count swaps of elements[base + r1 % count] and [base + r2 % count].
void ShuffleBlock(RValue* elements, int64_t base, int64_t count) {
  if (count <= 0) return;
  const uint32_t c = static_cast<uint32_t>(count);
  const int64_t swaps = 8 * count;
  for (int64_t k = 0; k < swaps; ++k) {
    const uint32_t r1 = Random_NextUInt32();
    const uint32_t r2 = Random_NextUInt32();
    RValue* x = elements + base + (r1 % c);
    RValue* y = elements + base + (r2 % c);
    const RValue t = *x;
    *x = *y;
    *y = t;
  }
}

// The offset/length arguments of the shuffles over an array of that length.
ArrayRange ShuffleRange(const RValue* args, int32_t argc, int32_t length) {
  const double offset = argc > 1 ? ZZGetReal(args, 1) : 0.0;
  const double count = argc > 2 ? ZZGetReal(args, 2) : static_cast<double>(length);
  return Array_ResolveRange(length, offset, count);
}

inline int64_t LowestPosition(const ArrayRange& r) { return r.step > 0 ? r.start : r.start - r.count + 1; }

}  // namespace

void F_ArraySort(RValue*, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr) return;
  if (args[1].kind == VALUE_BOOL) {
    SortWithFlag(a, ZZGetBool(args, 1));
    return;
  }
  const RValue* method = ZZGetMethod(args, 1, self, other);
  if (method == nullptr) return;
  SortWithComparator(a, method, self, other);
}

void F_ArrayShuffle(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, false);
  if (a == nullptr) return;
  const ArrayRange range = ShuffleRange(args, argc, a->length);
  RefArray* copy = Array_Copy(a, static_cast<int32_t>(LowestPosition(range)), static_cast<int32_t>(range.count));
  if (copy == nullptr) return;
  RValue_SetArray(result, copy);
  ShuffleBlock(copy->pElements, 0, copy->length);
}

void F_ArrayShuffleExt(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr) return;
  const ArrayRange range = ShuffleRange(args, argc, a->length);
  ShuffleBlock(a->pElements, LowestPosition(range), range.count);
}

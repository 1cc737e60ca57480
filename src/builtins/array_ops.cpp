/*
 * Resizes an array without leaking what it drops, and tests two arrays for deep equality. The
 * comparison recurses through nested arrays, and one stack of open pairs, empty at the start of a
 * top-level call, is shared by that whole recursion.
 */
#include "builtins/array_ops.h"

#include <utility>
#include <vector>

#include "ds/ds_value.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/compare_epsilon.h"

bool Array_ResizeReleasing(RefArray* a, int32_t newLength) {
  if (a == nullptr) return false;
  if (newLength < 0) newLength = 0;
  // Does not run when growing. Going from length 5 to 3 it empties slots 3 and 4 while they still
  // exist.
  for (int32_t i = newLength; i < a->length; ++i) {
    RValue* v = &a->pElements[i];
    if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    RValue_SetUndefined(v);
  }
  return Array_Resize(a, newLength);
}

namespace {

using PairStack = std::vector<std::pair<const RefArray*, const RefArray*>>;

int DeepCompare(const RefArray* a, const RefArray* b, PairStack& open) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  for (const auto& p : open) {
    if (p.first == a && p.second == b) return 0;
  }
  // Tested after the pair lookup, so a repeated pair counts as equal even with 1024 pairs open.
  if (static_cast<int32_t>(open.size()) >= kArrayCompareMaxDepth) return 1;
  open.emplace_back(a, b);
  int r = 0;
  const double epsilon = vm::Compare_Epsilon();
  for (int32_t i = 0; i < a->length && r == 0; ++i) {
    const RValue* x = &a->pElements[i];
    const RValue* y = &b->pElements[i];
    if (x->kind == VALUE_ARRAY && y->kind == VALUE_ARRAY) {
      r = DeepCompare(x->pRefArray, y->pRefArray, open);
    } else {
      r = RValue_Compare(x, y, epsilon);
    }
  }
  // Reached on a mismatch too, because the loop ends through r. The stack thus holds only
  // enclosing pairs, and a pair met again as a sibling is compared anew.
  open.pop_back();
  return r;
}

}  // namespace

int Array_DeepCompare(const RefArray* a, const RefArray* b) {
  PairStack open;
  return DeepCompare(a, b, open);
}

#include "builtins/array_edit_functions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "builtins/array_ops.h"
#include "builtins/array_range.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"

namespace {

// Releases what a slot holds and clears it to undefined.
inline void ReleaseSlot(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

// A real argument with NaN read as 0.
double RealArg(const RValue* args, int index) {
  const double d = ZZGetReal(args, index);
  return std::isnan(d) ? 0.0 : d;
}

// Truncates a double that is known to be >= 0 into [0, INT32_MAX].
int32_t ToIndex(double d) {
  if (!(d > 0.0)) return 0;
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(d);
}

// Stores args[first .. argc) at position, position + 1, ... of the array
// value args[0], the last value first (one growth), with the current array
// owner set to the array's own owner value.
void StoreValues(RValue* args, int32_t argc, int32_t first, int32_t position, CScriptObject* self) {
  RefArray* a = args[0].pRefArray;
  ArrayOwnerScope owner(a->pCreator);
  for (int32_t n = argc - 1; n >= first; --n) {
    RValue_SetElement(&args[0], &args[n], self, position + (n - first));
  }
}

// A length above the longest array: the message with the size and the
// limit; true when raised.
bool RefusedSize(const char* name, int32_t size) {
  if (size <= kArrayMaxLength) return false;
  Error_Raise("%s :: size [%d] out of range [%d]", name, size, kArrayMaxLength);
  return true;
}

// A store at position `last` that no array can reach: the index message with
// the array's length; true when raised.
bool RefusedIndex(const char* name, int64_t last, int32_t length) {
  if (last < kArrayMaxLength) return false;
  const int32_t shown = last > INT32_MAX ? INT32_MAX : static_cast<int32_t>(last);
  Error_Raise("%s :: variable Index [%d] out of range [%d]", name, shown, length);
  return true;
}

}  // namespace

void F_ArrayEquals(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  if (argc != 2) {
    Error_Raise("array_equals :: takes 2 arguments");
    return;
  }
  RefArray* a = ZZGetArray(args, 0, false);
  RefArray* b = ZZGetArray(args, 1, false);
  if (a == nullptr || b == nullptr) return;
  RValue_SetBool(result, Array_DeepCompare(a, b) == 0);
}

void F_ArrayCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* a = Array_Create();
  if (a == nullptr) return;
  a->pCreator = Array_State().currentArrayOwner;
  RValue_SetArray(result, a);
  const int32_t size = argc >= 1 ? ZZGetInt32Saturated(args, 0) : 0;
  if (size <= 0 || RefusedSize("array_create", size) || !Array_Resize(a, size)) return;
  if (argc < 2) return;  // the new slots already read 0
  WriteTargetScope scope(a->pOwner);
  for (int32_t i = size - 1; i >= 0; --i) RValue_Copy(&a->pElements[i], &args[1]);
}

void F_ArrayCopy(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 5) {
    Error_Raise("array_copy :: takes 5 arguments");
    return;
  }
  RefArray* dest = ZZGetArray(args, 0, true);
  if (dest == nullptr) return;
  RefArray* src = ZZGetArray(args, 2, false);
  if (src == nullptr) return;
  const double srcIndex = RealArg(args, 3);
  const double length = RealArg(args, 4);
  double destIndex = RealArg(args, 1);
  const ArrayRange range = Array_ResolveRange(src->length, srcIndex, length);
  if (range.count == 0) return;
  const double destLength = static_cast<double>(dest->length);
  destIndex = std::max(destIndex, -destLength);
  if (destIndex < 0.0) destIndex += destLength;
  // Refused whole before anything is stored.
  if (RefusedIndex("array_copy", ToIndex(destIndex + static_cast<double>(range.count - 1)), dest->length)) return;
  // The last pair first: the destination grows once, and within one array
  // the pairs are copied from the last to the first.
  for (int64_t k = range.count - 1; k >= 0; --k) {
    const int64_t from = range.start + k * range.step;
    if (from < 0 || from >= src->length) continue;  // a setter changed the source
    HeldValue value;
    RValue_Copy(&value.value, &src->pElements[from]);
    Array_SetElement(&args[0], &value.value, self, ToIndex(destIndex + static_cast<double>(k)));
  }
}

void F_ArrayResize(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr) return;
  const int32_t size = ZZGetInt32Saturated(args, 1);
  if (RefusedSize("array_resize", size)) return;
  Array_ResizeReleasing(a, size);
}

void F_ArrayPush(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr || argc < 2) return;
  if (RefusedIndex("array_push", static_cast<int64_t>(a->length) + (argc - 2), a->length)) return;
  StoreValues(args, argc, 1, a->length, self);
}

void F_ArrayPop(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr || a->length <= 0) return;
  RValue_GetElement(result, &args[0], self, a->length - 1, false, false);
  // A property getter may have run script code: the length is read again.
  if (a->length <= 0) return;
  ReleaseSlot(&a->pElements[a->length - 1]);
  Array_Resize(a, a->length - 1);
}

void F_ArrayShift(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, true);
  if (a == nullptr || a->length <= 0) return;
  RValue_Copy(result, &a->pElements[0]);
  ReleaseSlot(&a->pElements[0]);
  const int32_t rest = a->length - 1;
  if (rest > 0) {
    std::memmove(static_cast<void*>(a->pElements), a->pElements + 1, sizeof(RValue) * static_cast<size_t>(rest));
  }
  RValue_SetUndefined(&a->pElements[rest]);  // its bits now live one slot down
  Array_Resize(a, rest);
}

void F_ArrayInsert(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* a = argc >= 1 ? ZZGetArray(args, 0, true) : nullptr;
  if (argc < 3) {
    Error_Raise("array_insert :: takes at least 3 arguments.");
    return;
  }
  if (a == nullptr) return;
  // The index before the length: reading a struct's number runs its valueOf,
  // which may resize the array.
  int32_t index = ZZGetInt32Saturated(args, 1);
  if (Exception_HandlerFound()) return;
  const int32_t length = a->length;
  if (index < -length) index = -length;
  if (index < 0) index += length;
  const int32_t k = argc - 2;
  if (RefusedIndex("array_insert", static_cast<int64_t>(std::max(index, length)) + (k - 1), length)) return;
  if (index < length) {
    if (!Array_Resize(a, length + k)) return;
    RValue* at = a->pElements + index;
    std::memmove(static_cast<void*>(at + k), at, sizeof(RValue) * static_cast<size_t>(length - index));
    for (int32_t n = 0; n < k; ++n) RValue_SetReal(&at[n], 0.0);
  }
  StoreValues(args, argc, 2, index, self);
}

void F_ArrayDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RefArray* a = argc >= 1 ? ZZGetArray(args, 0, true) : nullptr;
  if (argc < 3) {
    Error_Raise("array_delete :: takes 3 arguments.");
    return;
  }
  if (a == nullptr) return;
  // The numbers before the length: reading a struct's number runs its
  // valueOf, which may resize the array.
  const double index = RealArg(args, 1);
  const double number = RealArg(args, 2);
  if (Exception_HandlerFound()) return;
  const int32_t length = a->length;
  const double l = static_cast<double>(length);
  const int32_t start = ToIndex(index >= 0.0 ? std::min(index, l) : std::max(index + l, 0.0));
  int32_t count;
  int32_t first;
  if (number >= 0.0) {
    count = ToIndex(std::min(number, static_cast<double>(length - start)));
    first = start;
  } else {
    count = ToIndex(std::min(-number, static_cast<double>(start) + 1.0));
    first = start - count + 1;
  }
  count = std::min(count, length - first);
  if (count <= 0) return;
  for (int32_t i = first; i < first + count; ++i) ReleaseSlot(&a->pElements[i]);
  const int32_t tail = length - first - count;
  if (tail > 0) {
    std::memmove(static_cast<void*>(a->pElements + first), a->pElements + first + count,
                 sizeof(RValue) * static_cast<size_t>(tail));
  }
  for (int32_t i = length - count; i < length; ++i) RValue_SetUndefined(&a->pElements[i]);
  Array_Resize(a, length - count);
}

void F_ArrayFirst(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, false);
  if (a != nullptr && a->length > 0) RValue_Copy(result, &a->pElements[0]);
}

void F_ArrayLast(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  RefArray* a = ZZGetArray(args, 0, false);
  if (a != nullptr && a->length > 0) RValue_Copy(result, &a->pElements[a->length - 1]);
}

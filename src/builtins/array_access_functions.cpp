#include "builtins/array_access_functions.h"

#include <cstdint>

#include "builtins/array_ops.h"
#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"

namespace {

// An array value with a record (whole kind word array).
inline bool IsArrayWithRecord(const RValue* v) {
  return v != nullptr && v->kind == VALUE_ARRAY && v->pRefArray != nullptr;
}

// A slot reference (whole kind word ptr) stands for the value in its slot.
RValue* Follow(RValue* v) {
  if (v->kind == VALUE_PTR && v->ptr != nullptr) return static_cast<RValue*>(v->ptr);
  return v;
}

// Raises the message with the index and length of the last failed access.
void RaiseIndexError(const char* format) {
  const ArrayState& st = Array_State();
  Error_Raise(format, st.indexErrorIndex, st.indexErrorLength);
}

// The shared checks of array_set and array_set_pre; the followed array value
// or null after the message.
RValue* SetTarget(int32_t argc, RValue* args, const char* takes, const char* notArray) {
  RValue* array = argc >= 1 ? Follow(&args[0]) : nullptr;
  if (argc != 3 || !IsArrayWithRecord(array)) {
    Error_Raise("%s", argc >= 1 && args[0].kind == VALUE_ARRAY ? takes : notArray);
    return nullptr;
  }
  return array;
}

// An element index: ZZGetInt32Saturated's, so that a number past the 32-bit
// range names no element, except that the lowest integer (which NaN and every
// number at or below -2^31 saturate to) becomes the one above it: that value
// is ARRAY_INDEX_NONE, the index of the value itself rather than of an
// element, and the one above is below 0 like it, out of range everywhere.
int32_t IndexArg(const RValue* args, int n) {
  const int32_t i = ZZGetInt32Saturated(args, n);
  return i == ARRAY_INDEX_NONE ? ARRAY_INDEX_NONE + 1 : i;
}

// Whether reading the index arguments ran a struct's valueOf that threw to a
// handler outside: the store must not be made then.
inline bool IndexThrew() { return Exception_HandlerFound(); }

// Stores value at [index] of the array value; false after the message.
bool Store(RValue* array, const RValue* value, CScriptObject* self, int32_t index, const char* outOfRange) {
  Array_ClearIndexError();
  Array_SetElement(array, value, self, index);
  if (Array_State().indexError) {
    RaiseIndexError(outOfRange);
    return false;
  }
  return true;
}

// Row i of a two-dimensional store: fetched for writing with growth (the
// outer array grows to i + 1, a slot without an array gets a new one) while
// the current array owner is the array's own. `row` receives the row's array
// value (the record stays put while the outer storage moves). False when the
// fetch failed (index state set) or when the slot holds no array with a
// record (*notArray set).
bool FetchRowForWrite(RValue* array, CScriptObject* self, int32_t i, HeldValue& row, bool* notArray) {
  *notArray = false;
  HeldValue slotRef;
  Array_ClearIndexError();
  {
    ArrayOwnerScope owner(array->pRefArray->pCreator);
    if (!RValue_GetElement(&slotRef.value, array, self, i, true, true)) return false;
  }
  const RValue* slot = Follow(&slotRef.value);
  if (!IsArrayWithRecord(slot)) {
    *notArray = true;
    return false;
  }
  RValue_Copy(&row.value, slot);
  return true;
}

}  // namespace

void F_ArrayLength(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc >= 1 && IsArrayWithRecord(&args[0])) RValue_SetReal(result, Array_Length(args[0].pRefArray));
}

void F_ArrayLength2D(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  const int32_t i = IndexArg(args, 1);
  RValue_SetReal(result, 0.0);
  if (i < 0 || !IsArrayWithRecord(&args[0])) return;
  RefArray* a = args[0].pRefArray;
  if (i >= a->length) return;
  const RValue* element = &a->pElements[i];
  if (IsArrayWithRecord(element)) RValue_SetReal(result, Array_Length(element->pRefArray));
}

void F_ArrayHeight2D(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc == 1 && IsArrayWithRecord(&args[0])) RValue_SetReal(result, Array_Length(args[0].pRefArray));
}

namespace {

// array_get's whole form, with its checks and messages.
[[gnu::noinline]] void ArrayGetChecked(RValue* result, CScriptObject* self, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 2)) return;
  RValue* array = Follow(&args[0]);
  if (array->kind != VALUE_ARRAY) {
    Error_Raise("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(array->kind), array->kind);
    return;
  }
  if (array->pRefArray == nullptr) {
    Error_Raise("array_get :: takes 2 arguments");
    return;
  }
  const int32_t index = IndexArg(args, 1);
  const bool reference = argc > 2 && ZZGetBool(args, 2);
  Array_ClearIndexError();
  if (!RValue_GetElement(result, array, self, index, reference, false)) {
    RaiseIndexError("array_get :: Index [%d] out of range [%d]");
  }
}

}  // namespace

void F_ArrayGet(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  // The usual call, in line: an array and a number naming one of its
  // elements, which holds no reference (so no accessor either), read into a
  // result that holds none; what the element read below does for it.
  if (argc == 2 && IsArrayWithRecord(&args[0]) && RValue_GetKind(args[1]) == VALUE_REAL &&
      !RValue_IsRefKind(result->kind)) {
    RefArray* const a = args[0].pRefArray;
    const int32_t index = Real_ToInt32Saturated(args[1].val);
    if (static_cast<uint32_t>(index) < static_cast<uint32_t>(a->length) &&
        !RValue_IsRefKind(a->pElements[index].kind)) {
      ArrayState& st = Array_State();
      st.indexError = false;
      if (a->pCreator == nullptr) a->pCreator = st.currentArrayOwner;
      st.elementOwner = nullptr;
      *result = a->pElements[index];
      return;
    }
  }
  ArrayGetChecked(result, self, argc, args);
}

void F_ArraySet(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RValue* array = SetTarget(argc, args, "array_set :: takes 3 arguments", "array_set :: argument 0 is not an array");
  if (array == nullptr) return;
  const int32_t index = IndexArg(args, 1);
  if (IndexThrew()) return;
  Store(array, &args[2], self, index, "array_set :: variable Index [%d] out of range [%d]");
}

void F_ArraySetPre(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RValue* array =
      SetTarget(argc, args, "array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array");
  if (array == nullptr) return;
  const int32_t index = IndexArg(args, 1);
  if (IndexThrew()) return;
  if (Store(array, &args[2], self, index, "array_set_pre :: variable Index [%d] out of range [%d]")) {
    RValue_Copy(result, &args[2]);
  }
}

void F_ArraySetPost(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 3)) return;
  RValue* array = Follow(&args[0]);
  const int32_t index = IndexArg(args, 1);
  if (IndexThrew()) return;
  Array_ClearIndexError();
  // The read reports a value that is not an array itself.
  if (!RValue_GetElement(result, array, self, index, false, false)) {
    RaiseIndexError("array_set_post :: variable Index [%d] out of range [%d]");
    return;
  }
  if (array->kind != VALUE_ARRAY) return;
  Store(array, &args[2], self, index, "array_set_post :: variable Index [%d] out of range [%d]");
}

void F_ArrayGet2D(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RValue* array = argc >= 1 ? Follow(&args[0]) : nullptr;
  if (argc != 3 || !IsArrayWithRecord(array)) {
    Error_Raise("%s", array != nullptr && array->kind == VALUE_ARRAY ? "array_get_2D :: takes 3 arguments"
                                                                      : "array_get_2D :: argument 0 is not an array");
    return;
  }
  const int32_t i = IndexArg(args, 1);
  const int32_t j = IndexArg(args, 2);
  constexpr const char* kOutOfRange = "array_get_2d :: variable Index [%d] out of range [%d]";
  HeldValue row;
  Array_ClearIndexError();
  bool ok;
  {
    ArrayOwnerScope owner(array->pRefArray->pCreator);
    ok = RValue_GetElement(&row.value, array, self, i, false, false);
  }
  if (!ok) {
    RaiseIndexError(kOutOfRange);
    return;
  }
  RValue* rowArray = Follow(&row.value);
  if (!IsArrayWithRecord(rowArray)) {
    Error_Raise("array_get_2D :: first referenced entry is not an array");
    return;
  }
  if (!RValue_GetElement(result, rowArray, self, j, false, false)) RaiseIndexError(kOutOfRange);
}

void F_ArraySet2D(RValue*, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 4) {
    Error_Raise("array_set_2d :: takes 4 arguments");
    return;
  }
  const int32_t j = IndexArg(args, 2);
  const int32_t i = IndexArg(args, 1);
  if (IndexThrew()) return;
  RValue* array = Follow(&args[0]);
  if (array->kind != VALUE_ARRAY) {
    Error_Raise("array_set_2d :: argument 0 is not an array");
    return;
  }
  if (array->pRefArray == nullptr) return;
  constexpr const char* kOutOfRange = "array_set_2d :: variable Index [%d] out of range [%d]";
  HeldValue row;
  bool notArray = false;
  if (!FetchRowForWrite(array, self, i, row, &notArray)) {
    if (notArray) {
      Error_Raise("array_set_2D :: first referenced entry is not an array");
    } else {
      RaiseIndexError(kOutOfRange);
    }
    return;
  }
  Store(&row.value, &args[3], self, j, kOutOfRange);
}

void F_ArraySet2DPre(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  RValue* array = argc >= 1 ? Follow(&args[0]) : nullptr;
  if (argc != 4 || !IsArrayWithRecord(array)) {
    Error_Raise("%s", array != nullptr && array->kind == VALUE_ARRAY
                          ? "array_set_2d_pre :: takes 4 arguments"
                          : "array_set_2d_pre :: argument 0 is not an array");
    return;
  }
  const int32_t i = IndexArg(args, 1);
  const int32_t j = IndexArg(args, 2);
  if (IndexThrew()) return;
  constexpr const char* kOutOfRange = "array_set_2d_pre :: variable Index [%d] out of range [%d]";
  HeldValue row;
  bool notArray = false;
  if (!FetchRowForWrite(array, self, i, row, &notArray)) {
    if (notArray) {
      Error_Raise("array_set_2D_pre :: first referenced entry is not an array");
    } else {
      RaiseIndexError(kOutOfRange);
    }
    return;
  }
  if (Store(&row.value, &args[3], self, j, kOutOfRange)) RValue_Copy(result, &args[3]);
}

void F_ArraySet2DPost(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 4 || !IsArrayWithRecord(&args[0])) {
    const RValue* followed = argc >= 1 ? Follow(&args[0]) : nullptr;
    Error_Raise("%s", followed != nullptr && followed->kind == VALUE_ARRAY
                          ? "array_set_2d_post :: takes 4 arguments"
                          : "array_set_2d_post :: argument 0 is not an array");
    return;
  }
  RValue* array = &args[0];
  const int32_t i = IndexArg(args, 1);
  const int32_t j = IndexArg(args, 2);
  if (IndexThrew()) return;
  constexpr const char* kOutOfRange = "array_set_2d_post :: variable Index [%d] out of range [%d]";
  HeldValue row;
  bool notArray = false;
  if (!FetchRowForWrite(array, self, i, row, &notArray)) {
    if (notArray) {
      Error_Raise("array_set_2D_post :: first referenced entry is not an array");
    } else {
      RaiseIndexError(kOutOfRange);
    }
    return;
  }
  // The old element first; the store is made whatever the read found, and
  // the read's failure is reported after it (with the length before growth).
  Array_ClearIndexError();
  const bool readOk = RValue_GetElement(result, &row.value, self, j, false, false);
  const ArrayState saved = Array_State();
  Array_ClearIndexError();
  Array_SetElement(&row.value, &args[3], self, j);
  if (!readOk) {
    Error_Raise(kOutOfRange, saved.indexErrorIndex, saved.indexErrorLength);
  } else if (Array_State().indexError) {
    RaiseIndexError(kOutOfRange);
  }
}

void F_ArraySetOwner(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  // The compiler's owner numbers stand in for an owner object: they are only
  // ever compared, never followed.
  const int64_t owner = ZZGetInt64(args, 0);
  Array_State().currentArrayOwner = reinterpret_cast<CScriptObject*>(static_cast<intptr_t>(owner));
}

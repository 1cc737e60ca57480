/*
 * Shared steps for built-ins that walk an array: check the argument, work out the range, create
 * the result and call a script function per element. A script can run while arguments are read and
 * in each callback, so lengths and storage are taken from the array at the moment of use. Values
 * kept across those calls are counted copies, which the destructors here release.
 */
#include "builtins/array_walk.h"

#include "value/arg_getters.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"
#include "vm/calls.h"

namespace {

// Setting the slot to undefined after the free drops the stale pointer, so the slot can be written
// or released again.
void ReleaseValue(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

}  // namespace

bool ArrayWalk_IsArrayArg(const RValue* args, int32_t index) {
  if (RValue_GetKind(&args[index]) == VALUE_ARRAY) return true;
  Error_Raise("%s :: argument %d is not an array", Builtin_CurrentName(), index);
  return false;
}

ArrayRange ArrayWalk_Range(const RefArray* array, int32_t argc, const RValue* args, int32_t offsetIndex) {
  // The numbers first: reading a struct's number runs its valueOf, which may
  // resize the array, so the length is the one they leave.
  const double offset = argc > offsetIndex ? ZZGetReal(args, offsetIndex) : 0.0;
  const bool counted = argc > offsetIndex + 1;
  const double count = counted ? ZZGetReal(args, offsetIndex + 1) : 0.0;
  // When a conversion threw, the array is not read and the caller gets a default range.
  if (Exception_HandlerFound()) return ArrayRange{};
  const int64_t length = array != nullptr ? array->length : 0;
  return Array_ResolveRange(length, offset, counted ? count : static_cast<double>(length));
}

RefArray* ArrayWalk_NewArray(RValue* result) {
  ReleaseValue(result);
  RefArray* array = Array_Create();
  if (array == nullptr) return nullptr;
  // If creation fails above, result is already released and stays undefined.
  array->pCreator = Array_State().currentArrayOwner;
  RValue_SetArray(result, array);
  return array;
}

// ---- Held values ---------------------------------------------------------------

ArrayHeldList::~ArrayHeldList() {
  for (RValue& v : values_) ReleaseValue(&v);
}

void ArrayHeldList::Push(const RValue* v) {
  RValue copy;
  RValue_Copy(&copy, v);
  // The reference taken by copy passes to the vector with its bits, so it is not released here;
  // the destructor does that.
  values_.push_back(copy);
}

bool ArrayWalk_HoldElement(const RefArray* array, int64_t p, HeldValue* out) {
  if (array == nullptr || p < 0 || p >= array->length || array->pElements == nullptr) return false;
  out->Set(&array->pElements[p]);
  return true;
}

// ---- The script function ----------------------------------------------------------

ArrayCallback::~ArrayCallback() { ReleaseValue(&result_); }

bool ArrayCallback::Call(std::initializer_list<const RValue*> args) {
  RValue copies[3];
  RValue* pointers[3];
  int32_t n = 0;
  for (const RValue* a : args) {
    // The arrays have room for three values, so a fourth argument is dropped.
    if (n == 3) break;
    RValue_Copy(&copies[n], a);
    pointers[n] = &copies[n];
    ++n;
  }
  // Releases the copies on leaving Call, after the return expression has been evaluated. Only the
  // first n slots were filled, so only those are released.
  struct ReleaseCopies {
    RValue* values;
    int32_t count;
    ~ReleaseCopies() {
      for (int32_t i = 0; i < count; ++i) ReleaseValue(&values[i]);
    }
  } release{copies, n};
  VM_CallMethod(self_, other_, &result_, n, function_, pointers);
  return !Exception_HandlerFound();
}

bool ArrayCallback::CallElement(const RValue* element, int64_t p) {
  RValue position;
  RValue_SetReal(&position, static_cast<double>(p));
  return Call({element, &position});
}

bool ArrayCallback::ResultIsTrue() const { return RValue_ToBool(&result_); }

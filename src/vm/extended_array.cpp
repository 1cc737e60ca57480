// pushaf, popaf and pushac: element access for nested arrays (a[i][j]).
//
// pushac hands out a ptr to element [i] (made an array when it is not one)
// and remembers the array's owner as the element owner; popaf stores into
// that element's [j] with the element owner as write target; pushaf reads an
// element of an array or of the value a ptr points to.
#include <cstdint>

#include "value/error.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/bytecode.h"
#include "vm/extended_internal.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

namespace {

// Releases a value taken off the stack when the scope ends.
struct TakenValue {
  RValue value;
  explicit TakenValue(const uint8_t* at) : value(vm::Load_Value(at)) {}
  ~TakenValue() {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
  TakenValue(const TakenValue&) = delete;
  TakenValue& operator=(const TakenValue&) = delete;
};

// Pushes a write target for the scope (none for null).
struct OwnerTargetScope {
  bool pushed;
  explicit OwnerTargetScope(CScriptObject* target) : pushed(target != nullptr) {
    if (pushed) GC_PushWriteTarget(target);
  }
  ~OwnerTargetScope() {
    if (pushed && GC_WriteTargetDepth() > 0) GC_PopWriteTarget();
  }
  OwnerTargetScope(const OwnerTargetScope&) = delete;
  OwnerTargetScope& operator=(const OwnerTargetScope&) = delete;
};

void RaiseIndexError(int32_t index, int32_t length) {
  Error_Raise("Variable Index [%d] out of range [%d]", index, length);
}

// The length of the array a value holds (0 for anything else).
int32_t LengthOf(const RValue* v) {
  return v != nullptr && RValue_GetKind(v) == VALUE_ARRAY && v->pRefArray != nullptr ? v->pRefArray->length : 0;
}

void RaisePendingIndexError() {
  const ArrayState& arrays = Array_State();
  if (arrays.indexError) RaiseIndexError(arrays.indexErrorIndex, arrays.indexErrorLength);
}

}  // namespace

namespace vm {

uint8_t* Ext_PushAF(uint8_t* sp, VMExecContext* ctx) {
  const int32_t index = Load_I32(sp);
  sp += 4;
  RValue held = Load_Value(sp);
  RValue* source = &held;
  if (RValue_GetKind(held) == VALUE_PTR) {
    source = static_cast<RValue*>(held.ptr);
    if (source == nullptr) {
      Store_Real(sp, 0.0);
      RaiseIndexError(index, 0);
      return sp;
    }
  }
  // The stack's index is always an element's: one equal to the no-index
  // value (an index past the 32-bit range) names none.
  if (index == kNoIndex) [[unlikely]] {
    const int32_t length = LengthOf(source);
    if (RValue_IsRefKind(held.kind)) RValue_Free(&held);
    Store_Real(sp, 0.0);
    RaiseIndexError(index, length);
    return sp;
  }
  RValue element;
  RValue_SetUndefined(&element);
  Array_ClearIndexError();
  const bool ok = RValue_GetElement(&element, source, VM_Self(ctx), index, false, false);
  // The stack's own value (not what a ptr points to) is replaced.
  if (RValue_IsRefKind(held.kind)) RValue_Free(&held);
  Store_Value(sp, element);
  if (!ok) RaisePendingIndexError();
  return sp;
}

uint8_t* Ext_PopAF(uint8_t* sp, VMExecContext* ctx) {
  const int32_t index = Load_I32(sp);
  TakenValue target(sp + 4);
  TakenValue value(sp + 20);
  sp += 36;
  ArrayState& arrays = Array_State();
  if (RValue_GetKind(target.value) != VALUE_PTR || target.value.ptr == nullptr) {
    arrays.elementOwner = nullptr;
    Error_Raise("Array setup incorrect");
    return sp;
  }
  if (index == kNoIndex) [[unlikely]] {
    arrays.elementOwner = nullptr;
    RaiseIndexError(index, LengthOf(static_cast<const RValue*>(target.value.ptr)));
    return sp;
  }
  CScriptObject* const owner = arrays.elementOwner;
  Array_ClearIndexError();
  {
    OwnerTargetScope scope(owner);
    RValue_SetElement(static_cast<RValue*>(target.value.ptr), &value.value, VM_Self(ctx), index);
  }
  arrays.elementOwner = nullptr;
  RaisePendingIndexError();
  return sp;
}

uint8_t* Ext_PushAC(uint8_t* sp, VMExecContext* /*ctx*/) {
  const int32_t index = Load_I32(sp);
  sp += 4;
  const RValue held = Load_Value(sp);
  const RValue* holder = &held;
  if (RValue_GetKind(held) == VALUE_PTR) holder = static_cast<const RValue*>(held.ptr);
  if (holder == nullptr) {
    RaiseIndexError(index, 0);
    return sp;
  }
  if (RValue_GetKind(holder) != VALUE_ARRAY) {
    Error_Raise("variable is not an array");
    return sp;
  }
  RefArray* const array = holder->pRefArray;
  if (array == nullptr) {
    RaiseIndexError(index, 0);
    return sp;
  }
  ArrayState& arrays = Array_State();
  if (array->pCreator == nullptr) array->pCreator = arrays.currentArrayOwner;
  // INT32_MAX has no index + 1 to grow to.
  if (index < 0 || index == INT32_MAX) {
    RaiseIndexError(index, array->length);
    return sp;
  }
  if (index >= array->length && !Array_Resize(array, index + 1)) {
    RaiseIndexError(index, array->length);
    return sp;
  }
  RValue* const element = Array_ElementAt(array, index);
  if (RValue_GetKind(element) != VALUE_ARRAY) {
    if (RefArray* fresh = Array_Create()) {
      if (RValue_IsRefKind(element->kind)) RValue_Free(element);
      RValue_SetArray(element, fresh);
      GC_WriteBarrier(array->pOwner, fresh->pOwner);
    }
  }
  RValue pointer;
  RValue_SetPtr(&pointer, element);
  Store_Value(sp, pointer);
  arrays.elementOwner = array->pOwner;
  return sp;
}

}  // namespace vm

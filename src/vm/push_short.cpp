// The short forms: push.l, push.g, push.b; popz; and VM_PopToValue.
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/exception_dispatch.h"
#include "vm/handlers.h"
#include "vm/interpreter_stack.h"
#include "vm/push_pop_internal.h"
#include "vm/variable_access.h"
#include "vm/variables.h"
#include "vm/vm_error.h"

namespace {

// Copies a slot's value into a stack item: kind and payload, the reference
// taken for reference kinds; the flags word of the pushed item is cleared.
[[gnu::noinline]] uint8_t* PushSlotReference(uint8_t* item, const RValue* slot) {
  const uint32_t kind = slot->kind;
  RValue value;
  value.v64 = 0;
  RValue_CopyRef(&value, slot);
  vm::Store_Fields(item, value.v64, 0, kind);
  return item;
}

// The same for a returning handler: returns the item. The reference case is
// out of line, so the plain copy stays a leaf.
inline uint8_t* PushSlotValue(uint8_t* item, const RValue* slot) {
  const uint32_t kind = slot->kind;
  if (RValue_IsRefKind(kind)) [[unlikely]] return PushSlotReference(item, slot);
  vm::Store_Fields(item, slot->v64, 0, kind);
  return item;
}

// A local or global that is missing or unset: reported, unset pushed.
[[gnu::noinline]] uint8_t* PushNotSet(uint8_t* sp, int32_t id, bool global, VMExecContext* ctx) {
  vm::Store_Unset(sp);
  if (global) {
    VM_Error(ctx, "global variable name '%s' index (%d) not set before reading it.",
             vm::GlobalNameForMessage(id), id);
  } else {
    VM_Error(ctx, "local variable %s(%d) not set before reading it.", vm::NameForMessage(id), id);
  }
  return sp;
}

}  // namespace

uint8_t* DoPushLocal(uint32_t /*word*/, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t id = static_cast<int32_t>(vm::Load_U32(operand) & vm::VARREF_ID_MASK);
  sp -= 16;
  CScriptObject* locals = VM_Locals(ctx);
  const RValue* slot = locals != nullptr ? vm::FindOwnSlot(locals, id) : nullptr;
  if (slot == nullptr || (slot->kind & KIND_MASK) == VALUE_UNSET) [[unlikely]] {
    return PushNotSet(sp, id, false, ctx);
  }
  return PushSlotValue(sp, slot);
}

uint8_t* DoPushGlobal(uint32_t /*word*/, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t id = static_cast<int32_t>(vm::Load_U32(operand) & vm::VARREF_ID_MASK);
  sp -= 16;
  CScriptObject* global = Variable_GetGlobalObject();
  const RValue* slot = global != nullptr ? vm::FindOwnSlot(global, id) : nullptr;
  if (slot == nullptr || (slot->kind & KIND_MASK) == VALUE_UNSET) [[unlikely]] {
    return PushNotSet(sp, id, true, ctx);
  }
  return PushSlotValue(sp, slot);
}

namespace {

// A built-in row by its getter (DoPushBuiltin's general form).
[[gnu::noinline]] uint8_t* PushBuiltinRow(int32_t id, uint8_t* sp, VMExecContext* ctx) {
  RValue result;
  RValue_SetReal(&result, 0.0);
  const int32_t count = Variable_BuiltIn_Count();
  if (id >= count) {
    vm::Store_Value(sp, result);
    VM_Error(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", id, count);
    return sp;
  }
  if (id < Variable_BuiltIn_InstanceCount()) {
    // An instance row needs an instance: it reads self's (nothing for a
    // self that is no instance) rather than calling the getter without one.
    Variable_GetByIndex(VM_Self(ctx), id, vm::kNoIndex, &result);
  } else {
    const BuiltInVariable* row = Variable_BuiltIn_Row(id);
    if (row != nullptr && row->getter != nullptr) row->getter(nullptr, vm::kNoIndex, &result);
  }
  result.flags = 0;
  vm::Store_Value(sp, result);
  return sp;
}

}  // namespace

uint8_t* DoPushBuiltin(uint32_t /*word*/, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t id = static_cast<int32_t>(vm::Load_U32(operand) & vm::VARREF_ID_MASK);
  sp -= 16;
  // argument0 .. argument15 holding a plain value: the getter's copy, made here.
  if (const RValue* arg = vm::ArgumentRowSlot(id)) {
    if (vm::IsPlainValue(arg->kind)) [[likely]] {
      vm::Store_Fields(sp, arg->v64, 0, arg->kind);
      return sp;
    }
  }
  return PushBuiltinRow(id, sp, ctx);
}

uint8_t* DoPopNull(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (vm::Instr_Opcode(word) == vm::OP_EXTENDED) return DoBreak(word, sp, operand, ctx);
  switch (vm::Instr_Type1(word)) {
    case vm::TYPE_VARIABLE: {
      RValue value = vm::Load_Value(sp);
      if ((value.kind & KIND_MASK) == VALUE_UNSET) {
        JS_ThrowReferenceError("DoPopNull : Could not find variable");
      }
      if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
      vm::Store_Undefined(sp);
      return sp + 16;
    }
    case vm::TYPE_STRING: {
      auto* record = static_cast<RefString*>(vm::Load_Ptr(sp));
      if (record != nullptr) RefString_Release(record);
      vm::Store_Ptr(sp, nullptr);
      return sp + 8;
    }
    case vm::TYPE_DOUBLE:
    case vm::TYPE_LONG:
      return sp + 8;
    case vm::TYPE_FLOAT:
    case vm::TYPE_INT:
    case vm::TYPE_BOOL:
      return sp + 4;
    default:
      return sp;
  }
}

uint8_t* VM_PopToValue(RValue* dest, uint32_t type, uint8_t* sp) {
  switch (type) {
    case vm::TYPE_DOUBLE:
      RValue_SetReal(dest, vm::Load_F64(sp));
      return sp + 8;
    case vm::TYPE_FLOAT:
      RValue_SetReal(dest, vm::Load_F32(sp));
      return sp + 4;
    case vm::TYPE_INT:
      RValue_SetReal(dest, vm::Load_I32(sp));
      return sp + 4;
    case vm::TYPE_LONG:
      RValue_SetReal(dest, static_cast<double>(vm::Load_I64(sp)));
      return sp + 8;
    case vm::TYPE_BOOL:
      dest->val = static_cast<double>(vm::Load_I32(sp));
      dest->flags = 0;
      dest->kind = VALUE_BOOL;
      return sp + 4;
    case vm::TYPE_VARIABLE:
      *dest = vm::Load_Value(sp);
      return sp + 16;
    case vm::TYPE_STRING:
      dest->pRefString = static_cast<RefString*>(vm::Load_Ptr(sp));
      dest->flags = 0;
      dest->kind = VALUE_STRING;
      return sp + 8;
    case vm::TYPE_UNDEFINED:
      RValue_SetUndefined(dest);
      return sp;
    default:
      return sp;
  }
}

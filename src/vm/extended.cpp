// DoBreak: every word with opcode byte 0xFF (reached through DoPopNull),
// and DoMalformed, the handler of words preparation found broken. Both take
// the words the ordinary handler table has no row for.
#include "vm/extended.h"

#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/debug_support.h"
#include "vm/extended_internal.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"

namespace {

// One slot, not a stack: a second savearef before the restorearef replaces the owner kept by the
// first.
struct ExtendedState {
  CScriptObject* savedElementOwner = nullptr;
};
ExtendedState g_extended;

// The stack grows downwards, so a push lowers sp first; an int takes 4 bytes, a whole value 16.
uint8_t* PushInt(uint8_t* sp, int32_t value) {
  sp -= 4;
  vm::Store_I32(sp, value);
  return sp;
}

// Only looks at the index and leaves it on the stack for a later instruction. 31999 passes, while
// 32000 and -1 are reported.
uint8_t* CheckIndex(uint8_t* sp, VMExecContext* ctx) {
  const int32_t index = vm::Load_I32(sp);
  if (index < 0) {
    VM_Error(ctx, "Array index must be positive");
  } else if (index >= kMaxArrayIndex) {
    VM_Error(ctx, "Array index must be < %d", kMaxArrayIndex);
  }
  return sp;
}

uint8_t* SetOwner(uint8_t* sp) {
  // The compiler's owner numbers stand in for an owner object: they are
  // only ever compared, never followed.
  const int32_t owner = vm::Load_I32(sp);
  // Ext_PushAC later copies this into the pCreator of an array that has none yet.
  Array_State().currentArrayOwner = reinterpret_cast<CScriptObject*>(static_cast<intptr_t>(owner));
  return sp + 4;
}

// The test is whether the marker slot exists, not what it holds; with no code or no static struct
// the answer is 0.
uint8_t* IsStaticOk(uint8_t* sp, VMExecContext* ctx) {
  int32_t ok = 0;
  if (VM_Code(ctx) != nullptr) {
    const CScriptObject* statics = CCode_GetStaticStruct(VM_Code(ctx));
    ok = statics != nullptr && statics->FindSlot(kStaticInitialisedSlot) != nullptr ? 1 : 0;
  }
  return PushInt(sp, ok);
}

void SetStatic(VMExecContext* ctx) {
  CCode* const code = VM_Code(ctx);
  if (code == nullptr) return;
  // Must be read before CCode_GetStaticStruct is called: afterwards, a struct that is present no
  // longer shows whether it was there before. Only a fresh one takes the function's name.
  const bool fresh = code->m_staticStruct == nullptr;
  CScriptObject* statics = CCode_GetStaticStruct(code);
  if (statics == nullptr) return;
  if (fresh && code->m_name != nullptr) statics->m_className = code->m_name;
  RValue* mark = CScriptObject::GetSlotById(statics, kStaticInitialisedSlot);
  if (mark == nullptr) return;
  // A repeated setstatic finds the slot filled, so a counted value is released before being
  // overwritten.
  if (RValue_IsRefKind(mark->kind)) RValue_Free(mark);
  RValue_SetReal(mark, 1.0);
}

// The tested value stays on the stack below the pushed result, still holding its reference. A null
// ptr counts as nullish just like undefined.
uint8_t* IsNullish(uint8_t* sp) {
  const RValue top = vm::Load_Value(sp);
  const uint32_t kind = RValue_GetKind(top);
  const bool nullish = kind == VALUE_UNDEFINED || (kind == VALUE_PTR && top.ptr == nullptr);
  return PushInt(sp, nullish ? 1 : 0);
}

uint8_t* PushRef(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // The operand may only be read once the word is known to carry 4 bytes of it; otherwise nothing
  // is pushed.
  if (vm::Instr_OperandSize(word) < 4) {
    VM_Error(ctx, "pushref without its operand at offset %d", ctx->current_offset);
    return sp;
  }
  const uint32_t bits = vm::Load_U32(operand);
  RValue ref;
  // For example, operand 0x02000005 gives tag 0x01000002 and index 5.
  RValue_SetRef(&ref, kPushRefTagBase + (bits >> 24), static_cast<int32_t>(bits & 0xFFFFFFu));
  sp -= 16;
  vm::Store_Value(sp, ref);
  return sp;
}

}  // namespace

CScriptObject* VM_SavedElementOwner() { return g_extended.savedElementOwner; }

void VM_ExtendedResetState() { g_extended = ExtendedState{}; }

uint8_t* DoBreak(uint32_t word, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t op = vm::Instr_Immediate(word);
  switch (op) {
    case vm::EXT_BREAKPOINT:
      return VM_BreakpointHit(word, sp, operand, ctx);
    case vm::EXT_CHKINDEX:
      return CheckIndex(sp, ctx);
    case vm::EXT_PUSHAF:
      return vm::Ext_PushAF(sp, ctx);
    case vm::EXT_POPAF:
      return vm::Ext_PopAF(sp, ctx);
    case vm::EXT_PUSHAC:
      return vm::Ext_PushAC(sp, ctx);
    case vm::EXT_SETOWNER:
      return SetOwner(sp);
    case vm::EXT_ISSTATICOK:
      return IsStaticOk(sp, ctx);
    case vm::EXT_SETSTATIC:
      SetStatic(ctx);
      return sp;
    case vm::EXT_SAVEAREF:
      // Ext_PushAC overwrites elementOwner and Ext_PopAF clears it, so an element access nested
      // between savearef and restorearef would otherwise lose the outer owner.
      g_extended.savedElementOwner = Array_State().elementOwner;
      return sp;
    case vm::EXT_RESTOREAREF:
      Array_State().elementOwner = g_extended.savedElementOwner;
      // Clearing the slot means a restorearef without a new savearef sets the element owner to
      // null.
      g_extended.savedElementOwner = nullptr;
      return sp;
    case vm::EXT_ISNULLISH:
      return IsNullish(sp);
    case vm::EXT_PUSHREF:
      return PushRef(word, sp, operand, ctx);
    default:
      VM_Error(ctx, "Unhandled break instruction %08x", static_cast<uint32_t>(op));
      return sp;
  }
}

namespace vm {

uint8_t* DoMalformed(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  VM_Error(ctx, "Malformed bytecode in %s: instruction %08x at offset %d",
           VM_CodeName(ctx) != nullptr ? VM_CodeName(ctx) : "<unknown>", word, ctx->current_offset);
  // Moving pc to the end of the code keeps the words after the broken one from being run.
  ctx->pc = VM_CodeLength(ctx);
  return sp;
}

}  // namespace vm

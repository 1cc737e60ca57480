// pushenv and popenv: the with frame (with_block.h) and the instance each
// iteration makes self. Throughout the block other is the self of the code
// around it; popenv puts both back when the iteration ends.
#include "vm/with_block.h"

#include "value/convert.h"
#include "value/error.h"
#include "value/rvalue.h"
#include "vm/bytecode.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"
#include "vm/vm_error.h"
#include "vm/with_internal.h"

namespace {

static_assert(sizeof(void*) == 8, "with frames hold 8-byte words");

using vm::Load_I64;
using vm::Store_I64;
using vm::Store_Ptr;

CScriptObject* LoadObject(const uint8_t* p) { return static_cast<CScriptObject*>(vm::Load_Ptr(p)); }

// Preparation checked every target: it is an instruction start or the end.
void Jump(uint32_t word, VMExecContext* ctx) {
  VM_SetPc(ctx, ctx->current_offset + 4 * vm::Instr_BranchWords(word));
}

// Releases a value taken off the stack when the scope ends (also when a
// conversion error unwinds).
struct PoppedValue {
  RValue value;
  explicit PoppedValue(const uint8_t* sp) : value(vm::Load_Value(sp)) {}
  ~PoppedValue() {
    if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  }
  PoppedValue(const PoppedValue&) = delete;
  PoppedValue& operator=(const PoppedValue&) = delete;
};

// Lays the with frame of the targets below sp and makes the first instance
// to run self. With nothing to iterate it jumps to the popenv, which finds
// the empty frame and restores self and other.
uint8_t* Enter(uint32_t word, uint8_t* sp, VMExecContext* ctx, const vm::WithTargets& t) {
  CScriptObject* const self = VM_Self(ctx);
  CScriptObject* const other = VM_Other(ctx);
  VM_SetOther(ctx, self);
  if (t.count >= 3) {
    sp -= kWithFrameArray;
    Store_I64(sp, -1);
    Store_Ptr(sp + 8, t.array + t.count);
    Store_Ptr(sp + 16, t.array);
    Store_Ptr(sp + 24, other);
    Store_Ptr(sp + 32, self);
    vm::WithArray_Register(t.array, ctx, sp);
    VM_SetSelf(ctx, t.last);
    return sp;
  }
  if (t.count == 2) {
    sp -= kWithFramePair;
    Store_Ptr(sp, t.second);
    Store_I64(sp + 8, 0);
    Store_Ptr(sp + 16, other);
    Store_Ptr(sp + 24, self);
    VM_SetSelf(ctx, t.first);
    return sp;
  }
  sp -= kWithFrameSingle;
  Store_I64(sp, 0);
  Store_Ptr(sp + 8, other);
  Store_Ptr(sp + 16, self);
  if (t.count == 1) {
    VM_SetSelf(ctx, t.first);
  } else {
    Jump(word, ctx);
  }
  return sp;
}

vm::WithTargets Single(CScriptObject* object) {
  vm::WithTargets t;
  t.count = 1;
  t.first = object;
  return t;
}

// Restores other and self saved at `saved` and removes the frame.
uint8_t* Leave(uint8_t* sp, int32_t frame_size, VMExecContext* ctx) {
  const uint8_t* saved = sp + frame_size - 16;
  VM_SetOther(ctx, LoadObject(saved));
  VM_SetSelf(ctx, LoadObject(saved + 8));
  return sp + frame_size;
}

// The frame must lie inside the running function's part of the stack.
bool FrameFits(const uint8_t* sp, int32_t frame_size, const VMExecContext* ctx) {
  return ctx->frame != nullptr && sp + frame_size <= ctx->frame;
}

uint8_t* NoFrame(uint8_t* sp, VMExecContext* ctx) {
  VM_Error(ctx, "DoPopEnv :: no with frame on the stack at offset %d", ctx->current_offset);
  return sp;
}

}  // namespace

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  if ((word & kPushEnvStructFlag) != 0) {
    // The block runs once on the struct at the stack top.
    CScriptObject* object = nullptr;
    {
      PoppedValue popped(sp);
      if (RValue_GetKind(popped.value) == VALUE_OBJECT) object = popped.value.pObj;
    }
    sp += 16;
    if (object == nullptr) {
      VM_Error(ctx, "FOo");
      return sp;
    }
    return Enter(word, sp, ctx, Single(object));
  }

  int32_t target = vm::Load_I32(sp);
  sp += 4;
  if (target == vm::SCOPE_STACKTOP) {
    PoppedValue popped(sp);
    sp += 16;
    switch (RValue_GetKind(popped.value)) {
      case VALUE_REAL:
      case VALUE_STRING:
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL:
      case VALUE_REF:
        target = RValue_ToInt32(&popped.value);
        break;
      case VALUE_UNDEFINED:
        return Enter(word, sp, ctx, vm::WithTargets{});
      case VALUE_OBJECT:
        if (popped.value.pObj != nullptr) return Enter(word, sp, ctx, Single(popped.value.pObj));
        [[fallthrough]];
      default:
        Error_Raise("invalid with reference");
        return Enter(word, sp, ctx, vm::WithTargets{});
    }
  }
  vm::WithTargets targets;
  if (!vm::With_ResolveTarget(target, ctx, sp, &targets)) return sp;
  return Enter(word, sp, ctx, targets);
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t* /*operand*/, VMExecContext* ctx) {
  // Leaving early (break, exit or return inside the block): the frame goes
  // whatever its form, and the code goes on after this popenv.
  const bool leaving = ((word >> 16) & 0xFFu) == kPopEnvLeaveMark;
  if (!FrameFits(sp, kWithFrameSingle, ctx)) return NoFrame(sp, ctx);
  const int64_t head = Load_I64(sp);

  if (head == -1) {
    if (!FrameFits(sp, kWithFrameArray, ctx)) return NoFrame(sp, ctx);
    auto** const array = static_cast<CScriptObject**>(vm::Load_Ptr(sp + 16));
    if (!vm::WithArray_IsLive(array)) return NoFrame(sp, ctx);
    if (!leaving) {
      auto** const end = static_cast<CScriptObject**>(vm::Load_Ptr(sp + 8)) - 1;
      if (end > array && *end != nullptr) {
        Store_Ptr(sp + 8, end);
        VM_SetSelf(ctx, *end);
        Jump(word, ctx);
        return sp;
      }
    }
    vm::WithArray_Release(array);
    return Leave(sp, kWithFrameArray, ctx);
  }

  if (head != 0) {
    if (!FrameFits(sp, kWithFramePair, ctx)) return NoFrame(sp, ctx);
    if (leaving) return Leave(sp, kWithFramePair, ctx);
    // The second instance: the frame becomes the single form.
    VM_SetSelf(ctx, reinterpret_cast<CScriptObject*>(static_cast<intptr_t>(head)));
    Jump(word, ctx);
    return sp + 8;
  }

  return Leave(sp, kWithFrameSingle, ctx);
}

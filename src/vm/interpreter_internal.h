// Helpers shared by the interpreter's own files (not an interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value/ref_array.h"
#include "value/rvalue.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

class CScriptObject;

namespace vm {

// Takes an owned locals struct out of the collector's sets and releases it.
void ReleaseLocals(CScriptObject* locals, bool keep_map);

// True when sp lies inside the running function's part of the stack with the
// reserve below it: the loop's one test before each instruction.
inline bool StackInRange(const VMExecContext* ctx, const uint8_t* sp) {
  return sp >= ctx->stack + kVMStackReserve && sp <= ctx->frame;
}
// The slow path of that test: grows the stack, or reports a stack pointer
// above the running function's frame (code that popped more than it pushed).
uint8_t* StackOutOfRange(uint8_t* sp, VMExecContext* ctx);

// Writes the callee's frame at frame_at for a call made from the context's
// running function: the callee's code, self, locals and argument count, the
// caller's other, no try record (the return state says so: the record field
// is left as it is), and the way back (return_pc, where the
// caller's code goes on after the call, return_index, the number of the
// instruction there, and the distance up to the caller's frame). The static link field is left alone (StoreFrameLink writes it for
// code with a static struct). The caller's op table and bytecode are read
// from its code; kInLoop: the call comes from the loop's inline forms, which
// write those two from the loop's registers themselves (StoreCallerTables), and
// whose context always runs in a frame on its stack (a handler may be run on
// a context made by hand, whose own frame is not: such a call's frame links
// to none).
template <bool kInLoop = false>
inline void WriteCallFrame(uint8_t* frame_at, const VMExecContext* ctx, CCode* code,
                           CScriptObject* self, CScriptObject* locals, int32_t borrowed,
                           int32_t argc, int32_t return_pc, int32_t return_index) {
  // Field by field, straight into the (4-byte aligned) frame.
  VM_FRAME_PUT(frame_at, code, code);
  VM_FRAME_PUT(frame_at, self, self);
  VM_FRAME_PUT(frame_at, other, VM_Other(ctx));
  VM_FRAME_PUT(frame_at, locals, locals);
  VM_FRAME_PUT(frame_at, return_pc, return_pc);
  VM_FRAME_PUT(frame_at, return_index, return_index);
  VM_FRAME_PUT(frame_at, argc, argc);
  VM_FRAME_PUT(frame_at, caller_frame_offset,
               kInLoop || ctx->frame != ctx->own_frame ? static_cast<int32_t>(ctx->frame - frame_at)
                                                       : 0);
  VM_FRAME_PUT(frame_at, return_state, borrowed != 0 ? kFrameLocalsBorrowed : 0);
  if constexpr (!kInLoop) {
    const CCode* const caller = VM_Code(ctx);
    const VMBuffer* const tables = caller != nullptr ? caller->m_buffer : nullptr;
    VM_FRAME_PUT(frame_at, caller_ops,
                 tables != nullptr ? static_cast<const uint8_t*>(tables->m_fastOps) : nullptr);
    VM_FRAME_PUT(frame_at, caller_bytecode,
                 tables != nullptr ? static_cast<const uint8_t*>(tables->m_bytecode) : nullptr);
  }
}
// The loop's inline call.i: the callee's frame as WriteCallFrame<true>
// writes it, with the call site's way back `back` in place of the four
// way-back fields (kFrameSiteReturn), made the running one.
inline void WriteSiteCallFrame(uint8_t* frame_at, VMExecContext* ctx, CCode* code,
                               CScriptObject* self, CScriptObject* locals, int32_t borrowed,
                               int32_t argc, const VMReturnPoint* back) {
  VM_FRAME_PUT(frame_at, code, code);
  VM_FRAME_PUT(frame_at, self, self);
  VM_FRAME_PUT(frame_at, other, VM_Other(ctx));
  VM_FRAME_PUT(frame_at, locals, locals);
  VM_FRAME_PUT(frame_at, argc, argc);
  VM_FRAME_PUT(frame_at, caller_frame_offset, static_cast<int32_t>(ctx->frame - frame_at));
  VM_FRAME_PUT(frame_at, return_state,
               (borrowed != 0 ? kFrameLocalsBorrowed : 0) | kFrameSiteReturn);
  VM_FRAME_PUT(frame_at, caller_ops, reinterpret_cast<const uint8_t*>(back));
  ctx->frame = frame_at;
}
// The caller's op table and bytecode in the frame of an inline call.
inline void StoreCallerTables(uint8_t* frame_at, const uint8_t* ops, const uint8_t* bytecode) {
  VM_FRAME_PUT(frame_at, caller_ops, ops);
  VM_FRAME_PUT(frame_at, caller_bytecode, bytecode);
}
inline void StoreFrameLink(uint8_t* frame_at, CScriptObject* link) {
  VM_FRAME_PUT(frame_at, saved_static_link, link);
  VM_FRAME_PUT(frame_at, return_state, VM_FRAME_GET(frame_at, return_state) | kFrameStaticLink);
}

// The owned locals and the try records a returning function leaves (the
// rare part of a return, out of line).
void ReleaseReturnState(CScriptObject* locals, bool owned, TryRecord* try_record);

// The rare part of the loop's inline return (RestoreCaller<true>), out of
// line: the context's pc and instruction index stored (the return pc in the
// caller's code, whose frame is the running one already), then, in order,
// the returning function's owned locals and try records when `state`, its
// arguments from `first` on released and set undefined, and its last one
// (the returned value's slot) released only.
void ReleaseInlineReturn(VMExecContext* ctx, uint8_t* frame_at, bool state, int32_t first);

// True when one of the n values at `at` holds a reference. The usual
// counts of a call's arguments are tested without a loop, each kind's bit
// of the reference kinds' mask gathered into one word.
inline bool AnyReference(const uint8_t* at, int32_t n) {
  constexpr uint32_t kRefKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT);
  static_assert(RValue_IsRefKind(VALUE_STRING) && RValue_IsRefKind(VALUE_ARRAY) &&
                RValue_IsRefKind(VALUE_OBJECT) && kRefKinds == 0x46u);
  const auto bit = [&](int32_t i) { return kRefKinds >> (Load_KindWord(at + 16 * i) & 31); };
  // One argument (the most usual count) and four, without the count's jump
  // table.
  if (n == 1) return (bit(0) & 1u) != 0;
  if (n == 4) {
    // Four plain numbers (kind words all 0, a number's) first: one test.
    static_assert(VALUE_REAL == 0);
    if ((Load_KindWord(at) | Load_KindWord(at + 16) | Load_KindWord(at + 32) |
         Load_KindWord(at + 48)) == VALUE_REAL) [[likely]] {
      return false;
    }
    return ((bit(0) | bit(1) | bit(2) | bit(3)) & 1u) != 0;
  }
  uint32_t refs = 0;
  switch (n) {
    case 4:
      refs |= bit(3);
      [[fallthrough]];
    case 3:
      refs |= bit(2);
      [[fallthrough]];
    case 2:
      refs |= bit(1);
      [[fallthrough]];
    case 1:
      refs |= bit(0);
      [[fallthrough]];
    case 0:
      return (refs & 1u) != 0;
    default:
      for (int32_t i = 0; i < n; ++i) refs |= bit(i);
      return (refs & 1u) != 0;
  }
}

// The second half of a return, shared by every ret: the running frame (at
// frame_at) popped and the caller's the running one again (its code's pc
// already switched by the caller of this), the returning function's locals
// released, its try records freed, its arguments released and set
// undefined. Returns the address past the released argument area. The
// frame has a caller (its link is not 0).
// kInLoop: the loop's inline return, which stores the returned value over
// the last argument at once (that slot is released but not set undefined),
// leaves arguments without references as they are (see below) and leaves
// the context's pc and instruction index to the loop; when
// something must be released (the locals, the try records, an argument
// holding a reference: a dispose method may run code, or throw) that part
// runs in ReleaseInlineReturn, which stores them first, *spp is set to sp
// before it (the stack a native exception from the release finds) and
// *released is set. It takes from the loop whether the frame's return
// state asks for a release (`state_release`: owned locals or try records;
// a static link to put back is never its work) and gives the caller's
// frame in *caller.
template <bool kInLoop = false>
inline uint8_t* RestoreCaller(VMExecContext* ctx, uint8_t* frame_at, bool* released = nullptr,
                              uint8_t** spp = nullptr, uint8_t* sp = nullptr,
                              bool state_release = false, uint8_t** caller = nullptr) {
  const int32_t argc = VM_FRAME_GET(frame_at, argc);
  uint8_t* const caller_frame = frame_at + VM_FRAME_GET(frame_at, caller_frame_offset);
  ctx->frame = caller_frame;
  uint8_t* const args = frame_at + kVMFrameSize;
  if constexpr (kInLoop) {
    *caller = caller_frame;
    if (state_release) [[unlikely]] {
      *spp = sp;
      ReleaseInlineReturn(ctx, frame_at, true, 0);
      *released = true;
    } else {
      // Arguments that hold no reference need nothing: their slots lie
      // below the returned value, out of every reader's reach (no frame
      // covers them any more), and the next pushes write them afresh. One
      // holding a reference sends it and the ones after it through the
      // release, which sets them undefined as the general return does.
      if (AnyReference(args, argc)) [[unlikely]] {
        int32_t i = 0;
        while (!RValue_IsRefKind(Load_KindWord(args + 16 * i))) ++i;
        *spp = sp;
        ReleaseInlineReturn(ctx, frame_at, false, i);
        *released = true;
      }
    }
  } else {
    TryRecord* const try_record = VM_FrameTryRecord(frame_at);
    const bool owned = (VM_FRAME_GET(frame_at, return_state) & kFrameLocalsBorrowed) == 0;
    if (owned || try_record != nullptr) [[unlikely]] {
      ReleaseReturnState(VM_FRAME_GET(frame_at, locals), owned, try_record);
    }
    // The returning function's arguments: released and set undefined.
    for (int32_t i = 0; i < argc; ++i) {
      uint8_t* const at = args + 16 * i;
      if (RValue_IsRefKind(Load_KindWord(at))) [[unlikely]] {
        RValue arg = Load_Value(at);
        RValue_Free(&arg);
      }
      Store_Undefined(at);
    }
  }
  Array_State().currentArrayOwner = VM_FRAME_GET(caller_frame, self);
  return args + 16 * argc;
}

}  // namespace vm

// Helpers shared by the call instruction's files (not an interface).
#pragma once

#include <cstdint>

#include "value/builtin_table.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/ref_array.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/interpreter.h"
#include "vm/interpreter_fast_ops.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/script.h"
#include "vm/script_internal.h"

class CScript;
class CScriptObject;

namespace vm {

// DoCallScript with the self the callee runs with: the frame saves the
// caller's self, then the context's self becomes `self`, so that the
// callee's static struct is linked to (and on return unlinked from) the
// object it really runs on.
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx,
                    CScriptObject* locals, CScriptObject* self);

// True when the frame at frame_at is a script's that a built-in's call.i
// entered in its place (VM_EnterScriptFromBuiltin): the caller's
// instruction before the return offset is that call.
bool EnteredForBuiltin(const uint8_t* frame_at);

// call.v: the callee value on top, the self value below it, then the n
// arguments.
uint8_t* CallValue(int32_t argc, uint8_t* sp, VMExecContext* ctx);

// Releases n argument values at `args` and sets them undefined.
inline void ReleaseArguments(uint8_t* args, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* at = args + 16 * i;
    if (RValue_IsRefKind(Load_KindWord(at))) {
      RValue v = Load_Value(at);
      RValue_Free(&v);
    }
    Store_Undefined(at);
  }
}

// The arguments of a call that left through a script exception (a handler
// was found, or a native exception is on its way out): the loop never reads
// them again (a handler resumes above them), so their references are
// released here rather than lost. A handler that takes an argument over
// (@@throw@@) sets it undefined first.
inline void AbandonArguments(uint8_t* args, int32_t n) { ReleaseArguments(args, n); }

// Makes room for `bytes` more below sp (growing the stack block, which may
// move it); returns the moved sp. The caller recomputes its other pointers
// from their distances to the top of the block.
uint8_t* EnsureStackRoom(uint8_t* sp, int64_t bytes, VMExecContext* ctx);

// Runs a built-in handler with the interpreter's bookkeeping: the record as
// the running built-in and a null write target around the call. *result is
// set undefined first.
void RunBuiltin(const struct BuiltinFunction* record, RValue* result, CScriptObject* self,
                CScriptObject* other, int32_t argc, RValue* args);

// The call of built-in `id` with n arguments at sp, as call.i makes it: the
// record looked up, the profiler's sample, the running built-in and the
// call a handler may hand back kept around the handler; then the script a
// handler handed back entered, or the arguments released and the result in
// the last one's slot (a try handler found: the arguments abandoned, sp
// returned). Returns the stack pointer the loop goes on with.
uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx);

// The callee's entry, when its code can run: prepared bytecode and an entry
// offset at an instruction start. Length and entry through the pointers.
inline bool EntryValid(const CCode* code, const VMBuffer* buffer, int32_t* length,
                       uint32_t* entry) {
  *length = buffer->m_size & ~3;
  *entry = code->m_entryOffset;
  return *entry <= static_cast<uint32_t>(*length) && (*entry & 3u) == 0 &&
         buffer->m_indexMap[*entry >> 2] >= 0;
}

// Writes the callee's frame directly below its `argc` arguments at args and
// makes it the running one, entering at `entry` (instruction `index` of its
// buffer): everything of the call but the static struct, the depth and the
// profiler. return_pc is the caller's pc to come back to, return_index the
// number of the instruction there. Returns the
// frame's address. kInLoop as for WriteCallFrame; the loop's inline calls
// enter the callee in the loop's registers, from its code record's entry and
// quick-call index, and leave the context's pc and instruction index to the
// loop (it stores them before anything that reads them).
template <bool kInLoop = false>
inline uint8_t* SwitchToCallee(CCode* code, uint32_t entry, int32_t index, int32_t argc,
                               uint8_t* args, int32_t return_pc, int32_t return_index,
                               VMExecContext* ctx,
                               CScriptObject* self, CScriptObject* locals, int32_t borrowed) {
  uint8_t* const frame_at = args - kVMFrameSize;
  WriteCallFrame<kInLoop>(frame_at, ctx, code, self, locals, borrowed, argc, return_pc,
                          return_index);
  ctx->frame = frame_at;
  if constexpr (!kInLoop) {
    ctx->pc = static_cast<int32_t>(entry);
    ctx->instruction_index = index;
  }
  return frame_at;
}

// The callee's locals: none (flag 4), the given struct, or a new one;
// *borrowed is set when they belong to someone else.
inline CScriptObject* CalleeLocals(const CCode* code, CScriptObject* locals, int32_t* borrowed) {
  if ((code->m_argFlags & CODE_ARGFLAG_NO_LOCALS) != 0) {
    *borrowed = 1;
    return nullptr;
  }
  if (locals != nullptr) {
    *borrowed = 1;
    return locals;
  }
  *borrowed = 0;
  return Locals_Create(static_cast<int32_t>(code->m_localsCount));
}

// The loop's inline call.i of a script, for the common case: the callee has
// prepared bytecode with a valid entry, at most `argc` declared arguments
// (no padding), no static struct, and the stack has room for its frame and
// reserve; no trace line is due. Then it does what CallScript does (with
// the context's self and a new locals struct when the callee has locals,
// and the profile sample) and returns the frame address; return_pc is the
// caller's pc to come back to. Otherwise it returns null having changed
// nothing, and the call goes through the handler.
// The code's quick-call entry index: found and kept on its record the first
// time, -1 when the code cannot take the quick call.
int32_t QuickCallIndex(CCode* code);

// Fills the call site of a call.i of function `id` with `argc` arguments at
// the current code epoch: the callee when the loop's inline call can enter
// it (as TryQuickScriptCall checks the callee: a script whose code can take
// the quick call, at most argc declared arguments, and an op table), else no
// callee, so the call takes the general path until the epoch moves.
void CallSite_Fill(CallSite* site, int32_t id, int32_t argc);

inline uint8_t* TryQuickScriptCall(CScript* script, int32_t argc, uint8_t* args, int32_t return_pc,
                                   int32_t return_index, VMExecContext* ctx) {
  if (script == nullptr) [[unlikely]]
    return nullptr;
  CCode* const code = script->m_code;
  if (code == nullptr) [[unlikely]]
    return nullptr;
  int32_t index = code->m_callIndex;
  if (index < 0) [[unlikely]] {
    index = QuickCallIndex(code);
    if (index < 0) return nullptr;
  }
  if (code->m_argCount > argc || args - ctx->stack < int64_t{kVMFrameSize} + kVMStackReserve ||
      g_interp.trace) [[unlikely]] {
    return nullptr;
  }
  CScriptObject* const self = VM_Self(ctx);
  int32_t borrowed;
  CScriptObject* const locals = CalleeLocals(code, nullptr, &borrowed);
  uint8_t* const frame_at = SwitchToCallee<true>(code, code->m_entryOffset, index, argc, args,
                                                 return_pc, return_index, ctx, self, locals,
                                                 borrowed);
  Array_State().currentArrayOwner = self;
  ++ctx->call_depth;
  // The callee's profile sample, as the general call opens it.
  if (Profiler_IsRecording()) [[unlikely]]
    Profiler_BeginSample(1, code->m_codeIndex);
  return frame_at;
}

// The handler VM_SetScriptCallBuiltin named (null: none), and whether
// built-in `id` has it.
extern BuiltinHandler g_script_call_builtin;
bool IsScriptCallBuiltin(int32_t id);

// The loop's call.i of that built-in (FOP_CALL_BUILTIN_SCRIPT) with n
// arguments at sp, for the case the loop takes itself: the first a whole
// number (no reference) that is a script's function id, 100000 + its number,
// the built-in's record still the one with that handler, no debugger,
// profiler, trace, listing or execution switch on, and the script's code
// one the quick call can enter (bytecode, no compiled routine, at most n -
// 1 declared arguments, room for its frame). Then the script is entered as
// TryQuickScriptCall enters it, with the other n - 1 arguments, and the
// frame's address is returned; return_pc is the caller's pc to come back
// to. Otherwise null, having changed nothing: the built-in runs.
inline uint8_t* TryScriptCallBuiltin(int32_t id, int32_t n, uint8_t* sp, int32_t return_pc,
                                     int32_t return_index, VMExecContext* ctx) {
  if (n < 1) return nullptr;
  int32_t function_id;
  const uint32_t kind = Load_KindWord(sp) & KIND_MASK;
  if (kind == VALUE_REAL) {
    const double d = Load_F64(sp);
    if (!(d >= kScriptIdBase && d < 2.0 * kScriptIdBase)) return nullptr;
    function_id = static_cast<int32_t>(d);
    if (static_cast<double>(function_id) != d) return nullptr;
  } else if (kind == VALUE_INT32) {
    function_id = Load_I32(sp);
    if (function_id < kScriptIdBase || function_id >= 2 * kScriptIdBase) return nullptr;
  } else {
    return nullptr;
  }
  const BuiltinFunction* const record = BuiltinFunction_Record(id);
  if (record == nullptr || record->handler != g_script_call_builtin || record->handler == nullptr ||
      Debug_AttachedOrProfiling() || VM_TraceListingAndNoExecution() != 0) [[unlikely]] {
    return nullptr;
  }
  CScript* const script = Script_ForCall(function_id);
  CCode* const code = script != nullptr ? script->m_code : nullptr;
  if (code == nullptr || code->m_native != nullptr || (code->m_kind != 1 && code->m_kind != 2)) {
    return nullptr;
  }
  // The callee's first call prepares it, as a call site's first fill does.
  VMBuffer* const buffer = code->m_buffer;
  if (buffer != nullptr && buffer->m_handlers == nullptr) [[unlikely]]
    buffer->PrepareInstructions();
  uint8_t* const frame_at = TryQuickScriptCall(script, n - 1, sp + 16, return_pc, return_index, ctx);
  // As a run of the script's code would start.
  if (frame_at != nullptr) Error_SetPending(false);
  return frame_at;
}

// The loop's inline call.v, for the common case of a method call: the
// callee (on top, above the self value and the argc arguments) a method
// object of a bytecode script, with no members of its own (so no bound
// arguments and no "length"), bound to a struct or called on a self value
// that is a struct, a ptr or a number; its code can take the quick call
// (see QuickCallIndex) with at most argc declared arguments; the stack has
// room for the frame and reserve; no trace line is due. Then it does what
// CallValue does for it (the locals struct with its enclosing scope when
// the code has locals, the self, the frame, the switch, the profile sample) and returns the frame address, the callee's code in *callee;
// return_pc is the caller's pc to come back to. Otherwise it returns null
// having changed nothing, and the call goes through the handler.
// This form takes the callee value's object (the value is a struct) and the
// self value's kind and object at hand, and the argc arguments at args; the
// callee and self slots below them, where the frame goes, are not read (a
// call that never pushed them passes what they would hold). A call that has
// not written the callee's slot passes the cell its value is in as
// callee_cell (null: the slot holds it): the slot is written only before
// the callee's locals are made, which may throw (everywhere else the frame
// covers it at once).
// The rare part of it, out of line: the locals struct of a method whose
// code has local forms, linked to the method's enclosing scope (null when
// none could be made), the callee's slot (at args - 32) written first from
// callee_cell when that is not null.
[[gnu::noinline]] CScriptObject* QuickMethodLocals(CMethod* method, const RValue* callee_cell,
                                                   uint8_t* args);

inline uint8_t* TryQuickMethodEntry(CScriptObject* object, uint32_t self_kind,
                                    CScriptObject* self_object, int32_t argc, uint8_t* args,
                                    int32_t return_pc, int32_t return_index, VMExecContext* ctx,
                                    CCode** callee, const RValue* callee_cell = nullptr) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_METHOD ||
      (object->m_flags & OBJFLAG_METHOD_OBJECT) == 0) {
    return nullptr;
  }
  CMethod* const method = static_cast<CMethod*>(object);
  CScript* const script = method->m_script;
  if (script == nullptr || object->m_directSlots != nullptr ||
      (object->m_slotMap != nullptr && object->m_slotMap->count > 0)) {
    return nullptr;
  }
  CCode* const code = script->m_code;
  if (code == nullptr) return nullptr;
  int32_t index = code->m_callIndex;
  if (index < 0) [[unlikely]] {
    index = QuickCallIndex(code);
    if (index < 0) return nullptr;
  }
  if (code->m_argCount > argc || args - ctx->stack < int64_t{kVMFrameSize} + kVMStackReserve ||
      g_interp.trace) [[unlikely]] {
    return nullptr;
  }
  // The self: the bound struct, else by the self value's kind (a struct or
  // ptr its object, a number the running self). Other kinds, and a self
  // value holding a reference to release, take the handler.
  // CMethod::BoundSelf, read in place.
  const RValue& bound = method->m_boundSelf;
  CScriptObject* self = (bound.kind & KIND_MASK) == VALUE_OBJECT ? bound.pObj : nullptr;
  switch (self_kind) {
    case VALUE_PTR:
    case VALUE_OBJECT:
      if (self == nullptr) self = self_object;
      break;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      if (self == nullptr) self = VM_Self(ctx);
      break;
    default:
      return nullptr;
  }
  const bool has_locals = (code->m_argFlags & CODE_ARGFLAG_NO_LOCALS) == 0;
  CScriptObject* locals = nullptr;
  if (has_locals) {
    locals = QuickMethodLocals(method, callee_cell, args);
    if (locals == nullptr) return nullptr;
  }
  // The callee and self slots lie under the frame now (the callee's slot,
  // which the handler leaves undefined, is all written over by it), and a
  // struct, ptr or number self value holds no reference to release.
  const int32_t borrowed =
      !has_locals || (code->m_argFlags & CODE_ARGFLAG_KEEP_LOCALS) != 0 ? 1 : 0;
  uint8_t* const frame_at = SwitchToCallee<true>(code, code->m_entryOffset, index, argc, args,
                                                 return_pc, return_index, ctx, self, locals,
                                                 borrowed);
  Array_State().currentArrayOwner = self;
  ++ctx->call_depth;
  if (Profiler_IsRecording()) [[unlikely]]
    Profiler_BeginSample(1, code->m_codeIndex);
  *callee = code;
  return frame_at;
}

// TryQuickMethodEntry of the call.v whose callee value is at sp (the self
// value above it, then the arguments).
inline uint8_t* TryQuickMethodCall(int32_t argc, uint8_t* sp, int32_t return_pc,
                                   int32_t return_index, VMExecContext* ctx, CCode** callee) {
  if (Load_KindWord(sp) != VALUE_OBJECT) return nullptr;
  return TryQuickMethodEntry(static_cast<CScriptObject*>(Load_Ptr(sp)), Load_KindWord(sp + 16),
                             static_cast<CScriptObject*>(Load_Ptr(sp + 16)), argc, sp + 32,
                             return_pc, return_index, ctx, callee);
}

}  // namespace vm

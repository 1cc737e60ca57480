// The interpreter: VM_Execute, its execution contexts, the interpreter stack
// and the call frames that script calls push on it.
//
// One VM_Execute runs one code entry to its end. It takes a stack block from
// the pool, lays out the argument area and a first call frame at the top of
// the block, links a VMExecContext (on the native stack) into the chain of
// running contexts and runs the fast loop (or the debug loop while the IDE
// debugger is attached). Script calls inside one VM_Execute push a
// VMCallFrame and switch the context to the callee; returns pop it. They never
// recurse on the native stack.
//
// Stack block layout (addresses grow to the right, the stack grows left):
//
//   start                                     frame      args        top
//   |  ... free ...  | items pushed ... | VMCallFrame | arg0 .. argN-1 | 16 |
//                    ^ sp
//
// Positions kept across a move of the block (stack growth copies the old
// contents to the top of a block 16 KB larger) are stored as distances from
// the top of the block, so they stay valid.
//
// Errors: fatal interpreter errors go through VM_Error (vm_error.h); C++
// exceptions thrown by handlers (the script exception, or a test's error
// hook) leave VM_Execute after the context is unlinked, the argument reads
// are restored and the stack block is given back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value/rvalue.h"
#include "vm/code.h"

class CScript;
class CScriptObject;
struct BuiltinFunction;
struct TryRecord;

// The frame a script call pushes, directly below the callee's arguments. It
// holds the running function's own state: its code, self, other and locals
// (and whether it owns them), its argument count, its try records and, for
// code with a static struct, self's previous static link; and the way back:
// the return pc in the caller's code (and the number of the instruction
// there, so that a return need not look it up) and the distance up to the
// caller's frame. So a call writes only the callee's frame and the context's frame
// pointer, and a return switches the frame pointer back. The caller's code,
// self and registers are in the caller's frame, its arguments lie directly
// above it, and the line of the call follows from the return pc. Frames are
// only 4-byte aligned on the stack: read and write them with VM_ReadFrame /
// VM_WriteFrame or the field accessors below.
struct VMCallFrame {
  CCode* code;  // the running function's code
  CScriptObject* self;
  CScriptObject* other;
  CScriptObject* locals;
  TryRecord* try_record;             // the function's active try record: written by the first
                                     // one it pushes (kFrameTryRecords), left by the call
  CScriptObject* saved_static_link;  // written for code with a static struct only
  // The caller's op table and bytecode (its code's tables, which stay as
  // they are while it runs), so that the loop's inline return switches back
  // without going through the caller's code record; null when the caller
  // has no code. With kFrameSiteReturn the call site's way back is read in
  // place of these four fields: caller_ops holds its VMReturnPoint then (it
  // lies in the caller's op table, beside that table's call sites), and the
  // other three are not written. Read the way back with the VM_FrameReturn*
  // accessors below.
  const uint8_t* caller_ops;
  const uint8_t* caller_bytecode;
  int32_t return_pc;                 // the return offset in the caller's code
  int32_t return_index;              // the caller's instruction number at return_pc
  int32_t argc;                      // the function's argument count
  int32_t caller_frame_offset;  // from this frame up to the caller's (the same after a
                                // move of the block); 0: the first frame of a run
  // What the function's return has to undo besides its arguments, as the
  // kFrame* bits below: kFrameLocalsBorrowed alone means nothing (the
  // return's one test), 0 that it owns its locals.
  int32_t return_state;
};
constexpr int32_t kVMFrameSize = static_cast<int32_t>(sizeof(VMCallFrame));

// The bits of VMCallFrame::return_state. Set by the call, except
// kFrameTryRecords, set by the first try record the function pushes (and
// left set after its records are gone: the return then finds none). A call
// leaves the frame's try-record field as it finds it: the field is read only
// where the bit is set (VM_FrameTryRecord).
constexpr int32_t kFrameLocalsBorrowed = 1;  // the locals belong to the caller
constexpr int32_t kFrameTryRecords = 2;      // the function pushed try records
constexpr int32_t kFrameStaticLink = 4;      // self's static link to put back
constexpr int32_t kFrameSiteReturn = 8;      // the way back is the call site's (see caller_ops)

// The way back of one call site of an op table (after the call.i at
// return_pc - 8): what a frame's four way-back fields would hold, and the
// loop's positions there. Made with the table and freed with it; a frame
// whose return state has kFrameSiteReturn points at it.
struct VMReturnPoint {
  const uint8_t* caller_ops;
  const uint8_t* caller_bytecode;
  const uint8_t* return_ip;  // caller_bytecode + return_pc
  const uint8_t* return_op;  // caller_ops + return_index
  int32_t return_pc;
  int32_t return_index;
};

// One field of the frame at `at`.
template <typename T>
inline T VM_LoadFrameField(const uint8_t* at, size_t offset) {
  T value;
  std::memcpy(&value, at + offset, sizeof(T));
  return value;
}
template <typename T>
inline void VM_StoreFrameField(uint8_t* at, size_t offset, const T& value) {
  std::memcpy(at + offset, &value, sizeof(T));
}
#define VM_FRAME_GET(at, field) \
  VM_LoadFrameField<decltype(VMCallFrame::field)>(at, offsetof(VMCallFrame, field))
#define VM_FRAME_PUT(at, field, value) \
  VM_StoreFrameField<decltype(VMCallFrame::field)>(at, offsetof(VMCallFrame, field), value)

// The call site's way back of a frame whose return state has kFrameSiteReturn.
inline const VMReturnPoint* VM_FrameReturnPoint(const uint8_t* at) {
  return reinterpret_cast<const VMReturnPoint*>(VM_FRAME_GET(at, caller_ops));
}
// The return offset in the caller's code and the instruction number there,
// of a frame (a copy, or the frame at `at`).
inline int32_t VM_FrameReturnPc(const VMCallFrame& frame) {
  return (frame.return_state & kFrameSiteReturn) != 0
             ? reinterpret_cast<const VMReturnPoint*>(frame.caller_ops)->return_pc
             : frame.return_pc;
}
inline int32_t VM_FrameReturnPc(const uint8_t* at) {
  return (VM_FRAME_GET(at, return_state) & kFrameSiteReturn) != 0
             ? VM_FrameReturnPoint(at)->return_pc
             : VM_FRAME_GET(at, return_pc);
}
inline int32_t VM_FrameReturnIndex(const uint8_t* at) {
  return (VM_FRAME_GET(at, return_state) & kFrameSiteReturn) != 0
             ? VM_FrameReturnPoint(at)->return_index
             : VM_FRAME_GET(at, return_index);
}

// The head of the try records of a frame (a copy, or the frame at `at`):
// none unless the function has pushed one.
inline TryRecord* VM_FrameTryRecord(const VMCallFrame& frame) {
  return (frame.return_state & kFrameTryRecords) != 0 ? frame.try_record : nullptr;
}
inline TryRecord* VM_FrameTryRecord(const uint8_t* at) {
  return (VM_FRAME_GET(at, return_state) & kFrameTryRecords) != 0 ? VM_FRAME_GET(at, try_record)
                                                                   : nullptr;
}

// The state of one running VM_Execute (lives on the native stack). The
// running function's own state is in its frame (read and written through
// the accessors below); what its code record holds (bytecode, handlers,
// index map, length, name, source, line table) is read from there. A context
// made by hand (no run) has a zeroed frame of its own.
struct VMExecContext {
  VMExecContext() = default;
  VMExecContext(const VMExecContext&) = delete;
  VMExecContext& operator=(const VMExecContext&) = delete;

  VMExecContext* inner = nullptr;  // a VM_Execute started while this one runs
  VMExecContext* outer = nullptr;  // the context current when this one started
  uint8_t* stack = nullptr;        // the stack block
  uint8_t* frame = own_frame;      // the running function's call frame
  int32_t stack_size = 0;
  int32_t pc = 0;                 // byte offset of the next instruction
  int32_t instruction_index = 0;  // number of the next instruction
  int32_t call_depth = 0;         // script frames pushed inside this run
  int32_t current_offset = 0;     // byte offset of the running instruction
  // Set by a top-level ret: its value (a 16-byte variable) is at the stack
  // top, and the loop hands it to VM_Execute's result. Code that ends any
  // other way leaves the result alone, whatever is on the stack.
  int32_t has_result = 0;
  alignas(8) uint8_t own_frame[kVMFrameSize] = {};
};

// The running function's state, from its frame.
inline CCode* VM_Code(const VMExecContext* ctx) { return VM_FRAME_GET(ctx->frame, code); }
inline CScriptObject* VM_Self(const VMExecContext* ctx) { return VM_FRAME_GET(ctx->frame, self); }
inline CScriptObject* VM_Other(const VMExecContext* ctx) { return VM_FRAME_GET(ctx->frame, other); }
inline CScriptObject* VM_Locals(const VMExecContext* ctx) { return VM_FRAME_GET(ctx->frame, locals); }
inline int32_t VM_LocalsBorrowed(const VMExecContext* ctx) {
  return VM_FRAME_GET(ctx->frame, return_state) & kFrameLocalsBorrowed;
}
inline int32_t VM_Argc(const VMExecContext* ctx) { return VM_FRAME_GET(ctx->frame, argc); }
// The running function's first argument: directly above its frame.
inline RValue* VM_Arguments(const VMExecContext* ctx) {
  return reinterpret_cast<RValue*>(ctx->frame + kVMFrameSize);
}
inline void VM_SetCode(VMExecContext* ctx, CCode* code) { VM_FRAME_PUT(ctx->frame, code, code); }
inline void VM_SetSelf(VMExecContext* ctx, CScriptObject* self) { VM_FRAME_PUT(ctx->frame, self, self); }
inline void VM_SetOther(VMExecContext* ctx, CScriptObject* other) {
  VM_FRAME_PUT(ctx->frame, other, other);
}
inline void VM_SetLocalsBorrowed(VMExecContext* ctx, int32_t borrowed) {
  const int32_t state = VM_FRAME_GET(ctx->frame, return_state) & ~kFrameLocalsBorrowed;
  VM_FRAME_PUT(ctx->frame, return_state, state | (borrowed != 0 ? kFrameLocalsBorrowed : 0));
}
inline void VM_SetLocals(VMExecContext* ctx, CScriptObject* locals, int32_t borrowed) {
  VM_FRAME_PUT(ctx->frame, locals, locals);
  VM_SetLocalsBorrowed(ctx, borrowed);
}
inline void VM_SetArgc(VMExecContext* ctx, int32_t argc) { VM_FRAME_PUT(ctx->frame, argc, argc); }

// The running code's tables and texts, from its record.
inline VMBuffer* VM_Buffer(const VMExecContext* ctx) { return VM_Code(ctx)->m_buffer; }
inline const uint8_t* VM_Bytecode(const VMExecContext* ctx) { return VM_Buffer(ctx)->m_bytecode; }
inline int32_t VM_CodeLength(const VMExecContext* ctx) { return VM_Buffer(ctx)->m_size & ~3; }
inline VMHandler* VM_Handlers(const VMExecContext* ctx) { return VM_Buffer(ctx)->m_handlers; }
inline int32_t* VM_IndexMap(const VMExecContext* ctx) { return VM_Buffer(ctx)->m_indexMap; }
inline const char* VM_CodeName(const VMExecContext* ctx) {
  CCode* const code = VM_Code(ctx);
  return code != nullptr ? code->m_name : nullptr;
}
inline const char* VM_CodeSource(const VMExecContext* ctx) {
  CCode* const code = VM_Code(ctx);
  return code != nullptr ? code->m_source : nullptr;
}
inline const CodeLineTable* VM_LineTable(const VMExecContext* ctx) {
  CCode* const code = VM_Code(ctx);
  return code != nullptr ? code->m_lineTable : nullptr;
}

// ---- Entry ----------------------------------------------------------------

// Runs the code to its end. `result` (may be null) receives the value a
// top-level ret left; it is not written when nothing was returned. The caller's
// argument array receives the final values of its `argc` arguments. `locals`
// null: a "Locals" struct is created for the run and released after it.
void VM_Execute(CCode* code, CScriptObject* self, CScriptObject* other, RValue* result,
                CScriptObject* locals, int32_t argc, RValue* args);

// Runs of event code one after another on the same thread (an event pass
// over an object's instances). Each Run is Code_ExecuteReport(self, other,
// code, result, 0) (vm/code_execute.h): the execution switch, the code's
// kind, a compiled routine or a constant, the profiler's sample around a run
// of bytecode. But the runs of bytecode share one stack block, taken from
// the pool at the first run and given back when the runner goes (or at
// once, should a run grow the stack away from it), and one context, so that
// a run neither visits the pool nor builds and zeroes a context of its own,
// and the usual run (bytecode, no profile sample) reaches the loop from this
// one entry. Runs the shared form does not take (the code's first run, which
// prepares it; arguments; a trace or a listing; the IDE debugger) go through
// VM_Execute itself, and every other kind of run through Code_ExecuteReport.
//
// A run given a batch goes on, when its code ends at its own exit with
// nothing for the run's way out to do (no result, no locals, no try record,
// the stack not grown, no switch, profile sample, trace, listing or
// debugger since), with the instance the batch gives next as self and
// other, from the code's entry again in the same loop: the run's way out and
// the next run's way in are not paid between the two. The batch gives null
// when its caller's walk should go on by itself (the run then ends as
// usual); what it gives is ready to run, the run doing what a new Run does
// after the caller's own checks (the error-pending flag cleared, the array
// owner, the first frame, the context's position).
struct VMEventBatch {
  CScriptObject* (*next)(VMEventBatch* batch);
};

class VMEventRunner {
 public:
  VMEventRunner() = default;
  ~VMEventRunner();
  VMEventRunner(const VMEventRunner&) = delete;
  VMEventRunner& operator=(const VMEventRunner&) = delete;

  void Run(CCode* code, CScriptObject* self, CScriptObject* other, RValue* result,
           VMEventBatch* batch = nullptr);

  // The loop at the exit of a batch run's code (ctx the runner's context):
  // true when the next run of the batch is set up in ctx.
  bool NextRun(VMExecContext* ctx);

 private:
  uint8_t* stack_ = nullptr;  // a pool stack (kVMStackSize bytes), or null
  VMEventBatch* batch_ = nullptr;  // the running batch, or null
  int32_t entry_pc_ = 0;           // the batch's code's entry
  int32_t entry_index_ = 0;        // and its instruction's number
  VMExecContext ctx_;
};

// The two loops.
void VM_ExecLoop(VMExecContext* ctx, RValue* result);
void VM_ExecLoopDebug(VMExecContext* ctx, RValue* result, bool release_locals);

// Moves the stack into a block 16 KB larger when fewer than 1,024 bytes are
// left below sp; returns the (moved) stack pointer.
uint8_t* VM_GrowStack(uint8_t* sp, VMExecContext* ctx);

// Pops the running function's frame and returns into its caller (in the same
// context); returns the stack pointer just past the released argument area.
uint8_t* VM_PopCallFrame(uint8_t* sp, VMExecContext* ctx);

// ---- Interpreter state ------------------------------------------------------

namespace vm {

// No known instance: an address no object has, and not null.
constexpr uintptr_t kNoKnownInstance = 1;

// The module state of the interpreter; owned by interpreter_state.cpp.
struct InterpreterState {
  VMExecContext* current = nullptr;  // the innermost running context
  // The arguments and count outside a run (a native routine's call, a
  // handler's own), read while live is null.
  RValue* arguments = nullptr;
  int32_t argc = 0;
  // The context whose running function's arguments and count are read (from
  // its frame, so a call and a return switch only the frame pointer) while a
  // run is active; null: the two fields above.
  VMExecContext* live = nullptr;
  // The two side by side, so that a check of both is one load
  // (VM_TraceOrListing), and the execution switch's off state after them,
  // so that the three are one load too (VM_TraceListingAndNoExecution).
  bool trace = false;                // "-trace": "script = %s" lines
  bool listing = false;              // list every code before running it
  bool execution_off = false;        // "-oldexec": every code run does nothing (Code_ExecutionEnabled)
  uint8_t unused_switch = 0;         // zero: the fourth byte of that load
  // The context of the event runner (batch_runner) running a batch, whose
  // code's exit asks the runner for its next run; null: none.
  VMExecContext* batch_context = nullptr;
  VMEventRunner* batch_runner = nullptr;
  // The self of a batch's running run (an instance: the batch's walk gives
  // only instances), as an address, so that the member forms of self take
  // that one as an instance without reading its kind (which lies on a line
  // of the record no pass reads otherwise); kNoKnownInstance outside a
  // batch. Never null, so that a null self never matches it.
  uintptr_t known_instance = kNoKnownInstance;
  // The built-in call.i the loop is running: its record and its arguments
  // on the stack (null outside one); and the script its handler asked the
  // loop to enter in its place (VM_EnterScriptFromBuiltin) with the first
  // of the call's arguments the script takes.
  const BuiltinFunction* builtin_record = nullptr;
  const RValue* builtin_args = nullptr;
  CScript* entry_script = nullptr;
  int32_t entry_first = 0;
  uint64_t loop_runs = 0;            // entries of the loops (and batch runs)
  uint64_t returns = 0;              // executed returns
  uint32_t branches = 0;             // executed b, bt and bf
};
extern InterpreterState g_interp;

// Back to the start state. Must not run while a VM_Execute is active.
void Interpreter_ResetState();

}  // namespace vm

inline VMExecContext* VM_CurrentContext() { return vm::g_interp.current; }
inline RValue* VM_ArgumentPointer() {
  const VMExecContext* const live = vm::g_interp.live;
  return live != nullptr ? VM_Arguments(live) : vm::g_interp.arguments;
}
inline int32_t VM_ArgumentCount() {
  const VMExecContext* const live = vm::g_interp.live;
  return live != nullptr ? VM_Argc(live) : vm::g_interp.argc;
}
void VM_SetTrace(bool on);
void VM_SetListing(bool on);
// vm::g_interp.trace || vm::g_interp.listing, with one load.
inline bool VM_TraceOrListing() {
  static_assert(offsetof(vm::InterpreterState, listing) ==
                offsetof(vm::InterpreterState, trace) + 1);
  uint16_t both;
  std::memcpy(&both,
              reinterpret_cast<const unsigned char*>(&vm::g_interp) +
                  offsetof(vm::InterpreterState, trace),
              sizeof(both));
  return both != 0;
}
// The trace, listing and execution-off switches as one word: zero when
// VM_TraceOrListing() is false and Code_ExecutionEnabled() true.
inline uint32_t VM_TraceListingAndNoExecution() {
  static_assert(offsetof(vm::InterpreterState, execution_off) ==
                    offsetof(vm::InterpreterState, trace) + 2 &&
                offsetof(vm::InterpreterState, unused_switch) ==
                    offsetof(vm::InterpreterState, trace) + 3);
  uint32_t switches;
  std::memcpy(&switches,
              reinterpret_cast<const unsigned char*>(&vm::g_interp) +
                  offsetof(vm::InterpreterState, trace),
              sizeof(switches));
  return switches;
}

// ---- Stack pool ---------------------------------------------------------------

constexpr int32_t kVMStackSize = 32768;
constexpr int32_t kVMStackGrowth = 16384;
constexpr int32_t kVMStackReserve = 1024;

// Creates the pool's lock (the first VM_Execute does; idempotent).
void VMStackPool_Create();
namespace vm {
extern std::atomic<bool> g_stack_pool_created;
}  // namespace vm
// True once VMStackPool_Create has made the lock.
inline bool VMStackPool_Created() {
  return vm::g_stack_pool_created.load(std::memory_order_acquire);
}
// A 32 KB stack from the pool; null when no chunk can be allocated.
uint8_t* VMStackPool_Alloc();
// True when the block belongs to the pool and was put back; false when the
// caller must free it through the memory manager.
bool VMStackPool_Free(uint8_t* block);
// The interpreter's own way to the pool: each thread keeps the last stack it
// gave back as its spare, so that one run after another on the same thread
// takes no lock. A spare counts as free; the pool hands it out (to its own
// thread) only once its list and its fresh run are empty, and a thread that
// ends gives its spare back to the list.
uint8_t* VMStackPool_AllocCached();
// A stack from VMStackPool_AllocCached (never a grown block): becomes the
// thread's spare, or goes back to the list when the thread has one.
void VMStackPool_FreeCached(uint8_t* block);
// Pool statistics (tests).
int32_t VMStackPool_InUse();
int32_t VMStackPool_FreeCount();
// Gives a stack block back to the pool, or frees a grown one.
void VM_ReleaseStackBlock(uint8_t* block);

// ---- Frames -----------------------------------------------------------------

VMCallFrame VM_ReadFrame(const uint8_t* at);
void VM_WriteFrame(uint8_t* at, const VMCallFrame& frame);
// The caller's frame of the frame `frame` read at `at`; null for the first
// frame of a run.
template <typename Byte>
inline Byte* VM_CallerFrame(Byte* at, const VMCallFrame& frame) {
  return frame.caller_frame_offset == 0 ? nullptr : at + frame.caller_frame_offset;
}
template <typename Byte>
inline Byte* VM_CallerFrame(Byte* at) {
  const int32_t offset = VM_FRAME_GET(at, caller_frame_offset);
  return offset == 0 ? nullptr : at + offset;
}
// Distance of an address from the top of the running stack block.
inline int32_t VM_StackPos(const VMExecContext* ctx, const void* at) {
  return static_cast<int32_t>(ctx->stack + ctx->stack_size - static_cast<const uint8_t*>(at));
}
inline uint8_t* VM_StackAt(const VMExecContext* ctx, int32_t pos) {
  return ctx->stack + ctx->stack_size - pos;
}

// Sets pc and the instruction index together (branches, calls, returns).
inline void VM_SetPc(VMExecContext* ctx, int32_t pc) {
  ctx->pc = pc;
  ctx->instruction_index = VM_IndexMap(ctx)[pc >> 2];
}

// The breakpoint table, the installing and removing of break words, and the
// breakpoint case of DoBreak.
#include <cstring>

#include "core/memory_manager.h"
#include "value/buffer.h"
#include "value/error.h"
#include "value/exception.h"
#include "vm/bytecode.h"
#include "vm/code_load_state.h"
#include "vm/debug_link.h"
#include "vm/debug_support.h"
#include "vm/debug_support_lines.h"
#include "vm/handlers.h"
#include "vm/interpreter.h"
#include "vm/interpreter_stack.h"

namespace {

// The module state: the table and the suspension switch.
struct BreakpointState {
  BreakpointSlot slots[kBreakpointSlots];
  bool suspended = false;
};
BreakpointState g_bp;

uint32_t ReadWord(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}
void WriteWord(uint8_t* at, uint32_t w) { std::memcpy(at, &w, 4); }

void FreeSlot(BreakpointSlot& s) {
  s.saved_word = 0;
  s.address = kBreakpointFree;
  s.condition_length = 0;
  s.condition = nullptr;
}

// A slot that leaves the table while its break word is in the bytecode
// gives the real word back, so the code never keeps a break word that no
// slot can restore.
void RestoreIfPatched(const BreakpointSlot& s) {
  if (s.address == kBreakpointFree || s.address == nullptr) return;
  if (ReadWord(s.address) == vm::kBreakpointWord && s.saved_word != vm::kBreakpointWord) {
    WriteWord(s.address, s.saved_word);
  }
}

// Runs the condition of a slot through the debugger's evaluator: true (pause)
// when the evaluation raised an error or the value's payload, read as a
// double whatever its kind, is greater than 0.5.
bool ConditionPauses(const BreakpointSlot& slot) {
  void* storage = MemoryManager::Alloc(sizeof(IBuffer), __FILE__, __LINE__, true);
  if (storage == nullptr) return true;
  IBuffer* buffer = Buffer_InitExternal(storage, const_cast<uint8_t*>(slot.condition),
                                        slot.condition_length, 3, 1, false);
  RValue value;
  RValue_SetUndefined(&value);
  // A flag left from before the evaluation must not count as its error.
  Error_SetPending(false);
  bool error = false;
  try {
    Debug_EvaluateExpression(&value, buffer);
  } catch (const ZZKZLException&) {
    error = true;
  }
  error = error || Error_Pending();
  Error_SetPending(false);
  double payload;
  std::memcpy(&payload, &value, sizeof payload);
  if (RValue_IsRefKind(value.kind)) RValue_Free(&value);
  buffer->~IBuffer();
  MemoryManager::Free(storage);
  return error || payload > 0.5;
}

// Installs the breakpoints again when the real instruction is done, also when
// it leaves by a thrown exception.
struct ReinstallGuard {
  VMExecContext* ctx;
  ~ReinstallGuard() {
    vm::g_interp.current = ctx;
    VM_InstallBreakpoints();
  }
};

}  // namespace

// ---- Table --------------------------------------------------------------------

void VM_InstallBreakpoints() {
  if (g_bp.suspended) return;
  for (BreakpointSlot& s : g_bp.slots) {
    if (s.address != kBreakpointFree && s.address != nullptr) {
      WriteWord(s.address, vm::kBreakpointWord);
      Debug_State().breakpoints_in_code = true;
    }
  }
}

void VM_RemoveBreakpoints() {
  for (int32_t i = kBreakpointSlots - 1; i >= 0; --i) {
    const BreakpointSlot& s = g_bp.slots[i];
    if (s.address != kBreakpointFree && s.address != nullptr) WriteWord(s.address, s.saved_word);
  }
  Debug_State().breakpoints_in_code = false;
}

void Breakpoint_ClearAll() {
  for (BreakpointSlot& s : g_bp.slots) {
    RestoreIfPatched(s);
    FreeSlot(s);
  }
}

void Breakpoint_ClearAllAndPollCount() {
  Breakpoint_ClearAll();
  Debug_State().poll_count = 0;
}

int32_t Breakpoint_Find(const uint8_t* address) {
  if (address == nullptr || address == kBreakpointFree) return -1;
  for (int32_t i = 0; i < kBreakpointUsableSlots; ++i) {
    if (g_bp.slots[i].address == address) return i;
  }
  return -1;
}

int32_t Breakpoint_Set(uint8_t* address, int32_t condition_length, const uint8_t* condition) {
  if (address == nullptr || address == kBreakpointFree) return -1;
  const int32_t existing = Breakpoint_Find(address);
  if (existing >= 0) return existing;
  for (int32_t i = 0; i < kBreakpointUsableSlots; ++i) {
    BreakpointSlot& s = g_bp.slots[i];
    if (s.address != kBreakpointFree) continue;
    s.address = address;
    s.saved_word = ReadWord(address);
    if (condition == nullptr || condition_length <= 0) {
      s.condition = nullptr;
      s.condition_length = 0;
    } else {
      s.condition = condition;
      s.condition_length = condition_length;
    }
    return i;
  }
  return -1;
}

void Breakpoint_Remove(const uint8_t* address) {
  const int32_t i = Breakpoint_Find(address);
  if (i < 0) return;
  RestoreIfPatched(g_bp.slots[i]);
  FreeSlot(g_bp.slots[i]);
}

uint32_t Breakpoint_RealWord(const uint8_t* address) {
  const uint32_t word = ReadWord(address);
  if (word != vm::kBreakpointWord) return word;
  for (const BreakpointSlot& s : g_bp.slots) {
    if (s.address == address) return s.saved_word;
  }
  return word;
}

const BreakpointSlot* Breakpoint_Slot(int32_t slot) {
  if (slot < 0 || slot >= kBreakpointSlots) return nullptr;
  return &g_bp.slots[slot];
}

int32_t Breakpoint_Count() {
  int32_t n = 0;
  for (const BreakpointSlot& s : g_bp.slots) {
    if (s.address != kBreakpointFree) ++n;
  }
  return n;
}

void Breakpoint_SetSuspended(bool suspended) { g_bp.suspended = suspended; }
bool Breakpoint_Suspended() { return g_bp.suspended; }

void DebugSupport_ResetState() {
  for (BreakpointSlot& s : g_bp.slots) FreeSlot(s);
  g_bp.suspended = false;
  SourceLines_ResetCache();
}

// ---- The break --------------------------------------------------------------------

uint8_t* VM_BreakpointHit(uint32_t word, uint8_t* sp, const uint8_t* operand,
                          VMExecContext* ctx) {
  DebuggerState& debugger = Debug_State();
  const uint8_t* const at = operand - 4;  // the break word just executed
  const int32_t offset = static_cast<int32_t>(at - VM_Bytecode(ctx));

  // The debug loop's stop word always pauses: a step or pause request that
  // stops on a conditional breakpoint must not be lost to its condition.
  bool pause = true;
  if (word != vm::kDebugStopWord && CodeLoad_State().header_version_flag) {
    const int32_t slot = Breakpoint_Find(at);
    if (slot >= 0 && g_bp.slots[slot].condition != nullptr) {
      pause = ConditionPauses(g_bp.slots[slot]);
    }
  }
  if (pause) {
    debugger.paused = true;
    debugger.profiling = false;
  }

  ctx->pc = offset;
  VM_RemoveBreakpoints();
  ReinstallGuard guard{ctx};
  if (pause && Debug_IsAttached()) Debug_WaitWhilePaused();

  vm::g_interp.current = ctx;
  const uint32_t real = vm::Load_U32(at);
  ctx->current_offset = offset;
  ctx->pc = offset + static_cast<int32_t>(vm::Instr_Length(real));
  // A break word that is the code's own instruction (no slot restored
  // another word) was the whole instruction: running it again would break
  // again forever.
  if (vm::Instr_Opcode(real) == vm::OP_EXTENDED && vm::Instr_Immediate(real) == vm::EXT_BREAKPOINT) {
    return sp;
  }
  if (ctx->pc > VM_CodeLength(ctx)) {
    // The restored instruction's operand runs past the code: the same
    // answer preparation gives a malformed instruction.
    ctx->pc = offset;
    return vm::DoMalformed(real, sp, operand, ctx);
  }
  return vm::kHandlerTable[vm::Instr_Handler(real)](real, sp, operand, ctx);
}

// The debug loop's check before each instruction: the debugger's poll, the
// single step and the pause request.
#include "core/timing.h"
#include "vm/bytecode.h"
#include "vm/debug_link.h"
#include "vm/debug_support.h"
#include "vm/debug_support_lines.h"
#include "vm/interpreter.h"

namespace {

// Decides before each instruction whether the debugger stops there. VM_DebugBeforeInstruction
// hands back the instruction's word to go on, or vm::kDebugStopWord to stop, and ticks the
// debugger now and then on the way. The state is shared through Debug_State.
constexpr int32_t kPollInstructions = kDebugPollInstructions;
constexpr int64_t kPollInterval = 500000;  // microseconds

// Whether the step in progress stops before the instruction at ctx->pc.
bool StepStops(const VMExecContext* ctx, const DebuggerState& d) {
  if (VM_CodeSource(ctx) == nullptr) return false;
  CodeLinePair pair;
  const bool has_pair = Code_FindLinePair(VM_LineTable(ctx), ctx->pc, &pair);
  const int32_t line = Code_FindSourceLine(has_pair ? &pair : nullptr, VM_CodeSource(ctx), nullptr);
  const bool same_source = VM_CodeSource(ctx) == d.step_source;
  // Without a pair the line is -1, which is compared like any other line.
  if (same_source && line == d.step_line) return false;
  if (d.step_mode == DEBUG_STEP_OVER || d.step_mode == DEBUG_STEP_OUT) {
    if (VM_DebugTotalDepth(ctx) > d.step_depth) return false;
  }
  // Step out also runs on while the code still belongs to the source recorded for the step.
  if (d.step_mode == DEBUG_STEP_OUT && same_source) return false;
  return true;
}

}  // namespace

int32_t VM_DebugTotalDepth(const VMExecContext* ctx) {
  int32_t total = 0;
  // Nested contexts add up: call depths 2 and 1 give 3 + 2 = 5.
  for (const VMExecContext* c = ctx; c != nullptr; c = c->outer) total += c->call_depth + 1;
  return total;
}

void VM_DebugPoll(VMExecContext* ctx) {
  DebuggerState& d = Debug_State();
  if (!d.attached || !d.polling) return;
  d.poll_count = 0;
  if (Timing_Microseconds() - d.last_poll_us > kPollInterval) {
    Debug_Tick();
    vm::g_interp.current = ctx;
  }
}

uint32_t VM_DebugBeforeInstruction(VMExecContext* ctx, uint32_t word) {
  DebuggerState& d = Debug_State();
  if (!d.attached) return word;

  // Counting first keeps the clock from being read at every instruction.
  if (d.polling && ++d.poll_count > kPollInstructions) {
    d.poll_count = 0;
    if (Timing_Microseconds() - d.last_poll_us > kPollInterval) {
      Debug_Tick();
      vm::g_interp.current = ctx;
      // The tick may have ended the session, so the flag is read again.
      if (!d.attached) return word;
    }
  }

  bool stop = false;
  if (d.step_mode >= 0) stop = StepStops(ctx, d);
  if (!stop && d.pause_request.load()) stop = true;
  if (!stop) return word;

  // One stop clears both the pause request and the step.
  d.pause_request.store(false);
  d.step_mode = DEBUG_STEP_NONE;
  vm::g_interp.current = ctx;
  return vm::kDebugStopWord;
}

// The debugger link and the profiler as the interpreter sees them: whether
// the debugger is attached, its step state, its pause and poll state, the
// three services a break and the debug loop call (tick, wait while paused,
// evaluate a condition) and the profiler's samples.
//
// The record is the interpreter's; the debugger link (debug/) reads and writes
// it and fills its hooks; tests play the debugger the same way. Without hooks
// the tick and the wait return at once and an expression evaluates to
// undefined; without sample hooks the profiler's samples record nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value/rvalue.h"

class IBuffer;

// Step modes of the debugger.
enum DebugStepMode : int32_t {
  DEBUG_STEP_NONE = -1,
  DEBUG_STEP_INTO = 0,
  DEBUG_STEP_OVER = 1,
  DEBUG_STEP_OUT = 2,
};

// The debugger link's state as the interpreter reads and writes it.
struct DebuggerState {
  bool attached = false;  // the debug loop runs while set
  // The profiling switch (cleared when a breakpoint pauses). It lies beside
  // the attached flag, so that a check of both is one load
  // (Debug_AttachedOrProfiling).
  bool profiling = false;
  // Step state (set by the debugger's step commands).
  int32_t step_mode = DEBUG_STEP_NONE;
  const char* step_source = nullptr;  // the source text where the step started
  int32_t step_line = -1;             // and its line
  int32_t step_depth = 0;             // the total call depth at the start
  // Set by the debugger (possibly from its polling thread) to stop the game
  // at the next instruction; cleared by the stop.
  std::atomic<bool> pause_request{false};
  // Set by a break that pauses.
  bool paused = false;
  // Set while break words are written into the bytecode (VM_InstallBreakpoints
  // wrote one; VM_RemoveBreakpoints clears it).
  bool breakpoints_in_code = false;
  // Polling: the switch, the time of the last poll (microseconds of
  // Timing_Microseconds) and the instructions counted since the last check.
  bool polling = false;
  int64_t last_poll_us = 0;
  int32_t poll_count = 0;
  // Set at start-up when the program is told to wait for the debugger
  // before running game code; withdrawn by Debug_Tick unless the link holds
  // it.
  bool wait_request = false;
  bool hold_wait = false;
  // True while the link to the development environment is up.
  bool connected = false;

  // The debugger's hooks (the debugger link fills them; tests play the
  // debugger through them). Each may be null.
  void (*on_tick)() = nullptr;
  void (*on_wait_while_paused)() = nullptr;
  void (*on_evaluate)(RValue* result, IBuffer* expression) = nullptr;
  // One turn of the start-up wait after its tick (pumping the window,
  // waiting on the link): false ends the wait.
  bool (*on_wait_turn)() = nullptr;
  // The profiler's samples (opened while the profiling switch is set).
  void (*on_sample_begin)(int32_t kind, int32_t index) = nullptr;
  void (*on_sample_end)() = nullptr;
};

// The process's one record (read inline by the interpreter's calls).
namespace vm {
extern DebuggerState g_debugger;
}  // namespace vm
inline DebuggerState& Debug_State() { return vm::g_debugger; }
// Back to the start state (detached, no step, no hooks). Debug_ResetState
// (debug/debugger.h) calls it and empties the debugger's message queue.
void DebugLink_Reset();

// True while the IDE debugger is attached (the debug loop runs then).
bool Debug_IsAttached();
// One step of the debugger link: notes the poll time, polls (the hook), then
// withdraws the start-up wait request unless the link holds it.
void Debug_Tick();
// The start-up wait request (see DebuggerState).
bool Debug_WaitRequest();
// Blocks while the game is stopped in the debugger (the hook), then clears
// the paused flag.
void Debug_WaitWhilePaused();
// Evaluates the compiled expression the buffer holds into *result (set to
// undefined first). Errors of the evaluation go through the error reporter.
void Debug_EvaluateExpression(RValue* result, IBuffer* expression);
// True while the development environment's debugger link is up
// (DebuggerState::connected).
bool Debug_Connected();

// Set while the profiler records.
inline bool Profiler_IsRecording() { return vm::g_debugger.profiling; }
// Debug_State().attached || Profiler_IsRecording(), with one load.
inline bool Debug_AttachedOrProfiling() {
  static_assert(offsetof(DebuggerState, attached) == 0 && offsetof(DebuggerState, profiling) == 1);
  uint16_t both;
  std::memcpy(&both, &vm::g_debugger, sizeof(both));
  return both != 0;
}
// Opens a sample for (kind << 28 | index); kind 0 built-in, 1 script code.
void Profiler_BeginSample(int32_t kind, int32_t index);
void Profiler_EndSample();

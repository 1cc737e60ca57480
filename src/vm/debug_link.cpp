/*
 * Keeps the one debugger record and passes the interpreter's requests on to the hooks stored in
 * it. Tick, wait, evaluate and sample calls each test their hook for null, so the interpreter can
 * make them with no debugger present.
 */
#include "vm/debug_link.h"

#include "core/timing.h"

namespace vm {

DebuggerState g_debugger;

}  // namespace vm

using vm::g_debugger;

// Fields are set one by one because the atomic pause_request makes the record non-assignable.
void DebugLink_Reset() {
  DebuggerState& d = g_debugger;
  d.attached = false;
  d.step_mode = DEBUG_STEP_NONE;
  d.step_source = nullptr;
  d.step_line = -1;
  d.step_depth = 0;
  d.pause_request.store(false);
  d.paused = false;
  d.profiling = false;
  d.polling = false;
  d.last_poll_us = 0;
  d.poll_count = 0;
  d.wait_request = false;
  d.hold_wait = false;
  d.connected = false;
  d.on_tick = nullptr;
  d.on_wait_while_paused = nullptr;
  d.on_evaluate = nullptr;
  d.on_wait_turn = nullptr;
  d.on_sample_begin = nullptr;
  d.on_sample_end = nullptr;
}

bool Debug_IsAttached() { return g_debugger.attached; }

void Debug_Tick() {
  g_debugger.last_poll_us = Timing_Microseconds();
  if (g_debugger.on_tick != nullptr) g_debugger.on_tick();
  // Tested after the hook, so a hook that sets hold_wait during this tick keeps the request alive.
  if (g_debugger.wait_request && !g_debugger.hold_wait) g_debugger.wait_request = false;
}

bool Debug_WaitRequest() { return g_debugger.wait_request; }

void Debug_WaitWhilePaused() {
  if (g_debugger.on_wait_while_paused != nullptr) g_debugger.on_wait_while_paused();
  // Cleared even without a hook; a flag left set would keep VM_DebugEveryInstruction true.
  g_debugger.paused = false;
}

void Debug_EvaluateExpression(RValue* result, IBuffer* expression) {
  RValue_SetUndefined(result);
  if (g_debugger.on_evaluate != nullptr) g_debugger.on_evaluate(result, expression);
}

bool Debug_Connected() { return g_debugger.connected; }

void Profiler_BeginSample(int32_t kind, int32_t index) {
  if (g_debugger.on_sample_begin != nullptr) g_debugger.on_sample_begin(kind, index);
}

void Profiler_EndSample() {
  if (g_debugger.on_sample_end != nullptr) g_debugger.on_sample_end();
}

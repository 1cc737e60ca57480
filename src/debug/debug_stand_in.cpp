// stand-in: see debug_stand_in.h.
#include "debug/debug_stand_in.h"

#include <cstdarg>
#include <cstdio>

#include "core/timing.h"

namespace {

DebuggerState g_debugger;
std::deque<DebugLogMessage> g_log_queue;

}  // namespace

DebuggerState& Debug_State() { return g_debugger; }

void Debug_ResetState() {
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
  g_log_queue.clear();
}

void Debug_LogEvent(int32_t category, const char* format, ...) {
  if (format == nullptr || g_log_queue.size() >= kDebugLogMaxQueued) return;
  char text[kDebugLogMaxText + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  g_log_queue.push_back(DebugLogMessage{category, text});
}

const std::deque<DebugLogMessage>& Debug_LogQueue() { return g_log_queue; }

bool Debug_IsAttached() { return g_debugger.attached; }

void Debug_Tick() {
  g_debugger.last_poll_us = Timing_Microseconds();
  if (g_debugger.on_tick != nullptr) g_debugger.on_tick();
  if (g_debugger.wait_request && !g_debugger.hold_wait) g_debugger.wait_request = false;
}

bool Debug_WaitRequest() { return g_debugger.wait_request; }

void Debug_WaitWhilePaused() {
  if (g_debugger.on_wait_while_paused != nullptr) g_debugger.on_wait_while_paused();
  g_debugger.paused = false;
}

void Debug_EvaluateExpression(RValue* result, IBuffer* expression) {
  RValue_SetUndefined(result);
  if (g_debugger.on_evaluate != nullptr) g_debugger.on_evaluate(result, expression);
}

bool Profiler_IsRecording() { return g_debugger.profiling; }
void Profiler_BeginSample(int32_t, int32_t) {}
void Profiler_EndSample() {}

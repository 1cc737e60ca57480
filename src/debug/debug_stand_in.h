// What the debugger link keeps of its own: the reset of the link and the
// messages queued for the development environment. The state the interpreter
// reads and writes (attached, step, pause and poll state, the hooks, the
// profiling switch) is the interpreter's record, vm/debug_link.h.
//
// stand-in: the debugger link (the debug server, its packets and the commands
// that set the step state and the breakpoints), the expression evaluator and
// the profiler are not built yet. Tests play the debugger by setting the
// record and by installing its hooks. The profiler never records unless a
// test sets the switch, and no sample hooks are installed. The messages
// queued for the debugger wait in a queue that nothing sends; tests read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "vm/debug_link.h"

// Back to the start state: the interpreter's record (detached, no step, no
// hooks: DebugLink_Reset) and an empty message queue.
void Debug_ResetState();

// Messages for the debugger link: at most kDebugLogMaxText characters each,
// at most kDebugLogMaxQueued waiting (further ones are dropped).
constexpr size_t kDebugLogMaxText = 511;
constexpr size_t kDebugLogMaxQueued = 4096;
// Category of user messages and debug_event commands.
constexpr int32_t kDebugLogUser = 1;
struct DebugLogMessage {
  int32_t category;
  std::string text;
};
// Formats a message (cut to kDebugLogMaxText characters) and queues it.
void Debug_LogEvent(int32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The waiting messages, oldest first (Debug_ResetState empties the queue).
const std::deque<DebugLogMessage>& Debug_LogQueue();

// stand-in: see debug_stand_in.h.
#include "debug/debug_stand_in.h"

#include <cstdarg>
#include <cstdio>

namespace {

std::deque<DebugLogMessage> g_log_queue;

}  // namespace

void Debug_ResetState() {
  DebugLink_Reset();
  g_log_queue.clear();
}

void Debug_LogEvent(int32_t category, const char* format, ...) {
  if (format == nullptr || g_log_queue.size() >= kDebugLogMaxQueued) return;
  // One byte over the limit, for the closing zero.
  char text[kDebugLogMaxText + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // After a failed format the buffer's content cannot be relied on, so it becomes an empty text;
  // the message is still queued under its category.
  if (n < 0) text[0] = '\0';
  g_log_queue.push_back(DebugLogMessage{category, text});
}

const std::deque<DebugLogMessage>& Debug_LogQueue() { return g_log_queue; }

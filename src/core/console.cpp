// Preliminary form: every line goes to standard output.
#include "core/console.h"

#include <cstdio>

DebugConsole OutputConsole(false);
DebugConsole DebugOutputConsole(true);
namespace {
NullConsole g_null_trace;
}
ConsoleBase* TraceConsole = &g_null_trace;

void DebugConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputV(format, args);
  va_end(args);
}

void DebugConsole::OutputV(const char* format, va_list args) {
  if (!format) return;
  std::vfprintf(stdout, format, args);
  std::fflush(stdout);
}

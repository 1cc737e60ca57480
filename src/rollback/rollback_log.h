// The rollback library's diagnostics: the printf-style log that every part
// of the library writes to, the invariant check, and the few platform
// helpers the library needs (process id, a millisecond clock).
//
// The log is off unless the environment variable "ggpo_log" is on (a
// leading decimal number other than 0, or "true" in any case); with
// "ggpo_log_file" on as well the lines go to "log-<pid>.log" in the working
// folder instead of the standard output. Every line starts with the time
// since the first enabled line, "%d.%03d : ".
#pragma once

#include <cstdint>

namespace rollback {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 once the log is known to be off (the common case), 0 until the first
// line: ROLLBACK_LOG tests it in place, so a line that is not written costs
// no call.
extern int g_log_known_off;

// The library's millisecond clock (pal's clock, so tests can install a fake
// one), as an unsigned 32-bit value that wraps; durations are unsigned
// differences.
uint32_t Rollback_Milliseconds();
int Rollback_ProcessId();

// A broken invariant of the library's own logic: logs
// "Assertion: <expression> @ <file>:<line> (pid:<pid>)", shows it in the
// message box when a window exists (stderr otherwise) and ends the process
// with a non-zero code.
[[noreturn]] void RollbackAssert(const char* expression, const char* file, int line);

// Tests: reads the environment variables again on the next line, forgets the
// log's zero and closes its file.
void Log_ResetForTests();

}  // namespace rollback

#define ROLLBACK_LOG(...)                                  \
  do {                                                     \
    if (!::rollback::g_log_known_off) ::rollback::Log(__VA_ARGS__); \
  } while (0)

#define ROLLBACK_ASSERT(x)                                 \
  do {                                                     \
    if (!(x)) ::rollback::RollbackAssert(#x, __FILE__, __LINE__); \
  } while (0)

// Error_Raise, the abort path and the small output helpers of the reporter.
#include "value/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "core/thread.h"
#include "value/error_dialog.h"
#include "value/ref_string.h"
#include "value/value_hooks.h"

void Error_Raise(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Error_RaiseV(format, args);
  va_end(args);
}

void Error_RaiseV(const char* format, va_list args) {
  char message[kErrorMessageSize];
  // Keeps the message a valid empty text when the format is null.
  message[0] = '\0';
  if (format != nullptr) std::vsnprintf(message, sizeof(message), format, args);
  if (!Thread_IsMainThread()) {
    // Off the main thread there is no script to catch an exception and no
    // dialog to show: the console is the only place the text can go.
    DebugOutputConsole.Output("%s", message);
    return;
  }
  // Reached only on the main thread, because the state is unguarded.
  ErrorState& state = Error_State();
  if (state.suppressed) {
    // Only the flag survives suppression; the message text is dropped.
    state.pending = true;
    return;
  }
  // The message lives in this stack frame, so the hook must copy whatever it keeps. It may throw
  // instead of returning.
  Value_Hooks().report_runtime_error(message);
}

void Error_Abort(const char* text, bool fatal) {
  ErrorState& state = Error_State();
  // Once a fatal error has begun the abort, later errors are dropped entirely.
  if (state.aborting) return;
  if (text == nullptr) text = "";
  // Applied before the dialog, so that Ignore is not offered when the option makes errors fatal.
  if ((Options_Flags & kOptionErrorsFatal) != 0) fatal = true;
  if (Run_Headless) {
    // No dialog without a window: the text goes to standard error and the
    // error is answered as Abort would answer it.
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    fatal = true;
  } else if (state.show_dialogs) {
    const bool abort = Error_ShowDialog(text, !fatal);
    if (abort) fatal = true;
  }
  Value_Hooks().clear_input();
  // The new record is made before the old one is released, since text may point into the old one.
  RefString* last = RefString_New(text);
  RefString_Release(state.last_error);
  state.last_error = last;
  // Suppression silences only this console line; the last error and the occurred flag are still
  // set.
  if (!state.suppressed) OutputConsole.Output("ERROR!!! :: %s\n", text);
  state.occurred = true;
  if (fatal) {
    state.aborting = true;
    Run_PendingRoomChange = kRoomChangeAbort;
    Run_PostQuit();
  }
}

void DebugOutput_Printf(const char* format, ...) {
  char text[kErrorMessageSize];
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
  }
  DebugOutputConsole.Output("%s", text);
}

void Error_FormatCompileError(const char* source, bool is_code, int32_t position,
                              const char* message) {
  ErrorState& state = Error_State();
  // The first compile error is kept until the pending flag is cleared. The flag is set before the
  // allocation, so it stands even if memory runs out.
  if (state.pending) return;
  state.pending = true;
  if (source == nullptr) source = "";
  if (message == nullptr) message = "";
  const int64_t length = static_cast<int64_t>(std::strlen(source));
  // Clamped to the source, so the scan below cannot run past its terminator.
  int64_t pos = position < 0 ? 0 : position;
  if (pos > length) pos = length;

  int32_t line = 1;
  int32_t column = 0;
  int64_t line_start = 0;
  for (int64_t i = 0; i < pos; ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 0;
      line_start = i + 1;
    } else if (source[i] != '\r') {
      // A carriage return takes no column.
      ++column;
    }
  }
  int64_t line_end = line_start;
  while (line_end < length && source[line_end] != '\n' && source[line_end] != '\r') ++line_end;

  const size_t line_length = static_cast<size_t>(line_end - line_start);
  // Room for the whole source covers both layouts; the extra 128 bytes hold the fixed words, two
  // numbers and the terminator.
  const size_t size = static_cast<size_t>(length) + std::strlen(message) + 128;
  char* text = static_cast<char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
  if (text == nullptr) return;
  if (is_code) {
    // The precision cuts out the one line, which has no terminator of its own inside the source.
    std::snprintf(text, size, "Error in code at line %d:\n   %.*s\n\nat position %d: %s", line,
                  static_cast<int>(line_length), source + line_start, column + 1, message);
  } else {
    std::snprintf(text, size, "Error in expression: %s\n position %d: %s", source, column + 1,
                  message);
  }
  // RefString_New copies the text, so the buffer can be freed right after it.
  RefString* kept = RefString_New(text);
  MemoryManager::Free(text);
  RefString_Release(state.last_compile_error);
  state.last_compile_error = kept;
}

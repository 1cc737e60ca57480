// The runtime error reporter: every runtime error of the engine goes through
// the printf-style Error_Raise.
//
// The reporter builds the full error text: a headline naming what was running
// (an object's event, a timeline moment, a room's creation code or a shader),
// the message, the script and line, and the call stack. Once the game's
// variable names are loaded (Variable_NameMapExists) it throws that as the
// scripting language's exception (ZZKZLException, exception.h), which a
// script may catch; before that the text goes to the "Code Error" dialog
// (error_dialog.h) and the error is fatal: the game leaves through the
// pending room change -400.
//
// Errors raised on any thread but the main thread (a job task on a worker,
// for example) are written to the debug console only: nothing may be thrown
// into a worker, and no dialog opens there.
//
// Text from scripts is never used as a format: callers that report a text
// pass it as an argument ("%s").
//
// Main thread only (the state below is plain and unguarded); the state lives
// in error_state.cpp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct RefString;

// Longest message text; longer messages are cut (snprintf truncation).
constexpr size_t kErrorMessageSize = 1024;
// Longest headline (bytes, without the terminator).
constexpr size_t kErrorHeadlineSize = 32767;

// Reports a runtime error. Returns only when errors are suppressed, when the
// error did not unwind (fatal or ignored before the variable names exist), or
// off the main thread.
void Error_Raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error_RaiseV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Builds the full text of a message and throws it or aborts (a null message
// counts as the empty text). Defined by the interpreter layer
// (vm/error_report.cpp, which reads its frames); this layer reaches it only
// through its hook record's report_runtime_error.
void Error_ShowRuntime(const char* message);

// The dialog and abort path: shows the text (with Ignore unless fatal), clears
// the input state, keeps the text as the last error, writes "ERROR!!! :: %s\n"
// to the output console, sets error_occurred; a fatal error sets the aborting
// flag, the pending room change -400 and posts the quit request.
void Error_Abort(const char* text, bool fatal);

// Formats into 1,024 bytes (longer texts are cut) and writes the text to the
// debug-output console; handed to native extensions.
void DebugOutput_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a compile error, kept as the last compile error (when no error
// is pending; sets the error-pending flag). A code record gives "Error in code
// at line %d:\n   %s\n\nat position %d: %s", an expression "Error in
// expression: %s\n position %d: %s".
void Error_FormatCompileError(const char* source, bool is_code, int32_t position,
                              const char* message);
// The last compile error's text, "" when none.
const char* Error_LastCompileError();

// ---- The pieces of the report (exposed for the unhandled-exception report
// and tests; defined with Error_ShowRuntime in vm/error_report.cpp) ----------

// The headline of the current event (see vm/error_report.cpp for the layouts),
// written into out (at most size - 1 bytes); returns the length.
size_t Error_BuildHeadline(char* out, size_t size, const char* message, int32_t action_number);
// The event name of the headline for an event type and number, into out
// (at most size - 1 bytes).
void Error_EventName(char* out, size_t size, int32_t event_type, int32_t event_number);
// The call-stack lines of the running interpreter contexts, innermost first:
// new memory-manager texts (the caller frees each and the array with
// MemoryManager::Free). *count receives their number; null when none.
// *action_number (when given) becomes the trailing number of the outermost
// "zav_Object..." code name, else is left alone.
char** Error_BuildStackLines(int32_t* count, int32_t* action_number);
void Error_FreeStackLines(char** lines, int32_t count);

// ---- State ------------------------------------------------------------------

struct ErrorState {
  bool suppressed = false;  // Error_Raise and VM_Error do not report
  bool pending = false;     // an error was raised while suppressed (or VM_Error ran)
  bool occurred = false;    // error_occurred
  RefString* last_error = nullptr;          // error_last
  RefString* last_compile_error = nullptr;  // Error_FormatCompileError
  bool aborting = false;       // a fatal error started the abort
  bool show_dialogs = true;    // "-noerrors" turns it off
  bool break_on_error = false;  // debug_event "BreakOnError"
};
// The state itself, a plain global so that the interpreter's hot paths (the
// pending flag cleared before every run) reach it without a call.
namespace error_detail {
extern ErrorState g_state;
}  // namespace error_detail
inline ErrorState& Error_State() { return error_detail::g_state; }

// Sets the suppression flag; returns the old value (to restore).
bool Error_SetSuppressed(bool on);
inline bool Error_Suppressed() { return Error_State().suppressed; }
inline bool Error_Pending() { return Error_State().pending; }
inline void Error_SetPending(bool on) { Error_State().pending = on; }
inline bool Error_Occurred() { return Error_State().occurred; }
inline void Error_SetOccurred(bool on) { Error_State().occurred = on; }
inline bool Error_IsAborting() { return Error_State().aborting; }
// The last reported text ("" when none).
const char* Error_LastText();
// "-noerrors": false turns the dialogs off.
inline void Error_SetShowDialogs(bool on) { Error_State().show_dialogs = on; }
inline void Error_SetBreakOnError(bool on) { Error_State().break_on_error = on; }

// Suppresses errors for a scope and restores the old flag after it.
class ErrorSuppressScope {
 public:
  ErrorSuppressScope() : previous_(Error_SetSuppressed(true)) {}
  ~ErrorSuppressScope() { Error_SetSuppressed(previous_); }
  ErrorSuppressScope(const ErrorSuppressScope&) = delete;
  ErrorSuppressScope& operator=(const ErrorSuppressScope&) = delete;

 private:
  bool previous_;
};

// Back to the start state (releases the kept texts). Tests, engine restarts.
void Error_ResetState();

// The runtime error reporter's process-wide state (one owner, reset for
// tests and engine restarts).
#include "value/error.h"
#include "value/error_dialog.h"
#include "value/ref_string.h"

namespace {
ErrorState g_error_state;
}  // namespace

ErrorState& Error_State() { return g_error_state; }

bool Error_SetSuppressed(bool on) {
  const bool previous = g_error_state.suppressed;
  g_error_state.suppressed = on;
  return previous;
}

const char* Error_LastText() { return RefString_Text(g_error_state.last_error); }

const char* Error_LastCompileError() { return RefString_Text(g_error_state.last_compile_error); }

void Error_ResetState() {
  RefString_Release(g_error_state.last_error);
  RefString_Release(g_error_state.last_compile_error);
  g_error_state = ErrorState{};
  ErrorDialog_Reset();
}

// The runtime error reporter's process-wide state (one owner, reset for
// tests and engine restarts).
#include "value/error.h"
#include "value/error_dialog.h"
#include "value/ref_string.h"

namespace error_detail {
ErrorState g_state;
}  // namespace error_detail

bool Error_SetSuppressed(bool on) {
  const bool previous = error_detail::g_state.suppressed;
  error_detail::g_state.suppressed = on;
  return previous;
}

const char* Error_LastText() { return RefString_Text(error_detail::g_state.last_error); }

const char* Error_LastCompileError() {
  return RefString_Text(error_detail::g_state.last_compile_error);
}

void Error_ResetState() {
  RefString_Release(error_detail::g_state.last_error);
  RefString_Release(error_detail::g_state.last_compile_error);
  error_detail::g_state = ErrorState{};
  ErrorDialog_Reset();
}

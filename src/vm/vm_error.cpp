#include "vm/vm_error.h"

#include <cstdarg>
#include <cstdio>

#include "core/run_flags.h"
#include "value/error.h"
#include "vm/interpreter.h"

namespace {
VMErrorHook g_error_hook = nullptr;
}

VMErrorHook VM_SetErrorHook(VMErrorHook hook) {
  VMErrorHook previous = g_error_hook;
  g_error_hook = hook;
  return previous;
}

void VM_Error(VMExecContext* ctx, const char* format, ...) {
  char message[kErrorMessageSize];
  message[0] = '\0';
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  Error_SetPending(true);
  if (g_error_hook != nullptr || Error_Suppressed()) {
    if (g_error_hook != nullptr) g_error_hook(ctx, message);
    // The running code ends at once.
    if (ctx != nullptr) {
      ctx->pc = VM_CodeLength(ctx);
      ctx->call_depth = 0;
    }
    return;
  }
  // Once the variable names are loaded the report throws the script
  // exception (which a try block may catch); before that it is fatal.
  Error_ShowRuntime(message);
  Run_EndProcess(-1);
}

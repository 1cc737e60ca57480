#include "vm/vm_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/console.h"
#include "value/error.h"
#include "value/exception_stand_in.h"
#include "vm/interpreter.h"
#include "vm/variable_names.h"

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

  if (g_error_hook != nullptr) {
    g_error_hook(ctx, message);
    // Recorded only: the running code ends at once.
    if (ctx != nullptr) {
      ctx->pc = ctx->code_length;
      ctx->call_depth = 0;
    }
    return;
  }
  // stand-in: the full runtime report (headline, call stack, the exception
  // struct) is not built yet; the exception carries the message alone.
  if (Variable_NameMapExists()) throw ZZKZLException(message);
  OutputConsole.Output("ERROR!!! :: %s\n", message);
  std::exit(-1);
}

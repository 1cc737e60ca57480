// An exception that reached the top of the engine: the game's handler, or
// the fatal report, then the end of the process.
#include <cstring>

#include "core/memory_manager.h"
#include "core/run_flags.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/text_capture_console.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

namespace {

constexpr char kFrameLine[] =
    "############################################################################################\n";
static_assert(sizeof(kFrameLine) == 94, "92 '#' and a line break");

const RValue* Member(const RValue* value, const char* name) {
  if (RValue_GetKind(value) != VALUE_OBJECT || value->pObj == nullptr) return nullptr;
  const int32_t id = Value_FindByName(name);
  return id >= 0 ? value->pObj->FindSlot(id) : nullptr;
}

// Runs the game's handler; false when it could not run to its end.
bool RunGameHandler(const RValue* exception, int32_t* status) {
  ExceptionState& s = vm::g_exception_state;
  CScriptObject* global = Value_GlobalObject();
  RValue result;
  RValue_SetReal(&result, 1.0);
  RValue argument = *exception;
  RValue* args[1] = {&argument};
  try {
    Value_Hooks().call_method(global, global, &result, 1, &s.unhandled_handler, args);
  } catch (const ZZKZLException&) {
    // An error inside the handler: the exception is reported as if there
    // were no handler.
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    return false;
  }
  // Later runtime errors are silent: the game is ending.
  Error_SetSuppressed(true);
  *status = RValue_ToInt32(&result);
  if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
  return true;
}

}  // namespace

char* Exception_UnhandledReport(const RValue* exception) {
  TextCaptureConsole text;
  if (Exception_IsExceptionStruct(exception)) {
    text.Append(kFrameLine);
    const RValue* long_message = Member(exception, "longMessage");
    text.Append(long_message != nullptr ? RValue_GetStringOrEmpty(long_message) : "");
    text.Append(kFrameLine);
    const RValue* trace = Member(exception, "stacktrace");
    if (trace != nullptr && RValue_GetKind(trace) == VALUE_ARRAY && trace->pRefArray != nullptr) {
      RefArray* array = trace->pRefArray;
      for (int32_t i = 0; i < array->length; ++i) {
        text.Output("%s\n", RValue_GetStringOrEmpty(&array->pElements[i]));
      }
    }
  } else {
    RValue shown;
    RValue_SetUnset(&shown);
    const int status = F_JS_ToString(&shown, exception);
    text.Output("%s\n", status == JS_STATUS_DONE ? RValue_GetStringOrEmpty(&shown) : "");
    if (RValue_IsRefKind(shown.kind)) RValue_Free(&shown);
  }
  return text.Release();
}

int32_t Exception_Unhandled(const RValue* exception) {
  RValue undefined;
  RValue_SetUndefined(&undefined);
  if (exception == nullptr) exception = &undefined;
  int32_t status = 1;
  bool handled = false;
  if (JS_IsCallable(&vm::g_exception_state.unhandled_handler)) {
    handled = RunGameHandler(exception, &status);
  }
  if (!handled) {
    status = 1;
    char* report = Exception_UnhandledReport(exception);
    Error_Abort(report != nullptr ? report : "", true);
    MemoryManager::Free(report);
  }
  Run_ExitCode = status;
  Run_EndProcess(status);
  return status;
}

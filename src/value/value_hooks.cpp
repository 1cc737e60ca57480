/*
 * Keeps the one record of services that the value layer calls through. It starts as a full set of
 * defaults, and installing a record replaces it entry by entry, with the default filling in for a
 * null entry. Callers can therefore call an entry from Value_Hooks without testing it for null.
 */
#include "value/value_hooks.h"

#include "value/error.h"

namespace {

// The old result is released before it is overwritten, so a caller sees undefined and not a stale
// value. A null result is passed back as it is.
RValue* NoCall(CScriptObject*, CScriptObject*, RValue* result, int32_t, const RValue*, RValue**) {
  if (result != nullptr) {
    RValue_Free(result);
    RValue_SetUndefined(result);
  }
  return result;
}
bool NoValue(const RValue*) { return false; }
// Leaves the value unwritten, as NoRoutineScript does with its record; the false return is the
// caller's only sign of that.
bool NoFunction(int32_t, RValue*) { return false; }
bool NoScript(int32_t) { return false; }
const char* NoName(int32_t) { return nullptr; }
CScriptObject* NoStatics(int32_t) { return nullptr; }
bool NoRoutineScript(const void*, RoutineScript*) { return false; }
bool NoCode(const CMethod*) { return false; }
// Unlike NoCall this does not touch the result, which keeps whatever the caller put there.
void NoRun(const CMethod*, CScriptObject*, CScriptObject*, RValue*, int32_t, RValue*, int32_t, bool) {}
int32_t NoInstanceId(const CScriptObject*) { return -1; }
void NothingToDo(CScriptObject*) {}
void AbortWith(const char* message) { Error_Abort(message != nullptr ? message : "", true); }
void NoInput() {}
bool NotConnected() { return false; }
void NoDebugger(const char*) {}
char* NoCallStack() { return nullptr; }

// A new service needs a function here and a Take line in Value_InstallHooks. Left out here, its
// default would be null and calling it would crash; left out there, an installed function would be
// ignored.
constexpr ValueHooks kDefaults{
    .call_method = NoCall,
    .is_callable = NoValue,
    .make_function_method = NoFunction,
    .script_exists = NoScript,
    .variable_name = NoName,
    .function_statics = NoStatics,
    .routine_script = NoRoutineScript,
    .method_has_code = NoCode,
    .run_method_code = NoRun,
    .instance_id = NoInstanceId,
    .instance_leaving = NothingToDo,
    .report_runtime_error = AbortWith,
    .clear_input = NoInput,
    .debugger_connected = NotConnected,
    .debugger_report_error = NoDebugger,
    .call_stack_text = NoCallStack,
};
ValueHooks g_hooks = kDefaults;

// All three arguments must have the same function type, so pairing entries of different signatures
// does not compile.
template <typename F>
void Take(F* slot, F given, F fallback) {
  *slot = given != nullptr ? given : fallback;
}

}  // namespace

void Value_InstallHooks(const ValueHooks* hooks) {
  if (hooks == nullptr) {
    g_hooks = kDefaults;
    return;
  }
  // A null entry goes back to the default, not to the function installed before: a second record
  // with only call_method set resets the other services.
  Take(&g_hooks.call_method, hooks->call_method, kDefaults.call_method);
  Take(&g_hooks.is_callable, hooks->is_callable, kDefaults.is_callable);
  Take(&g_hooks.make_function_method, hooks->make_function_method, kDefaults.make_function_method);
  Take(&g_hooks.script_exists, hooks->script_exists, kDefaults.script_exists);
  Take(&g_hooks.variable_name, hooks->variable_name, kDefaults.variable_name);
  Take(&g_hooks.function_statics, hooks->function_statics, kDefaults.function_statics);
  Take(&g_hooks.routine_script, hooks->routine_script, kDefaults.routine_script);
  Take(&g_hooks.method_has_code, hooks->method_has_code, kDefaults.method_has_code);
  Take(&g_hooks.run_method_code, hooks->run_method_code, kDefaults.run_method_code);
  Take(&g_hooks.instance_id, hooks->instance_id, kDefaults.instance_id);
  Take(&g_hooks.instance_leaving, hooks->instance_leaving, kDefaults.instance_leaving);
  Take(&g_hooks.report_runtime_error, hooks->report_runtime_error, kDefaults.report_runtime_error);
  Take(&g_hooks.clear_input, hooks->clear_input, kDefaults.clear_input);
  Take(&g_hooks.debugger_connected, hooks->debugger_connected, kDefaults.debugger_connected);
  Take(&g_hooks.debugger_report_error, hooks->debugger_report_error, kDefaults.debugger_report_error);
  Take(&g_hooks.call_stack_text, hooks->call_stack_text, kDefaults.call_stack_text);
}

// The reference is to the live record, so a later install shows through it.
const ValueHooks& Value_Hooks() { return g_hooks; }

// The helpers shared by the hidden built-ins: the method value of a function
// index and the global scope struct.
#include "value/helper_builtins.h"

#include <cstring>

#include "value/builtin_table.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

namespace {

constexpr int32_t kScriptIdBase = 100000;

struct HelperState {
  // The global scope struct and the global struct it was set for: a scope
  // set for an earlier game is not used once the global struct changed.
  CScriptObject* scope = nullptr;
  CScriptObject* scopeGlobal = nullptr;
  // The table index of the "method" built-in last found.
  int32_t methodIndex = -1;
};

HelperState s_helpers;

// The record of the "method" built-in, or null when it is not registered.
const BuiltinFunction* MethodBuiltin() {
  const BuiltinFunction* record = BuiltinFunction_Record(s_helpers.methodIndex);
  if (record == nullptr || record->name == nullptr || std::strcmp(record->name, "method") != 0) {
    s_helpers.methodIndex = BuiltinFunction_Find("method");
    record = BuiltinFunction_Record(s_helpers.methodIndex);
  }
  return record != nullptr && record->handler != nullptr ? record : nullptr;
}

bool NamesFunction(int32_t index) {
  if (index < 0) return false;
  if (index < BuiltinFunction_Count()) return true;
  return index >= kScriptIdBase && Value_Hooks().script_exists(index);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------

bool Helper_MakeMethodValue(int32_t function_index, RValue* out, CScriptObject* self, CScriptObject* other) {
  if (out == nullptr || !NamesFunction(function_index)) return false;
  if (const BuiltinFunction* record = MethodBuiltin()) {
    RValue made;
    RValue_SetUndefined(&made);
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    RValue_SetReal(&args[1], static_cast<double>(function_index));
    {
      BuiltinRunningScope running(record);
      record->handler(&made, self, other, 2, args);
    }
    if (RValue_GetKind(&made) != VALUE_OBJECT) {
      if (RValue_IsRefKind(made.kind)) RValue_Free(&made);
      return false;
    }
    *out = made;
    return true;
  }
  return Value_Hooks().make_function_method(function_index, out);
}

CScriptObject* Helper_GlobalScope() {
  CScriptObject* global = Value_GlobalObject();
  if (s_helpers.scope != nullptr && s_helpers.scopeGlobal == global) return s_helpers.scope;
  return global;
}

void Helper_SetGlobalScope(CScriptObject* scope) {
  s_helpers.scope = scope;
  s_helpers.scopeGlobal = Value_GlobalObject();
}

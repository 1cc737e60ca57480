// The registration of the hidden helper built-ins, and the small ones: self,
// other, global and the global scope, null values, $PRINT and the failure
// helpers, @@delete@@, @@GetInstance@@, and the method value of a function
// index.
#include "value/helper_builtins.h"

#include <cstring>

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/compare.h"
#include "value/error.h"
#include "value/try_builtins.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/script.h"
#include "world/instance_stand_in.h"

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
  return index >= kScriptIdBase && Script_Exists(index);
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
  return VM_MakeFunctionMethod(function_index, out);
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

// ---- Scope values ------------------------------------------------------------------------

void F_This(RValue* result, CScriptObject* self, CScriptObject* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  RValue_SetObject(result, self);
}

void F_Other(RValue* result, CScriptObject* /*self*/, CScriptObject* other, int32_t /*argc*/, RValue* /*args*/) {
  RValue_SetObject(result, other);
}

void F_Global(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t /*argc*/,
              RValue* /*args*/) {
  RValue_SetObject(result, Value_GlobalObject());
}

void F_GlobalScope(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t /*argc*/,
                   RValue* /*args*/) {
  RValue_SetObject(result, Helper_GlobalScope());
}

void F_Null(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t /*argc*/, RValue* /*args*/) {
  RValue_SetNull(result);
}

void F_NullObject(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t /*argc*/,
                  RValue* /*args*/) {
  RValue_SetObject(result, nullptr);
}

void F_GetInstance(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  CScriptObject* first = nullptr;
  if (argc >= 1 && args != nullptr) {
    InstanceIterator it;
    InstanceIterator_Init(&it, ZZGetInt32(args, 0), self, other, false);
    first = InstanceIterator_Current(&it);
  }
  RValue_SetObject(result, first);
}

// ---- Output, failures, delete ----------------------------------------------------------

void F_Print(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  DebugOutputConsole.Output("%s", ZZGetString(args, 0));
}

void F_Fail(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  Error_Raise("%s", argc >= 1 && args != nullptr ? ZZGetString(args, 0) : "");
}

void F_Delete(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc >= 1 && args != nullptr) {
    if (RValue_IsRefKind(args[0].kind)) RValue_Free(&args[0]);
    RValue_SetUndefined(&args[0]);
  }
  RValue_SetUndefined(result);
}

// ---- Registration -----------------------------------------------------------------------

void VM_RegisterHelperFunctions() {
  BuiltinFunction_Add("@@NewZAVObject@@", F_NewZAVObject, 0);
  BuiltinFunction_Add("@@NewZAVArray@@", F_NewZAVArray, 0);
  BuiltinFunction_Add("@@This@@", F_This, 0);
  BuiltinFunction_Add("@@Global@@", F_Global, 0);
  BuiltinFunction_Add("@@try_hook@@", F_TryHook, 2);
  BuiltinFunction_Add("@@try_unhook@@", F_TryUnhook, 0);
  BuiltinFunction_Add("@@throw@@", F_Throw, 1);
  BuiltinFunction_Add("@@finish_catch@@", F_FinishCatch, 0);
  BuiltinFunction_Add("@@finish_finally@@", F_FinishFinally, 0);
  BuiltinFunction_Add("$PRINT", F_Print, 1);
  BuiltinFunction_Add("$FAIL", F_Fail, 1);
  BuiltinFunction_Add("$ERROR", F_Fail, 1);
  BuiltinFunction_Add("ERROR", F_Fail, 1);
  BuiltinFunction_Add("testFailed", F_Fail, 1);
  BuiltinFunction_Add("@@typeof@@", F_JS_Typeof, 1);
  BuiltinFunction_Add("@@new@@", F_New, 1);
  BuiltinFunction_Add("@@delete@@", F_Delete, 1);
  BuiltinFunction_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
  BuiltinFunction_Add("@@instanceof@@", F_InstanceOf, 2);
  BuiltinFunction_Add("@@Null@@", F_Null, 0);
  BuiltinFunction_Add("@@NullObject@@", F_NullObject, 0);
  BuiltinFunction_Add("@@Other@@", F_Other, 0);
  BuiltinFunction_Add("@@GetInstance@@", F_GetInstance, 1);
  BuiltinFunction_Add("@@GlobalScope@@", F_GlobalScope, 0);
  BuiltinFunction_Add("@@NewObject@@", F_NewObject, 0);
  BuiltinFunction_Add("@@NewProperty@@", F_NewProperty, 0);
  BuiltinFunction_Add("@@CopyStatic@@", F_CopyStatic, 1);
}

// The registration of the hidden helper built-ins, and the small ones: self,
// other, global and the global scope, null values, $PRINT and the failure
// helpers, @@delete@@ and @@GetInstance@@.
#include "vm/helper_functions.h"

#include "core/console.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/compare.h"
#include "value/error.h"
#include "value/helper_builtins.h"
#include "vm/try_builtins.h"
#include "value/value_links.h"
#include "vm/instances.h"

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
  // The kind stays struct while the pointer is null, unlike the value F_Null makes, so code that
  // accepts a struct by its kind must still test the pointer, as F_InstanceOf does.
  RValue_SetObject(result, nullptr);
}

// Resolves the target with a temporary iterator and keeps just its first entry. Without an
// argument, or for a target that names nothing, first stays null and no error is raised here. For
// example, -2 gives the caller's other, while an object index gives the first instance the
// installed service collects.
void F_GetInstance(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  CScriptObject* first = nullptr;
  if (argc >= 1 && args != nullptr) {
    InstanceIterator it;
    // False leaves deactivated instances out of what the service collects; self and other are
    // taken whatever their state.
    InstanceIterator_Init(&it, ZZGetInt32(args, 0), self, other, false);
    first = InstanceIterator_Current(&it);
  }
  RValue_SetObject(result, first);
}

// ---- Output, failures, delete ----------------------------------------------------------

void F_Print(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  // The text is passed as an argument, not as the format, so a percent sign in it is printed and
  // not read as a conversion.
  DebugOutputConsole.Output("%s", ZZGetString(args, 0));
}

void F_Fail(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  // A call without arguments still raises the error, with an empty message.
  Error_Raise("%s", argc >= 1 && args != nullptr ? ZZGetString(args, 0) : "");
}

void F_Delete(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc >= 1 && args != nullptr) {
    // The release needs the kind and pointer that the next line overwrites, so it comes first.
    // Leaving the cell undefined keeps a later release of it from dropping the same reference
    // twice.
    if (RValue_IsRefKind(args[0].kind)) RValue_Free(&args[0]);
    RValue_SetUndefined(&args[0]);
  }
  RValue_SetUndefined(result);
}

// ---- Registration -----------------------------------------------------------------------

void VM_RegisterHelperFunctions() {
  // The order counts: a record added in the middle shifts the table index of those after it. The
  // last argument is the declared count, not a limit the handlers apply: F_NewZAVArray is declared
  // with 0 yet stores argc elements.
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

// The script built-ins: script_exists and script_get_name over function ids
// (built-ins below 100000, scripts at 100000 + their number), and
// script_execute / script_execute_ext, which call a function chosen at run
// time with arguments from the call or from an array.
#include <algorithm>
#include <vector>

#include "asset/asset_lookup.h"
#include "asset/resource_handlers.h"
#include "builtins/method_functions.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "vm/bytecode.h"
#include "vm/calls.h"
#include "vm/script.h"
#include "world/query_results.h"

namespace {

constexpr int32_t kBuiltinIdLimit = 99999;
// A built-in is handed at least this many argument cells (the values, then
// undefined), and at least its registered count, so a handler that reads
// more arguments than it was given reads undefined values instead of
// memory past them.
constexpr int32_t kPaddedArguments = 16;

// The script number a function id names, or -1.
int32_t ScriptOfId(int32_t id) {
  if (id >= 2 * vm::kScriptIdBase) return id - 2 * vm::kScriptIdBase;
  if (id >= vm::kScriptIdBase) return id - vm::kScriptIdBase;
  return -1;
}

bool ScriptExists(int32_t number) { return number >= 0 && Script_Get(number) != nullptr; }

const BuiltinFunction* BuiltinOfId(int32_t id) {
  return id >= 0 && id <= kBuiltinIdLimit ? BuiltinFunction_Record(id) : nullptr;
}

// Argument 1 of the two execute built-ins: the function id.
int32_t FunctionArg(const RValue* args) {
  // A whole number in the id range reads as itself (the usual argument, at
  // no cost of the general rule).
  const uint32_t kind = RValue_GetKind(&args[0]);
  if (kind == VALUE_REAL && args[0].val >= 0.0 && args[0].val < 2147483648.0 &&
      args[0].val == static_cast<double>(static_cast<int32_t>(args[0].val))) {
    return static_cast<int32_t>(args[0].val);
  }
  if (kind == VALUE_INT32) return args[0].v32;
  if (Method_FromValue(&args[0]) != nullptr) return Method_GetFunctionIndex(&args[0]);
  return AssetArg_Read(args, 0, kAssetScript, AssetArgForm::kType);
}

// The argument cells handed to a callee: copies of the values, padded with
// undefined up to `size`. A script consumes its copies; the rest are
// released here.
class ArgumentCells {
 public:
  ArgumentCells(const RValue* values, int32_t count, int32_t size) : count_(count) {
    size = std::max(size, count);
    cells_ = size <= kPaddedArguments ? local_ : (heap_.resize(static_cast<size_t>(size)), heap_.data());
    size_ = size;
    for (int32_t i = 0; i < size; ++i) RValue_SetUndefined(&cells_[i]);
    for (int32_t i = 0; i < count; ++i) RValue_Copy(&cells_[i], &values[i]);
  }
  ~ArgumentCells() {
    for (int32_t i = 0; i < size_; ++i) {
      if (RValue_IsRefKind(cells_[i].kind)) RValue_Free(&cells_[i]);
    }
  }
  ArgumentCells(const ArgumentCells&) = delete;
  ArgumentCells& operator=(const ArgumentCells&) = delete;
  RValue* data() { return cells_; }
  int32_t count() const { return count_; }

 private:
  RValue local_[kPaddedArguments];
  std::vector<RValue> heap_;
  RValue* cells_ = nullptr;
  int32_t size_ = 0;
  int32_t count_ = 0;
};

// Calls function `id` with the values; `rename` makes a called built-in the
// running one. False (nothing called) when the id names no function.
bool CallFunction(int32_t id, RValue* result, CScriptObject* self, CScriptObject* other, const RValue* values,
                  int32_t count, bool rename) {
  if (const BuiltinFunction* record = BuiltinOfId(id)) {
    ArgumentCells cells(values, count, std::max(record->argCount, kPaddedArguments));
    if (record->handler == nullptr) return false;
    if (rename) {
      BuiltinRunningScope running(record);
      record->handler(result, self, other, count, cells.data());
    } else {
      record->handler(result, self, other, count, cells.data());
    }
    return true;
  }
  const int32_t script = ScriptOfId(id);
  if (!ScriptExists(script)) return false;
  // A script reads its arguments through checked accesses: no padding.
  ArgumentCells cells(values, count, 0);
  ScriptArgumentList list{cells.count(), cells.data()};
  RValue answer;
  RValue_SetUndefined(&answer);
  Script_Perform(script, self, other, count, &answer, &list);
  RValue_Free(result);
  *result = answer;
  return true;
}

}  // namespace

void F_ScriptExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  RValue_SetReal(result, 0.0);
  if (argc < 1 || args == nullptr) return;
  int32_t id = AssetArg_Read(args, 0, kAssetScript, AssetArgForm::kQuiet);
  if (id >= vm::kScriptIdBase) id -= vm::kScriptIdBase;
  RValue_SetReal(result, ScriptExists(id) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs(argc, args, 1)) return;
  if (JS_IsCallable(&args[0])) {
    CMethod* method = Method_FromValue(&args[0]);
    if (method == nullptr) return;
    if (method->m_name == nullptr && method->m_script == nullptr && method->m_compiled != nullptr) {
      if (const CScript* script = Script_FindByFunction(reinterpret_cast<const void*>(method->m_compiled))) {
        method->m_name = script->m_name;
      }
    }
    if (method->m_name != nullptr) RValue_SetString(result, method->m_name);
    return;
  }
  const bool wrong_ref = RValue_GetKind(&args[0]) == VALUE_REF && RValue_RefTag(&args[0]) != AssetRef_Tag(kAssetScript);
  const int32_t id = AssetArg_Read(args, 0, kAssetScript, AssetArgForm::kType);
  const char* name = "<unknown>";
  if (wrong_ref || id < 0) {
    name = "<undefined>";
  } else if (id >= vm::kScriptIdBase) {
    name = Script_GetName(id);
  } else if (const BuiltinFunction* record = BuiltinFunction_Record(id)) {
    name = record->name;
  }
  RValue_SetString(result, name);
}

void F_ScriptExecute(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) {
    Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
    return;
  }
  const int32_t id = FunctionArg(args);
  // A script called from the interpreter's loop is entered there, as a
  // direct call of it with the other arguments (no interpreter entry of its
  // own); anything else is called here.
  if (VM_EnterScriptFromBuiltin(F_ScriptExecute, args, ScriptOfId(id), 1)) return;
  if (!CallFunction(id, result, self, other, args + 1, argc - 1, true)) {
    Error_Raise("Trying to execute non-existing script.");
  }
}

void F_ScriptExecuteExt(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) {
    Error_Raise("%s() - wrong number of arguments", Builtin_CurrentName());
    return;
  }
  // The offset, the count and the function before the array's length:
  // reading a struct as a number runs its valueOf, which may shrink or empty
  // the array (or throw to a handler outside, and then nothing is called).
  const int32_t offset = argc >= 3 ? ZZGetInt32(args, 2) : 0;
  const int32_t wanted = argc >= 4 ? ZZGetInt32(args, 3) : 0;
  const int32_t id = FunctionArg(args);
  for (int32_t i : {0, 2, 3}) {
    if (i < argc && Query_NumberMayHaveRunCode(&args[i]) && Exception_HandlerFound()) return;
  }
  const RefArray* array = argc >= 2 && RValue_GetKind(&args[1]) == VALUE_ARRAY ? args[1].pRefArray : nullptr;
  const int32_t length = array != nullptr && array->pElements != nullptr ? array->length : 0;
  if (argc >= 3 && (offset < 0 || offset > length)) {
    Error_Raise("array base offset %d is out of range 0..%d", offset, length);
    return;
  }
  const int32_t remaining = length - offset;
  // A negative count hands on no values at all.
  const int32_t count = argc >= 4 ? std::clamp(wanted, 0, remaining) : remaining;
  if (argc >= 2 && RValue_GetKind(&args[1]) != VALUE_ARRAY) {
    Error_Raise("script_execute_ext : argument 2 is not an array");
    return;
  }
  const RValue* values = count > 0 ? array->pElements + offset : nullptr;
  if (!CallFunction(id, result, self, other, values, count, false)) {
    Error_Raise("Trying to execute non-existing script.");
  }
}

// The method built-ins and the weak-reference built-ins.
#include "builtins/method_functions.h"

#include <vector>

#include "builtins/array_range.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/method.h"
#include "value/method_cache.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/weak_ref.h"
#include "vm/bytecode.h"
#include "vm/calls.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "world/instance.h"

namespace {

// The instance id that `method` accepts for "no binding" when no instance
// answers to it.
constexpr int32_t kNoBindingId = -16;
// Function indices with this bit name nothing (-2 and the like).
constexpr int32_t kFunctionIndexInvalidBit = 0x01000000;
constexpr int32_t kFunctionIndexMask = 0x00FFFFFF;

// The compiled routine a script without a code entry runs, or null.
CompiledRoutine NativeRoutineOf(const CScript* script) {
  if (script == nullptr || script->m_native == nullptr) return nullptr;
  return reinterpret_cast<CompiledRoutine>(script->m_native->routine);
}

// The highest script number whose table entry is `script`, or -1.
int32_t ScriptNumberOf(const CScript* script) {
  if (script == nullptr) return -1;
  for (int32_t k = Script_Count() - 1; k >= 0; --k) {
    if (Script_Get(k) == script) return k;
  }
  return -1;
}

// The struct value of an object (null: a struct value holding no object).
void SetObjectResult(RValue* result, CScriptObject* obj) { RValue_SetObject(result, obj); }

// Reads method's first argument. False when an error was raised (the result
// stays undefined); *target is null for no binding.
bool ResolveBinding(const RValue* arg, CScriptObject* self, CScriptObject* other,
                    CScriptObject** target) {
  *target = nullptr;
  switch (RValue_GetKind(arg)) {
    case VALUE_UNDEFINED:
      return true;
    case VALUE_OBJECT:
      *target = arg->pObj;
      return true;
    default:
      break;
  }
  const int32_t id = ZZGetInt32Saturated(arg, 0);
  InstanceIterator it;
  InstanceIterator_Init(&it, id, self, other, false);
  *target = InstanceIterator_Current(&it);
  if (*target != nullptr || id == kNoBindingId) return true;
  Error_Raise("Unable to find instance for id %d", id);
  return false;
}

// A new method for a script, bound to target when it is not null; cached
// under `cacheIndex` when there is no binding and the index is not -1.
void MakeScriptMethod(RValue* result, CScript* script, CScriptObject* target, bool cacheable,
                      int32_t cacheIndex) {
  const int32_t number = ScriptNumberOf(script);
  if (number < 0 || !VM_MakeFunctionMethod(vm::kScriptIdBase + number, result)) {
    SetObjectResult(result, nullptr);
    return;
  }
  CMethod* method = Method_FromValue(result);
  if (method == nullptr) return;
  if (target != nullptr) {
    method->SetBoundSelf(target);
  } else if (cacheable) {
    MethodCache_Insert(cacheIndex, method);
  }
}

// method's second argument as a method value.
void MethodFromMethod(RValue* result, CMethod* source, CScriptObject* target) {
  CScript* script = source->m_script;
  if (script == nullptr && source->m_compiled != nullptr) {
    script = Script_FindByFunction(reinterpret_cast<const void*>(source->m_compiled));
  }
  if (script == nullptr) {
    // A built-in method is handed back as it is, never rebound.
    SetObjectResult(result, source);
    return;
  }
  MakeScriptMethod(result, script, target, false, -1);
}

// method's second argument as a function index.
void MethodFromIndex(RValue* result, int32_t index, CScriptObject* target) {
  if (target == nullptr) {
    if (CMethod* cached = MethodCache_Find(index)) {
      SetObjectResult(result, cached);
      return;
    }
  }
  if (index == -1) return;
  const int32_t low = index & kFunctionIndexMask;
  if (low < BuiltinFunction_Count()) {
    const BuiltinFunction* record = BuiltinFunction_Record(low);
    if (record == nullptr) return;
    CMethod* method = JS_NewCppFunction(record->handler, record->argCount);
    if (method == nullptr) return;
    SetObjectResult(result, method);
    if (target != nullptr) {
      method->SetBoundSelf(target);
    } else {
      MethodCache_Insert(index, method);
    }
    return;
  }
  if ((index & kFunctionIndexInvalidBit) != 0) return;
  CScript* script = nullptr;
  if (low >= vm::kScriptIdBase) {
    script = Script_Get(low - vm::kScriptIdBase);  // null past the table or for an empty entry
  } else {
    script = Script_FindByCodeIndex(low);
  }
  if (script == nullptr) {
    SetObjectResult(result, nullptr);
    return;
  }
  MakeScriptMethod(result, script, target, true, index);
}

// The weak reference a value holds (a struct value of one), or null.
CWeakRef* WeakRefOf(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_OBJECT) return nullptr;
  return WeakRef_From(v->pObj);
}

}  // namespace

int32_t Method_GetFunctionIndex(const RValue* v) {
  const CMethod* method = Method_FromValue(v);
  if (method == nullptr) return -1;
  if (method->m_script == nullptr && method->m_compiled == nullptr) {
    for (int32_t i = BuiltinFunction_Count() - 1; i >= 0; --i) {
      const BuiltinFunction* record = BuiltinFunction_Record(i);
      if (record != nullptr && record->handler == method->m_builtin) return i;
    }
    return -1;
  }
  for (int32_t k = Script_Count() - 1; k >= 0; --k) {
    const CScript* script = Script_Get(k);
    if (script == nullptr) continue;
    const bool match = script->m_code == nullptr ? NativeRoutineOf(script) == method->m_compiled
                                                 : script == method->m_script;
    if (match) return vm::kScriptIdBase + k;
  }
  return -1;
}

void F_Method(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
              RValue* args) {
  if (!Builtin_HasArgs("method", argc, args, 2)) return;
  CScriptObject* target = nullptr;
  if (!ResolveBinding(&args[0], self, other, &target)) return;
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) {
    if (CMethod* source = Method_FromValue(&args[1])) MethodFromMethod(result, source, target);
    return;
  }
  MethodFromIndex(result, ZZGetInt32(args, 1), target);
}

void F_MethodGetIndex(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("method_get_index", argc, args, 1)) return;
  if (!JS_IsCallable(&args[0])) return;
  RValue_SetReal(result, static_cast<double>(Method_GetFunctionIndex(&args[0])));
}

void F_MethodGetSelf(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("method_get_self", argc, args, 1)) return;
  if (!JS_IsCallable(&args[0])) return;
  const CMethod* method = Method_FromValue(&args[0]);
  CScriptObject* bound = method != nullptr ? method->BoundSelf() : nullptr;
  if (bound == nullptr) return;
  if (bound->m_objectKind == OBJECT_KIND_INSTANCE) {
    if (const auto* instance = dynamic_cast<const CInstance*>(bound)) {
      RValue_SetReal(result, static_cast<double>(instance->m_id));
      return;
    }
  }
  SetObjectResult(result, bound);
}

void F_MethodCall(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args) {
  if (argc < 2 || args == nullptr) return;
  if (args[1].kind != VALUE_ARRAY) {
    Error_Raise("method_call : argument 1 must be an array");
    return;
  }
  RefArray* array = args[1].pRefArray;
  if (array == nullptr) return;
  // Offset and length are read as integers; the array built-ins' range rule
  // then gives the same positions as for those integers. They are read
  // before the array's length: a struct's valueOf may resize the array.
  const int32_t offset = argc > 2 ? ZZGetInt32Saturated(args, 2) : 0;
  const int32_t counted = argc > 3 ? ZZGetInt32Saturated(args, 3) : 0;
  if (Exception_HandlerFound()) return;
  const int32_t length = array->pElements != nullptr ? array->length : 0;
  const int32_t count = argc > 3 ? counted : length;
  const ArrayRange range =
      Array_ResolveRange(length, static_cast<double>(offset), static_cast<double>(count));
  std::vector<RValue*> callArgs;
  callArgs.reserve(static_cast<size_t>(range.count));
  for (int64_t i = 0, at = range.start; i < range.count; ++i, at += range.step) {
    callArgs.push_back(&array->pElements[at]);
  }
  VM_CallMethod(self, other, result, static_cast<int32_t>(callArgs.size()), &args[0],
                callArgs.empty() ? nullptr : callArgs.data());
}

void F_WeakRefCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 1 || args == nullptr) {
    Error_Raise("incorrect number of arguments to weak_ref_create");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || args[0].pObj == nullptr) {
    Error_Raise("invalid argument passed to weak_ref_create");
    return;
  }
  SetObjectResult(result, WeakRef_Create(args[0].pObj));
}

void F_WeakRefAlive(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc != 1 || args == nullptr) {
    Error_Raise("incorrect number of arguments to weak_ref_alive");
    return;
  }
  const CWeakRef* ref = WeakRefOf(&args[0]);
  if (ref == nullptr) return;
  RValue_SetBool(result, ref->Target() != nullptr);
}

void F_WeakRefAnyAlive(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc < 1 || argc > 3 || args == nullptr) {
    Error_Raise("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Error_Raise("first argument to weak_ref_any_alive is not an array");
    return;
  }
  const RefArray* array = args[0].pRefArray;
  if (array == nullptr || array->pElements == nullptr) {
    Error_Raise("array passed to weak_ref_any_alive is invalid");
    return;
  }
  // 64-bit arithmetic: the offset and length are any 32-bit integers. They
  // are read before the array's length: a struct's valueOf may resize it.
  const int64_t offset = argc > 1 ? ZZGetInt32Saturated(args, 1) : 0;
  const int64_t counted = argc > 2 ? ZZGetInt32Saturated(args, 2) : 0;
  if (Exception_HandlerFound()) return;
  const int64_t length = array->pElements != nullptr ? array->length : 0;
  int64_t count = argc > 2 ? counted : length;
  const int64_t start = offset > 0 ? offset : 0;
  if (offset < 0) count += offset;
  if (start >= length) return;
  if (count > length - start) count = length - start;
  if (count <= 0) return;

  bool anyAlive = false;
  bool allWeak = true;
  for (int64_t i = start; i < start + count; ++i) {
    const CWeakRef* ref = WeakRefOf(&array->pElements[i]);
    if (ref == nullptr) {
      allWeak = false;
    } else if (ref->Target() != nullptr) {
      anyAlive = true;
    }
  }
  if (allWeak) RValue_SetBool(result, anyAlive);
}

void F_ZzAsm(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (!Builtin_HasArgs("zzAsm", argc, args, 1)) return;
  (void)ZZGetString(args, 0);
}

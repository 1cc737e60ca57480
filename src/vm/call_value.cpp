// Calling values: call.v (method objects and function indices on the
// stack), VM_CallMethod for native callers, the callable test, function
// values for function indices, and the native entries by function number.
#include <cstring>
#include <vector>

#include "value/builtin_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/property.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/bytecode.h"
#include "vm/calls.h"
#include "vm/calls_internal.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/exception_dispatch.h"
#include "vm/extension_calls.h"
#include "vm/instances.h"
#include "vm/interpreter.h"
#include "vm/interpreter_internal.h"
#include "vm/interpreter_stack.h"
#include "vm/script.h"
#include "vm/script_internal.h"

namespace {

struct CallValueState {
  // When set, CallValue drops the "Invalid callv target #2" report for a value that is no method.
  // The call still gives undefined, and an unset callee still throws.
  bool tolerant = false;
};
CallValueState g_callv;

// Most values a bound-argument holder or a "length" can reasonably give;
// larger ones are bad data, not arguments.
constexpr int32_t kMaxExtraArguments = 0x1FFF;

// The integer of a value that may name a function: numbers, int32, int64,
// bool, and ref values with the script tag.
bool FunctionIndexOf(const RValue* v, int32_t* out) {
  switch (RValue_GetKind(v)) {
    case VALUE_REF:
      // Only the script tag passes, so a ref to something else is never taken for a function
      // number.
      if (RValue_RefTag(v) != vm::kScriptRefTag) return false;
      *out = RValue_RefIndex(v);
      return true;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      *out = RValue_ToInt32(v);
      return true;
    default:
      return false;
  }
}

// Two separate ranges count: builtin numbers from 0 up to the table's count, and ids from
// kScriptIdBase up that name an existing script. Negative numbers and numbers in the gap between
// fail. Script_Exists gets the full id here, while VM_MakeFunctionMethod subtracts the base before
// Script_Get.
bool NamesFunction(int32_t i) {
  if (i >= 0 && i < BuiltinFunction_Count()) return true;
  return i >= vm::kScriptIdBase && Script_Exists(i);
}

// An object's slot for an id without creating it: its direct slot, else its
// map entry.
RValue* SlotOf(CScriptObject* obj, int32_t id) {
  if (obj == nullptr || id < 0) return nullptr;
  // An id at or past m_slotCount falls through to FindSlot even when the object has direct slots.
  // The result points into the object's own storage, so callers copy the value rather than free
  // it.
  if (obj->m_directSlots != nullptr && id < obj->m_slotCount) return &obj->m_directSlots[id];
  return obj->FindSlot(id);
}

RValue* MemberOf(CScriptObject* obj, const char* name) {
  const int32_t id = Value_FindByName(name);
  return id >= 0 ? SlotOf(obj, id) : nullptr;
}

// The bound arguments of a method: member "[[BoundArgs]]" holds a struct
// whose slot 1 holds the object whose slots 0, 1, ... are the arguments.
CScriptObject* BoundArgsHolder(CMethod* method, int32_t* count) {
  *count = 0;
  // Each level is checked before it is followed. Any missing or non-object step gives null with a
  // count of 0, which the caller treats as "no bound arguments".
  RValue* bound = MemberOf(method, "[[BoundArgs]]");
  if (bound == nullptr || RValue_GetKind(bound) != VALUE_OBJECT || bound->pObj == nullptr) {
    return nullptr;
  }
  RValue* holder = SlotOf(bound->pObj, 1);
  if (holder == nullptr || RValue_GetKind(holder) != VALUE_OBJECT || holder->pObj == nullptr) {
    return nullptr;
  }
  CScriptObject* args = holder->pObj;
  int32_t k = 0;
  // Counting stops at the first missing or unset slot: with slots 0, 1 and 3 filled the count is 2
  // and slot 3 is ignored. InsertBoundArgs relies on this, as it copies slots 0 to count - 1
  // without a null test.
  while (k < kMaxExtraArguments) {
    const RValue* slot = SlotOf(args, k);
    if (slot == nullptr || RValue_GetKind(slot) == VALUE_UNSET) break;
    ++k;
  }
  *count = k;
  return args;
}

// True when the object has members of its own (a method without any has
// neither bound arguments nor a "length": both name lookups are skipped).
bool HasMembers(const CScriptObject* obj) {
  // An allocated slot array counts even if its slots are unset, so true means only that the name
  // lookups are worth doing.
  return obj->m_directSlots != nullptr || (obj->m_slotMap != nullptr && obj->m_slotMap->count > 0);
}

// Inserts the bound arguments in front of the n arguments at *args.
int32_t InsertBoundArgs(CMethod* method, uint8_t** args, int32_t n, VMExecContext* ctx) {
  if (!HasMembers(method)) return n;
  int32_t k = 0;
  CScriptObject* holder = BoundArgsHolder(method, &k);
  if (holder == nullptr || k == 0) return n;
  // Arguments lie 16 bytes apart with argument 0 at the lowest address, so new leading ones go
  // below *args. With n = 1 and k = 2 they land at args - 32 and args - 16, and the result is 3.
  // The position is taken from EnsureStackRoom's return value; stack addresses taken before this
  // call should not be used after it.
  uint8_t* at = vm::EnsureStackRoom(*args, int64_t{16} * k, ctx);
  at -= 16 * k;
  // The last bound argument is copied first, so the order is kept whatever
  // the copy does.
  for (int32_t j = k - 1; j >= 0; --j) {
    RValue copy;
    RValue_Copy(&copy, SlotOf(holder, j));
    // The stack slot takes over the reference made by RValue_Copy, so the local is not freed.
    vm::Store_Value(at + 16 * j, copy);
  }
  *args = at;
  return n + k;
}

// Pads the arguments up to the method's numeric "length" member.
int32_t PadToLength(CMethod* method, uint8_t** args, int32_t n, VMExecContext* ctx) {
  if (!HasMembers(method)) return n;
  const RValue* length = MemberOf(method, "length");
  if (length == nullptr) return n;
  int32_t wanted = 0;
  switch (RValue_GetKind(length)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      wanted = RValue_ToInt32(length);
      break;
    default:
      return n;
  }
  // Surplus arguments are kept: a "length" below n, zero or negative changes nothing.
  if (wanted <= n) return n;
  if (wanted > n + kMaxExtraArguments) wanted = n + kMaxExtraArguments;
  const int32_t pad = wanted - n;
  uint8_t* at = vm::EnsureStackRoom(*args, int64_t{16} * pad, ctx);
  uint8_t* moved = at - 16 * pad;
  // The values slide down to open a gap above them. With n = 1 and wanted = 3, argument 0 moves
  // from at to at - 32 and undefined fills at - 16 and at. The ranges overlap when n exceeds pad,
  // hence memmove. The old slots are overwritten without a release because their references moved
  // along with the bytes.
  if (n > 0) std::memmove(moved, at, 16u * static_cast<uint32_t>(n));
  for (int32_t i = n; i < wanted; ++i) vm::Store_Undefined(moved + 16 * i);
  *args = moved;
  return wanted;
}

// The self of a call from its self value. *failed is set after a native
// call's report of a ref that designates no instance.
CScriptObject* SelfFromValue(const RValue& value, VMExecContext* ctx, bool native, bool* failed) {
  switch (RValue_GetKind(&value)) {
    case VALUE_PTR:
    case VALUE_OBJECT:
      return static_cast<CScriptObject*>(value.ptr);
    // A number selects the caller's self whatever its value; it is not looked up as an instance.
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      return VM_Self(ctx);
    case VALUE_REF: {
      // A ref may match several instances; the first one becomes self. If there is none, a
      // bytecode call quietly falls back to the caller's self, while a native call reports it and
      // sets *failed.
      InstanceIterator it;
      InstanceIterator_Init(&it, RValue_RefIndex(&value), VM_Self(ctx), VM_Other(ctx), false);
      if (CScriptObject* first = InstanceIterator_Current(&it)) return first;
      if (native) {
        Error_Raise("Unable to get object for index %d\n", RValue_RefIndex(&value));
        *failed = true;
      }
      return VM_Self(ctx);
    }
    default:
      // Other kinds, such as undefined, leave a bytecode call without a self but give a native
      // call the caller's.
      return native ? VM_Self(ctx) : nullptr;
  }
}

// A call.v that calls nothing: the self value and the arguments give way to
// one undefined, so the stack stays balanced for the code that goes on.
uint8_t* CallFailed(uint8_t* self_at, int32_t n) {
  vm::ReleaseArguments(self_at, n + 1);
  // The undefined takes the highest slot released. With n = 2 and self at S, the values at S, S +
  // 16 and S + 32 go and the result sits at S + 32, where CallNativeMethod also puts its result.
  uint8_t* slot = self_at + 16 * n;
  vm::Store_Undefined(slot);
  return slot;
}

uint8_t* CallBytecodeMethod(CMethod* method, int32_t n, uint8_t* self_at, VMExecContext* ctx) {
  CCode* const code = method->m_script->m_code;
  // Must be read before any arguments are inserted or padded: the first value placed below args
  // lands in this very slot. From here the copy stands for the stack's reference and is freed
  // below, once self is known.
  const RValue self_value = vm::Load_Value(self_at);
  uint8_t* args = self_at + 16;

  CScriptObject* locals = nullptr;
  if (code != nullptr && (code->m_argFlags & CODE_ARGFLAG_NO_LOCALS) == 0) {
    locals = Locals_Create(CodeLoad_State().locals_slot_count);
    CScriptObject* env = method->StaticStruct();
    if (locals != nullptr && env != nullptr) {
      // The method's static struct is linked behind the new locals, and the collector is told of
      // the new pointer right after the store.
      locals->m_prev = env;
      GC_WriteBarrier(locals, env);
    }
  }
  CScriptObject* self = nullptr;
  // A bound self overrides the self value from the stack. Bound arguments are inserted only on
  // this path.
  if (CScriptObject* bound = method->BoundSelf()) {
    self = bound;
    n = InsertBoundArgs(method, &args, n, ctx);
  } else {
    bool failed = false;
    self = SelfFromValue(self_value, ctx, false, &failed);
  }
  if (RValue_IsRefKind(self_value.kind)) {
    RValue v = self_value;
    RValue_Free(&v);
  }
  // Padding comes after the insertion, so bound arguments count towards "length": one bound and
  // one passed argument with a length of 3 add a single undefined.
  n = PadToLength(method, &args, n, ctx);

  // CallScript's return value does not tell whether a frame was entered, so the call depth is
  // compared before and after. If it is unchanged, no frame took the locals and they are released
  // here.
  const int32_t depth = ctx->call_depth;
  uint8_t* sp = vm::CallScript(method->m_script, n, args, ctx, locals, self);
  if (ctx->call_depth == depth) {
    // Nothing was called (no bytecode, or a reported error).
    if (locals != nullptr) vm::ReleaseLocals(locals, false);
    return sp;
  }
  // code needs no null test, since locals are created only when it is set.
  if (locals != nullptr && (code->m_argFlags & CODE_ARGFLAG_KEEP_LOCALS) == 0) {
    VM_SetLocalsBorrowed(ctx, 0);
  }
  return sp;
}

uint8_t* CallNativeMethod(CMethod* method, int32_t n, uint8_t* self_at, VMExecContext* ctx) {
  // CallValue sends every method without m_script here, so m_builtin can be null.
  if (method->m_builtin == nullptr) {
    Error_Raise("Invalid callv target #1");
    return CallFailed(self_at, n);
  }
  const RValue self_value = vm::Load_Value(self_at);
  uint8_t* args = self_at + 16;
  CScriptObject* self = nullptr;
  if (CScriptObject* bound = method->BoundSelf()) {
    self = bound;
    n = InsertBoundArgs(method, &args, n, ctx);
  } else {
    bool failed = false;
    self = SelfFromValue(self_value, ctx, true, &failed);
    // self_at is still valid because this branch has not asked for stack room. CallFailed releases
    // the self value too, so this return has to come before the free below.
    if (failed) return CallFailed(self_at, n);
  }
  if (RValue_IsRefKind(self_value.kind)) {
    RValue v = self_value;
    RValue_Free(&v);
  }

  RValue result;
  // A builtin that stores nothing thus returns undefined.
  RValue_SetUndefined(&result);
  try {
    WriteTargetScope no_target(nullptr);
    JS_RunBuiltin(method->m_builtin, &result, self, VM_Other(ctx), n, reinterpret_cast<RValue*>(args));
  } catch (...) {
    // The builtin may have run other code on another context, so the current one is put back
    // before the exception travels on. The normal path does the same.
    vm::g_interp.current = ctx;
    vm::AbandonArguments(args, n);
    throw;
  }
  vm::g_interp.current = ctx;
  // Control goes to the handler instead of the code after the call, so the result is dropped and
  // no result slot is filled.
  if (Exception_HandlerFound()) {
    if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    vm::AbandonArguments(args, n);
    return args;
  }
  vm::ReleaseArguments(args, n);
  // The result replaces the last argument. With n = 0 this is args - 16, the slot that held the
  // self value, so self and arguments always shrink to one value.
  uint8_t* slot = args + 16 * n - 16;
  vm::Store_Value(slot, result);
  return slot;
}

// Copies of the pointed-to values (references taken), released on scope exit.
class ArgumentCopies {
 public:
  ArgumentCopies(int32_t argc, RValue** args) : count_(argc > 0 && args != nullptr ? argc : 0) {
    values_.resize(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
      // A null entry becomes undefined, so the argument positions after it do not shift.
      if (args[i] != nullptr) {
        RValue_Copy(&values_[static_cast<size_t>(i)], args[i]);
      } else {
        RValue_SetUndefined(&values_[static_cast<size_t>(i)]);
      }
    }
  }
  ~ArgumentCopies() {
    for (RValue& v : values_) {
      if (RValue_IsRefKind(v.kind)) RValue_Free(&v);
    }
  }
  // A copied object would release the same references twice.
  ArgumentCopies(const ArgumentCopies&) = delete;
  ArgumentCopies& operator=(const ArgumentCopies&) = delete;
  int32_t Count() const { return count_; }
  RValue* Data() { return values_.empty() ? nullptr : values_.data(); }

 private:
  int32_t count_;
  std::vector<RValue> values_;
};

}  // namespace

bool VM_TolerantReferences() { return g_callv.tolerant; }
void VM_SetTolerantReferences(bool on) { g_callv.tolerant = on; }

namespace vm {

uint8_t* CallValue(int32_t n, uint8_t* sp, VMExecContext* ctx) {
  // On entry the callee is at sp, self at sp + 16 and the arguments from sp + 32. The callee moves
  // into a local and its slot is blanked; everything after works from self_at, which pops that
  // slot.
  RValue callee = Load_Value(sp);
  uint8_t* const self_at = sp + 16;
  Store_Undefined(sp);

  int32_t index = 0;
  RValue made;
  if (FunctionIndexOf(&callee, &index)) {
    if (!NamesFunction(index) || !VM_MakeFunctionMethod(index, &made)) {
      Error_Raise("attempting to call invalid function with script index %d", index);
      return CallFailed(self_at, n);
    }
    callee = made;
  }
  CMethod* method = Method_FromValue(&callee);
  if (method == nullptr) {
    // The kind is saved first because the value may be freed before the test that needs it.
    const uint32_t kind = RValue_GetKind(&callee);
    if (RValue_IsRefKind(callee.kind)) RValue_Free(&callee);
    if (kind == VALUE_UNSET) {
      JS_ThrowReferenceError("Invalid callv target");
    } else if (!g_callv.tolerant) {
      Error_Raise("Invalid callv target #2");
    }
    // With a handler found, execution does not go on after the call, so no undefined is pushed.
    if (Exception_HandlerFound()) return self_at;
    return CallFailed(self_at, n);
  }
  if (method->m_script != nullptr) return CallBytecodeMethod(method, n, self_at, ctx);
  return CallNativeMethod(method, n, self_at, ctx);
}

}  // namespace vm

// Builtin numbers are tried first, then script ids. On false, *v has not been written.
bool VM_MakeFunctionMethod(int32_t function_index, RValue* v) {
  if (const BuiltinFunction* record = BuiltinFunction_Record(function_index)) {
    CMethod* method = RValue_NewBuiltinMethod(v, record->handler, nullptr, record->name);
    method->m_className = "Function";
    return true;
  }
  if (function_index < vm::kScriptIdBase) return false;
  CScript* script = Script_Get(function_index - vm::kScriptIdBase);
  if (script == nullptr) return false;
  CMethod* method = RValue_NewMethod(v);
  method->m_className = "method";
  method->m_name = script->m_name;
  if (script->m_codeIndex < 0) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  if (script->m_code != nullptr) {
    CScriptObject* statics = CCode_GetStaticStruct(script->m_code);
    if (statics != nullptr) {
      // Only a missing or placeholder class name is replaced. The static struct belongs to the
      // code and is shared by each method made from it, so a name already given stays.
      if (statics->m_className == nullptr || std::strcmp(statics->m_className, "[[Method]]") == 0) {
        statics->m_className = script->m_name;
      }
      method->SetStaticStruct(statics);
    }
    // m_script is set only for a script with bytecode, which is what makes CallValue choose
    // CallBytecodeMethod. A native routine goes into m_compiled, which VM_CallMethod calls
    // directly.
    method->m_script = script;
  } else if (script->m_native != nullptr) {
    method->m_compiled = reinterpret_cast<CompiledRoutine>(script->m_native->routine);
  }
  return true;
}

bool VM_IsCallable(const RValue* value) {
  if (value == nullptr) return false;
  // Numbers and script refs are judged by index alone, without creating a method object.
  if (RValue_GetKind(value) == VALUE_OBJECT) return Method_FromValue(value) != nullptr;
  int32_t index = 0;
  return FunctionIndexOf(value, &index) && NamesFunction(index);
}

RValue* VM_CallMethod(CScriptObject* self, CScriptObject* other, RValue* result, int32_t argc,
                      const RValue* callee, RValue** args) {
  if (callee == nullptr || result == nullptr) return result;
  RValue made;
  const uint32_t kind = RValue_GetKind(callee);
  if (kind == VALUE_REF && RValue_RefTag(callee) != vm::kScriptRefTag) {
    Error_Raise("argument is not a method, unable to call");
    return result;
  }
  int32_t index = 0;
  if (FunctionIndexOf(callee, &index)) {
    if (!NamesFunction(index) || !VM_MakeFunctionMethod(index, &made)) {
      Error_Raise("attempting to call invalid function with script index %d", index);
      Error_Raise("argument is not a method, unable to call");
      return result;
    }
    // made is declared at function scope because callee points at it from here on.
    callee = &made;
  } else if (kind != VALUE_OBJECT) {
    Error_Raise("argument is not a method, unable to call");
    return result;
  }
  CMethod* method = Method_FromValue(callee);
  if (method == nullptr) {
    Error_Raise("argument is not a method, unable to call");
    return result;
  }
  // Every refusal above returns before this point and leaves the caller's old value in *result.
  // That value must be initialised, since its kind is read here.
  if (RValue_IsRefKind(result->kind)) RValue_Free(result);
  RValue_SetUndefined(result);

  // A compiled routine receives the caller's argument pointers themselves, not copies, and this
  // path adds neither bound arguments nor padding.
  if (method->m_compiled != nullptr && method->m_script == nullptr && method->m_builtin == nullptr) {
    CScriptObject* bound = method->BoundSelf();
    method->m_compiled(bound != nullptr ? bound : self, other, result, argc, args);
    return result;
  }
  ArgumentCopies copies(argc, args);
  JS_Call(self, other, result, method, copies.Count(), copies.Data());
  return result;
}

bool VM_CallBuiltinByIndex(int32_t index, CScriptObject* self, CScriptObject* other,
                           RValue* result, int32_t argc, RValue** args) {
  const BuiltinFunction* record = BuiltinFunction_Record(index);
  if (record == nullptr || result == nullptr) return false;
  ArgumentCopies copies(argc, args);
  vm::RunBuiltin(record, result, self, other, copies.Count(), copies.Data());
  return true;
}

bool VM_CallExtension(int32_t number, CScriptObject* self, CScriptObject* other,
                      RValue* result, int32_t argc, RValue** args) {
  // Extension numbers start at kExtensionIdBase, so the base plus 3 calls extension 3. False means
  // nothing was called.
  if (number < vm::kExtensionIdBase || result == nullptr) return false;
  ArgumentCopies copies(argc, args);
  return Extension_Call(self, other, number - vm::kExtensionIdBase, copies.Count(),
                        copies.Data(), result);
}

bool VM_CallScriptById(int32_t function_id, CScriptObject* self, CScriptObject* other,
                       RValue* result, int32_t argc, RValue** args) {
  CScript* script = vm::Script_ForCall(function_id);
  if (script == nullptr) return false;
  if (script->m_code == nullptr) {
    // A script with neither bytecode nor a routine counts as handled: true is returned and *result
    // is left as it was.
    if (script->m_native == nullptr || script->m_native->routine == nullptr) return true;
    reinterpret_cast<CompiledRoutine>(script->m_native->routine)(self, other, result, argc, args);
    return true;
  }
  // The copies hold their references until VM_Execute has returned, even if the caller's values
  // change meanwhile.
  ArgumentCopies copies(argc, args);
  VM_Execute(script->m_code, self, other, result, nullptr, copies.Count(), copies.Data());
  return true;
}

// Invoking method objects from native code: plain calls, accessor getters and
// setters. A method's bytecode runs through the interpreter
// (ValueHooks::run_method_code).
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/property.h"
#include "value/value_hooks.h"
#include "value/value_links.h"

namespace {

// Member slots of an accessor object.
constexpr int32_t kGetterSlot = 0;
constexpr int32_t kSetterSlot = 1;
// Declared parameter counts above this are not padded (no script declares
// that many; a corrupt "length" must not allocate without bound).
constexpr double kMaxPaddedLength = 65535.0;

// The variable id of "length". Looked up on every call rather than kept:
// the name tables are rebuilt on a restart, and a kept id would then name
// another variable.
int32_t LengthId() { return Value_FindByName("length"); }

inline int32_t CallStatus() { return Exception_HandlerFound() ? JS_STATUS_THROWN : JS_STATUS_DONE; }

// A built-in reads the arguments it takes whatever count it is given (its
// registered count, never above this): called with fewer, it gets this many
// cells, the values first, then undefined.
constexpr int32_t kBuiltinArgumentCells = 16;

// The cells of a built-in's call with fewer arguments than that: the values
// move in (bit copies) and go back to the caller's array afterwards, with
// whatever the handler left in them; what it left in the padding is
// released. However the call ends, each value is held once.
class BuiltinCells {
 public:
  BuiltinCells(RValue* args, int32_t argc) : args_(args), argc_(argc) {
    if (argc_ > 0) std::memcpy(static_cast<void*>(cells_), args_, sizeof(RValue) * static_cast<size_t>(argc_));
    for (int32_t i = argc_; i < kBuiltinArgumentCells; ++i) RValue_SetUndefined(&cells_[i]);
  }
  ~BuiltinCells() {
    if (argc_ > 0) std::memcpy(static_cast<void*>(args_), cells_, sizeof(RValue) * static_cast<size_t>(argc_));
    for (int32_t i = argc_; i < kBuiltinArgumentCells; ++i) {
      if (RValue_IsRefKind(cells_[i].kind)) RValue_Free(&cells_[i]);
    }
  }
  BuiltinCells(const BuiltinCells&) = delete;
  BuiltinCells& operator=(const BuiltinCells&) = delete;
  RValue* Data() { return cells_; }

 private:
  RValue* args_;
  int32_t argc_;
  RValue cells_[kBuiltinArgumentCells];
};

// The declared parameter count of a method: its numeric "length" member, or
// -1 when it has none (or one that is not a usable count).
int32_t DeclaredLength(const CMethod* method) {
  const int32_t id = LengthId();
  if (id < 0) return -1;
  const RValue* member = method->FindSlot(id);
  if (member == nullptr) return -1;
  double n;
  switch (member->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
      n = member->val;
      break;
    case VALUE_INT32:
      n = member->v32;
      break;
    case VALUE_INT64:
      n = static_cast<double>(member->v64);
      break;
    default:
      return -1;
  }
  if (!(n >= 0.0) || n > kMaxPaddedLength) return -1;
  return static_cast<int32_t>(n);
}

// The method object of an accessor side (slot 0 getter, 1 setter). *unset is
// set when the slot is absent or holds unset.
CScriptObject* AccessorSide(const RValue* accessor, int32_t slot, bool* unset) {
  *unset = false;
  const RValue* cell = accessor->pObj->FindSlot(slot);
  if (cell == nullptr || (cell->kind & KIND_MASK) == VALUE_UNSET) {
    *unset = true;
    return nullptr;
  }
  const uint32_t kind = cell->kind & KIND_MASK;
  return (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) ? cell->pObj : nullptr;
}

// The "[[Call_Cpp_Builtin]]" routine of a native accessor side, or null.
CppAccessorRoutine CppBuiltin(const CScriptObject* side) {
  const int32_t id = Value_FindByName("[[Call_Cpp_Builtin]]");
  if (id < 0) return nullptr;
  const RValue* cell = side->FindSlot(id);
  if (cell == nullptr || (cell->kind & KIND_MASK) != VALUE_PTR) return nullptr;
  return reinterpret_cast<CppAccessorRoutine>(cell->ptr);
}

// Runs one side of an accessor: the getter with no arguments into result, or
// the setter with one argument.
int32_t RunAccessorSide(CScriptObject* self, CScriptObject* side, RValue* result, RValue* argument) {
  const bool getter = argument == nullptr;
  const int32_t argc = getter ? 0 : 1;
  CMethod* method = Method_From(side);
  if (method != nullptr) {
    if (Value_Hooks().method_has_code(method)) {
      Value_Hooks().run_method_code(method, self, self, result, argc, argument, -1, true);
      return CallStatus();
    }
    if (method->m_builtin != nullptr) {
      WriteTargetScope target(self);
      method->m_builtin(result, self, self, argc, argument);
      return CallStatus();
    }
  }
  if (CppAccessorRoutine routine = CppBuiltin(side)) {
    WriteTargetScope target(self);
    routine(self, 0, getter ? result : argument);
  }
  return CallStatus();
}

void ReleaseValue(RValue* v) {
  if (RValue_IsRefKind(v->kind)) RValue_Free(v);
  RValue_SetUndefined(v);
}

}  // namespace

namespace {

// The values of a call of many arguments that do not stand at an RValue's
// alignment, moved into aligned storage and back afterwards, as BuiltinCells
// does.
class AlignedArguments {
 public:
  AlignedArguments(RValue* args, int32_t argc) : args_(args), argc_(argc), cells_(new RValue[argc]) {
    std::memcpy(static_cast<void*>(cells_.get()), args_, sizeof(RValue) * static_cast<size_t>(argc_));
  }
  ~AlignedArguments() {
    std::memcpy(static_cast<void*>(args_), cells_.get(), sizeof(RValue) * static_cast<size_t>(argc_));
  }
  AlignedArguments(const AlignedArguments&) = delete;
  AlignedArguments& operator=(const AlignedArguments&) = delete;
  RValue* Data() { return cells_.get(); }

 private:
  RValue* args_;
  int32_t argc_;
  std::unique_ptr<RValue[]> cells_;
};

}  // namespace

void JS_RunBuiltin(BuiltinHandler handler, RValue* result, CScriptObject* self, CScriptObject* other,
                   int32_t argc, RValue* args) {
  if (argc >= kBuiltinArgumentCells) {
    if (JS_ArgumentsAligned(args)) {
      handler(result, self, other, argc, args);
      return;
    }
    AlignedArguments cells(args, argc);
    handler(result, self, other, argc, cells.Data());
    return;
  }
  BuiltinCells cells(args, argc);
  handler(result, self, other, argc, cells.Data());
}

int32_t JS_Call(CScriptObject* self, CScriptObject* other, RValue* result, CScriptObject* methodObject,
                int32_t argc, RValue* args) {
  CMethod* method = Method_From(methodObject);
  if (method == nullptr) return JS_STATUS_DONE;
  if (args == nullptr || argc < 0) argc = 0;
  RValue scratch;
  RValue_SetUndefined(&scratch);
  RValue* out = result != nullptr ? result : &scratch;
  if (CScriptObject* bound = method->BoundSelf()) self = bound;

  if (Value_Hooks().method_has_code(method)) {
    Value_Hooks().run_method_code(method, self, other, out, argc, args, DeclaredLength(method), false);
  } else if (method->m_builtin != nullptr) {
    WriteTargetScope target(self);
    JS_RunBuiltin(method->m_builtin, out, self, other, argc, args);
  } else if (method->m_compiled != nullptr) {
    WriteTargetScope target(self);
    RValue* small[8];
    RValue** pointers = small;
    if (argc > 8) {
      pointers = static_cast<RValue**>(
          MemoryManager::Alloc(sizeof(RValue*) * static_cast<size_t>(argc), __FILE__, __LINE__, false));
      if (pointers == nullptr) return CallStatus();
    }
    for (int32_t i = 0; i < argc; ++i) pointers[i] = &args[i];
    struct FreePointers {
      RValue** p;
      RValue** small;
      ~FreePointers() {
        if (p != small) MemoryManager::Free(p);
      }
    } freePointers{pointers, small};
    method->m_compiled(self, other, out, argc, pointers);
  }
  if (out == &scratch) ReleaseValue(&scratch);
  return CallStatus();
}

int32_t JS_CallMethodValue(CScriptObject* self, RValue* result, const RValue* callee, int32_t argc,
                           RValue* args) {
  if (callee == nullptr || (callee->kind & KIND_MASK) != VALUE_OBJECT || callee->pObj == nullptr ||
      callee->pObj->m_objectKind != OBJECT_KIND_METHOD) {
    return JS_STATUS_FAILED;
  }
  return JS_Call(self, self, result, callee->pObj, argc, args);
}

int32_t JS_CallGetter(CScriptObject* self, RValue* result, const RValue* accessor) {
  if (result == nullptr || !JS_IsAccessorMember(accessor)) return JS_STATUS_DONE;
  bool unset = false;
  CScriptObject* getter = AccessorSide(accessor, kGetterSlot, &unset);
  if (unset) {
    RValue_SetUndefined(result);
    return JS_STATUS_DONE;
  }
  if (getter == nullptr) return JS_STATUS_DONE;
  return RunAccessorSide(self, getter, result, nullptr);
}

int32_t JS_CallSetter(CScriptObject* self, const RValue* value, const RValue* accessor) {
  if (value == nullptr || !JS_IsAccessorMember(accessor)) return JS_STATUS_DONE;
  bool unset = false;
  CScriptObject* setter = AccessorSide(accessor, kSetterSlot, &unset);
  if (setter == nullptr) return JS_STATUS_DONE;
  // The setter receives its own copy: a script may overwrite its argument,
  // and the run hands the final value back into the array it was given.
  RValue argument;
  {
    WriteTargetScope target(self);
    RValue_Copy(&argument, value);
  }
  RValue result;
  RValue_SetUndefined(&result);
  struct Release {
    RValue* a;
    RValue* b;
    ~Release() {
      ReleaseValue(a);
      ReleaseValue(b);
    }
  } release{&argument, &result};
  return RunAccessorSide(self, setter, &result, &argument);
}

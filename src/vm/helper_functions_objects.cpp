// The helper built-ins that make objects: constructor calls (@@NewZAVObject@@,
// @@new@@), array and struct literals, accessor literals, the instanceof test
// and the static-struct link of constructor inheritance.
#include <vector>

#include "value/arg_getters.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/helper_builtins.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/property.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "vm/calls.h"
#include "vm/code.h"
#include "vm/exception_dispatch.h"
#include "vm/helper_functions.h"
#include "vm/script.h"

namespace {

constexpr int32_t kScriptIdBase = 100000;
constexpr const char kNoConstructor[] = "Trying to find a constructor which does not exist";

inline bool IsUnset(const RValue* v) { return RValue_GetKind(v) == VALUE_UNSET; }
inline bool IsStruct(const RValue* v) { return RValue_GetKind(v) == VALUE_OBJECT; }

// The member cell of a variable id (direct slot, else the slot map).
RValue* OwnCell(CScriptObject* obj, int32_t id) {
  if (obj->m_directSlots != nullptr && id >= 0 && id < obj->m_slotCapacity) return obj->m_directSlots + id;
  return CScriptObject::GetSlotById(obj, id);
}

// The constructor a script index names: the global struct's member under the
// script's name, else a method value made for the index and stored there.
bool ScriptConstructor(int32_t index, RValue* out, CScriptObject* self, CScriptObject* other) {
  if (index < kScriptIdBase || index - kScriptIdBase >= Script_Count() || !Script_Exists(index)) return false;
  const char* name = Script_GetName(index);
  CScriptObject* global = Value_GlobalObject();
  const int32_t id = Value_FindByName(name);
  if (global != nullptr && id >= 0) {
    const RValue* member = global->m_directSlots != nullptr && id < global->m_slotCapacity
                               ? global->m_directSlots + id
                               : global->FindSlot(id);
    if (member != nullptr && !IsUnset(member)) {
      *out = *member;  // a borrowed copy: the global struct keeps it
      return true;
    }
  }
  if (!Helper_MakeMethodValue(index, out, self, other)) return false;
  if (global != nullptr) global->SetMemberValue(name, out, 0);
  return true;
}

// Runs a method as the constructor of the new struct.
void Construct(CScriptObject* obj, CMethod* method, const RValue* constructor, CScriptObject* self,
               int32_t argc, RValue* args) {
  if ((method->m_flags & OBJFLAG_CONSTRUCTOR) == 0) Error_Raise("target function for 'new' must be a constructor");
  // A method made without a construction prototype constructs with its
  // static struct, the prototype its statics and inherited statics live in.
  CScriptObject* proto = method->m_constructPrototype != nullptr ? method->m_constructPrototype
                                                                 : method->StaticStruct();
  obj->m_prototype = proto;
  GC_WriteBarrier(obj, proto);
  WriteTargetScope target(obj);
  method->m_boundSelf.pObj = obj;
  GC_WriteBarrier(method, obj);
  if (method->m_script != nullptr) {
    obj->m_className = method->m_script->m_name;
    if (proto != nullptr) proto->m_className = method->m_script->m_name;
  }
  std::vector<RValue*> pointers;
  for (int32_t i = 1; i < argc; ++i) pointers.push_back(&args[i]);
  RValue scratch;
  RValue_SetUndefined(&scratch);
  struct Release {
    RValue* v;
    ~Release() {
      if (RValue_IsRefKind(v->kind)) RValue_Free(v);
    }
  } release{&scratch};
  VM_CallMethod(obj, self, &scratch, static_cast<int32_t>(pointers.size()), constructor,
                pointers.empty() ? nullptr : pointers.data());
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------

void F_NewZAVObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args) {
  CScriptObject* obj = JS_NewObject(result);
  if (argc < 1 || args == nullptr) {
    Error_Raise("Trying to construct something that isn't a function");
    return;
  }
  RValue constructor = args[0];  // borrowed: the caller's argument or the global struct holds it
  if (!IsStruct(&args[0])) {
    if (IsUnset(&args[0])) {
      JS_ThrowReferenceError(kNoConstructor);
      // A handler takes over: nothing more runs here.
      if (Exception_HandlerFound()) return;
    } else {
      RValue made;
      if (ScriptConstructor(ZZGetInt32(args, 0), &made, self, other)) constructor = made;
    }
  }
  CMethod* method = Method_FromValue(&constructor);
  if (method == nullptr) {
    Error_Raise("Trying to construct something that isn't a function");
    return;
  }
  Construct(obj, method, &constructor, self, argc, args);
}

void F_New(RValue* result, CScriptObject* /*self*/, CScriptObject* other, int32_t argc, RValue* args) {
  if (argc >= 1 && args != nullptr && IsStruct(&args[0])) {
    CMethod* method = Method_From(args[0].pObj);
    if (method == nullptr) {
      Error_Raise("Trying to construct something that isn't a function");
      return;
    }
    if (method->m_construct == nullptr) {
      Error_Raise("Trying to construct something that does not have a constructor");
      return;
    }
    WriteTargetScope target(method);
    method->m_construct(result, method, other, argc - 1, args + 1);
    return;
  }
  if (argc >= 1 && args != nullptr && IsUnset(&args[0])) {
    JS_ThrowReferenceError(kNoConstructor);
    return;
  }
  Error_Raise("Trying to construct something which isn't an object");
}

// ---- Literals ------------------------------------------------------------------------------

void F_NewZAVArray(RValue* result, CScriptObject* self, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  RefArray* array = Array_Create();
  RValue_SetArray(result, array);
  if (argc <= 0 || args == nullptr) return;
  ArrayOwnerScope no_owner(nullptr);
  WriteTargetScope target(self);
  // From the last to the first, so the array is sized once.
  for (int32_t i = argc - 1; i >= 0; --i) Array_SetElement(result, &args[i], self, i);
}

void F_NewObject(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  CScriptObject* obj = JS_NewObject(result);
  if (argc <= 0 || args == nullptr) return;
  WriteTargetScope target(obj);
  for (int32_t i = 0; i + 1 < argc; i += 2) {
    const int32_t id = Value_SlotIdFromName(ZZGetString(args, i));
    RValue* cell = id >= 0 ? OwnCell(obj, id) : nullptr;
    if (cell == nullptr) continue;
    RValue copy;
    RValue_Copy(&copy, &args[i + 1]);
    if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
    *cell = copy;
    cell->flags = JS_ATTRIBUTES_ALL;
  }
  if (argc % 2 != 0) Error_Raise("@@NewObject@@ :: member %s has no value", ZZGetString(args, argc - 1));
}

void F_NewProperty(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  auto side = [&](int32_t i) -> CScriptObject* {
    return i < argc && args != nullptr && IsStruct(&args[i]) ? args[i].pObj : nullptr;
  };
  // Argument 0 is the setter, argument 1 the getter.
  RValue_NewAccessor(result, side(1), side(0));
}

// ---- instanceof ------------------------------------------------------------------------------

void F_InstanceOf(RValue* result, CScriptObject* /*self*/, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  RValue_SetBool(result, false);
  RValue unset;
  RValue_SetUnset(&unset);
  const RValue* function = argc >= 1 && args != nullptr ? &args[0] : &unset;
  const RValue* value = argc >= 2 && args != nullptr ? &args[1] : &unset;
  if (IsUnset(value)) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (IsUnset(function)) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  if (!IsStruct(function)) {
    Error_Raise("Trying to look for instances of something which isn't an object");
    return;
  }
  if (function->pObj == nullptr) return;
  CMethod* method = Method_From(function->pObj);
  if (method == nullptr) {
    Error_Raise("Trying to find instances of something which isn't a function (2)");
    return;
  }
  if (method->m_hasInstance == nullptr) {
    Error_Raise("Trying to find instances of something which isn't a function (1)");
    return;
  }
  const int32_t found = method->m_hasInstance(method, value);
  if (found == 1) {
    RValue_SetBool(result, true);
  } else if (found == 2) {
    Error_Raise("Left-hand side of instanceof is not an object");
  }
}

// ---- Constructor inheritance ------------------------------------------------------------------

void F_CopyStatic(RValue* /*result*/, CScriptObject* self, CScriptObject* /*other*/, int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return;
  int32_t number = ZZGetInt32(args, 0);
  if (number >= kScriptIdBase) number -= kScriptIdBase;
  CScript* script = Script_Get(number);
  if (script == nullptr || script->m_code == nullptr || self == nullptr) return;
  CScriptObject* statics = script->m_code->m_staticStruct;
  CScriptObject* proto = self->m_prototype;
  if (statics == nullptr || proto == nullptr) return;
  // A link that would close the prototype chain into a loop is not made.
  for (const CScriptObject* p = statics; p != nullptr; p = p->m_prototype) {
    if (p == proto || p == self) return;
  }
  proto->m_prototype = statics;
  GC_WriteBarrier(proto, statics);
}

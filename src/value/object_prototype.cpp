// The root Object prototype, plain "Object" structs, the Function prototype,
// native "Function" objects and the instanceof test of native functions.
#include "value/object_prototype.h"

#include "value/class_binding.h"
#include "value/gc.h"
#include "value/method.h"
#include "value/method_cache.h"
#include "value/object_container.h"
#include "value/property.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

constexpr uint32_t kAttributesHidden = RVFLAG_CONFIGURABLE | RVFLAG_WRITABLE;  // 6

// One global prototype and the container it was last entered in.
struct KeptPrototype {
  CScriptObject* object = nullptr;
  CScriptObject* keptBy = nullptr;
};

struct PrototypeState {
  KeptPrototype objectPrototype;
  KeptPrototype structPrototype;
  KeptPrototype functionPrototype;
  KeptPrototype instancePrototype;
};

PrototypeState s_protos;

// Enters the prototype in the game's container when the container exists and
// does not hold it yet (a prototype made before the game load, or kept over
// from an earlier container).
CScriptObject* KeepAlive(KeptPrototype* kept) {
  if (kept->object == nullptr) return nullptr;
  CScriptObject* container = ObjectContainer_Global();
  if (container != nullptr && kept->keptBy != container) {
    ObjectContainer_Add(kept->object);
    kept->keptBy = container;
  }
  return kept->object;
}

// A prototype object: default slot count, unset new-variable kind, no
// prototype, flag 0x01, object kind 29.
CScriptObject* NewPrototypeObject(const char* className) {
  CScriptObject* proto =
      ScriptObject_New(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  proto->m_prototype = nullptr;
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_className = className;
  proto->m_objectKind = OBJECT_KIND_PROTOTYPE;
  return proto;
}

// Member "toString" (attributes 6) = a native "Function" over the routine.
void SetToString(CScriptObject* proto, BuiltinHandler routine) {
  RValue function;
  RValue_SetObject(&function, JS_NewCppFunction(routine, 0));
  proto->SetMemberValue("toString", &function, kAttributesHidden);
}

}  // namespace

// ---- The Object prototype ------------------------------------------------------------

CScriptObject* JS_CreateObjectPrototype() {
  CScriptObject* proto = NewPrototypeObject("Object");
  JS_InstallStandardHooks(proto);
  SetToString(proto, JS_Object_ToString);
  return proto;
}

CScriptObject* JS_ObjectPrototype() { return s_protos.objectPrototype.object; }

CScriptObject* JS_GetObjectPrototype() {
  KeptPrototype& kept = s_protos.objectPrototype;
  if (kept.object == nullptr) {
    kept.object = JS_CreateObjectPrototype();
    kept.keptBy = nullptr;
  }
  return KeepAlive(&kept);
}

void JS_SetObjectPrototype(CScriptObject* proto) {
  s_protos.objectPrototype.object = proto;
  s_protos.objectPrototype.keptBy = nullptr;
  KeepAlive(&s_protos.objectPrototype);
}

CScriptObject* JS_NewObject(RValue* out) {
  CScriptObject* proto = JS_GetObjectPrototype();
  CScriptObject* obj =
      ScriptObject_New(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  obj->m_prototype = proto;
  GC_WriteBarrier(obj, proto);
  obj->m_flags |= OBJFLAG_EXTENSIBLE;
  obj->m_className = "Object";
  JS_InstallStandardHooks(obj);
  if (out != nullptr) RValue_SetObject(out, obj);
  return obj;
}

// ---- The shared struct prototype ------------------------------------------------------

CScriptObject* JS_StructPrototype() { return s_protos.structPrototype.object; }

CScriptObject* JS_GetStructPrototype() {
  KeptPrototype& kept = s_protos.structPrototype;
  if (kept.object == nullptr) {
    CScriptObject* proto = NewPrototypeObject("___struct___");
    proto->m_getOwnProperty = JS_GetOwnProperty;
    kept.object = proto;
    kept.keptBy = nullptr;
    SetToString(proto, JS_Object_ToString);
  }
  return KeepAlive(&kept);
}

// ---- The Function prototype ------------------------------------------------------------

CScriptObject* JS_FunctionPrototype() { return s_protos.functionPrototype.object; }

CScriptObject* JS_GetFunctionPrototype() {
  KeptPrototype& kept = s_protos.functionPrototype;
  if (kept.object == nullptr) {
    CScriptObject* proto = NewPrototypeObject("[[Method]]");
    proto->m_getOwnProperty = JS_GetOwnProperty;
    // Recorded before its "toString" is made: that method object takes this
    // prototype as its own.
    kept.object = proto;
    kept.keptBy = nullptr;
    SetToString(proto, JS_Method_ToStringHandler);
  }
  return KeepAlive(&kept);
}

CMethod* JS_NewCppFunction(BuiltinHandler routine, int32_t argc) {
  // The method constructor links the Function prototype (write barrier).
  auto* method = new CMethod();
  method->m_className = "Function";
  method->m_flags |= OBJFLAG_EXTENSIBLE;
  JS_InstallStandardHooks(method);
  method->m_builtin = routine;
  method->m_hasInstance = JS_FunctionHasInstance;
  const int32_t length_id = Value_SlotIdFromName("length");
  if (length_id >= 0) {
    RValue* cell = method->m_directSlots != nullptr && length_id < method->m_slotCapacity
                       ? method->m_directSlots + length_id
                       : CScriptObject::GetSlotById(method, length_id);
    if (cell != nullptr) {
      if (RValue_IsRefKind(cell->kind)) RValue_Free(cell);
      RValue_SetReal(cell, static_cast<double>(argc));
    }
  }
  return method;
}

int32_t JS_FunctionHasInstance(CScriptObject* function, const RValue* value) {
  if (value == nullptr || RValue_GetKind(value) != VALUE_OBJECT || value->pObj == nullptr) return 0;
  if (function == nullptr) return 2;
  const RValue* member = function->m_directSlots != nullptr && function->m_slotCapacity > 0
                             ? function->m_directSlots
                             : function->FindSlot(0);
  if (member == nullptr || RValue_GetKind(member) != VALUE_OBJECT) return 2;
  const CScriptObject* target = member->pObj;
  for (const CScriptObject* p = value->pObj->m_prototype; p != nullptr; p = p->m_prototype) {
    if (p == target) return 1;
  }
  return 0;
}

// ---- Class prototypes ------------------------------------------------------------------

CScriptObject* Prototype_Create() {
  CScriptObject* root = JS_GetObjectPrototype();
  CScriptObject* proto = ScriptObject_New(ScriptObject_DefaultSlotCount(),
                                          static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  if (proto == nullptr) return nullptr;
  proto->m_prototype = root;
  GC_WriteBarrier(proto, root);
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_className = "[[Method]]";
  proto->m_getOwnProperty = JS_GetOwnProperty;
  // The object container keeps it alive (when the game's container exists).
  ObjectContainer_Add(proto);
  return proto;
}

CScriptObject* JS_InstancePrototype() { return s_protos.instancePrototype.object; }

CScriptObject* JS_GetInstancePrototype() {
  KeptPrototype& kept = s_protos.instancePrototype;
  if (kept.object == nullptr) {
    CScriptObject* proto = Prototype_Create();
    if (proto == nullptr) return nullptr;
    proto->m_className = "[[Instance]]";
    kept.object = proto;
    // Prototype_Create entered it in the container when there is one.
    kept.keptBy = ObjectContainer_Global();
  }
  return KeepAlive(&kept);
}


// ---- Life ------------------------------------------------------------------------------------

void JS_PrototypeDeleted(const CScriptObject* obj) {
  for (KeptPrototype* kept : {&s_protos.objectPrototype, &s_protos.structPrototype,
                              &s_protos.functionPrototype, &s_protos.instancePrototype}) {
    if (kept->object == obj) *kept = KeptPrototype{};
  }
}

void JS_ForgetPrototypes() {
  s_protos = PrototypeState{};
  Function_ForgetStaticStructs();
  ClassBinding_ForgetPrototypes();
  // The cached methods belong to the game that is ending.
  MethodCache_Reset();
}

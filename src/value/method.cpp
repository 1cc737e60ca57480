// Method objects and the makers of method values.
#include "value/method.h"

#include "value/code_execute.h"
#include "value/gc.h"
#include "value/object_prototype.h"
#include "value/object_table.h"
#include "value/property.h"
#include "vm/code.h"
#include "vm/script.h"

namespace {

// The object a struct, accessor or array value refers to, for marking.
CScriptObject* MarkedObject(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      return v->pObj;
    default:
      return nullptr;
  }
}

void SetObjectValue(CMethod* method, RValue* field, CScriptObject* obj) {
  if (obj == nullptr) {
    RValue_SetUnset(field);
    return;
  }
  RValue_SetObject(field, obj);
  GC_WriteBarrier(method, obj);
}

}  // namespace

CMethod::CMethod() : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)) {
  m_objectKind = OBJECT_KIND_METHOD;
  RValue_SetUnset(&m_staticStruct);
  RValue_SetUnset(&m_boundSelf);
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  m_creationCycle = GC_CurrentCycle();
  m_flags = OBJFLAG_EXTENSIBLE;
  GC_WidenGenerationBounds(m_generation, slot);
  // The prototype is built on the first construction; building it makes one
  // method (its "toString"), which finds the prototype already recorded.
  m_prototype = Method_GetPrototype();
  GC_WriteBarrier(this, m_prototype);
}

void CMethod::Release(bool keepMap) {
  ClearWeakRefs();
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CMethod::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CMethod::SetBoundSelf(CScriptObject* self) { SetObjectValue(this, &m_boundSelf, self); }

CScriptObject* CMethod::BoundSelf() const {
  return (m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT ? m_boundSelf.pObj : nullptr;
}

void CMethod::SetStaticStruct(CScriptObject* statics) { SetObjectValue(this, &m_staticStruct, statics); }

CScriptObject* CMethod::StaticStruct() const {
  return (m_staticStruct.kind & KIND_MASK) == VALUE_OBJECT ? m_staticStruct.pObj : nullptr;
}

void CMethod::CopyMethodFields(const CMethod* src) {
  if (src == nullptr || src == this) return;
  m_script = src->m_script;
  m_builtin = src->m_builtin;
  m_compiled = src->m_compiled;
  // Both values are plain kinds or collected objects: a raw copy owns nothing.
  m_staticStruct = src->m_staticStruct;
  m_boundSelf = src->m_boundSelf;
  GC_WriteBarrier(this, MarkedObject(&m_staticStruct));
  GC_WriteBarrier(this, MarkedObject(&m_boundSelf));
  m_constructPrototype = src->m_constructPrototype;
  GC_WriteBarrier(this, m_constructPrototype);
  m_hasInstance = src->m_hasInstance;
  m_construct = src->m_construct;
  m_name = src->m_name;
  m_flags = (m_flags & ~OBJFLAG_CONSTRUCTOR) | (src->m_flags & OBJFLAG_CONSTRUCTOR);
}

void CMethod::QueueMethodReferences() {
  GC_PushMark(MarkedObject(&m_staticStruct), false);
  GC_PushMark(MarkedObject(&m_boundSelf), false);
  GC_PushMark(m_constructPrototype, false);
}

CMethod* Method_From(CScriptObject* obj) {
  if (obj == nullptr || obj->m_objectKind != OBJECT_KIND_METHOD) return nullptr;
  return dynamic_cast<CMethod*>(obj);
}

CMethod* Method_FromValue(const RValue* v) {
  if (v == nullptr || (v->kind & KIND_MASK) != VALUE_OBJECT) return nullptr;
  return Method_From(v->pObj);
}

// Method objects share the Function prototype of the built-in prototypes.
CScriptObject* Method_GetPrototype() { return JS_GetFunctionPrototype(); }

CMethod* RValue_NewMethod(RValue* v) {
  auto* method = new CMethod();
  RValue_SetObject(v, method);
  return method;
}

CMethod* RValue_NewFunctionMethod(RValue* v, CompiledRoutine routine, CScriptObject* self) {
  CMethod* method = RValue_NewMethod(v);
  if (self != nullptr) method->SetBoundSelf(self);
  method->m_compiled = routine;
  CScript* script = routine != nullptr ? Script_FindByFunction(reinterpret_cast<const void*>(routine)) : nullptr;
  if (script == nullptr) return method;
  if (script->m_codeIndex < 0) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  method->m_name = script->m_name;
  if (script->m_code != nullptr) {
    const bool fresh = script->m_code->m_staticStruct == nullptr;
    CScriptObject* statics = CCode_GetStaticStruct(script->m_code);
    if (statics != nullptr && fresh) statics->m_className = script->m_name;
    method->SetStaticStruct(statics);
  }
  return method;
}

CMethod* RValue_NewBuiltinMethod(RValue* v, BuiltinHandler routine, CScriptObject* self, const char* name) {
  CMethod* method = RValue_NewMethod(v);
  method->m_builtin = routine;
  method->m_name = name;
  if (self != nullptr) method->SetBoundSelf(self);
  return method;
}

void Method_ResetState() { JS_ForgetPrototypes(); }

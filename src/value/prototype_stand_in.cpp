// stand-in: see prototype_stand_in.h.
#include "value/prototype_stand_in.h"

#include "value/gc_stand_in.h"
#include "value/object_model_stand_in.h"
#include "value/script_object.h"
#include "vm/code.h"

// Builds a plain struct object and turns it into a class prototype, which a code object makes on
// demand and then keeps as its static struct.
CScriptObject* Prototype_Create() {
  CScriptObject* proto = ScriptObject_New(ScriptObject_DefaultSlotCount(),
                                          static_cast<int32_t>(VALUE_UNSET), OBJECT_KIND_STRUCT);
  if (proto == nullptr) return nullptr;
  proto->m_prototype = JS_ObjectPrototype();
  // Must follow the store above, since it reads the new link back from the field.
  GC_WriteBarrier(proto, proto->m_prototype);
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  proto->m_className = "[[Method]]";
  proto->m_getOwnProperty = JS_GetOwnProperty;
  return proto;
}

CScriptObject* CCode_GetStaticStruct(CCode* code) {
  if (code == nullptr) return nullptr;
  // A failed creation leaves the field null, so the next call tries again; after a success later
  // calls return the same object.
  if (code->m_staticStruct == nullptr) code->m_staticStruct = Prototype_Create();
  return code->m_staticStruct;
}

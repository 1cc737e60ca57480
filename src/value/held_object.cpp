/*
 * Enters each new object in the object table under a fresh allocation generation, and has both
 * release paths free the variables before the object deletes itself.
 */
#include "value/held_object.h"

#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_table.h"

HeldObject::HeldObject() : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = OBJECT_KIND_CONTAINER;
}

void HeldObject::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void HeldObject::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void HeldObject_Release(CScriptObject* obj) {
  // Without a global container the pointer is not even dereferenced here.
  if (obj != nullptr && ObjectContainer_Global() != nullptr) ObjectContainer_Remove(obj);
}

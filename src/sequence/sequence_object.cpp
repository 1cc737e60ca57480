/*
 * Gives sequence-family objects their place in the collector's object table and their change
 * stamps. Construction takes a slot and a generation, while SequenceObject_Delete leaves the
 * remembered sets and the table before the variables are freed. Touch and SequenceSerial_Next draw
 * on one counter, so stamps can be compared across objects.
 */
#include "sequence/sequence_object.h"

#include "value/gc.h"
#include "value/object_table.h"

namespace {
int32_t g_counter = 1;
}  // namespace

SequenceObject::SequenceObject(int32_t objectKind)
    : CScriptObject(ScriptObject_DefaultSlotCount(), static_cast<int32_t>(VALUE_UNSET)) {
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  GC_WidenGenerationBounds(m_generation, slot);
  m_objectKind = objectKind;
}

SequenceObject::~SequenceObject() = default;

void SequenceObject::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void SequenceObject::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

bool SequenceObject::IsChangedSince(int32_t stamp) {
  if (refreshedStamp < g_counter) {
    RefreshFromChildren();
    // The counter is read after the refresh, so stamps handed out during it do not cause another
    // one.
    refreshedStamp = g_counter;
  }
  return stamp < modifiedStamp;
}

void SequenceObject::Touch() { modifiedStamp = g_counter++; }

int32_t SequenceObject_Counter() { return g_counter; }
void SequenceObject_ResetCounter() { g_counter = 1; }
int32_t SequenceSerial_Next() { return g_counter++; }

void SequenceObject_Delete(SequenceObject* obj) {
  if (obj == nullptr) return;
  GC_RemoveFromRememberedSets(obj);
  if (obj->m_tableSlot >= 0) GC_FreeObjectSlot(obj->m_tableSlot);
  obj->m_tableSlot = -1;
  obj->Release(false);
}

#include "sequence/sequence_model.h"

#include <algorithm>
#include <vector>

#include "value/class_binding.h"
#include "value/gc.h"
#include "value/object_container.h"

namespace {

CScriptObject* s_sequencePrototype = nullptr;

struct SequenceTable {
  std::vector<Sequence*> slots;
  int32_t count = 0;
};
SequenceTable g_table;

// Clears the sequence's slot; with `leave_container` the container lets go.
// Only sequences that hold a slot look at the table (one the collector's
// worker deletes holds none).
void TableRemove(Sequence* sequence, bool leave_container) {
  if (!sequence->inTable) return;
  sequence->inTable = false;
  const auto slot = std::find(g_table.slots.begin(), g_table.slots.end(), sequence);
  if (slot == g_table.slots.end()) return;
  *slot = nullptr;
  --g_table.count;
  if (leave_container) ObjectContainer_Remove(sequence);
}

}  // namespace

Sequence::Sequence() : SequenceObject(kObjectKind_Sequence) {
  messageEventKeyframes = SequenceKeyframeStore_New(eSKK_MessageEvent);
  GC_WriteBarrier(this, messageEventKeyframes);
  momentKeyframes = SequenceKeyframeStore_New(eSKK_Moment);
  GC_WriteBarrier(this, momentKeyframes);
  CScriptObject::BindClass(this, &s_sequencePrototype, "Sequence", "SequencePrototype", nullptr, 0);
  for (const char* member : kSequenceEventNames) SetMemberReal(member, -1.0);
  SetMemberReal(kSequenceBroadcastMember, -1.0);
}

bool Sequence::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  GC_PushMark(messageEventKeyframes, false);
  GC_PushMark(momentKeyframes, false);
  for (SequenceTrack* t = lastTrack; t != nullptr; t = t->prev) GC_PushMark(t, false);
  return true;
}

Sequence::~Sequence() { TableRemove(this, false); }

void Sequence::Release(bool keepMap) {
  TableRemove(this, false);
  SequenceObject::Release(keepMap);
}

void Sequence::ClearWeakRefs() {
  TableRemove(this, false);
  CScriptObject::ClearWeakRefs();
}

void Sequence::AppendTrack(SequenceTrack* track) {
  if (track == nullptr) return;
  if (lastTrack == nullptr) {
    firstTrack = lastTrack = track;
    track->prev = nullptr;
  } else {
    track->prev = lastTrack;
    lastTrack->next = track;
    lastTrack = track;
  }
  track->next = nullptr;
  GC_WriteBarrier(this, track);
}

Sequence* Sequence_Create() {
  auto* sequence = new Sequence();
  if (static_cast<size_t>(g_table.count) == g_table.slots.size())
    g_table.slots.resize(g_table.slots.empty() ? 1 : g_table.slots.size() * 2, nullptr);
  const auto free_slot = std::find(g_table.slots.begin(), g_table.slots.end(), nullptr);
  if (free_slot == g_table.slots.end()) {
    SequenceObject_Delete(sequence);
    return nullptr;
  }
  *free_slot = sequence;
  sequence->inTable = true;
  sequence->index = static_cast<int32_t>(free_slot - g_table.slots.begin());
  ++g_table.count;
  ObjectContainer_Add(sequence);
  return sequence;
}

void Sequence_Destroy(Sequence* sequence) {
  if (sequence != nullptr) TableRemove(sequence, true);
}

Sequence* Sequence_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_table.slots.size()) return nullptr;
  return g_table.slots[static_cast<size_t>(index)];
}

bool Sequence_Exists(int32_t index) { return Sequence_Get(index) != nullptr; }

const char* Sequence_GetName(int32_t index) {
  const Sequence* s = Sequence_Get(index);
  return s != nullptr && s->hasName ? s->name.c_str() : nullptr;
}

Sequence* Sequence_FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (Sequence* s : g_table.slots) {
    if (s != nullptr && s->hasName && s->name == name) return s;
  }
  return nullptr;
}

int32_t Sequence_FindIndexByName(const char* name) {
  const Sequence* s = Sequence_FindByName(name);
  return s != nullptr ? s->index : -1;
}

float Sequence_GetLength(int32_t index) {
  const Sequence* s = Sequence_Get(index);
  return s != nullptr ? s->length : 0.0f;
}

int32_t Sequence_SlotCount() { return static_cast<int32_t>(g_table.slots.size()); }
int32_t Sequence_FilledCount() { return g_table.count; }

void SequenceTable_Clear() {
  for (Sequence* s : g_table.slots) {
    if (s == nullptr) continue;
    s->inTable = false;
    ObjectContainer_Remove(s);
  }
  g_table = SequenceTable{};
}

void Sequence_DropDataFileSequences() {
  for (Sequence* s : g_table.slots) {
    if (s != nullptr && s->fromDataFile != 0) Sequence_Destroy(s);
  }
}

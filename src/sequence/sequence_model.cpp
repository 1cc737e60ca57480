/*
 * Builds sequences, keeps them in one shared slot table and takes them out again when they die. A
 * new sequence first gets its two keyframe stores and its script members and only then a slot; its
 * destructor, Release and ClearWeakRefs each remove it, so the table does not go on pointing at a
 * dead sequence. Lookups by index or name go to that table. Sequence_CollectObjects instead walks
 * a track tree, and the sequences nested in it, for the object indices they use.
 */
#include "sequence/sequence_model.h"

#include <algorithm>
#include <vector>

#include "sequence/sequence_structs.h"
#include "sequence/sequence_table.h"
#include "sequence/slot_table.h"
#include "value/class_binding.h"
#include "value/gc.h"
#include "value/object_container.h"

namespace sequence_detail {
SlotTable<Sequence> g_sequences;
}  // namespace sequence_detail

namespace {

CScriptObject* s_sequencePrototype = nullptr;

SlotTable<Sequence>& g_table = sequence_detail::g_sequences;

// Clears the sequence's slot; with `leave_container` the container lets go.
}  // namespace

Sequence::Sequence() : SequenceObject(kObjectKind_Sequence) {
  messageEventKeyframes = SequenceKeyframeStore_New(eSKK_MessageEvent);
  // The barrier follows the assignment, so the collector learns that this sequence now refers to
  // the new store; the same pairing is needed for momentKeyframes and in AppendTrack.
  GC_WriteBarrier(this, messageEventKeyframes);
  momentKeyframes = SequenceKeyframeStore_New(eSKK_Moment);
  GC_WriteBarrier(this, momentKeyframes);
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_SequenceProperties(&count);
  CScriptObject::BindClass(this, &s_sequencePrototype, "Sequence", "SequencePrototype", records, count);
  // Each event member starts at -1.0, so it exists and reads as a number before any function is
  // bound to it.
  for (const char* member : kSequenceEventNames) SetMemberReal(member, -1.0);
  SetMemberReal(kSequenceBroadcastMember, -1.0);
}

bool Sequence::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  GC_PushMark(messageEventKeyframes, false);
  GC_PushMark(momentKeyframes, false);
  // Only the top-level tracks are pushed here, walked backwards from lastTrack along prev; their
  // sub-tracks are not visited by this loop.
  for (SequenceTrack* t = lastTrack; t != nullptr; t = t->prev) GC_PushMark(t, false);
  return true;
}

Sequence::~Sequence() { g_table.Remove(this, false); }

void Sequence::Release(bool keepMap) {
  // This has to come before the base Release. The destructor may later call Remove for the same
  // sequence, so Remove must accept one that has already left the table.
  g_table.Remove(this, false);
  SequenceObject::Release(keepMap);
}

void Sequence::ClearWeakRefs() {
  g_table.Remove(this, false);
  CScriptObject::ClearWeakRefs();
}

void Sequence::AppendTrack(SequenceTrack* track) {
  if (track == nullptr) return;
  TrackList_Append(&firstTrack, &lastTrack, track);
  GC_WriteBarrier(this, track);
}

Sequence* Sequence_Create() { return g_table.Place(new Sequence()); }

void Sequence_Destroy(Sequence* sequence) {
  if (sequence != nullptr) g_table.Remove(sequence, true);
}

Sequence* Sequence_Get(int32_t index) { return SequenceTable_Get(index); }
bool Sequence_Exists(int32_t index) { return g_table.Get(index) != nullptr; }
const char* Sequence_GetName(int32_t index) { return g_table.NameOf(index); }
Sequence* Sequence_FindByName(const char* name) { return g_table.FindByName(name); }

int32_t Sequence_FindIndexByName(const char* name) {
  const Sequence* s = g_table.FindByName(name);
  return s != nullptr ? s->index : -1;
}

float Sequence_GetLength(int32_t index) {
  const Sequence* s = Sequence_Get(index);
  return s != nullptr ? s->length : 0.0f;
}

int32_t Sequence_SlotCount() { return g_table.SlotCount(); }
int32_t Sequence_FilledCount() { return g_table.count; }

void SequenceTable_Clear() { g_table.Clear(); }

void Sequence_DropDataFileSequences() {
  for (Sequence* s : g_table.slots) {
    if (s != nullptr && s->fromDataFile != 0) Sequence_Destroy(s);
  }
}

namespace {

// Each level is walked from its last track to its first, and a track's keyframes are handled
// before its children. The linear searches in `out` and `seen` keep the results in order of first
// discovery: keyframes naming objects 4, 7, 4 and -1 add 4 and 7.
void CollectFrom(SequenceTrack* track, std::vector<int32_t>* out, std::vector<const Sequence*>* seen) {
  for (; track != nullptr; track = track->prev) {
    const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
    for (int32_t k = 0; store != nullptr && k < store->GetCount(); ++k) {
      uint32_t at = 0;
      while (const auto* e = IntHashMap_Next(store->Get(k)->channels, &at)) {
        if (track->type == eSTT_Instance) {
          const auto* d = KeyframeData_As<SequenceInstanceKeyframeData>(e->value);
          if (d != nullptr && d->objectIndex != -1 &&
              std::find(out->begin(), out->end(), d->objectIndex) == out->end())
            out->push_back(d->objectIndex);
        } else if (track->type == eSTT_Sequence) {
          const auto* d = KeyframeData_As<SequenceSequenceKeyframeData>(e->value);
          Sequence* nested = d != nullptr ? d->Nested() : nullptr;
          if (nested != nullptr && std::find(seen->begin(), seen->end(), nested) == seen->end()) {
            seen->push_back(nested);
            CollectFrom(nested->lastTrack, out, seen);
          }
        }
      }
    }
    CollectFrom(track->lastChild, out, seen);
  }
}

}  // namespace

void Sequence_CollectObjects(Sequence* sequence, SequenceTrack* first, std::vector<int32_t>* out) {
  std::vector<const Sequence*> seen;
  // The starting sequence counts as seen, so a keyframe that nests it again does not walk its
  // tracks a second time.
  if (sequence != nullptr) seen.push_back(sequence);
  CollectFrom(first, out, &seen);
}

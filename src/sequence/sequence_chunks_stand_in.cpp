// stand-in: see sequence_chunks_stand_in.h.
#include "sequence/sequence_chunks_stand_in.h"

#include <vector>

#include "sequence/anim_curve.h"
#include "sequence/sequence_model.h"

namespace {
GameDataAssetList g_sequences;
}  // namespace

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size) {
  // A failed read ends here, before a sequence has been created.
  if (!GameData_LoadAssetList("SEQN", data_offset, size, true, true, &g_sequences)) return false;
  const GameDataAssetList& list = g_sequences;
  // Every entry takes its slot in chunk order; empty entries' slots are
  // emptied afterwards.
  std::vector<Sequence*> empty;
  for (int32_t i = 0; i < list.Count(); ++i) {
    Sequence* sequence = Sequence_Create();
    // An entry whose sequence cannot be made is skipped; the load goes on and still reports
    // success.
    if (sequence == nullptr) continue;
    sequence->fromDataFile = 1;
    if (GameData_ListWord(list.list, static_cast<uint32_t>(i)) == 0) {
      empty.push_back(sequence);
      continue;
    }
    // A null name leaves hasName as the new sequence had it, so an unnamed record differs from one
    // with an empty name.
    if (const char* name = list.names[static_cast<size_t>(i)]) {
      sequence->name = name;
      sequence->hasName = true;
    }
  }
  for (Sequence* sequence : empty) Sequence_Destroy(sequence);
  return true;
}

bool Sequence_PrepareAll() { return true; }
const GameDataAssetList& SequenceChunk_Assets() { return g_sequences; }

void SequenceChunks_Reset() {
  g_sequences = GameDataAssetList{};
  Sequence_DropDataFileSequences();
  for (int32_t i = 0; i < AnimCurve_SlotCount(); ++i) {
    AnimationCurve* curve = AnimCurve_Get(i);
    // Curves not marked as coming from the data file keep their slots; the null test passes over
    // slots that are already empty.
    if (curve != nullptr && curve->fromDataFile != 0) AnimCurve_Delete(curve);
  }
}

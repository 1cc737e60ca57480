// stand-in: see sequence_chunks_stand_in.h.
#include "sequence/sequence_chunks_stand_in.h"

#include <vector>

#include "sequence/sequence_instances_stand_in.h"

namespace {
struct SequenceChunks {
  GameDataAssetList sequences, curves;
};
SequenceChunks g_chunks;

struct CurveTable {
  std::vector<std::unique_ptr<AnimationCurve>> slots;
  int32_t filled = 0;
};
CurveTable g_curves;

void Name(std::string* name, bool* has_name, const char* text) {
  *has_name = text != nullptr;
  *name = text != nullptr ? text : "";
}
}  // namespace

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size) {
  if (!GameData_LoadAssetList("SEQN", data_offset, size, true, true, &g_chunks.sequences)) return false;
  const GameDataAssetList& list = g_chunks.sequences;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (GameData_ListWord(list.list, static_cast<uint32_t>(i)) == 0) continue;
    Sequence* sequence = Sequence_StandInSet(i, 0.0f);
    if (sequence == nullptr) continue;
    Name(&sequence->name, &sequence->hasName, list.names[static_cast<size_t>(i)]);
    sequence->fromDataFile = 1;
  }
  return true;
}

bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size) {
  if (!GameData_LoadAssetList("ACRV", data_offset, size, true, true, &g_chunks.curves)) return false;
  const GameDataAssetList& list = g_chunks.curves;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (GameData_ListWord(list.list, static_cast<uint32_t>(i)) == 0) continue;
    AnimationCurve* curve = AnimCurve_StandInSet(i);
    Name(&curve->name, &curve->hasName, list.names[static_cast<size_t>(i)]);
    curve->fromDataFile = 1;
  }
  return true;
}

bool Sequence_PrepareAll() { return true; }
const GameDataAssetList& SequenceChunk_Assets() { return g_chunks.sequences; }
const GameDataAssetList& AnimCurveChunk_Assets() { return g_chunks.curves; }

void SequenceChunks_Reset() {
  g_chunks = SequenceChunks{};
  Sequence_DropDataFileSequences();
  for (auto& curve : g_curves.slots) {
    if (curve == nullptr || curve->fromDataFile == 0) continue;
    curve.reset();
    --g_curves.filled;
  }
}

AnimationCurve* AnimCurve_StandInSet(int32_t slot) {
  if (slot < 0) return nullptr;
  auto& slots = g_curves.slots;
  if (static_cast<size_t>(slot) >= slots.size()) slots.resize(static_cast<size_t>(slot) + 1);
  if (slots[static_cast<size_t>(slot)] == nullptr) ++g_curves.filled;
  slots[static_cast<size_t>(slot)] = std::make_unique<AnimationCurve>();
  slots[static_cast<size_t>(slot)]->index = slot;
  return slots[static_cast<size_t>(slot)].get();
}

AnimationCurve* AnimCurve_Create() {
  auto& slots = g_curves.slots;
  size_t slot = 0;
  while (slot < slots.size() && slots[slot] != nullptr) ++slot;
  if (slot == slots.size()) slots.resize(slots.empty() ? 1 : slots.size() * 2);
  return AnimCurve_StandInSet(static_cast<int32_t>(slot));
}

AnimationCurve* AnimCurve_Get(int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= g_curves.slots.size()) return nullptr;
  return g_curves.slots[static_cast<size_t>(slot)].get();
}

int32_t AnimCurve_SlotCount() { return static_cast<int32_t>(g_curves.slots.size()); }
int32_t AnimCurve_FilledCount() { return g_curves.filled; }

AnimationCurve* AnimCurve_FindByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& curve : g_curves.slots) {
    if (curve != nullptr && curve->hasName && curve->name == name) return curve.get();
  }
  return nullptr;
}

void AnimCurve_StandInReset() { g_curves = CurveTable{}; }

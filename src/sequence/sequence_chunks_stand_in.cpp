// stand-in: see sequence_chunks_stand_in.h.
#include "sequence/sequence_chunks_stand_in.h"

namespace {
struct SequenceChunks {
  GameDataAssetList sequences, curves;
};
SequenceChunks g_chunks;
}  // namespace

bool Sequence_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("SEQN", data_offset, size, true, true, &g_chunks.sequences);
}
bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("ACRV", data_offset, size, true, true, &g_chunks.curves);
}
bool Sequence_PrepareAll() { return true; }
const GameDataAssetList& SequenceChunk_Assets() { return g_chunks.sequences; }
const GameDataAssetList& AnimCurveChunk_Assets() { return g_chunks.curves; }
void SequenceChunks_Reset() { g_chunks = SequenceChunks{}; }

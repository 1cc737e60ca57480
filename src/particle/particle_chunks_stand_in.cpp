// stand-in: see particle_chunks_stand_in.h.
#include "particle/particle_chunks_stand_in.h"

namespace {
// Both lists and the call count sit in one object so that a single assignment clears them
// together.
struct ParticleChunks {
  GameDataAssetList emitters, systems;
  int32_t shapes_init = 0;
};
ParticleChunks g_chunks;
}  // namespace

bool ParticleEmitterAsset_LoadAll(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("PSEM", data_offset, size, true, false, &g_chunks.emitters);
}
bool ParticleSystem_LoadChunk(uint32_t data_offset, uint32_t size) {
  return GameData_LoadAssetList("PSYS", data_offset, size, true, true, &g_chunks.systems);
}
void ParticleShapes_Init() { ++g_chunks.shapes_init; }
const GameDataAssetList& ParticleEmitterChunk_Assets() { return g_chunks.emitters; }
const GameDataAssetList& ParticleSystemChunk_Assets() { return g_chunks.systems; }
int32_t ParticleShapes_InitCount() { return g_chunks.shapes_init; }
// Assigning a fresh value empties the lists and zeroes the count; references handed out earlier by
// the getters stay valid and then see the emptied lists.
void ParticleChunks_Reset() { g_chunks = ParticleChunks{}; }

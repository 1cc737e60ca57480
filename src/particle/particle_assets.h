// The particle systems of the game data: PSEM, the emitter assets (each with
// the particle type it emits: emitter asset i owns the type made for it
// while the data loads), and PSYS, the system assets (each a list of
// emitter assets). An asset becomes a live system through CreateInstance.
#pragma once

#include <cstdint>
#include <vector>

struct CLayerParticleSystemElement;
struct CParticleEmitter;

struct CParticleSystemAsset {
  char* name = nullptr;  // owned copy, null for none
  int32_t xorigin = 0;
  int32_t yorigin = 0;
  int32_t draw_order = 0;  // 0 old to new
  bool global_space = false;
  int32_t index = -1;
  std::vector<int32_t> emitters;  // emitter-asset indices
};

// The PSEM chunk's data: one type and one emitter asset per entry. False
// after the loader's error message for a record outside the file.
bool ParticleEmitterAsset_LoadAll(uint32_t data_offset, uint32_t size);
// The PSYS chunk: ParticleSystemAsset_Load for each entry in order.
bool ParticleSystemAsset_LoadChunk(uint32_t data_offset, uint32_t size);
// One PSYS entry at a file offset, appended to the system-asset table.
bool ParticleSystemAsset_Load(uint32_t entry);
// Frees every asset (a new data file is loaded, shutdown, tests).
void ParticleAssets_Reset();

int32_t ParticleEmitterAsset_Count();
const CParticleEmitter* ParticleEmitterAsset_Get(int32_t index);
int32_t ParticleSystemAsset_Count();
const CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
bool ParticleSystemAsset_Exists(int32_t index);
// The asset's emitter index at a position (-1 outside the list).
int32_t ParticleSystemAsset_EmitterAt(int32_t asset, int32_t position);
// Adds an asset made in memory (tests and tools); its index.
int32_t ParticleSystemAsset_Add(const CParticleSystemAsset& asset);
int32_t ParticleEmitterAsset_Add(const CParticleEmitter& emitter);

// A live system from the asset: on the element when given, else on the
// layer (-1: the current room's depth-0 layer). Its index, or -1 (nothing
// made for an asset that does not exist).
int32_t ParticleSystemAsset_CreateInstance(int32_t asset, int32_t layer_id, bool persistent,
                                           CLayerParticleSystemElement* element);
// part_particles_burst: the asset's emitters fire once at (x, y) into the
// system's enabled emitters (made when there are too few).
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset);

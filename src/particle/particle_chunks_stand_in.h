// The game data readers of particle emitters and particle systems, and the
// particle shapes' set-up from the embedded images.
//
// stand-in: particles are not built yet. The readers check the PSEM and PSYS
// chunks' framing (a version word, then a list of records inside the file)
// and keep it; ParticleShapes_Init only counts its calls.
#pragma once

#include <cstdint>

#include "services/game_data_reader.h"

bool ParticleEmitterAsset_LoadAll(uint32_t data_offset, uint32_t size);
bool ParticleSystem_LoadChunk(uint32_t data_offset, uint32_t size);
void ParticleShapes_Init();
const GameDataAssetList& ParticleEmitterChunk_Assets();
const GameDataAssetList& ParticleSystemChunk_Assets();
int32_t ParticleShapes_InitCount();
void ParticleChunks_Reset();

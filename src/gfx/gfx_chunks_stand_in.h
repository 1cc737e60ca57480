// The renderer's game data readers for shaders and texture groups.
//
// stand-in: shaders and texture groups are not built yet. SHDR and TGIN are
// checked for their list framing (TGIN behind its version word) and kept.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool SHDR_Load(uint32_t data_offset, uint32_t size);
bool TGIN_Load(uint32_t data_offset, uint32_t size);
const GameDataAssetList& ShaderChunk_Assets();
const GameDataAssetList& TextureGroupChunk_Assets();

// Forgets what the readers kept.
void GfxChunks_Reset();

// The renderer's game data reader for texture groups.
//
// stand-in: texture groups are not built yet. TGIN is checked for its list
// framing behind its version word and kept.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool TGIN_Load(uint32_t data_offset, uint32_t size);
const GameDataAssetList& TextureGroupChunk_Assets();

// Forgets what the readers kept.
void GfxChunks_Reset();

// The game data reader of filter and effect definitions.
//
// stand-in: the effects manager is not built yet. The reader checks the FEDS
// chunk's framing (a version word, then a list of {u32 name, u32 JSON text}
// records whose two strings lie inside the file) and keeps the names; no
// definition is parsed.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool EffectDefs_LoadChunk(uint32_t data_offset, uint32_t size);
const GameDataAssetList& EffectDefsChunk_Assets();
void EffectDefsChunk_Reset();

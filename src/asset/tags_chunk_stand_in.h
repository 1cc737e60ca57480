// The game data reader of asset tags.
//
// stand-in: asset tags are not built yet. The reader checks the TAGS chunk's
// framing (a version word, then a list of records inside the file) and keeps
// it; no tag can be looked up.
#pragma once

#include <cstdint>

#include "services/game_data_reader.h"

bool Tags_LoadChunk(uint32_t data_offset, uint32_t size);
const GameDataAssetList& TagsChunk_Assets();
void TagsChunk_Reset();

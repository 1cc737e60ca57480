// The game data readers of paths, timelines and object definitions.
//
// stand-in: paths, timelines and object definitions are not built from the
// game data yet. The readers check the PATH, TMLN and OBJT chunks' list
// framing (every entry inside the file, its name a string inside the file)
// and keep the counts and names. Rooms are read by world/room_load.h.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Path_Load(uint32_t data_offset, uint32_t size);
bool TimeLine_Load(uint32_t data_offset, uint32_t size);
bool Object_Load(uint32_t data_offset, uint32_t size);

const GameDataAssetList& PathChunk_Assets();
const GameDataAssetList& TimeLineChunk_Assets();
const GameDataAssetList& ObjectChunk_Assets();

// Forgets what the readers kept.
void WorldChunks_Reset();

// The game data reader of paths (object definitions, timelines and rooms are
// read by world/object_def.h, world/timeline.h and world/room_load.h).
//
// stand-in: paths are not built from the game data yet. The reader checks
// the PATH chunk's list framing (every entry inside the file, its name a
// string inside the file) and keeps the count and names.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Path_Load(uint32_t data_offset, uint32_t size);

const GameDataAssetList& PathChunk_Assets();

// Forgets what the reader kept.
void WorldChunks_Reset();

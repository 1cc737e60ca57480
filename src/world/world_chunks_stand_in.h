// The game data readers of paths and rooms (object definitions and
// timelines are read by world/object_def.h and world/timeline.h).
//
// stand-in: paths and rooms are not built from the game data yet. The
// readers check the PATH and ROOM chunks' list framing (every entry inside
// the file, its name a string inside the file) and keep the counts and
// names. For ROOM a plain CRoom is made per
// entry (no settings, views, layers or instances read) and put in the room
// table at its index, so the first room of the room order exists.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"
#include "world/object_def.h"
#include "world/timeline.h"

bool Path_Load(uint32_t data_offset, uint32_t size);
bool Room_LoadChunk(uint32_t data_offset, uint32_t size);

const GameDataAssetList& PathChunk_Assets();
const GameDataAssetList& RoomChunk_Assets();
// The name of room `index` from the ROOM chunk, or null.
const char* RoomChunk_Name(int32_t index);

// Deletes the rooms made here, empties the room table and forgets the rest.
void WorldChunks_Reset();

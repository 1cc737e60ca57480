// The game data readers of backgrounds and fonts (sprites: sprite_chunk.h).
//
// stand-in: backgrounds and fonts are not built from the game data
// yet. The readers check the BGND and FONT chunks' list framing (every
// entry inside the file, its name a string inside the file) and keep the
// entries' names; no frames, textures or glyphs are made.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Background_LoadChunk(uint32_t data_offset, uint32_t size);
bool Font_LoadChunk(uint32_t data_offset, uint32_t size);

const GameDataAssetList& BackgroundChunk_Assets();
const GameDataAssetList& FontChunk_Assets();

// Forgets what the readers kept (a new load, shutdown, tests).
void SpriteChunks_Reset();

// The game data readers of sprites and fonts.
//
// stand-in: sprites and fonts are not built from the game data yet. The
// readers check the SPRT and FONT chunks' list framing (every
// entry inside the file, its name a string inside the file) and keep the
// entries' names; no frames, textures or glyphs are made.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Sprite_LoadChunk(uint32_t data_offset, uint32_t size);
bool Font_LoadChunk(uint32_t data_offset, uint32_t size);

const GameDataAssetList& SpriteChunk_Assets();
const GameDataAssetList& FontChunk_Assets();

// Forgets what the readers kept (a new load, shutdown, tests).
void SpriteChunks_Reset();

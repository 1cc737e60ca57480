// The game data reader of fonts (sprites: sprite_chunk.h, backgrounds:
// background.h).
//
// stand-in: fonts are not built from the game data yet. The reader checks
// the FONT chunk's list framing (every entry inside the file, its name a
// string inside the file) and keeps the entries' names; no glyphs or
// textures are made.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Font_LoadChunk(uint32_t data_offset, uint32_t size);

const GameDataAssetList& FontChunk_Assets();

// Forgets what the reader kept (a new load, shutdown, tests).
void SpriteChunks_Reset();

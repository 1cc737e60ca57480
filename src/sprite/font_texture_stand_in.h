// Fonts as far as the rest of the engine reaches them: the FONT chunk's
// reader and the size of the texture pages that fonts added at run time are
// drawn into.
//
// stand-in: fonts, their glyphs and their run-time texture pages are not
// built yet. The reader checks the FONT chunk's list framing (every entry
// inside the file, its name a string inside the file) and keeps the
// entries' names; of the page size only the setting is kept.
#pragma once

#include <cstdint>

#include "engine/game_data_reader.h"

bool Font_LoadChunk(uint32_t data_offset, uint32_t size);
const GameDataAssetList& FontChunk_Assets();
// Forgets what the reader kept (a new load, shutdown, tests).
void FontChunk_Reset();

constexpr int32_t kFontTexturePageSizeDefault = 1024;
extern int32_t Font_TexturePageSize;
void Font_ResetTexturePageSize();

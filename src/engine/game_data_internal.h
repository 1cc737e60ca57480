// The loader's own helpers shared between its files (not for other callers).
#pragma once

#include <cstddef>
#include <cstdint>

// Takes ownership of a memory-manager block of size + 1 bytes (NUL last) as
// the loaded block, freeing any previous one; publishes the debug tables.
void GameData_AdoptBlock(uint8_t* block, size_t size);
// Debug record d of the DBGI second table, checked, or null.
const uint8_t* DebugInfo_Record(uint32_t d);
// The FEAT chunk's names.
bool GameData_SetFeatures(uint32_t data_offset, uint32_t size);
// Frees the asset stores the dispatcher filled (stand-in stores, scripts'
// global-init list, rooms ...), keeping the block.
void GameData_FreeAssets();
// The TXTR step (game_data_textures.cpp): false on corrupt data.
bool GameData_LoadTextures(uint32_t data_offset, uint32_t size);

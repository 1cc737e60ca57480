// The table of background assets, as far as the room background variables
// need it: each background's width and height.
//
// stand-in: background assets (the BGND chunk, their textures and drawing)
// are not built yet; tests and tools put entries in the table.
#pragma once

#include <cstdint>

struct CBackground {
  int32_t width = 0;
  int32_t height = 0;
  // As a tile set: one tile's size in pixels, the tile count and the
  // animation frames per tile.
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t tileCount = 0;
  int32_t framesPerTile = 1;
};

// Count and entries; an empty entry is null.
int32_t Background_Count();
// The entry at an index, or null when the index is outside or the entry empty.
const CBackground* Background_Get(int32_t index);
// Puts a copy of a background at an index (grows; null empties the entry).
void Background_Set(int32_t index, const CBackground* background);
void Background_ResetTable();

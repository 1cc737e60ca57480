// The table of background assets, as far as the room background variables
// need it: each background's width and height.
//
// stand-in: background assets (the BGND chunk, their textures and drawing)
// are not built yet; tests and tools put entries in the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CBackground {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  // As a tile set: one tile's size in pixels, the tile count and the
  // animation frames per tile.
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t tileCount = 0;
  int32_t framesPerTile = 1;
  // The background's own texture id (-1: none). There are no texture-page
  // entries yet, so this is the texture a tile set is drawn from.
  int32_t texture = -1;
  // Gaps around each tile and the tiles per row of the image.
  int32_t tileHSeparator = 0;
  int32_t tileVSeparator = 0;
  int32_t tileColumns = 0;
  // The sprite whose collision data the tilemap collision tests use (-1:
  // none).
  int32_t maskSprite = -1;
  // One tile-animation frame's duration in microseconds.
  int64_t frameLength = 0;
  // framesPerTile entries per tile: entry t * framesPerTile + k is the tile
  // shown for tile t at animation frame k (0 shows nothing). It may be
  // shorter than tileCount * framesPerTile; readers check the index.
  std::vector<uint32_t> frames;
};

// Count and entries; an empty entry is null.
int32_t Background_Count();
// The entry at an index, or null when the index is outside or the entry empty.
const CBackground* Background_Get(int32_t index);
// Puts a copy of a background at an index (grows; null empties the entry).
void Background_Set(int32_t index, const CBackground* background);
void Background_ResetTable();

// Drawing of a tilemap or of one tile outside the layer pass (draw_tilemap,
// draw_tile).
//
// stand-in: tile and tilemap drawing come with room rendering; until then
// the draw service records each request (what, where, at which depth) so
// the built-ins that call it can be checked.
#pragma once

#include <cstdint>
#include <vector>

struct CBackground;
struct CLayerTilemapElement;

struct TileDrawRequest {
  bool tilemap = false;  // a whole map, else one tile
  const CLayerTilemapElement* map = nullptr;
  const CBackground* tileSet = nullptr;
  uint32_t word = 0;
  int32_t frame = 0;  // the tile's animation frame, already wrapped
  float x = 0.0f;
  float y = 0.0f;
  float depth = 0.0f;
};

// The map with its top-left corner at (x, y), its masks and frame.
void Layer_DrawTilemap(const CLayerTilemapElement* map, float x, float y, float depth);
// One tile of a tile set at (x, y) with the word's mirror, flip and rotate
// bits; the frame is wrapped by the tile set's frames per tile (a tile set
// with none draws frame 0).
void Layer_DrawTile(const CBackground* tile_set, uint32_t word, int32_t frame, float x, float y, float depth);

const std::vector<TileDrawRequest>& TileDraw_Requests();
void TileDraw_ResetRequests();

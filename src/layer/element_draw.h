// The drawers of a layer's elements other than instances and sequences:
// backgrounds, tile batches, sprites, tilemaps, particle systems and legacy
// tiles, each culled against the culling rectangle and drawn at the current
// draw depth into whatever target, view and world matrix are current. The
// tilemap and single-tile drawers also serve draw_tilemap and draw_tile.
//
// Tile words and frame tables come from the game data, saved games and
// scripts: every frame-table read is checked against the tile set's table
// (an entry outside it draws nothing), and a tile set without columns or
// with an empty image draws nothing.
//
// Main thread.
#pragma once

#include <cstdint>

class CLayer;
struct CBackground;
struct CLayerBackgroundElement;
struct CLayerTileBatchElement;
struct CLayerSpriteElement;
struct CLayerTileElement;
struct CLayerTilemapElement;
struct CLayerParticleSystemElement;
struct Texture;

void Layer_DrawBackground(CLayer* layer, CLayerBackgroundElement* element);
void Layer_DrawTileBatch(CLayer* layer, CLayerTileBatchElement* element);
void Layer_DrawSpriteElement(CLayer* layer, CLayerSpriteElement* element);
void Layer_DrawTileElement(CLayer* layer, CLayerTileElement* element);

// With a layer the map stands at its own position plus the layer's offsets
// at the current draw depth (x, y and depth are not read); without one
// (draw_tilemap) its top-left corner is at (x, y) at that depth.
void Layer_DrawTilemap(const CLayer* layer, const CLayerTilemapElement* element, float x, float y, float depth);
// One tile of a tile set at (x, y) with the word's mirror, flip and rotate
// bits in the current draw colour and alpha (draw_tile). The frame wraps by
// the tile set's frames per tile, a negative one from the end.
void Layer_DrawTile(CBackground* tile_set, uint32_t word, int32_t frame, float x, float y, float depth);

// The texture and texture coordinates of a tile set's tiles; false (no
// texture) while the texture is not loaded (its load is then requested).
struct TilesetDrawInfo {
  Texture* texture = nullptr;
  float u_base = 0, v_base = 0;
  float tile_u = 0, tile_v = 0;
  float u_stride = 0, v_stride = 0;
  float page_xscale = 1, page_yscale = 1;
  bool whole = false;  // one batch for many tiles; clear: tiles one by one through the page entry
};
bool Tileset_GetDrawInfo(const CBackground* tile_set, TilesetDrawInfo* out);

// The tiles a tilemap reserves in the vertex batch at most at once (6
// vertices each, within one batch run).
constexpr int32_t kTilemapBlockTiles = 2730;

// A record of the reserved tile-batch element's array (after the leading
// count): the fields in this order, 4 bytes each.
struct LayerTileBatchRecord {
  float x, y;
  int32_t spriteIndex;
  int32_t sourceX, sourceY, width, height;
  int32_t unused[2];
  float xScale, yScale;
  uint32_t blend;
  float alpha;
  uint8_t visible;
  uint8_t pad[3];
};
static_assert(sizeof(LayerTileBatchRecord) == 56, "the tile-batch record is 14 words");

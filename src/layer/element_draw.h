// The drawers of a layer's elements other than instances and sequences:
// backgrounds, tile batches, sprites, tilemaps, particle systems and legacy
// tiles, each culled against the culling rectangle and drawn at the current
// draw depth into whatever target, view and world matrix are current. The
// tilemap and single-tile drawers also serve draw_tilemap and draw_tile.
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
struct CLayerParticleSystemElement;
struct Texture;

void Layer_DrawBackground(CLayer* layer, CLayerBackgroundElement* element);
void Layer_DrawTileBatch(CLayer* layer, CLayerTileBatchElement* element);
void Layer_DrawSpriteElement(CLayer* layer, CLayerSpriteElement* element);
void Layer_DrawTileElement(CLayer* layer, CLayerTileElement* element);
void Layer_DrawParticleSystemElement(CLayerParticleSystemElement* element);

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

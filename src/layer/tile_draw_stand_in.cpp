// stand-in: see tile_draw_stand_in.h.
#include "layer/tile_draw_stand_in.h"

#include "sprite/background.h"

namespace {
// Holds the one request list that both draw calls append to and the accessors below share. It is a
// function-local static, so it is built on first use, whatever the order in which static objects
// of other files initialise.
std::vector<TileDrawRequest>& Requests() {
  static std::vector<TileDrawRequest> requests;
  return requests;
}
}  // namespace

void Layer_DrawTilemap(const CLayerTilemapElement* map, float x, float y, float depth) {
  TileDrawRequest r;
  r.tilemap = true;
  r.map = map;
  r.x = x;
  r.y = y;
  r.depth = depth;
  Requests().push_back(r);
}

void Layer_DrawTile(const CBackground* tile_set, uint32_t word, int32_t frame, float x, float y, float depth) {
  TileDrawRequest r;
  r.tileSet = tile_set;
  r.word = word;
  const int32_t frames = tile_set != nullptr ? tile_set->frame_count : 0;
  // Wraps negative frames too: with 4 frames, -1 gives remainder -1 and then 3. Without frames
  // r.frame keeps its default 0.
  if (frames > 0) {
    r.frame = frame % frames;
    if (r.frame < 0) r.frame += frames;
  }
  r.x = x;
  r.y = y;
  r.depth = depth;
  Requests().push_back(r);
}

const std::vector<TileDrawRequest>& TileDraw_Requests() { return Requests(); }

void TileDraw_ResetRequests() {
  Requests().clear();
  Requests().shrink_to_fit();
}

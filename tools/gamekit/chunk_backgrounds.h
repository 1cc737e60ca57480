// gamekit's builder of the BGND chunk: background assets, each naming a TPAG
// entry, with the tile-set block of format-2 games.
//
// BGND: u32 N, N record offsets (0 for an empty slot); each record is
// 4-aligned: {name, transparent, smooth, preload, page entry} (20 bytes),
// then (layout kVersioned and up) the tile-set block version, then (layout
// kTileSet) tile width, tile height, horizontal and vertical separator,
// columns, frames per tile, tile count, mask sprite (s32 each), the frame
// length (s64, microseconds) and the frame table (u32 per entry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamekit/data_writer.h"
#include "gamekit/texture_pages.h"

namespace gamekit {

enum class BackgroundLayout : uint8_t {
  kPlain,      // the 20-byte record of data-file major version 1
  kVersioned,  // + the tile-set block version word
  kTileSet,    // + the tile-set block (written whatever the version says)
};

struct BackgroundDesc {
  bool empty_slot = false;  // writes offset 0 for this index
  std::string name;         // "" writes reference 0
  bool transparent = false, smooth = false, preload = false;
  int32_t page_entry = -1;  // the TPAG entry's index; -1 writes offset 0
  BackgroundLayout layout = BackgroundLayout::kTileSet;
  int32_t block_version = 2;
  int32_t tile_width = 0, tile_height = 0;
  int32_t horizontal_separator = 0, vertical_separator = 0;
  int32_t columns = 0;
  int32_t frame_count = 0;  // frames per tile
  int32_t tile_count = 0;
  int32_t mask_sprite = -1;
  int64_t frame_length = 0;
  // tile_count x frame_count entries are written: missing ones 0, extra
  // ones written as well.
  std::vector<uint32_t> frames;
};

void WriteBgnd(DataWriter& w, const std::vector<BackgroundDesc>& backgrounds);

}  // namespace gamekit

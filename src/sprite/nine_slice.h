// Nine-slice settings of a bitmap sprite: four border widths cut each frame
// into a 3 x 3 grid whose corners keep their size when the sprite is drawn
// larger or smaller.
//
// stand-in: the settings are a plain record owned by their sprite; the
// script-visible collected object with its properties and the nine-slice
// drawing are not built yet.
#pragma once

#include <cstdint>

// Tile modes of the four edges and the centre.
enum : int32_t {
  NINESLICE_TILE_STRETCH = 0,
  NINESLICE_TILE_REPEAT = 1,
  NINESLICE_TILE_MIRROR = 2,
  NINESLICE_TILE_ONCE = 3,
  NINESLICE_TILE_HIDE = 4,
};

class NineSlice {
 public:
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // measured from the frame's right edge
  int32_t bottom = 0;  // measured from the frame's bottom edge
  bool enabled = false;
  // Region 0 left edge, 1 top edge, 2 right edge, 3 bottom edge, 4 centre.
  int32_t tilemode[5] = {0, 0, 0, 0, 0};
};

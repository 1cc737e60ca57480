// stand-in: see nine_slice.h; the sprite owns plain settings records.
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"

void CSprite::SetNineSlice(NineSlice* settings) {
  if (settings == nineSlice) return;
  delete nineSlice;
  nineSlice = settings;
}

// stand-in: frame textures and owned page records made from frame bitmaps
// are not built; sprites keep the frames they were given.
#include "sprite/sprite.h"

void CSprite::CreateFrameTextures() {}
void CSprite::CreateFrameTPEs() {}
void CSprite::FreeOwnedTPEs() {
  ownedTpeCount = 0;
  tpesOwned = false;
}
// stand-in: frame bitmaps are not made from frame textures; a sprite
// without bitmaps gets none.
bool CSprite::GenerateBitmapData() { return bitmapCount > 0; }

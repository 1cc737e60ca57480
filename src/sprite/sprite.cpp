#include "sprite/sprite.h"

#include <cmath>

#include "gfx/bitmap32.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"

CSprite::CSprite() = default;
CSprite::~CSprite() { Clear(); }

bool CSprite::IsNineSlice() const { return nineSlice != nullptr && nineSlice->enabled; }

void CSprite::Clear() {
  if (type == SPRITE_TYPE_VECTOR) FreeVectorData();
  // stand-in: skeleton sprites and embedded sequences are not built; the
  // pointers stay null.
  skeleton = nullptr;
  sequence = nullptr;
  FreeOwnedTPEs();
  tpes.clear();
  FreeBitmaps();
  // The settings are collected: the anchor lets them go.
  SetNineSlice(nullptr);
  FreeFrameTextures();
  textures.clear();
  FreeMasks();
  bboxMode = SPRITE_BBOX_AUTOMATIC;
  bbox_left = bbox_top = bbox_right = bbox_bottom = 0.0f;
  frameCount = 0;
  width = height = 1;
  xoffset = yoffset = 0;
  type = SPRITE_TYPE_BITMAP;
  collisionKind = SPRITE_COLLISION_PRECISE;
  transparent = true;
  smooth = false;
  preload = true;
  name = nullptr;
  index = 0;
}

void CSprite::FreeFrameTextures() {
  for (int32_t& t : textures) {
    if (t >= 0) GR_Texture_Free(t);
    t = -1;
  }
}

void CSprite::FreeBitmaps() {
  bitmaps.clear();
  bitmapCount = 0;
}

void CSprite::FreeMasks() {
  masks.clear();
  masks.shrink_to_fit();
  masksBuilt = false;
}

float Math_WrapFloat(float a, float b) {
  if (b <= 0.0f || (a >= 0.0f && a < b)) return a;
  return std::fmod(std::fmod(a, b) + b, b);
}

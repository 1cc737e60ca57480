// The precise tests as the world calls them today: placed sprites walked
// pixel by pixel.
//
// stand-in: the sprite's own per-pixel tests (with their local boxes, the
// whole-pixel form and the tile-cell tests) are not built; these sample the
// candidate whole pixels one by one through MaskCoversPoint.
#pragma once

#include <cstdint>

#include "sprite/sprite.h"

// Where an instance shows a sprite frame.
struct SpritePlacement {
  int32_t frame = 0;
  SpriteBox box;  // the instance's bounding box
  float x = 0.0f;
  float y = 0.0f;
  float xscale = 1.0f;
  float yscale = 1.0f;
  float angle = 0.0f;  // degrees counter-clockwise
};

// True when the mask pixel under the room point (px, py) is set, the
// sprite placed at (x, y) with scale and angle; the point and the position
// are rounded to whole pixels first. Outside the frame: false; without a
// mask: true.
bool Sprite_MaskCoversPoint(const CSprite* sprite, int32_t frame, float x, float y, float xscale, float yscale,
                            float angle, double px, double py);
// Two placed sprites: true when a pixel inside both boxes is set in both
// masks. The whole-pixel form takes the boxes' right and bottom edges as
// included pixels.
bool Sprite_PreciseCollision(const CSprite* a, const SpritePlacement& pa, const CSprite* b,
                             const SpritePlacement& pb, bool whole_pixel);
// A placed sprite against a rectangle, the ellipse inscribed in it, or a
// segment (all in room pixels, ends included).
bool Sprite_PreciseRectangle(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2);
bool Sprite_PreciseEllipse(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2);
bool Sprite_PreciseLine(const CSprite* s, const SpritePlacement& p, float x1, float y1, float x2, float y2);

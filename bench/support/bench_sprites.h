// A sprite the collision benches give their instances: one frame of
// width x height in the engine's sprite table, a rectangle collision kind
// and the whole frame as its box.
#pragma once

#include <cstdint>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"

inline CSprite* Bench_AddBoxSprite(int32_t width, int32_t height) {
  CSprite* sprite = Sprite_Get(Sprite_AddEmpty());
  sprite->width = width;
  sprite->height = height;
  sprite->frameCount = 1;
  sprite->collisionKind = SPRITE_COLLISION_RECTANGLE;
  sprite->bbox_right = static_cast<float>(width - 1);
  sprite->bbox_bottom = static_cast<float>(height - 1);
  return sprite;
}

// Sprites that tests put in the engine's sprite table. The table owns them;
// a fixture empties the table (TestSprites_Reset) when it ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"

// The sprite in slot `index`, made (with empty slots below it) when the slot
// is empty: one frame of width x height, a rectangle collision kind and the
// whole frame as its box.
inline CSprite* TestSprite_At(int32_t index, int32_t width = 1, int32_t height = 1) {
  while (Sprite_GetCount() <= index) {
    const int32_t added = Sprite_AddEmpty();
    if (added != index) Sprite_Delete(added);
  }
  CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) {
    Sprite_SetSlot(index, new CSprite(), "test_sprite");
    sprite = Sprite_Get(index);
  }
  sprite->width = width;
  sprite->height = height;
  sprite->frameCount = 1;
  sprite->collisionKind = SPRITE_COLLISION_RECTANGLE;
  sprite->bbox_left = 0.0f;
  sprite->bbox_top = 0.0f;
  sprite->bbox_right = static_cast<float>(width - 1);
  sprite->bbox_bottom = static_cast<float>(height - 1);
  return sprite;
}

// Sets the box to the whole frame after a size change.
inline void TestSprite_FullBox(CSprite* sprite) {
  sprite->bbox_left = 0.0f;
  sprite->bbox_top = 0.0f;
  sprite->bbox_right = static_cast<float>(sprite->width - 1);
  sprite->bbox_bottom = static_cast<float>(sprite->height - 1);
}

// One built mask per entry (frame i reads mask i).
inline void TestSprite_SetMasks(CSprite* sprite, std::initializer_list<std::vector<uint8_t>> masks) {
  sprite->masks.clear();
  for (const auto& bits : masks) sprite->masks.push_back(SpriteMask{bits});
  sprite->masksBuilt = !sprite->masks.empty();
}

inline void TestSprites_Reset() { Sprite_Init(); }

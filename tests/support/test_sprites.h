// Sprites that tests put in the engine's sprite table. The table owns them;
// a fixture empties the table (TestSprites_Reset) when it ends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap32.h"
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

// Gives the sprite one frame bitmap per picture ('#' opaque, anything else
// clear; rows and columns past a picture's end clear) and builds its masks
// from them through the sprite's own mask building (precise kind, separate
// masks), keeping its box, box mode and collision kind.
inline void TestSprite_Paint(CSprite* sprite, const std::vector<std::vector<std::string>>& frames) {
  sprite->FreeBitmaps();
  for (const std::vector<std::string>& rows : frames) {
    auto bitmap = std::make_unique<CBitmap32>();
    bitmap->InitFilled(sprite->width, sprite->height, 0);
    for (int32_t y = 0; y < sprite->height; ++y) {
      for (int32_t x = 0; x < sprite->width; ++x) {
        const bool set = y < static_cast<int32_t>(rows.size()) && x < static_cast<int32_t>(rows[y].size()) &&
                         rows[y][x] == '#';
        bitmap->Pixels()[static_cast<size_t>(y) * sprite->width + x] = set ? 0xFFFFFFFFu : 0u;
      }
    }
    sprite->bitmaps.push_back(std::move(bitmap));
  }
  sprite->bitmapCount = static_cast<int32_t>(frames.size());
  sprite->frameCount = sprite->bitmapCount;
  const int32_t mode = sprite->bboxMode;
  const SpriteBox box{sprite->bbox_left, sprite->bbox_top, sprite->bbox_right, sprite->bbox_bottom};
  sprite->SetCollisionMask(true, SPRITE_BBOX_MANUAL, box, 0, 0);
  sprite->bboxMode = mode;
}

inline void TestSprites_Reset() { Sprite_Init(); }

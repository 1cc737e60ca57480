// Sprites owned by a test, made from frame pictures: one string per row,
// '#' an opaque pixel, '.' a clear one, '1' a pixel of alpha 1. Masks come
// from the sprite's own mask building (BuildMasks), or are stored blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/game_options.h"
#include "gfx/bitmap32.h"
#include "sprite/sprite.h"

namespace sprite_test {

using Picture = std::vector<std::string>;

inline std::unique_ptr<CBitmap32> BitmapOf(const Picture& rows, int32_t width, int32_t height) {
  auto bitmap = std::make_unique<CBitmap32>();
  bitmap->InitFilled(width, height, 0);
  for (uint32_t& p : bitmap->Pixels()) p = 0;
  for (int32_t y = 0; y < height && y < static_cast<int32_t>(rows.size()); ++y) {
    for (int32_t x = 0; x < width && x < static_cast<int32_t>(rows[y].size()); ++x) {
      const char c = rows[y][x];
      const uint32_t alpha = c == '#' ? 0xFFu : c == '1' ? 0x01u : 0u;
      bitmap->Pixels()[static_cast<size_t>(y) * width + x] = alpha << 24 | 0x00FFFFFFu * (alpha != 0);
    }
  }
  return bitmap;
}

// A run-time bitmap sprite: one bitmap per picture, the size of the first,
// the whole frame as its box, precise collision.
inline std::unique_ptr<CSprite> MakeSprite(const std::vector<Picture>& frames, int32_t xorigin = 0,
                                           int32_t yorigin = 0) {
  auto s = std::make_unique<CSprite>();
  s->height = static_cast<int32_t>(frames[0].size());
  s->width = static_cast<int32_t>(frames[0][0].size());
  s->xoffset = xorigin;
  s->yoffset = yorigin;
  s->frameCount = static_cast<int32_t>(frames.size());
  for (const Picture& f : frames) s->bitmaps.push_back(BitmapOf(f, s->width, s->height));
  s->bitmapCount = s->frameCount;
  s->bbox_right = static_cast<float>(s->width - 1);
  s->bbox_bottom = static_cast<float>(s->height - 1);
  return s;
}

// The same with its precise masks built.
inline std::unique_ptr<CSprite> MaskedSprite(const std::vector<Picture>& frames, int32_t xorigin = 0,
                                             int32_t yorigin = 0) {
  auto s = MakeSprite(frames, xorigin, yorigin);
  s->BuildMasks();
  return s;
}

// A filled disc of the given radius centred in a size x size frame.
inline Picture Disc(int32_t size, double radius) {
  Picture rows(static_cast<size_t>(size), std::string(static_cast<size_t>(size), '.'));
  const double c = (size - 1) / 2.0;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      if ((x - c) * (x - c) + (y - c) * (y - c) <= radius * radius) rows[y][x] = '#';
    }
  }
  return rows;
}

inline bool MaskBit(const CSprite& s, int32_t frame, int32_t x, int32_t y) {
  const uint8_t* m = s.GetMaskData(frame);
  return m != nullptr && SpriteMask_TestBit(m, s.width, x, y);
}

inline void SetInclusiveBoxes(bool on) {
  if (on) {
    GameOptions().flags |= kOptionWholePixelBoxes;
  } else {
    GameOptions().flags &= ~kOptionWholePixelBoxes;
  }
}

}  // namespace sprite_test

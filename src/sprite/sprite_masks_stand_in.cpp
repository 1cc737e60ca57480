// stand-in: masks are not built from frame bitmaps and the box does not
// follow the opaque pixels; the box is the whole frame.
#include <algorithm>
#include <cmath>

#include "sprite/sprite.h"

void CSprite::BuildMasks() {}

void CSprite::ComputeBoundingRadius() {
  int32_t radius = 0;
  const int32_t xs[2] = {0, width};
  const int32_t ys[2] = {0, height};
  for (int32_t cx : xs) {
    for (int32_t cy : ys) {
      const int32_t dx = cx - xoffset;
      const int32_t dy = cy - yoffset;
      const float d = std::sqrt(static_cast<float>(dx * dx) + static_cast<float>(dy * dy));
      radius = std::max(radius, static_cast<int32_t>(std::ceil(d)));
    }
  }
  boundingRadius = radius;
}

void CSprite::ComputeBoundingBox() {
  ComputeBoundingRadius();
  if (bboxMode == SPRITE_BBOX_MANUAL) return;
  bbox_left = 0.0f;
  bbox_top = 0.0f;
  bbox_right = static_cast<float>(width - 1);
  bbox_bottom = static_cast<float>(height - 1);
}

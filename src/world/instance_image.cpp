// An instance's sprite and image state: the sprite change, the image index
// and frame count reads and the plain-draw flag.
#include <cmath>

#include "sprite/sprite_table_stand_in.h"
#include "world/instance.h"

// stand-in: skeleton sprites (whose image index is rescaled when their
// animation's frame count changes, and whose frame count comes from the
// animation's duration) are not built yet; every sprite is a bitmap sprite.

void CInstance::SetSpriteIndex(int32_t index) {
  if (index == sprite_index) return;
  sprite_index = index;
  const CSprite* sprite = Sprite_Data(index);
  const float frames = sprite ? static_cast<float>(sprite->m_numb) : 0.0f;
  if (truncf(image_index) >= frames) image_index = 0.0f;
  m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  MarkBBoxDirty();
}

float CInstance::GetImageIndex() const { return image_index; }

float CInstance::GetImageNumber() const {
  const CSprite* sprite = Sprite_Data(sprite_index);
  return sprite ? static_cast<float>(sprite->m_numb) : 0.0f;
}

void CInstance::UpdatePlainDrawFlag() {
  const bool plain = image_xscale == 1.0f && image_yscale == 1.0f && image_angle == 0.0f &&
                     image_blend == 0xFFFFFFu && image_alpha == 1.0f;
  if (plain) {
    m_instanceFlags |= INSTANCE_FLAG_PLAIN_DRAW;
  } else {
    m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_PLAIN_DRAW);
  }
}

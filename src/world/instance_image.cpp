// An instance's sprite and image state: the sprite change, the image index
// and frame count reads and the plain-draw flag.
#include <cmath>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"
#include "world/instance_skeleton.h"

void CInstance::SetSpriteIndex(int32_t index) {
  if (index == sprite_index) return;
  m_lastFrameCount = -1.0f;
  sprite_index = index;
  // The state of the old sprite goes; a skeleton sprite's is made when it is
  // first asked for.
  InstanceSkeletons_Release(this);
  const CSprite* sprite = Sprite_Get(index);
  const float frames = sprite ? static_cast<float>(sprite->frameCount) : 0.0f;
  if (truncf(image_index) >= frames) {
    // stand-in: a sprite with an embedded sequence would also put the
    // sequence head at its first keyframe; sequences are not built.
    image_index = 0.0f;
  }
  m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  MarkBBoxDirty();
}

float CInstance::GetImageIndex() const { return image_index; }

float CInstance::GetImageNumber() const {
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite == nullptr) return 0.0f;
  // A skeleton sprite counts the frames of the animation its state plays.
  if (sprite->type == SPRITE_TYPE_SKELETON)
    return SkeletonState_FrameCount(const_cast<CInstance*>(this)->GetSkeletonInstance(), sprite);
  return static_cast<float>(sprite->frameCount);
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

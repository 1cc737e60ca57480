// An instance's sprite and image state: the sprite change, the image index
// and frame count reads and the plain-draw flag.
#include <cmath>

#include "sprite/sprite.h"
#include "sprite/sprite_sequence_calls.h"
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
    // A sprite's own sequence starts again at its first frames keyframe.
    if (sprite != nullptr && sprite->sequence != nullptr) {
      SpriteSequenceInfo info;
      SpriteSequence_GetInfo(sprite->sequence, &info);
      float start = 0.0f, span = 0.0f;
      if (info.framesTrack && SpriteSequence_FramesKey(sprite->sequence, 0, &start, &span)) {
        m_sequenceHeadPosition = start;
      }
    }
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

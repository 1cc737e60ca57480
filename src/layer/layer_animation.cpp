#include "layer/layer_animation.h"

#include <algorithm>
#include <cmath>

#include "core/timing.h"
#include "services/game_header.h"
#include "world/layer_storage.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/skeleton_calls.h"
#include "sprite/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

// One wrap over n frames: an index at or past the end goes back by n, one
// below 0 forward by n.
float WrapOnce(float index, float n) {
  if (index >= n) return index - n;
  if (index < 0.0f) return index + n;
  return index;
}

void StepBackground(LayerBackgroundDesc* bg, double fps) {
  if (bg->speedType == 1) {
    bg->imageIndex += bg->imageSpeed;
  } else if (fps != 0.0) {
    bg->imageIndex += static_cast<float>(bg->imageSpeed / fps);
  }
  bg->imageIndex = WrapOnce(bg->imageIndex, static_cast<float>(Sprite_GetFrameCount(bg->spriteIndex)));
}

// A sprite with its own sequence: the element's head moves by the
// sequence's speed under its loop mode and the image index follows the
// sprite-frames track; other sprites play their frames.
void StepSprite(CLayerSpriteElement* e, double fps) {
  const CSprite* sprite = Sprite_Get(e->m_spriteIndex);
  if (sprite == nullptr || fps == 0.0) return;
  if (sprite->sequence != nullptr) {
    SpriteSequenceInfo info;
    SpriteSequence_GetInfo(sprite->sequence, &info);
    const double rate = info.speedType == 1 ? info.speed : info.speed / fps;
    float head = e->m_headPosition + static_cast<float>(rate * e->m_imageSpeed);
    const float length = info.length;
    if (info.loopMode == 0) {
      head = std::clamp(head, 0.0f, std::max(length, 0.0f));
    } else if ((head < 0.0f || head >= length) && length > 0.0f) {
      if (info.loopMode == 1) {
        head = Math_WrapFloat(head, length);
      } else {
        const float a = std::fabs(head);
        const float w = Math_WrapFloat(a, length);
        head = std::fmod(std::trunc(static_cast<double>(a) / length), 2.0) != 0.0 ? length - w : w;
      }
    }
    e->m_headPosition = head;
    if (info.framesTrack) e->m_imageIndex = SpriteSequence_FrameAt(sprite->sequence, head);
    return;
  }
  const double per = sprite->playbackSpeedType == 0 ? fps : 1.0;
  e->m_imageIndex += static_cast<float>(sprite->playbackSpeed / per * e->m_imageSpeed);
  e->m_imageIndex = WrapOnce(e->m_imageIndex, static_cast<float>(Sprite_GetFrameCount(e->m_spriteIndex)));
}

// A tile set without frames or without a frame length has no animation to
// step (there is nothing to divide by).
void StepTilemap(CLayerTilemapElement* e, double fps) {
  const CBackground* set = Background_Get(e->m_tileSetIndex);
  if (set == nullptr) return;
  if (set->frame_count <= 0 || set->frameLength <= 0 || fps == 0.0) return;
  const double advance = 1000000.0 / static_cast<double>(set->frameLength) / fps;
  e->m_frame = static_cast<float>(std::fmod(static_cast<double>(e->m_frame) + advance, set->frame_count));
}

// False when the element is a deactivated instance: those stand at the end
// of a layer's list, so the walk of the layer ends there.
bool StepElement(CLayerElement* e, double fps) {
  switch (e->m_type) {
    case eLayerElementType_Background:
      if (auto* bg = static_cast<CLayerBackgroundElement*>(e)->m_background) StepBackground(bg, fps);
      return true;
    case eLayerElementType_Sprite:
      StepSprite(static_cast<CLayerSpriteElement*>(e), fps);
      return true;
    case eLayerElementType_Tilemap:
      StepTilemap(static_cast<CLayerTilemapElement*>(e), fps);
      return true;
    case eLayerElementType_Instance: {
      const CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_instance;
      return instance == nullptr || (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0;
    }
    default:
      return true;
  }
}

}  // namespace

int32_t Sprite_GetFrameCount(int32_t index) {
  const CSprite* sprite = Sprite_Get(index);
  if (sprite == nullptr) return 0;
  // A skeleton sprite counts its first animation's frames at the game
  // speed (one without skeleton data or animations: one frame).
  if (sprite->type == SPRITE_TYPE_SKELETON) return std::max(1, SkeletonSprite_FirstAnimationFrames(sprite->skeleton));
  return sprite->frameCount;
}

void Room_UpdateLayerAnimation() {
  if (!GameHeader().format2 || Run_Room == nullptr) return;
  // Only backgrounds, sprites and tilemaps step; an instance element only
  // ends its layer's walk. With none of those in use anywhere there is
  // nothing to step and the layers only scroll: the walk over the room's
  // instance elements is skipped.
  const bool step_elements = Layer_AnyStepElementInUse();
  for (CLayer* layer = Room_Layers(Run_Room)->layers.first; layer != nullptr; layer = layer->m_next) {
    const double fps = Timing_GetFPS();
    layer->m_xOffset += layer->m_hSpeed;
    layer->m_yOffset += layer->m_vSpeed;
    if (!step_elements) continue;
    for (CLayerElement* e = layer->m_elements.first; e != nullptr; e = e->m_next) {
      if (!StepElement(e, fps)) break;
    }
  }
}

// The per-frame advance of an instance's image.
#include "core/timing.h"
#include "services/game_header.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {
constexpr int32_t kOtherAnimationEnd = 7;
}  // namespace

void CInstance::AdvanceAnimation() {
  if (sprite_index < 0) {
    // No sprite: no frames to wrap over.
    image_index += image_speed;
    return;
  }
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite != nullptr && GameHeader().format2) {
    // Sprites that embed a sequence are not built yet: every sprite plays its
    // frames at its own speed.
    if (sprite->playbackSpeedType == 1) {
      image_index += image_speed * sprite->playbackSpeed;
    } else {
      const double fps = Timing_GetFPS();
      if (fps != 0.0) {
        image_index += static_cast<float>(sprite->playbackSpeed / fps * image_speed);
      }
    }
  } else {
    image_index += image_speed;
  }
  // Wrap once. Without frames there is nothing to wrap over.
  const float frames = sprite != nullptr ? static_cast<float>(sprite->frameCount) : 0.0f;
  if (frames <= 0.0f) return;
  if (image_index >= frames) {
    image_index -= frames;
  } else if (image_index < 0.0f) {
    image_index += frames;
  } else {
    return;
  }
  DispatchEvent(this, this, EVENT_OTHER, kOtherAnimationEnd);
}

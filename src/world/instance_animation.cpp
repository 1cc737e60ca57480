// The per-frame advance of an instance's image.
#include <cmath>

#include "core/timing.h"
#include "services/game_header.h"
#include "sprite/sprite.h"
#include "sprite/sprite_sequence_calls.h"
#include "sprite/sprite_table.h"
#include "world/event_dispatch.h"
#include "vm/compare_epsilon.h"
#include "world/instance.h"
#include "world/layer_instances.h"
#include "world/room.h"

namespace {
constexpr int32_t kOtherAnimationEnd = 7;
}  // namespace

// Takes one of three paths. Without a sprite image_index simply grows; with a sequence the head
// moves and SetSequenceHead derives image_index and raises the end event; otherwise image_index is
// advanced and wrapped here.
void CInstance::AdvanceAnimation() {
  if (sprite_index < 0) {
    // No sprite: no frames to wrap over.
    image_index += image_speed;
    return;
  }
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite != nullptr && GameHeader().format2 && sprite->sequence != nullptr) {
    // The sprite's own sequence: a script change of image_index moves the
    // head first, then the head advances.
    SpriteSequenceInfo info;
    SpriteSequence_GetInfo(sprite->sequence, &info);
    if (info.framesTrack) {
      // The frame that the head stands for now. SetSequenceHead keeps image_index equal to it, so
      // a difference above epsilon means that something else wrote image_index.
      const float shown = SpriteSequence_FrameAt(sprite->sequence, m_sequenceHeadPosition);
      const double epsilon = vm::Compare_Epsilon();
      // A NaN or infinite image_index names no keyframe: the head stays.
      if (std::fabs(image_index - shown) > epsilon && std::isfinite(image_index) && info.keyCount > 0 &&
          sprite->frameCount > 0) {
        // Maps the frame number to a share of the whole animation in [0, 1). With 4 frames and 4
        // keys, 5.5 gives 1.375, then 0.375, so e is 1.5: key 1, halfway through its span. A value
        // of -1 gives -0.25, then 0.75, which is key 3.
        float fraction = image_index / static_cast<float>(sprite->frameCount);
        fraction -= std::trunc(fraction);
        if (fraction < 0.0f) fraction += 1.0f;
        const float e = static_cast<float>(info.keyCount) * fraction;
        int32_t k = static_cast<int32_t>(std::trunc(e));
        float within = e - static_cast<float>(k);
        // Rounding can leave a value just short of the next key, such as 2.9999999; it is counted
        // as the start of key 3.
        if (within + epsilon >= 1.0) {
          ++k;
          within = 0.0f;
        }
        float start = 0.0f, span = 0.0f;
        // Silent, so the jump queues no message events; the advance below then starts from the new
        // head position.
        if (SpriteSequence_FramesKey(sprite->sequence, k, &start, &span)) SetSequenceHead(start + within * span, true);
      }
    }
    float rate = info.speed;
    // With speedType 1 the speed is a step per call; otherwise it is per second, so 15 at 60 fps
    // gives 0.25. At 0 fps the head stands still.
    if (info.speedType != 1) {
      const double fps = Timing_GetFPS();
      rate = fps != 0.0 ? static_cast<float>(info.speed / fps) : 0.0f;
    }
    SetSequenceHead(m_sequenceHeadPosition + image_speed * m_imageSpeedMultiplier * rate, false);
    return;
  }
  if (sprite != nullptr && GameHeader().format2) {
    if (sprite->playbackSpeedType == 1) {
      image_index += image_speed * sprite->playbackSpeed;
    } else {
      const double fps = Timing_GetFPS();
      if (fps != 0.0) {
        // A playback speed of 30 at 60 fps moves image_index by half of image_speed.
        image_index += static_cast<float>(sprite->playbackSpeed / fps * image_speed);
      }
    }
  } else {
    image_index += image_speed;
  }
  // Wrap once. Without frames there is nothing to wrap over.
  const float frames = sprite != nullptr ? static_cast<float>(sprite->frameCount) : 0.0f;
  if (frames <= 0.0f) return;
  // With 4 frames, 4 becomes 0, but 9.5 becomes 5.5 and is brought further down only by later
  // calls.
  if (image_index >= frames) {
    image_index -= frames;
  } else if (image_index < 0.0f) {
    image_index += frames;
  } else {
    return;
  }
  // Sent last, so the handler sees the wrapped image_index.
  DispatchEvent(this, this, EVENT_OTHER, kOtherAnimationEnd);
}

// Stores p, corrects it by the loop mode, derives image_index from the result, then queues the
// sequence's messages and sends the end event.
void CInstance::SetSequenceHead(float p, bool silent) {
  const CSprite* sprite = Sprite_Get(sprite_index);
  if (sprite == nullptr || sprite->sequence == nullptr) return;
  SpriteSequenceInfo info;
  SpriteSequence_GetInfo(sprite->sequence, &info);
  m_sequenceHeadPositionPrevious = m_sequenceHeadPosition;
  m_sequenceHeadPosition = p;
  const float direction = image_speed * m_imageSpeedMultiplier;
  const float length = info.length;
  bool ended = false;
  switch (info.loopMode) {
    // Stops at either end. The end counts as reached only when the direction points towards it, so
    // a head resting at 0 with a positive or zero direction raises no event.
    case 0:
      if (p <= 0.0f) {
        m_sequenceHeadPosition = 0.0f;
        ended = direction < 0.0f;
      } else if (p >= length) {
        m_sequenceHeadPosition = length;
        ended = direction > 0.0f;
      }
      break;
    case 1:
      if (p < 0.0f || p >= length) {
        m_sequenceHeadPosition = Math_WrapFloat(p, length);
        ended = true;
      }
      break;
    case 2:
      // Folds the head back into range; the length test guards the division. For length 10 and p =
      // 12, w is 2 and one whole length was passed, which is odd, so the head lands on 8. For p =
      // -3 it lands on 3.
      if ((p < 0.0f || p >= length) && length > 0.0f) {
        const float a = std::fabs(p);
        const float w = Math_WrapFloat(a, length);
        const bool odd = std::fmod(std::trunc(static_cast<double>(a) / length), 2.0) != 0.0;
        m_sequenceHeadPosition = odd ? length - w : w;
        ended = true;
      }
      break;
    default:
      break;
  }
  // Keeps image_index in step with the head; otherwise AdvanceAnimation would take the difference
  // for a script's change.
  if (info.framesTrack) image_index = SpriteSequence_FrameAt(sprite->sequence, m_sequenceHeadPosition);
  if (!silent && info.speed != 0.0f && Run_Room != nullptr) {
    const int32_t element = Layer_GetInstanceElementId(Run_Room, m_id);
    // An instance without a layer element has nothing to address the messages to.
    if (element != -1) {
      SpriteSequence_QueueMessageEvents(sprite->sequence, element, Timing_GetFPS(), info.speed, direction,
                                        m_sequenceHeadPositionPrevious, m_sequenceHeadPosition);
    }
  }
  if (ended) DispatchEvent(this, this, EVENT_OTHER, kOtherAnimationEnd);
}

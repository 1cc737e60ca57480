// The sprite code's calls on its own sequence (sprite/sprite_sequence_calls.h).
#include "sprite/sprite_sequence_calls.h"

#include <algorithm>

#include "sequence/sequence_load.h"
#include "sequence/sequence_model.h"
#include "value/object_container.h"

Sequence* SpriteSequence_Load(uint32_t offset) { return Sequence_LoadEmbedded(offset); }

// The casts cut toward zero, so an origin of -2.7 becomes -2. The sequence must not be null here.
void SpriteSequence_Origin(const Sequence* sequence, int32_t* x, int32_t* y) {
  *x = static_cast<int32_t>(sequence->xOrigin);
  *y = static_cast<int32_t>(sequence->yOrigin);
}

// Gives up only the container's hold; nothing is deleted directly here.
void SpriteSequence_Release(Sequence* sequence) {
  if (sequence != nullptr) ObjectContainer_Remove(sequence);
}

void SpriteSequence_Playback(const Sequence* sequence, double* speed, double* type) {
  *speed = sequence->playbackSpeed;
  *type = sequence->playbackSpeedType;
}

namespace {
// Only the last track is looked at, and its type is checked before the downcast. A frames track
// elsewhere in the list is not found.
SpriteFramesTrack* FramesTrack(const Sequence* sequence) {
  SequenceTrack* t = sequence != nullptr ? sequence->lastTrack : nullptr;
  return t != nullptr && t->type == eSTT_SpriteFrames ? static_cast<SpriteFramesTrack*>(t) : nullptr;
}
}  // namespace

void SpriteSequence_GetInfo(const Sequence* sequence, SpriteSequenceInfo* info) {
  *info = SpriteSequenceInfo{};
  if (sequence == nullptr) return;
  info->length = sequence->length;
  info->loopMode = sequence->loopMode;
  info->speed = sequence->playbackSpeed;
  info->speedType = sequence->playbackSpeedType;
  SpriteFramesTrack* frames = FramesTrack(sequence);
  info->framesTrack = frames != nullptr;
  // The count follows the track's link chain, so a linked track reports the keyframes it plays,
  // not its own.
  info->keyCount = frames != nullptr ? SequenceTrack_GetNumKeyframes(frames) : 0;
}

bool SpriteSequence_FramesKey(const Sequence* sequence, int32_t k, float* start, float* span) {
  SpriteFramesTrack* frames = FramesTrack(sequence);
  const SequenceKeyframeStore* store = frames != nullptr ? SequenceTrack_GetKeyframeStore(frames) : nullptr;
  // An empty store must leave here, as the clamp below needs an upper bound of at least 0. The
  // outputs are then left unwritten.
  if (store == nullptr || store->GetCount() == 0) return false;
  // An index out of range picks the nearest keyframe: with four keyframes, -3 gives 0 and 9 gives
  // 3.
  k = std::clamp(k, 0, store->GetCount() - 1);
  const SequenceKeyframe* key = store->Get(k);
  *start = key->frame;
  *span = key->length;
  // A stretched keyframe spans up to the next one, or to the sequence's end: keys 4 and 10 give a
  // span of 6.
  if (key->stretch != 0) {
    const SequenceKeyframe* next = store->Get(k + 1);
    *span = (next != nullptr ? next->frame : sequence->length) - key->frame;
  }
  return true;
}

float SpriteSequence_FrameAt(const Sequence* sequence, float head) {
  SpriteFramesTrack* frames = FramesTrack(sequence);
  return frames != nullptr ? frames->GetFrameAt(head) : -1.0f;
}

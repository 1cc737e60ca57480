// The sprite code's calls on its own sequence (sprite/sprite_sequence_calls.h).
#include "sprite/sprite_sequence_calls.h"

#include "sequence/sequence_load.h"
#include "sequence/sequence_model.h"
#include "value/object_container.h"

Sequence* SpriteSequence_Load(uint32_t offset) { return Sequence_LoadEmbedded(offset); }

void SpriteSequence_Origin(const Sequence* sequence, int32_t* x, int32_t* y) {
  *x = static_cast<int32_t>(sequence->xOrigin);
  *y = static_cast<int32_t>(sequence->yOrigin);
}

void SpriteSequence_Release(Sequence* sequence) {
  if (sequence != nullptr) ObjectContainer_Remove(sequence);
}

void SpriteSequence_Playback(const Sequence* sequence, double* speed, double* type) {
  *speed = sequence->playbackSpeed;
  *type = sequence->playbackSpeedType;
}

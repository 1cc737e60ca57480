// What the sequence track drawers share: the world-matrix scope, the
// track/node walk and the active keyframe of a track.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "sequence/sequence_instance.h"
#include "sequence/sequence_model.h"

namespace sequence_draw {

// Saves the world matrix; Set replaces it (flush, products recomputed and
// uploaded); the destructor restores the saved one when it was replaced.
class WorldMatrixScope {
 public:
  WorldMatrixScope();
  ~WorldMatrixScope();
  WorldMatrixScope(const WorldMatrixScope&) = delete;
  WorldMatrixScope& operator=(const WorldMatrixScope&) = delete;
  // The world becomes `m` × the saved world (m applies first).
  void Premultiply(const Matrix& m);
  void Set(const Matrix& m);
  const Matrix& Saved() const { return saved_; }

 private:
  Matrix saved_;
  bool changed_ = false;
};

// Parameter tracks (real, colour, bool, string) carry values for their
// parent and are never drawn.
inline bool IsParameterTrack(const SequenceTrack* t) {
  return t->type == eSTT_Real || t->type == eSTT_Colour || t->type == eSTT_Bool || t->type == eSTT_String;
}
// Whether the track takes an evaluated node in the walk.
inline bool TakesNode(const SequenceTrack* t) { return !IsParameterTrack(t) && t->IsEnabled(); }

// The keyframe of the track active at the head (the sequence's length as
// the end), or null; `index` receives its index in `store`.
const SequenceKeyframe* ActiveKeyframe(SequenceTrack* track, float head, const Sequence* sequence,
                                       const SequenceKeyframeStore** store = nullptr, int32_t* index = nullptr);

// A float truncated toward zero as an int32; NaN gives 0 and values beyond
// the int32 range the nearest end.
int32_t TruncToInt(double value);

}  // namespace sequence_draw

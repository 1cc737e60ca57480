// Test helper: a linear real parameter track of a kind under an owner track,
// with keyframes {frame, channel 0 value, channel 1 value}.
#pragma once

#include <array>
#include <initializer_list>

#include "sequence/sequence_track.h"

namespace sequence_test {

inline RealTrack* AddRealParam(SequenceTrack* owner, int32_t kind, std::initializer_list<std::array<float, 3>> keys,
                               bool exclusive = false) {
  auto* t = static_cast<RealTrack*>(SequenceTrack_New(eSTT_Real));
  t->subType = kind;
  t->exclusive = exclusive;
  t->interpolation = 1;
  for (const auto& k : keys) {
    KeyframeChannelMap* map = KeyframeChannelMap_New();
    for (int32_t c = 0; c < 2; ++c) {
      auto* d = new SequenceRealKeyframeData();
      d->channel = c;
      d->value = k[1 + c];
      map->Insert(c, d);
    }
    t->keyframes->AddKeyframe(k[0], 1, false, map);
  }
  owner->AppendChild(t);
  return t;
}

}  // namespace sequence_test

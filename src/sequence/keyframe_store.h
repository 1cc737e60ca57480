// Keyframe stores and keyframes. A store holds the keyframes of one track
// (or a sequence's moments or message events) in ascending order of frame,
// never two with equal frames; a keyframe holds its frame, length, stretch
// and disabled flags and a channel map from channel number to one
// keyframe-data object.
//
// Coverage: a keyframe at frame f covers [f, f + span): span is its length,
// or for a stretching keyframe the distance to the next keyframe's frame
// (unbounded for the last one). The last keyframe also covers the end value
// (the sequence's length) when it ends exactly there.
#pragma once

#include <cstdint>
#include <vector>

#include "sequence/keyframe_data.h"
#include "sequence/sequence_object.h"

// Channel number -> keyframe data. A keyframe's map starts at capacity 1.
using KeyframeChannelMap = IntHashMap<SequenceKeyframeData*>;
// A new, empty channel map of capacity 1.
KeyframeChannelMap* KeyframeChannelMap_New();

class SequenceKeyframe : public SequenceObject {
 public:
  explicit SequenceKeyframe(int32_t kind);
  ~SequenceKeyframe() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void RefreshFromChildren() override;

  const int32_t kind;
  float frame = 0.0f;
  float length = 0.0f;
  uint8_t stretch = 0;
  uint8_t disabled = 0;
  KeyframeChannelMap* channels = nullptr;  // owned
};

// The data of the keyframe's first used channel (slot order), or null.
SequenceKeyframeData* Keyframe_FirstChannel(const SequenceKeyframe* keyframe);
// The same, of the kind (null when the first channel holds another kind).
template <typename T>
T* Keyframe_FirstChannelOf(const SequenceKeyframe* keyframe) {
  return KeyframeData_As<T>(Keyframe_FirstChannel(keyframe));
}
inline SequenceTextKeyframeData* TextKeyframe_FirstChannel(const SequenceKeyframe* keyframe) {
  return Keyframe_FirstChannelOf<SequenceTextKeyframeData>(keyframe);
}
inline SequenceParticleKeyframeData* ParticleKeyframe_FirstChannel(const SequenceKeyframe* keyframe) {
  return Keyframe_FirstChannelOf<SequenceParticleKeyframeData>(keyframe);
}
inline SequenceRealKeyframeData* RealKeyframe_FirstChannel(const SequenceKeyframe* keyframe) {
  return Keyframe_FirstChannelOf<SequenceRealKeyframeData>(keyframe);
}

class SequenceKeyframeStore : public SequenceObject {
 public:
  explicit SequenceKeyframeStore(int32_t kind);
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void RefreshFromChildren() override;

  // Adds a keyframe at its place in frame order; on true the keyframe owns
  // the channel map, on false (a keyframe with an equal frame exists: -0
  // equals 0, NaN equals nothing) nothing changed and the caller keeps it.
  bool AddKeyframe(float frame, float length, bool stretch, KeyframeChannelMap* channels);
  // Adds a keyframe whose one channel holds the data (tests and built-ins);
  // the keyframe, or null when refused.
  SequenceKeyframe* AddKeyframeWith(float frame, float length, bool stretch, int32_t channel,
                                    SequenceKeyframeData* data);
  // The first keyframe whose frame equals the argument, or null.
  SequenceKeyframe* FindExact(float frame) const;
  int32_t GetCount() const { return static_cast<int32_t>(keyframes.size()); }
  SequenceKeyframe* Get(int32_t index) const {
    return index >= 0 && index < GetCount() ? keyframes[static_cast<size_t>(index)] : nullptr;
  }

  // The run of indices met moving from `from` to `to`: start is met first,
  // end last (start > end moving down). False when none.
  bool GetKeyframesInRange(float from, float to, int32_t* start, int32_t* end, float direction, bool include_end,
                           float end_value) const;
  // Up to two runs crossed by one head move under a loop mode (0 once, 1
  // loop, 2 ping-pong); unused runs hold -1. True when a run was found.
  bool GetCrossedKeyframes(int32_t loop_mode, float step_reciprocal, float length, float from, float to,
                           float direction, int32_t starts[2], int32_t ends[2], bool include_ends,
                           bool wrapped) const;

  const int32_t kind;
  std::vector<SequenceKeyframe*> keyframes;
};

// A store of the keyframe kind; null for a number that names none.
SequenceKeyframeStore* SequenceKeyframeStore_New(int32_t kind);
// A keyframe of the kind (frame 0, length 0, an empty channel map); null for
// a number that names none.
SequenceKeyframe* SequenceKeyframe_New(int32_t kind);

// The keyframe index covering the position (the end rule applies), or -1.
int32_t KeyframeStore_FindIndexAt(const SequenceKeyframeStore* store, float position, float end);
SequenceKeyframe* KeyframeStore_FindAt(const SequenceKeyframeStore* store, float position, float end);
// The same search under the name the sprite code uses.
inline int32_t KeyframeStore_FindIndex(const SequenceKeyframeStore* store, float position, float end) {
  return KeyframeStore_FindIndexAt(store, position, end);
}
// The covering keyframe (no end rule) and the one after it; the outputs are
// written only when a keyframe covers the position.
void KeyframeStore_FindAtWithNext(const SequenceKeyframeStore* store, float position, SequenceKeyframe** keyframe,
                                  SequenceKeyframe** next);
// A keyframe's length: its own, or for a stretching one (the next frame, or
// `end` for the last) - its frame - 1. 0 for an index outside the store.
float KeyframeStore_GetLength(const SequenceKeyframeStore* store, int32_t index, float end);

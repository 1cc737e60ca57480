// Keyframe data: what one channel of a keyframe carries for its track kind
// (a sprite, an object, a sound, a nested sequence, a text, a value, a
// colour and its curve, message events, a moment's function). One class per
// kind; every object has object kind 16 and `channel` -1 when made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/sequence_object.h"

class AnimationCurve;
struct Sequence;

// Keyframe kinds: the track kinds that hold keyframes, plus the two kinds
// of a sequence's own stores.
enum SequenceKeyframeKind : int32_t {
  eSKK_Graphic = 1,
  eSKK_Audio = 2,
  eSKK_Real = 3,
  eSKK_Colour = 4,
  eSKK_Bool = 5,
  eSKK_String = 6,
  eSKK_Sequence = 7,
  eSKK_SpriteFrames = 13,
  eSKK_Instance = 14,
  eSKK_MessageEvent = 15,
  eSKK_Moment = 16,
  eSKK_Text = 17,
  eSKK_Particle = 18,
};
// Whether the number names one of the thirteen keyframe kinds.
bool SequenceKeyframeKind_IsValid(int32_t kind);

class SequenceKeyframeData : public SequenceObject {
 public:
  explicit SequenceKeyframeData(int32_t kind);
  const int32_t kind;
  int32_t channel = -1;
};

// A keyframe data object of the kind; null for a number that names none.
SequenceKeyframeData* SequenceKeyframeData_New(int32_t kind);

// Down-casts checked against the kind (null for another kind or null).
template <typename T>
T* KeyframeData_As(SequenceKeyframeData* data) {
  return data != nullptr && data->kind == T::kKind ? static_cast<T*>(data) : nullptr;
}
template <typename T>
const T* KeyframeData_As(const SequenceKeyframeData* data) {
  return data != nullptr && data->kind == T::kKind ? static_cast<const T*>(data) : nullptr;
}

class SequenceGraphicKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Graphic;
  SequenceGraphicKeyframeData();
  int32_t spriteIndex = -1;
};

class SequenceAudioKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Audio;
  SequenceAudioKeyframeData();
  int32_t soundIndex = -1;
  int32_t emitterIndex = -1;
  int32_t playbackMode = 0;
};

// A curve reference: the data names a curve when curveIndex is not -1 or it
// holds an embedded curve; `embedded` says which is meant. A table curve a
// script gave is kept beside its index (`curve` with `embedded` 0): once
// destroyed, its slot may hold another curve, which the data does not name.
struct KeyframeCurveRef {
  int32_t embedded = 0;
  int32_t curveIndex = -1;
  AnimationCurve* curve = nullptr;  // a curve outside the table, the table curve given, or null
  bool NamesCurve() const { return curveIndex != -1 || curve != nullptr; }
  void Clear() { *this = KeyframeCurveRef{}; }
  // The curve in the slot of curveIndex; null for an empty slot, and for a
  // slot that no longer holds the table curve given.
  AnimationCurve* TableCurve() const;
};

class SequenceRealKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Real;
  SequenceRealKeyframeData();
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  float value = 0.0f;
  KeyframeCurveRef curve;
};

class SequenceColourKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Colour;
  SequenceColourKeyframeData();
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  uint32_t colour = 0xFFFFFFFFu;  // red in the low byte, alpha in the high byte
  KeyframeCurveRef curve;
};

class SequenceBoolKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Bool;
  SequenceBoolKeyframeData();
  bool value = false;
};

class SequenceStringKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_String;
  SequenceStringKeyframeData();
  std::string value;
  bool hasValue = false;
};

class SequenceSequenceKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Sequence;
  SequenceSequenceKeyframeData();
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // The sequence in the slot of `sequence`; null for an empty slot, and for
  // a slot that no longer holds the sequence a script gave (destroyed, its
  // slot taken by another).
  Sequence* Nested() const;
  int32_t sequence = -1;  // a sequence-table index
  Sequence* given = nullptr;  // the sequence a script gave with the index; null: the index alone
};

class SequenceSpriteFramesKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_SpriteFrames;
  SequenceSpriteFramesKeyframeData();
  int32_t imageIndex = 0;
};

class SequenceInstanceKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Instance;
  SequenceInstanceKeyframeData();
  int32_t objectIndex = -1;
};

class SequenceMessageEventKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_MessageEvent;
  SequenceMessageEventKeyframeData();
  std::vector<std::string> events;
};

class SequenceMomentKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Moment;
  SequenceMomentKeyframeData();
  std::string eventName;  // the function's name until events are bound
  bool hasEventName = false;
};

class SequenceTextKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Text;
  SequenceTextKeyframeData();
  std::string text;
  bool wrap = false;
  int32_t alignment = 0;  // horizontal in the low byte, vertical from bit 8 up
  int32_t fontIndex = -1;
};

class SequenceParticleKeyframeData : public SequenceKeyframeData {
 public:
  static constexpr int32_t kKind = eSKK_Particle;
  SequenceParticleKeyframeData();
  int32_t particleSystemIndex = -1;
};

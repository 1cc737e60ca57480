// The base of every sequence-family object (sequences, tracks, keyframe
// stores, keyframes, keyframe data, animation curves, their channels and
// points): a collected script object with two change stamps taken from one
// global change counter.
//
// - Touch: modifiedStamp = the counter, then the counter goes up by one.
// - IsChangedSince(s): once per counter value the object refreshes itself
//   from its children (RefreshFromChildren), then answers s < modifiedStamp.
// A consumer that cached something computed at stamp S asks IsChangedSince(S)
// before reusing it.
//
// Also the integer-keyed maps the sequence code keeps its lookups in: the
// core's CHashMap with the key hash (k * 0x1E3779B1 + 1) & 0x7FFFFFFF.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "value/script_object.h"

struct GCDeferredList;

// Object kinds of the sequence family.
enum : int32_t {
  kObjectKind_Sequence = 8,
  kObjectKind_SequenceInstance = 9,
  kObjectKind_SequenceTrack = 10,
  kObjectKind_AnimationCurve = 11,
  kObjectKind_AnimationCurveChannel = 12,
  kObjectKind_CurvePoint = 13,
  kObjectKind_SequenceKeyframeStore = 14,
  kObjectKind_SequenceKeyframe = 15,
  kObjectKind_SequenceKeyframeData = 16,
  kObjectKind_SequenceEvalNode = 18,
};

// Integer keys; finds match on the 31-bit hash alone (a bijection on the low
// 31 bits, so non-negative keys never collide). The smallest capacity is 1
// (a keyframe's channel map).
struct SequenceIntKeyHash : IntKeyHash {
  static constexpr bool kFindByHashOnly = true;
  static constexpr uint32_t kMinCapacity = 1;
};
template <typename V>
using IntHashMap = CHashMap<int32_t, V, SequenceIntKeyHash>;

// The map's first used entry in slot order, or null.
template <typename V>
typename IntHashMap<V>::Entry* IntHashMap_FirstUsed(IntHashMap<V>* map) {
  if (map == nullptr) return nullptr;
  for (uint32_t i = 0; i < map->SlotCount(); ++i) {
    if (map->IsUsedAt(i)) return map->EntryAt(i);
  }
  return nullptr;
}
// The first used entry at or after *index, which moves one past it; null
// once the index passes the last slot.
template <typename V>
typename IntHashMap<V>::Entry* IntHashMap_Next(IntHashMap<V>* map, uint32_t* index) {
  if (map == nullptr) return nullptr;
  while (*index < map->SlotCount()) {
    const uint32_t at = (*index)++;
    if (map->IsUsedAt(at)) return map->EntryAt(at);
  }
  return nullptr;
}

class SequenceObject : public CScriptObject {
 public:
  // Entered in the object table in the allocation generation, with the kind.
  explicit SequenceObject(int32_t objectKind);
  ~SequenceObject() override;

  // Frees the variables (no deferred list / with it), then deletes.
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;

  virtual void RefreshFromChildren() {}
  bool IsChangedSince(int32_t stamp);
  void Touch();

  int32_t modifiedStamp = 0;
  int32_t refreshedStamp = 0;
};

// The global change counter (starts at 1).
int32_t SequenceObject_Counter();
// Back to 1 (tests).
void SequenceObject_ResetCounter();
// The counter read, and advanced (the value before is returned).
inline int32_t SequenceSerial_Get() { return SequenceObject_Counter(); }
int32_t SequenceSerial_Next();

// Deletes an object that no collector pass has taken: out of the remembered
// sets and the object table, then deleted. Null does nothing.
void SequenceObject_Delete(SequenceObject* obj);

/*
 * Keeps keyframes in time order, finds the one at a position and lists those that a moving
 * playhead has crossed. AddKeyframe keeps the list ascending with no two frames equal, and the
 * binary searches Search and LastWhere depend on that order. GetCrossedKeyframes splits a step at
 * a loop or bounce point and hands each leg to GetKeyframesInRange. Stores, keyframes and channel
 * data form a tree: Mark walks down it for the collector, and RefreshFromChildren draws newer
 * change stamps up it.
 */
#include "sequence/keyframe_store.h"

#include <algorithm>
#include <cfloat>

#include "sequence/anim_curve.h"
#include "sequence/sequence_structs.h"
#include "value/class_binding.h"
#include "value/gc.h"

namespace {

CScriptObject* s_keyframePrototype = nullptr;

// The curve a real keyframe's data names in the curve table, or null.
AnimationCurve* TableCurveOf(const SequenceKeyframeData* data) {
  const auto* real = KeyframeData_As<SequenceRealKeyframeData>(data);
  return real != nullptr ? real->curve.TableCurve() : nullptr;
}

// How long keyframe i lasts: its own length, or, when stretched, up to the next keyframe's start.
// Stretched frames at 10 and 25 give 15 for the first; a stretched last one is open-ended, written
// as FLT_MAX.
float Span(const std::vector<SequenceKeyframe*>& k, size_t i) {
  const SequenceKeyframe& f = *k[i];
  if (f.stretch == 0) return f.length;
  return i + 1 < k.size() ? k[i + 1]->frame - f.frame : FLT_MAX;
}

// The span is half open, so with spans 0 to 10 and 10 to 20, position 10 belongs to the second.
bool Covers(const std::vector<SequenceKeyframe*>& k, size_t i, float t) {
  const float f = k[i]->frame;
  return f <= t && t < f + Span(k, i);
}

// The middle-first search; with `end_rule` the last keyframe also covers
// the end value when it ends exactly there.
int32_t Search(const SequenceKeyframeStore* store, float t, bool end_rule, float e) {
  if (store == nullptr || store->keyframes.empty()) return -1;
  const std::vector<SequenceKeyframe*>& k = store->keyframes;
  const size_t n = k.size();
  size_t lo = 0, hi = n, mid = n >> 1;
  // The loop ends when mid has come down to lo. With 4 keyframes, an early position probes 2, then
  // 1, and leaves index 0 to the test after the loop. That test also serves a single keyframe, for
  // which the loop is skipped.
  while (n > 1 && lo != mid) {
    if (Covers(k, mid, t)) return static_cast<int32_t>(mid);
    if (t < k[mid]->frame) {
      hi = mid;
    } else {
      lo = mid;
    }
    mid = (lo + hi) >> 1;
  }
  if (Covers(k, mid, t)) return static_cast<int32_t>(mid);
  // A last keyframe at 50 with length 10 does not cover 60, but with e at 60 this line still
  // answers it.
  if (end_rule && mid + 1 == n && t == e && k[mid]->frame + Span(k, mid) == e) return static_cast<int32_t>(mid);
  return -1;
}

// The last index whose frame passes the test (0 when none does).
template <typename Test>
int32_t LastWhere(const std::vector<SequenceKeyframe*>& k, Test test) {
  const int32_t n = static_cast<int32_t>(k.size());
  int32_t lower = 0, upper = n, probe = n / 2;
  // Index 0 is not probed, so callers must allow for 0 coming back when nothing passes. The test
  // has to hold for a leading part of the list. For frames 0, 10, 20 and f <= 15, index 1 passes,
  // 2 fails, and the answer is 1.
  while (probe != lower) {
    if (test(k[static_cast<size_t>(probe)]->frame)) {
      lower = probe;
    } else {
      upper = probe;
    }
    probe = (lower + upper) / 2;
  }
  return lower;
}

}  // namespace

KeyframeChannelMap* KeyframeChannelMap_New() { return new KeyframeChannelMap(1); }

// ---- Keyframes -----------------------------------------------------------------------------

SequenceKeyframe::SequenceKeyframe(int32_t k)
    : SequenceObject(kObjectKind_SequenceKeyframe), kind(k), channels(KeyframeChannelMap_New()) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_KeyframeProperties(&count);
  CScriptObject::BindClass(this, &s_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype", records,
                           count);
}

SequenceKeyframe::~SequenceKeyframe() { delete channels; }

bool SequenceKeyframe::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  uint32_t at = 0;
  while (auto* e = IntHashMap_Next(channels, &at)) {
    if (e->value != nullptr) GC_PushMark(e->value, false);
  }
  return true;
}

void SequenceKeyframe::RefreshFromChildren() {
  // Taken before the loop, so raising the stamp for one child does not hide the next: from 5,
  // children at 9 and 7 are both tested against 5, and max keeps 9.
  const int32_t since = modifiedStamp;
  uint32_t at = 0;
  while (auto* e = IntHashMap_Next(channels, &at)) {
    if (kind == eSKK_Real) {
      AnimationCurve* curve = TableCurveOf(e->value);
      if (curve != nullptr && curve->IsChangedSince(since)) modifiedStamp = std::max(modifiedStamp, curve->modifiedStamp);
    } else if (e->value != nullptr && e->value->IsChangedSince(since)) {
      modifiedStamp = std::max(modifiedStamp, e->value->modifiedStamp);
    }
  }
}

SequenceKeyframeData* Keyframe_FirstChannel(const SequenceKeyframe* keyframe) {
  if (keyframe == nullptr) return nullptr;
  auto* e = IntHashMap_FirstUsed(keyframe->channels);
  return e != nullptr ? e->value : nullptr;
}

SequenceKeyframe* SequenceKeyframe_New(int32_t kind) {
  return SequenceKeyframeKind_IsValid(kind) ? new SequenceKeyframe(kind) : nullptr;
}

// ---- Stores ---------------------------------------------------------------------------------

SequenceKeyframeStore::SequenceKeyframeStore(int32_t k) : SequenceObject(kObjectKind_SequenceKeyframeStore), kind(k) {
  // A plain struct of its own class name.
  CScriptObject::BindClass(this, nullptr, "SequenceKeyframeStore", nullptr, nullptr, 0);
  m_prototype = Struct_SharedPrototype();
  GC_WriteBarrier(this, m_prototype);
  SequenceStructs_BindStore(this);
}

bool SequenceKeyframeStore::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  for (SequenceKeyframe* k : keyframes) {
    if (k != nullptr) GC_PushMark(k, false);
  }
  return true;
}

void SequenceKeyframeStore::RefreshFromChildren() {
  const int32_t since = modifiedStamp;
  for (SequenceKeyframe* k : keyframes) {
    if (k != nullptr && k->IsChangedSince(since)) modifiedStamp = std::max(modifiedStamp, k->modifiedStamp);
  }
}

// The keyframe takes ownership of map on success only. When the frame is already taken, false
// comes back before anything is made and the caller still owns the map, which is why
// AddKeyframeWith deletes it.
bool SequenceKeyframeStore::AddKeyframe(float frame, float length, bool stretch, KeyframeChannelMap* map) {
  for (const SequenceKeyframe* k : keyframes) {
    if (k->frame == frame) return false;
  }
  auto* keyframe = new SequenceKeyframe(kind);
  keyframe->frame = frame;
  keyframe->length = length;
  keyframe->stretch = stretch ? 1 : 0;
  if (map != nullptr) {
    // The constructor has already made an empty map, which would leak if it were just overwritten.
    delete keyframe->channels;
    keyframe->channels = map;
  }
  uint32_t at = 0;
  while (auto* e = IntHashMap_Next(keyframe->channels, &at)) GC_WriteBarrier(keyframe, e->value);
  // Inserting before the first later frame keeps the list ascending, as both searches need.
  const auto place =
      std::find_if(keyframes.begin(), keyframes.end(), [frame](const SequenceKeyframe* k) { return k->frame > frame; });
  keyframes.insert(place, keyframe);
  GC_WriteBarrier(this, keyframe);
  keyframe->Touch();
  Touch();
  if (kind == eSKK_Real) {
    at = 0;
    while (auto* e = IntHashMap_Next(keyframe->channels, &at)) GC_WriteBarrier(this, TableCurveOf(e->value));
  }
  return true;
}

SequenceKeyframe* SequenceKeyframeStore::AddKeyframeWith(float frame, float length, bool stretch, int32_t channel,
                                                         SequenceKeyframeData* data) {
  KeyframeChannelMap* map = KeyframeChannelMap_New();
  if (data != nullptr) {
    data->channel = channel;
    map->Insert(channel, data);
  }
  if (!AddKeyframe(frame, length, stretch, map)) {
    delete map;
    return nullptr;
  }
  return FindExact(frame);
}

SequenceKeyframe* SequenceKeyframeStore::FindExact(float frame) const {
  for (SequenceKeyframe* k : keyframes) {
    if (k->frame == frame) return k;
  }
  return nullptr;
}

// The bounds may come in either order. Going forward, a keyframe that starts exactly at the upper
// bound is left out; going backward, one that ends exactly at the lower bound is. include_end
// lifts this at end_value and at 0 respectively. On false, start and end are not written.
bool SequenceKeyframeStore::GetKeyframesInRange(float from, float to, int32_t* start, int32_t* end, float direction,
                                                bool include_end, float end_value) const {
  if (keyframes.empty()) return false;
  const float lo = std::min(from, to);
  const float hi = std::max(from, to);
  const float first_frame = keyframes.front()->frame;
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  if (direction > 0.0f) {
    upper_inclusive = include_end && hi == end_value;
    if (upper_inclusive ? first_frame > hi : first_frame >= hi) return false;
  } else {
    if (first_frame > hi) return false;
    lower_inclusive = include_end && lo == 0.0f;
  }
  const auto ends_before_lo = [&](const SequenceKeyframe* k) {
    const float stop = k->frame + k->length;
    return stop < lo || (stop == lo && !lower_inclusive);
  };
  const SequenceKeyframe* last_keyframe = keyframes.back();
  if (last_keyframe->stretch == 0 && ends_before_lo(last_keyframe)) return false;
  int32_t first = LastWhere(keyframes, [lo](float f) { return f <= lo; });
  // For keyframes at 0 and 10, both 5 long, and the range 7 to 9, first begins at 0, which ends at
  // 5, so it moves to 1. last is 0, below first: the range lies in a gap and nothing is found.
  if (ends_before_lo(keyframes[static_cast<size_t>(first)])) ++first;
  const int32_t last = upper_inclusive ? LastWhere(keyframes, [hi](float f) { return f <= hi; })
                                       : LastWhere(keyframes, [hi](float f) { return f < hi; });
  if (last < first) return false;
  // start is the keyframe met first in the direction of travel, so a falling range has the higher
  // index there.
  if (from > to) {
    *start = last;
    *end = first;
  } else {
    *start = first;
    *end = last;
  }
  return true;
}

bool SequenceKeyframeStore::GetCrossedKeyframes(int32_t loop_mode, float step_reciprocal, float length, float from,
                                                float to, float direction, int32_t starts[2], int32_t ends[2],
                                                bool include_ends, bool wrapped) const {
  starts[0] = starts[1] = ends[0] = ends[1] = -1;
  bool found = false;
  const auto query = [&](int32_t k, float a, float b, float d, bool f, float e) {
    if (GetKeyframesInRange(a, b, &starts[k], &ends[k], d, f, e)) {
      found = true;
    } else {
      starts[k] = ends[k] = -1;
    }
  };
  const bool up = direction > 0.0f;
  switch (loop_mode) {
    case 0:
      query(0, from, to, direction, include_ends, length);
      break;
    case 1: {
      // A move against the direction means the playhead passed the end. With length 60, going up
      // from 58 to 3, leg 0 is 58 to 60 and leg 1 is 0 to 3.
      const bool wrap = wrapped || (up && from > to) || (!up && to > from);
      if (!wrap) {
        query(0, from, to, direction, include_ends, length);
      } else if (up) {
        if (!(include_ends && from == length)) query(0, from, length, direction, include_ends, length);
        query(1, 0.0f, to, direction, include_ends, length);
      } else {
        if (!(include_ends && from == 0.0f)) query(0, from, 0.0f, direction, include_ends, length);
        query(1, length, to, direction, include_ends, length);
      }
      break;
    }
    case 2: {
      const float step = step_reciprocal > 0.0f ? 1.0f / step_reciprocal : 0.0f;
      // direction is the one after the turn. A step of 2 that goes down from 1 and returns to 1
      // covers 0, which is below 1.98, so it counts as a bounce with legs 1 to 0 and 0 to 1. The
      // factor 0.99 leaves room for rounding.
      const bool bounce = wrapped || (up && (from > to || to - from < 0.99f * step)) ||
                          (!up && (to > from || from - to < 0.99f * step));
      if (!bounce) {
        query(0, from, to, direction, false, -1.0f);
      } else if (up) {
        // This leg ran before the turn, so the direction is negated for it.
        if (!(include_ends && from <= 0.0f)) query(0, from, 0.0f, -direction, false, -1.0f);
        query(1, 0.0f, to, direction, include_ends, length);
      } else {
        if (!(include_ends && from >= length)) query(0, from, length, -direction, false, -1.0f);
        query(1, length, to, direction, include_ends, length);
      }
      break;
    }
    default:
      return false;
  }
  return found;
}

SequenceKeyframeStore* SequenceKeyframeStore_New(int32_t kind) {
  return SequenceKeyframeKind_IsValid(kind) ? new SequenceKeyframeStore(kind) : nullptr;
}

// ---- Queries --------------------------------------------------------------------------------

int32_t KeyframeStore_FindIndexAt(const SequenceKeyframeStore* store, float position, float end) {
  return Search(store, position, true, end);
}

SequenceKeyframe* KeyframeStore_FindAt(const SequenceKeyframeStore* store, float position, float end) {
  const int32_t i = Search(store, position, true, end);
  return i >= 0 ? store->keyframes[static_cast<size_t>(i)] : nullptr;
}

void KeyframeStore_FindAtWithNext(const SequenceKeyframeStore* store, float position, SequenceKeyframe** keyframe,
                                  SequenceKeyframe** next) {
  const int32_t i = Search(store, position, false, 0.0f);
  // Nothing is written when no keyframe covers the position, so callers must set both pointers
  // beforehand.
  if (i < 0) return;
  *keyframe = store->keyframes[static_cast<size_t>(i)];
  *next = store->Get(i + 1);
}

float KeyframeStore_GetLength(const SequenceKeyframeStore* store, int32_t index, float end) {
  const SequenceKeyframe* k = store != nullptr ? store->Get(index) : nullptr;
  if (k == nullptr) return 0.0f;
  if (k->stretch == 0) return k->length;
  const SequenceKeyframe* next = store->Get(index + 1);
  // Frame 10 with the next at 20 gives 9, one less than Span; after the last keyframe, end takes
  // the place of the next frame.
  return (next != nullptr ? next->frame : end) - k->frame - 1.0f;
}

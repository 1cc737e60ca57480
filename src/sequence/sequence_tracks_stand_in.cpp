// stand-in: see sequence_tracks_stand_in.h.
#include "sequence/sequence_tracks_stand_in.h"

#include <algorithm>

namespace {
// Longer chains of linked tracks than this are taken as a circle.
constexpr int32_t kMaxLinkChain = 256;
}  // namespace

// The data sits behind its own unique_ptr, so the returned pointer stays good when later channels
// make the vector grow. A channel already present gets a second entry.
SequenceKeyframeData* SequenceKeyframe::AddChannel(int32_t channel) {
  channels.push_back(SequenceChannel{channel, std::make_unique<SequenceKeyframeData>()});
  return channels.back().data.get();
}

// The returned pointer goes into the vector itself: finish with it before the next Add, which may
// move the keyframes.
SequenceKeyframe* KeyframeStore::Add(float key, float length, bool stretch) {
  keyframes.emplace_back();
  SequenceKeyframe& k = keyframes.back();
  k.key = key;
  k.length = length;
  k.stretch = stretch;
  return &k;
}

SequenceTrack* Sequence_StandInAddTrack(Sequence* sequence, SequenceTrack* parent, int32_t type, int32_t id) {
  if (sequence == nullptr) return nullptr;
  sequence->ownedTracks.push_back(std::make_unique<SequenceTrack>());
  SequenceTrack* track = sequence->ownedTracks.back().get();
  track->type = type;
  track->id = id;
  // Pointing at the link rather than the track lets an empty list and a filled one share the same
  // append.
  SequenceTrack** link = parent != nullptr ? &parent->firstChild : &sequence->tracks;
  while (*link != nullptr) link = &(*link)->next;
  *link = track;
  return track;
}

SequenceTrack* SequenceTrack_GetLinkedTrack(const SequenceTrack* track) {
  return track != nullptr ? track->linkedTrack : nullptr;
}

const KeyframeStore* SequenceTrack_GetKeyframeStore(const SequenceTrack* track) {
  for (int32_t steps = 0; track != nullptr; ++steps) {
    if (track->linkedTrack == nullptr) return &track->keyframes;
    // Up to 256 links are followed; a chain that still links on after that answers null.
    if (steps == kMaxLinkChain) return nullptr;
    track = track->linkedTrack;
  }
  return nullptr;
}

int32_t SequenceTrack_GetNumKeyframes(const SequenceTrack* track) {
  const KeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  return store != nullptr ? static_cast<int32_t>(store->keyframes.size()) : 0;
}

SequenceKeyframeData* Keyframe_FirstChannel(const SequenceKeyframe* keyframe) {
  if (keyframe == nullptr) return nullptr;
  for (const SequenceChannel& c : keyframe->channels) {
    // An entry with a positive key but no data is passed over too, so a later one can answer.
    if (c.key > 0 && c.data != nullptr) return c.data.get();
  }
  return nullptr;
}

int32_t KeyframeStore_FindAt(const KeyframeStore* store, float time, float end) {
  // The self-comparison turns away NaN, which has no place in the ordering the search relies on.
  if (store == nullptr || store->keyframes.empty() || !(time == time)) return -1;
  const std::vector<SequenceKeyframe>& k = store->keyframes;
  // The last keyframe starting at or before the time.
  const auto after =
      std::upper_bound(k.begin(), k.end(), time, [](float t, const SequenceKeyframe& f) { return t < f.key; });
  if (after == k.begin()) return -1;
  // Among keyframes with equal keys the last one is taken. With keys 0 and 10, time 7 gives index
  // 0.
  const auto index = static_cast<int32_t>(after - k.begin()) - 1;
  const SequenceKeyframe& f = k[static_cast<size_t>(index)];
  const bool last = static_cast<size_t>(index) + 1 == k.size();
  if (f.stretch) {
    if (last || time < k[static_cast<size_t>(index) + 1].key) return index;
    return -1;
  }
  // Unstretched keyframes may leave gaps: key 0 with length 5 does not cover time 7, so the answer
  // is -1.
  const float stop = f.key + f.length;
  if (time < stop) return index;
  // Without this the final instant would show nothing: key 10 with length 5 and end 15 still
  // answers at time 15.
  if (last && time == end && stop == end) return index;
  return -1;
}

float KeyframeStore_GetLength(const KeyframeStore* store, int32_t index, float end) {
  const SequenceKeyframe* f = KeyframeStore_Get(store, index);
  if (f == nullptr) return 0.0f;
  if (!f->stretch) return f->length;
  const size_t next = static_cast<size_t>(index) + 1;
  // With stretched keys 0 and 10 and end 15, the lengths come out as 9 and 4.
  const float stop = next < store->keyframes.size() ? store->keyframes[next].key : end;
  return stop - f->key - 1.0f;
}

const SequenceKeyframe* KeyframeStore_Get(const KeyframeStore* store, int32_t index) {
  if (store == nullptr || index < 0 || static_cast<size_t>(index) >= store->keyframes.size()) return nullptr;
  return &store->keyframes[static_cast<size_t>(index)];
}

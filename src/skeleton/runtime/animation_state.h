// The animation state: tracks of animations that play, mix from one to the
// next and layer over each other, and the listener that hears what happens.
#pragma once

#include <cfloat>
#include <unordered_map>

#include "skeleton/runtime/animation.h"

namespace skel {

class AnimationState;

// The mix durations between pairs of animations, and the default for the
// rest.
class AnimationStateData {
 public:
  struct Mix {
    const Animation* from;
    const Animation* to;
    float duration;
  };

  explicit AnimationStateData(SkeletonData& data) : skeletonData(data) {}
  static AnimationStateData* create(SkeletonData& data) { return skel::create<AnimationStateData>(data); }
  static void dispose(AnimationStateData* data) { destroy(data); }

  // A duration that is negative or not finite is taken as 0. An existing
  // pair is overwritten.
  void setMix(const Animation* from, const Animation* to, float duration);
  // False (nothing set) when either animation is missing.
  bool setMix(std::string_view from, std::string_view to, float duration);
  // The pair's duration, else the default mix.
  float getMix(const Animation* from, const Animation* to) const;
  // Every pair set, in the order first set.
  const Vector<Mix>& mixes() const { return mixes_; }

  SkeletonData& skeletonData;
  float defaultMix = 0;

 private:
  struct PairHash {
    size_t operator()(const std::pair<const Animation*, const Animation*>& p) const {
      return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
  };
  Vector<Mix> mixes_;
  std::unordered_map<std::pair<const Animation*, const Animation*>, size_t, PairHash,
                     std::equal_to<std::pair<const Animation*, const Animation*>>,
                     Allocator<std::pair<const std::pair<const Animation*, const Animation*>, size_t>>>
      index_;
};

// One animation playing on a track. Valid until the listener hears its
// dispose (the state keeps the memory for later entries).
class TrackEntry {
 public:
  // The time into the animation that is applied: the track time modulo
  // the duration when looping (0 for a duration of 0), else the track time
  // held at the duration.
  float animationTime() const;
  // The mix weight: mix time / mix duration while mixing from an entry, 1
  // otherwise (and for a duration of 0).
  float alpha() const;

  const Animation* animation = nullptr;
  int trackIndex = 0;
  bool loop = false;
  bool additive = false;  // on a track above 0: add to the tracks below instead of replacing
  float trackTime = 0;
  float trackEnd = FLT_MAX;  // the track is cleared once its time passes this with no mix running
  float timeScale = 1;
  float mixTime = 0, mixDuration = 0;
  TrackEntry* mixingFrom = nullptr;  // the entry this one mixes from, or null
  TrackEntry* mixingTo = nullptr;    // the entry mixing from this one, or null
  void* rendererObject = nullptr;    // the host's

 private:
  friend class AnimationState;
  void reset();
  float trackLast_ = -1;  // track time at the last apply, -1 before the first
  // Per timeline of the animation, while mixing out: held at full weight
  // (the entry mixing in keys the same property) instead of fading.
  Vector<uint8_t> hold_;
};

enum class EventType { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

class AnimationState {
 public:
  // Called after the state's call has done its work, so it may call the
  // state again. event is set for EventType::Event only.
  using Listener = void (*)(AnimationState& state, EventType type, TrackEntry& entry, const Event* event);
  static constexpr int kMaxTracks = 1024;
  // The most entries a track's mixing chain keeps under its current one:
  // setting animations faster than their mixes end (mixes of a huge
  // duration) ends the oldest instead of growing the chain without bound.
  static constexpr int kMaxMixingFrom = 64;

  explicit AnimationState(AnimationStateData& data);
  // Every entry left is disposed (the listener hears only the disposes).
  ~AnimationState();
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;
  static AnimationState* create(AnimationStateData& data) { return skel::create<AnimationState>(data); }
  static void dispose(AnimationState* state) { destroy(state); }

  // Plays the animation (Animation::empty() for the empty animation) on the
  // track; an entry already there is mixed from (the chain's entries past
  // kMaxMixingFrom end). Null for a track below 0 or from kMaxTracks, or no
  // animation.
  TrackEntry* setAnimation(int track, const Animation* animation, bool loop);
  TrackEntry* setAnimation(int track, std::string_view name, bool loop);  // null when the data lacks it
  // Advances every entry by seconds (times its time scale); a negative or
  // non-finite delta advances nothing.
  void update(float seconds);
  // Poses the skeleton: tracks from 0 up, each its mixing chain oldest
  // first, then its current entry. False when no track has an entry.
  bool apply(Skeleton& skeleton);
  // Ends the track's entry and every entry it mixes from; the properties
  // they keyed go back to the setup pose at the next apply.
  void clearTrack(int track);
  void clearTracks();

  TrackEntry* getCurrent(int track) const;
  int trackCount() const { return int(tracks_.size()); }

  AnimationStateData& data;
  Listener listener = nullptr;
  void* rendererObject = nullptr;  // the host's

 private:
  struct Queued {
    EventType type;
    TrackEntry* entry;
    const Event* event;
  };
  struct Track {
    TrackEntry* current = nullptr;
    // Animations that left the track since the last apply: the properties
    // they keyed and the track's entries do not are reset then (track 0).
    Vector<const Animation*> retired;
  };

  TrackEntry* newEntry(int track, const Animation* animation, bool loop);
  // Queues end and dispose for entry and each entry it mixes from, newest
  // first, and unlinks them.
  void retire(Track& track, TrackEntry* entry);
  void queue(EventType type, TrackEntry* entry, const Event* event = nullptr) {
    queue_.push_back({type, entry, event});
  }
  void drain();
  void applyEntry(Skeleton& skeleton, Track& track, int index);
  void queueEvents(TrackEntry& entry);

  Vector<Track> tracks_;
  Vector<Queued> queue_;
  Vector<TrackEntry*> pool_;   // entries disposed, for reuse
  Vector<TrackEntry*> chain_;  // scratch for apply and update
  bool draining_ = false;
  bool destroying_ = false;
};

}  // namespace skel

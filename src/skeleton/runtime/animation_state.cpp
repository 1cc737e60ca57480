/*
 * Plays animations on numbered tracks and poses a skeleton from them. setAnimation puts a new
 * entry at the head of a track and links the old one behind it through mixingFrom; update moves
 * track and mix times forward and retires entries whose mix has run out; apply writes each chain
 * to the skeleton and finds the event keys crossed. These three push what happened onto queue_,
 * and drain hands it to the listener at the end, then puts disposed entries into the pool for
 * newEntry. Apply poses from the times update left, so a frame runs update first.
 */
#include "skeleton/runtime/animation_state.h"

#include <cfloat>
#include <cmath>

#include "skeleton/runtime/skeleton.h"

namespace skel {
namespace {

// Adds a step to a time, kept finite.
inline void advance(float& time, float step) {
  if (!std::isfinite(step)) return;
  // Summed as doubles because two large floats can overflow a float: FLT_MAX plus FLT_MAX ends at
  // FLT_MAX here, not infinity.
  double t = double(time) + double(step);
  time = t > FLT_MAX ? FLT_MAX : t < -FLT_MAX ? -FLT_MAX : float(t);
}

// Track 0 ignores the additive flag, having no track below it to add to.
inline MixBlend blendOf(int track, const TrackEntry& entry) {
  return track == 0 ? MixBlend::First : entry.additive ? MixBlend::Add : MixBlend::Replace;
}

}  // namespace

// ---- AnimationStateData ----

void AnimationStateData::setMix(const Animation* from, const Animation* to, float duration) {
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  // The pair is ordered, so a mix from walk to run says nothing about run to walk.
  auto key = std::make_pair(from, to);
  auto it = index_.find(key);
  if (it != index_.end()) {
    mixes_[it->second].duration = duration;
    return;
  }
  // The size before the push is the position the new mix gets. Overwriting a pair leaves its
  // position alone, so stored indices stay valid.
  index_.emplace(key, mixes_.size());
  mixes_.push_back({from, to, duration});
}

bool AnimationStateData::setMix(std::string_view from, std::string_view to, float duration) {
  const Animation* a = skeletonData.findAnimation(from);
  const Animation* b = skeletonData.findAnimation(to);
  if (!a || !b) return false;
  setMix(a, b, duration);
  return true;
}

float AnimationStateData::getMix(const Animation* from, const Animation* to) const {
  auto it = index_.find(std::make_pair(from, to));
  return it != index_.end() ? mixes_[it->second].duration : defaultMix;
}

// ---- TrackEntry ----

float TrackEntry::animationTime() const {
  float d = animation ? animation->duration() : 0;
  float t = std::isfinite(trackTime) ? trackTime : 0;
  if (loop) {
    if (!(d > 0)) return 0;
    double r = std::fmod(double(t), double(d));
    // fmod keeps the sign of the time: -0.5 in a duration of 2 gives -0.5, moved here to 1.5. A
    // tiny negative remainder can round up to the duration itself, which the next line turns into
    // 0.
    if (r < 0) r += d;
    return r >= d ? 0 : float(r);
  }
  return t < 0 ? 0 : t > d ? d : t;
}

float TrackEntry::alpha() const {
  if (!mixingFrom || !(mixDuration > 0)) return 1;
  float a = mixTime / mixDuration;
  // Written as a negated test so that a NaN ratio also counts as a finished mix. A mix time of 0.1
  // over 0.4 gives 0.25.
  if (!(a < 1)) return 1;
  return a < 0 ? 0 : a;
}

void TrackEntry::reset() {
  animation = nullptr;
  trackIndex = 0;
  loop = additive = false;
  trackTime = 0;
  trackEnd = FLT_MAX;
  timeScale = 1;
  mixTime = mixDuration = 0;
  mixingFrom = mixingTo = nullptr;
  rendererObject = nullptr;
  // Below a fresh entry's track time of 0, so the first apply already counts as forward movement
  // in queueEvents.
  trackLast_ = -1;
  hold_.clear();
}

// ---- AnimationState ----

AnimationState::AnimationState(AnimationStateData& d) : data(d) {
  queue_.reserve(16);
  chain_.reserve(4);
}

AnimationState::~AnimationState() {
  // From here setAnimation returns null and the clear calls do nothing, so a listener hearing a
  // dispose cannot add or retire entries.
  destroying_ = true;
  // Only when destroyed from its own listener: entries already ended wait
  // in the queue for their dispose.
  for (size_t i = 0; i < queue_.size(); ++i) {
    Queued q = queue_[i];
    if (q.type != EventType::Dispose) continue;
    if (listener) listener(*this, EventType::Dispose, *q.entry, nullptr);
    destroy(q.entry);
  }
  queue_.clear();
  for (Track& track : tracks_) {
    for (TrackEntry* e = track.current; e;) {
      TrackEntry* next = e->mixingFrom;
      if (listener) listener(*this, EventType::Dispose, *e, nullptr);
      destroy(e);
      e = next;
    }
    track.current = nullptr;
  }
  for (TrackEntry* e : pool_) destroy(e);
}

TrackEntry* AnimationState::newEntry(int track, const Animation* animation, bool loop) {
  TrackEntry* e;
  if (!pool_.empty()) {
    e = pool_.back();
    pool_.pop_back();
  } else {
    e = skel::create<TrackEntry>();
  }
  e->reset();
  e->animation = animation;
  e->trackIndex = track;
  e->loop = loop;
  return e;
}

TrackEntry* AnimationState::setAnimation(int track, const Animation* animation, bool loop) {
  if (destroying_ || !animation || track < 0 || track >= kMaxTracks) return nullptr;
  if (size_t(track) >= tracks_.size()) tracks_.resize(size_t(track) + 1);
  Track& t = tracks_[size_t(track)];
  // Reserve first so that a failed allocation leaves the track as it was.
  queue_.reserve(queue_.size() + 2);
  TrackEntry* entry = newEntry(track, animation, loop);
  if (TrackEntry* current = t.current) {
    entry->mixingFrom = current;
    current->mixingTo = entry;
    entry->mixDuration = data.getMix(current->animation, animation);
    // The old entry's timelines whose property the new one also keys hold
    // at full weight under it; the rest fade out.
    const auto& timelines = current->animation->timelines();
    // Decided once, against the entry directly above. With two timelines, of which the new
    // animation keys only the first's property, this becomes 1, 0.
    current->hold_.assign(timelines.size(), 0);
    for (size_t i = 0; i < timelines.size(); ++i)
      for (uint64_t id : timelines[i]->properties())
        if (animation->hasProperty(id)) current->hold_[i] = 1;
    queue(EventType::Interrupt, current);
    // The chain under the new entry keeps its newest kMaxMixingFrom.
    TrackEntry* kept = current;
    // Starts at the first entry under the new one and takes up to 63 steps, so it stops on the
    // 64th; whatever that one mixes from is retired.
    for (int n = 1; kept != nullptr && n < kMaxMixingFrom; ++n) kept = kept->mixingFrom;
    if (kept != nullptr && kept->mixingFrom != nullptr) retire(t, kept->mixingFrom);
  }
  t.current = entry;
  queue(EventType::Start, entry);
  drain();
  return entry;
}

TrackEntry* AnimationState::setAnimation(int track, std::string_view name, bool loop) {
  const Animation* animation = data.skeletonData.findAnimation(name);
  return animation ? setAnimation(track, animation, loop) : nullptr;
}

void AnimationState::retire(Track& track, TrackEntry* entry) {
  for (TrackEntry* e = entry; e;) {
    TrackEntry* next = e->mixingFrom;
    // Matters for the first entry retired, whose newer neighbour stays in the chain and must not
    // point at an entry about to be reused.
    if (e->mixingTo && e->mixingTo->mixingFrom == e) e->mixingTo->mixingFrom = nullptr;
    e->mixingFrom = e->mixingTo = nullptr;
    // The animation is kept apart from the entry, which drain resets before the next apply can
    // look at it.
    track.retired.push_back(e->animation);
    queue(EventType::End, e);
    queue(EventType::Dispose, e);
    e = next;
  }
}

void AnimationState::update(float seconds) {
  if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
  for (Track& track : tracks_) {
    TrackEntry* current = track.current;
    if (!current) continue;
    advance(current->trackTime, seconds * current->timeScale);
    for (TrackEntry* to = current; to->mixingFrom; to = to->mixingFrom) {
      TrackEntry* from = to->mixingFrom;
      advance(from->trackTime, seconds * from->timeScale);
      // Mix time runs on the time scale of the entry mixing in, and advances only while that entry
      // has something to mix from.
      advance(to->mixTime, seconds * to->timeScale);
    }
    // The newest finished mix drops the entry it mixed from, and all older.
    for (TrackEntry* to = current; to->mixingFrom; to = to->mixingFrom) {
      // With C mixing from B and B from A, a finished C drops both B and A, while a finished B
      // drops just A. A mix duration of 0 is finished at the first update, even one of 0 seconds.
      if (!(to->mixTime < to->mixDuration)) {
        retire(track, to->mixingFrom);
        break;
      }
    }
    // With the default trackEnd of FLT_MAX this stays false, since advance stops the track time at
    // that value.
    if (!current->mixingFrom && current->trackTime > current->trackEnd) {
      track.current = nullptr;
      retire(track, current);
    }
  }
  // Delivered after the loop because a listener calling setAnimation can resize tracks_, which
  // would invalidate the references held above.
  drain();
}

void AnimationState::clearTrack(int track) {
  if (destroying_ || track < 0 || size_t(track) >= tracks_.size()) return;
  Track& t = tracks_[size_t(track)];
  TrackEntry* current = t.current;
  if (!current) return;
  t.current = nullptr;
  retire(t, current);
  drain();
}

void AnimationState::clearTracks() {
  if (destroying_) return;
  bool wasDraining = draining_;
  // Makes the drain inside clearTrack return at once. When a listener made this call the flag was
  // already set, and the outer drain delivers the new items.
  draining_ = true;  // one drain at the end
  for (size_t i = 0; i < tracks_.size(); ++i) clearTrack(int(i));
  draining_ = wasDraining;
  drain();
}

TrackEntry* AnimationState::getCurrent(int track) const {
  if (track < 0 || size_t(track) >= tracks_.size()) return nullptr;
  return tracks_[size_t(track)].current;
}

bool AnimationState::apply(Skeleton& skeleton) {
  bool applied = false;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    Track& track = tracks_[i];
    if (i == 0 && !track.retired.empty()) {
      // What left track 0 goes back to the setup pose, except what the
      // track still keys.
      for (const Animation* animation : track.retired) {
        for (auto& timeline : animation->timelines()) {
          bool keyed = false;
          for (TrackEntry* e = track.current; e && !keyed; e = e->mixingFrom)
            for (uint64_t id : timeline->properties())
              if (e->animation->hasProperty(id)) {
                // One keyed property is enough to spare the whole timeline from the reset.
                keyed = true;
                break;
              }
          if (!keyed) timeline->apply(skeleton, 0, 0, MixBlend::Setup);
        }
      }
    }
    track.retired.clear();
    if (!track.current) continue;
    applied = true;
    applyEntry(skeleton, track, int(i));
  }
  drain();
  return applied;
}

void AnimationState::applyEntry(Skeleton& skeleton, Track& track, int index) {
  TrackEntry* current = track.current;
  chain_.clear();
  for (TrackEntry* e = current; e; e = e->mixingFrom) chain_.push_back(e);
  // The chain oldest first: each entry mixing out at its own weight, its
  // held timelines in full under the entry mixing in, the others fading.
  for (size_t k = chain_.size() - 1; k >= 1; --k) {
    TrackEntry& from = *chain_[k];
    const TrackEntry& to = *chain_[k - 1];
    // An entry itself mixed in to 0.5, under one at 0.25, fades at 0.5 * 0.75 = 0.375, while its
    // held timelines keep 0.5.
    float own = from.alpha(), fade = own * (1 - to.alpha());
    float time = from.animationTime();
    MixBlend blend = blendOf(index, from);
    MixBlend fadeBlend = index == 0 ? MixBlend::Setup : blend;
    const auto& timelines = from.animation->timelines();
    for (size_t j = 0; j < timelines.size(); ++j) {
      bool hold = blend != MixBlend::Add && j < from.hold_.size() && from.hold_[j];
      if (hold)
        timelines[j]->apply(skeleton, time, own, blend);
      else
        timelines[j]->apply(skeleton, time, fade, fadeBlend);
    }
    from.trackLast_ = from.trackTime;
  }
  current->animation->apply(skeleton, current->animationTime(), current->alpha(), blendOf(index, *current));
  // Entries mixing out queue no events or completes. This must come before trackLast_ is moved,
  // since it reads the old value.
  queueEvents(*current);
  current->trackLast_ = current->trackTime;
}

// Event keys crossed since the last apply, in key order, with complete at
// the end of each loop (once, however many loops a large step crossed) or
// at the duration.
void AnimationState::queueEvents(TrackEntry& entry) {
  double last = entry.trackLast_, now = entry.trackTime;
  // A track time set back fires nothing, but applyEntry still records it, so keys passed again
  // afterwards fire again.
  if (!(now > last)) return;
  const EventTimeline* events = entry.animation->eventTimeline();
  auto fire = [&](double from, double to) {
    if (events)
      events->forEachBetween(float(from), float(to), [&](const Event& e) { queue(EventType::Event, &entry, &e); });
  };
  double d = entry.animation->duration();
  if (entry.loop && d > 0) {
    double lastLoop = last < 0 ? 0 : std::floor(last / d);
    double lastTime = last < 0 ? -1 : last - lastLoop * d;
    double nowLoop = std::floor(now / d);
    double nowTime = now - nowLoop * d;
    // With a duration of 2, going from 1.5 to 2.5 fires 1.5 to 2, then complete, then -1 to 0.5.
    // Going from 1.5 to 7 also gives one complete and ends with -1 to 1.
    if (nowLoop > lastLoop) {
      fire(lastTime, d);
      queue(EventType::Complete, &entry);
      fire(-1, nowTime);
    } else {
      fire(lastTime, nowTime);
    }
    return;
  }
  fire(last, now < d ? now : d);
  // True for the one step that reaches the duration. A duration of 0, looping or not, lands here
  // and completes at the first apply.
  if (last < d && now >= d) queue(EventType::Complete, &entry);
}

void AnimationState::drain() {
  if (draining_) return;
  draining_ = true;
  // The listener may queue more (through calls it makes); those are
  // delivered in the same pass.
  for (size_t i = 0; i < queue_.size(); ++i) {
    // Copied, because a listener that queues more can make queue_ reallocate.
    Queued q = queue_[i];
    if (listener) listener(*this, q.type, *q.entry, q.event);
    if (q.type == EventType::Dispose) {
      // Reset after the listener has run, so it can still read the entry's fields during dispose.
      q.entry->reset();
      pool_.push_back(q.entry);
    }
  }
  queue_.clear();
  draining_ = false;
}

}  // namespace skel

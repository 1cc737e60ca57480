// Tracks: the tree of a sequence's tracks, one class per track kind. Every
// track has a serial (its key in the track registry, handed out in creation
// order from 0), a kind, a name, its parameter sub-type, traits, the curves
// its record carries, its parent, its children and siblings (doubly linked;
// walked from the last appended along `prev`), and its tags (link, hidden,
// disabled). Kinds that hold keyframes own a keyframe store of their kind.
//
// A linked track plays the keyframes of the track whose serial its link tag
// holds; following links stops after as many hops as the registry holds
// tracks, so a chain that loops gives no linked store.
//
// Real and colour tracks bake each channel into a sorted list of (time,
// value) points from their keyframes (and the curves the keyframes name),
// rebuilt when the store changed since the last build (change stamps), and
// evaluate by bisection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/anim_curve.h"
#include "sequence/keyframe_store.h"
#include "sequence/sequence_object.h"

enum SequenceTrackType : int32_t {
  eSTT_Graphic = 1,
  eSTT_Audio = 2,
  eSTT_Real = 3,
  eSTT_Colour = 4,
  eSTT_Bool = 5,
  eSTT_String = 6,
  eSTT_Sequence = 7,
  eSTT_ClipMask = 8,
  eSTT_ClipMask_Mask = 9,
  eSTT_ClipMask_Subject = 10,
  eSTT_Group = 11,
  eSTT_SpriteFrames = 13,
  eSTT_Instance = 14,
  eSTT_Text = 17,
  eSTT_Particle = 18,
};
// Whether the number names a track kind.
bool SequenceTrackType_IsValid(int32_t type);

// Tag kinds of a track.
enum : int32_t { kTrackTag_Link = 0, kTrackTag_Hidden = 1, kTrackTag_Disabled = 2 };

struct TrackTag {
  explicit TrackTag(int32_t k) : kind(k) {}
  virtual ~TrackTag() = default;
  int32_t kind;
};
struct TrackLinkTag : TrackTag {
  explicit TrackLinkTag(int32_t linked_serial) : TrackTag(kTrackTag_Link), serial(linked_serial) {}
  int32_t serial;
  class SequenceTrack* cached = nullptr;  // null until resolved
};

class SequenceTrack : public SequenceObject {
 public:
  // Serial from the global track counter, entered in the registry.
  explicit SequenceTrack(int32_t type);
  // Leaves the registry when still in it (deleting everything at once; the
  // owned curves are not touched then).
  ~SequenceTrack() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Owned curves leave the curve table, the track leaves the registry.
  void Release(bool keepMap) override;
  void ReleaseDeferred(bool keepMap, GCDeferredList* list) override;
  void ClearWeakRefs() override;

  SequenceKeyframeStore* GetOwnKeyframeStore() const { return keyframes; }

  // Appends a child (it becomes lastChild, its parent this track).
  void AppendChild(SequenceTrack* child);
  // Replaces the child of the kind (or appends, or with null unlinks it).
  void SetChildOfKind(SequenceTrack* child, int32_t kind);
  SequenceTrack* FindChildOfKind(int32_t kind) const;
  SequenceTrack* FindChildBySubType(int32_t sub_type) const;
  void AddOwnedCurve(AnimationCurve* curve);
  AnimationCurve* FindOwnedCurve(int32_t index) const;

  // Tags: a new tag replaces one of its kind.
  void SetTag(TrackTag* tag);
  void RemoveTag(int32_t kind);
  TrackTag* FindTag(int32_t kind) const;
  // The link tag's serial; the link, hidden and disabled tags as flags.
  void LinkTo(int32_t serial) { SetTag(new TrackLinkTag(serial)); }
  bool IsVisible() const { return tags == nullptr || FindTag(kTrackTag_Hidden) == nullptr; }
  bool IsEnabled() const { return tags == nullptr || FindTag(kTrackTag_Disabled) == nullptr; }
  void SetVisible(bool on);
  void SetEnabled(bool on);

  int32_t serial = 0;
  const int32_t type;
  std::string name;
  int32_t subType = 0;
  int32_t traits = 0;
  bool exclusive = false;
  std::vector<AnimationCurve*> ownedCurves;
  SequenceTrack* parent = nullptr;
  SequenceTrack* lastChild = nullptr;
  SequenceTrack* firstChild = nullptr;
  IntHashMap<TrackTag*>* tags = nullptr;
  SequenceTrack* prev = nullptr;
  SequenceTrack* next = nullptr;
  SequenceKeyframeStore* keyframes = nullptr;  // null for kinds without keyframes
  bool inRegistry = false;

 private:
  // The owned curves leave the curve table, the track the registry.
  void LeaveTables();
  void LeaveRegistry();
};

class ClipMaskTrack : public SequenceTrack {
 public:
  ClipMaskTrack();
  SequenceTrack* GetMask() const { return FindChildOfKind(eSTT_ClipMask_Mask); }
  SequenceTrack* GetSubject() const { return FindChildOfKind(eSTT_ClipMask_Subject); }
  void SetMask(SequenceTrack* t) { SetChildOfKind(t, eSTT_ClipMask_Mask); }
  void SetSubject(SequenceTrack* t) { SetChildOfKind(t, eSTT_ClipMask_Subject); }
};

// Real and colour tracks.
class InterpolatedTrack : public SequenceTrack {
 public:
  explicit InterpolatedTrack(int32_t type);
  // Rebuilds channel c's points from the keyframes of the own store.
  virtual void BuildChannel(int32_t c, float length) = 0;
  bool IsStoreChangedSince(int32_t stamp) const { return keyframes != nullptr && keyframes->IsChangedSince(stamp); }
  int32_t GetStoreStamp() const { return keyframes != nullptr ? keyframes->modifiedStamp : -1; }
  // Channel c's value at time t (the cache rebuilt when stale). False
  // without points.
  bool EvaluateChannel(int32_t c, float t, float length, float* out);
  // Channels 0 to count - 1 at time t into out[]; bit c of the result is
  // set for each channel that had points. Channels whose points lie at the
  // times of channel 0 share one search.
  int32_t EvaluateChannels(int32_t count, float t, float length, float* out);
  // The integral of channel 0 over [from, to] from the last built points.
  bool Integrate(float from, float to, float* out) const;

  int32_t interpolation = 0;  // 0 hold, 1 linear
  // Per channel: built (false: a slot never built) and its points.
  std::vector<bool> channelBuilt;
  std::vector<std::vector<CurveSample>> channelPoints;
  bool sharedTimes = false;  // every channel's points at channel 0's times
  bool allHavePoints = false;  // every channel of the last build has points
  size_t searchHint = 0;       // channel 0's point found last

 protected:
  // Rebuilds the channels (at least 0 to count - 1) when the store changed
  // since the last build or one of them has no points.
  void Refresh(int32_t count, float length) {
    // The common case first: built, every channel with points, nothing changed.
    if (allHavePoints && static_cast<size_t>(count) <= channelPoints.size() &&
        refreshedStamp >= SequenceObject_Counter())
      return;
    RefreshSlow(count, length);
  }
  void RefreshSlow(int32_t count, float length);
  bool Refusing() const {
    return !IsEnabled() || keyframes == nullptr || keyframes->keyframes.empty();
  }
  // The shared build; `scale` 1 for real, 1/255 for colour tracks.
  void BuildChannelWith(int32_t c, float length, bool colour);
};

class RealTrack : public InterpolatedTrack {
 public:
  RealTrack();
  void BuildChannel(int32_t c, float length) override { BuildChannelWith(c, length, false); }
  bool GetValue(int32_t c, float t, float length, float* out);
  // Channels 0 to count - 1 (EvaluateChannels); 0 when the track plays nothing.
  int32_t GetValues(int32_t count, float t, float length, float* out);
};

class ColourTrack : public InterpolatedTrack {
 public:
  ColourTrack();
  void BuildChannel(int32_t c, float length) override { BuildChannelWith(c, length, true); }
  // All four channels; out = alpha << 24 | blue << 16 | green << 8 | red.
  bool GetValue(float t, float length, uint32_t* out);
};

class SpriteFramesTrack : public SequenceTrack {
 public:
  SpriteFramesTrack();
  // The image index at a time, or -1.
  float GetFrameAt(float t) const;
};

// Appends a track to a track list with the ends (first, last): it becomes
// last, its next null. The caller runs the write barrier.
void TrackList_Append(SequenceTrack** first, SequenceTrack** last, SequenceTrack* track);

// A track of the kind; null for a number that names none.
SequenceTrack* SequenceTrack_New(int32_t type);
// The track its link tag names (cached once found), or null.
SequenceTrack* SequenceTrack_GetLinkedTrack(SequenceTrack* track);
// The store the track's keyframes come from: the end of its link chain (the
// track's own without a link); null for a chain that loops.
SequenceKeyframeStore* SequenceTrack_GetKeyframeStore(SequenceTrack* track);
int32_t SequenceTrack_GetNumKeyframes(SequenceTrack* track);
// Follows the links to the chain's end and evaluates that real track.
bool SequenceTrack_GetValueThroughLinks(SequenceTrack* track, int32_t c, float t, float length, float* out);
// The serial for a new track: the track counter (from 0), then advanced.
int32_t SequenceTrack_NextId();

// The registry: serial -> track.
SequenceTrack* TrackRegistry_Find(int32_t serial);
int32_t TrackRegistry_Count();
// Empties the registry and restarts serials at 0 (tests; the tracks are
// left to the collector).
void TrackRegistry_Reset();

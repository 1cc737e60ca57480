#include "sequence/sequence_track.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/console.h"
#include "sequence/sequence_structs.h"
#include "value/class_binding.h"
#include "value/gc.h"

namespace {

CScriptObject* s_trackPrototype = nullptr;
CScriptObject* s_clipMaskPrototype = nullptr;
CScriptObject* s_realPrototype = nullptr;
CScriptObject* s_colourPrototype = nullptr;

struct Registry {
  IntHashMap<SequenceTrack*> map{8};
  int32_t nextSerial = 0;
};
Registry& TheRegistry() {
  static Registry r;
  return r;
}

// The keyframe kind of a track kind's store; 0 for kinds without keyframes.
int32_t StoreKindOf(int32_t type) {
  switch (type) {
    case eSTT_ClipMask:
    case eSTT_ClipMask_Mask:
    case eSTT_ClipMask_Subject:
    case eSTT_Group:
      return 0;
    default:
      return type;
  }
}

// The curve reference of real and colour data; null for other kinds.
const KeyframeCurveRef* CurveRefOf(const SequenceKeyframeData* d) {
  if (const auto* r = KeyframeData_As<SequenceRealKeyframeData>(d)) return &r->curve;
  if (const auto* c = KeyframeData_As<SequenceColourKeyframeData>(d)) return &c->curve;
  return nullptr;
}

float ColourByte(uint32_t colour, int32_t channel) {
  switch (channel) {
    case 0: return static_cast<float>((colour >> 24) & 0xFFu) / 255.0f;
    case 1: return static_cast<float>(colour & 0xFFu) / 255.0f;
    case 2: return static_cast<float>((colour >> 8) & 0xFFu) / 255.0f;
    case 3: return static_cast<float>((colour >> 16) & 0xFFu) / 255.0f;
    default: return 0.0f;
  }
}

}  // namespace

bool SequenceTrackType_IsValid(int32_t type) {
  return (type >= eSTT_Graphic && type <= eSTT_Group) || type == eSTT_SpriteFrames || type == eSTT_Instance ||
         type == eSTT_Text || type == eSTT_Particle;
}

// ---- The base -----------------------------------------------------------------------------

SequenceTrack::SequenceTrack(int32_t t) : SequenceObject(kObjectKind_SequenceTrack), type(t) {
  serial = SequenceTrack_NextId();
  TheRegistry().map.Insert(serial, this);
  inRegistry = true;
  if (const int32_t kind = StoreKindOf(t); kind != 0) {
    keyframes = SequenceKeyframeStore_New(kind);
    GC_WriteBarrier(this, keyframes);
  }
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_TrackProperties(&count);
  CScriptObject::BindClass(this, &s_trackPrototype, "SequenceTrack", "SequenceTrackPrototype", records, count);
}

SequenceTrack::~SequenceTrack() {
  LeaveRegistry();
  if (tags != nullptr) {
    uint32_t at = 0;
    while (auto* e = IntHashMap_Next(tags, &at)) delete e->value;
    delete tags;
  }
}

void SequenceTrack::LeaveTables() {
  for (AnimationCurve* curve : ownedCurves) AnimCurve_Delete(curve);
  LeaveRegistry();
}

void SequenceTrack::LeaveRegistry() {
  if (!inRegistry) return;
  inRegistry = false;
  Registry& r = TheRegistry();
  if (auto* e = r.map.Find(serial); e != nullptr && e->value == this) r.map.Remove(serial);
}

bool SequenceTrack::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  for (AnimationCurve* curve : ownedCurves) {
    if (curve != nullptr) GC_PushMark(curve, false);
  }
  if (parent != nullptr) GC_PushMark(parent, false);
  for (SequenceTrack* c = lastChild; c != nullptr; c = c->prev) GC_PushMark(c, false);
  for (SequenceTrack* s = prev; s != nullptr; s = s->prev) GC_PushMark(s, false);
  // The own store stays alive beside the one a link leads to.
  if (keyframes != nullptr) GC_PushMark(keyframes, false);
  if (SequenceKeyframeStore* used = SequenceTrack_GetKeyframeStore(this); used != nullptr && used != keyframes)
    GC_PushMark(used, false);
  if (SequenceTrack* linked = SequenceTrack_GetLinkedTrack(this)) GC_PushMark(linked, false);
  return true;
}

void SequenceTrack::Release(bool keepMap) {
  LeaveTables();
  SequenceObject::Release(keepMap);
}

void SequenceTrack::ReleaseDeferred(bool keepMap, GCDeferredList* list) { SequenceObject::ReleaseDeferred(keepMap, list); }

void SequenceTrack::ClearWeakRefs() {
  LeaveTables();
  CScriptObject::ClearWeakRefs();
}

void TrackList_Append(SequenceTrack** first, SequenceTrack** last, SequenceTrack* track) {
  track->prev = *last;
  if (*last == nullptr) {
    *first = track;
  } else {
    (*last)->next = track;
  }
  *last = track;
  track->next = nullptr;
}

void SequenceTrack::AppendChild(SequenceTrack* child) {
  if (child == nullptr) return;
  TrackList_Append(&firstChild, &lastChild, child);
  child->parent = this;
  GC_WriteBarrier(this, child);
}

SequenceTrack* SequenceTrack::FindChildOfKind(int32_t kind) const {
  for (SequenceTrack* c = lastChild; c != nullptr; c = c->prev) {
    if (c->type == kind) return c;
  }
  return nullptr;
}

SequenceTrack* SequenceTrack::FindChildBySubType(int32_t sub_type) const {
  for (SequenceTrack* c = lastChild; c != nullptr; c = c->prev) {
    if (c->subType == sub_type) return c;
  }
  return nullptr;
}

void SequenceTrack::SetChildOfKind(SequenceTrack* child, int32_t kind) {
  SequenceTrack* old = FindChildOfKind(kind);
  if (child != nullptr && child != old && child->parent == this) {
    // Already another of the children (the tracks property takes any
    // track): out of the list first, or its old neighbours would still lead
    // to it and the list would loop.
    (child->prev != nullptr ? child->prev->next : firstChild) = child->next;
    (child->next != nullptr ? child->next->prev : lastChild) = child->prev;
    child->prev = child->next = nullptr;
    child->parent = nullptr;
  }
  if (old != nullptr && old != child) {
    SequenceTrack* before = old->prev;
    SequenceTrack* after = old->next;
    if (child != nullptr) {
      child->prev = before;
      child->next = after;
      child->parent = this;
      (before != nullptr ? before->next : firstChild) = child;
      (after != nullptr ? after->prev : lastChild) = child;
    } else {
      (before != nullptr ? before->next : firstChild) = after;
      (after != nullptr ? after->prev : lastChild) = before;
    }
    old->prev = old->next = nullptr;
    old->parent = nullptr;
  } else if (old == nullptr && child != nullptr) {
    AppendChild(child);
  }
  GC_WriteBarrier(this, child);
}

void SequenceTrack::AddOwnedCurve(AnimationCurve* curve) {
  if (curve == nullptr) return;
  ownedCurves.push_back(curve);
  GC_WriteBarrier(this, curve);
}

AnimationCurve* SequenceTrack::FindOwnedCurve(int32_t index) const {
  for (AnimationCurve* curve : ownedCurves) {
    if (curve != nullptr && curve->index == index) return curve;
  }
  return nullptr;
}

void SequenceTrack::SetTag(TrackTag* tag) {
  if (tag == nullptr) return;
  if (tags == nullptr) tags = new IntHashMap<TrackTag*>(8);
  if (auto* e = tags->Find(tag->kind)) {
    delete e->value;
    e->value = tag;
    return;
  }
  tags->Insert(tag->kind, tag);
}

void SequenceTrack::RemoveTag(int32_t kind) {
  if (tags == nullptr) return;
  if (auto* e = tags->Find(kind)) {
    delete e->value;
    tags->Remove(kind);
  }
}

TrackTag* SequenceTrack::FindTag(int32_t kind) const {
  if (tags == nullptr) return nullptr;
  const auto* e = tags->Find(kind);
  return e != nullptr ? e->value : nullptr;
}

void SequenceTrack::SetVisible(bool on) {
  if (on) {
    RemoveTag(kTrackTag_Hidden);
  } else if (FindTag(kTrackTag_Hidden) == nullptr) {
    SetTag(new TrackTag(kTrackTag_Hidden));
  }
}

void SequenceTrack::SetEnabled(bool on) {
  if (on) {
    RemoveTag(kTrackTag_Disabled);
  } else if (FindTag(kTrackTag_Disabled) == nullptr) {
    SetTag(new TrackTag(kTrackTag_Disabled));
  }
}

// ---- Kinds --------------------------------------------------------------------------------

ClipMaskTrack::ClipMaskTrack() : SequenceTrack(eSTT_ClipMask) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_ClipMaskTrackProperties(&count);
  CScriptObject::BindClass(this, &s_clipMaskPrototype, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                           records, count);
}

InterpolatedTrack::InterpolatedTrack(int32_t t) : SequenceTrack(t) {}

RealTrack::RealTrack() : InterpolatedTrack(eSTT_Real) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_InterpolatedTrackProperties(&count);
  CScriptObject::BindClass(this, &s_realPrototype, "SequenceRealTrack", "SequenceRealTrackPrototype", records, count);
}

ColourTrack::ColourTrack() : InterpolatedTrack(eSTT_Colour) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_InterpolatedTrackProperties(&count);
  CScriptObject::BindClass(this, &s_colourPrototype, "SequenceColourTrack", "SequenceColourPrototype", records, count);
}

SpriteFramesTrack::SpriteFramesTrack() : SequenceTrack(eSTT_SpriteFrames) {}

SequenceTrack* SequenceTrack_New(int32_t type) {
  if (!SequenceTrackType_IsValid(type)) return nullptr;
  switch (type) {
    case eSTT_ClipMask: return new ClipMaskTrack();
    case eSTT_Real: return new RealTrack();
    case eSTT_Colour: return new ColourTrack();
    case eSTT_SpriteFrames: return new SpriteFramesTrack();
    default: return new SequenceTrack(type);
  }
}

// ---- Interpolated tracks ---------------------------------------------------------------------

void InterpolatedTrack::BuildChannelWith(int32_t c, float length, bool colour) {
  if (c < 0) return;
  const float x = length + 1.0f;
  if (static_cast<size_t>(c) >= channelPoints.size()) {
    channelPoints.resize(static_cast<size_t>(c) + 1);
    channelBuilt.resize(static_cast<size_t>(c) + 1, false);
  }
  std::vector<CurveSample>& points = channelPoints[static_cast<size_t>(c)];
  points.clear();
  channelBuilt[static_cast<size_t>(c)] = true;
  if (keyframes == nullptr) return;
  const std::vector<SequenceKeyframe*>& k = keyframes->keyframes;
  const size_t n = k.size();
  bool reported = false;
  for (size_t i = 0; i < n; ++i) {
    const SequenceKeyframe& key = *k[i];
    const SequenceKeyframe* next = i + 1 < n ? k[i + 1] : nullptr;
    const float f = key.frame;
    const SequenceKeyframeData* d = nullptr;
    if (const auto* e = key.channels != nullptr ? key.channels->Find(c) : nullptr) {
      d = e->value;
    } else {
      const SequenceKeyframeData* first = Keyframe_FirstChannel(&key);
      const KeyframeCurveRef* ref = CurveRefOf(first);
      if (ref != nullptr && ref->NamesCurve()) d = first;
    }
    const KeyframeCurveRef* ref = CurveRefOf(d);
    if (ref == nullptr) continue;
    if (ref->NamesCurve()) {
      float span = std::trunc(key.length);
      if (key.stretch != 0) {
        if (next == nullptr) {
          if (x <= 0.0f) continue;
          span = std::trunc(x - f);
        } else if (next->frame > f) {
          span = std::trunc(next->frame - f);
        }
      }
      AnimationCurve* curve = ref->embedded != 0 ? ref->curve : ref->TableCurve();
      if (curve == nullptr) {
        if (!reported) DebugOutputConsole.Output("Could not find anim curve.\n");
        reported = true;
        continue;
      }
      const int32_t count = static_cast<int32_t>(curve->channels.size());
      const int32_t cc = c < count ? c : count - 1;
      if (cc < 0) continue;
      curve->AppendChannelSamples(cc, &points, f, span, colour ? 1.0f / 255.0f : 1.0f);
      continue;
    }
    float v = 0.0f;
    if (const auto* real = KeyframeData_As<SequenceRealKeyframeData>(d)) {
      v = real->value;
    } else if (const auto* col = KeyframeData_As<SequenceColourKeyframeData>(d)) {
      v = ColourByte(col->colour, c);
    }
    points.push_back({f, v});
    if (key.stretch == 0) {
      if (key.length > 1.0f) points.push_back({colour ? f + key.length - 1.0f : f + key.length, v});
    } else if (next == nullptr) {
      if (x - f > 1.0f) points.push_back({(x - f) + f, v});
    } else if (next->frame > f + 1.0f) {
      points.push_back({colour ? next->frame - 1.0f : next->frame, v});
    }
  }
}

void InterpolatedTrack::RefreshSlow(int32_t count, float length) {
  const size_t slots = channelPoints.size();
  bool rebuild = static_cast<size_t>(count) > slots;
  for (int32_t c = 0; !rebuild && c < count; ++c) rebuild = channelPoints[static_cast<size_t>(c)].empty();
  if (!rebuild && refreshedStamp < SequenceObject_Counter()) {
    refreshedStamp = SequenceObject_Counter();
    rebuild = IsStoreChangedSince(modifiedStamp);
  }
  if (!rebuild) return;
  const size_t upto = std::max(slots, static_cast<size_t>(count));
  for (size_t i = 0; i < upto; ++i) {
    if (i < static_cast<size_t>(count) || i >= slots || channelBuilt[i]) BuildChannel(static_cast<int32_t>(i), length);
  }
  modifiedStamp = std::max(modifiedStamp, GetStoreStamp());
  allHavePoints = std::none_of(channelPoints.begin(), channelPoints.end(),
                               [](const std::vector<CurveSample>& q) { return q.empty(); });
  // Whether every channel has the points of channel 0 at the same times.
  sharedTimes = true;
  const std::vector<CurveSample>& first = channelPoints[0];
  for (size_t i = 1; sharedTimes && i < channelPoints.size(); ++i) {
    const std::vector<CurveSample>& q = channelPoints[i];
    sharedTimes = q.size() == first.size() &&
                  std::equal(q.begin(), q.end(), first.begin(),
                             [](const CurveSample& a, const CurveSample& b) { return a.x == b.x; });
  }
}

namespace {

// Where a time falls in a channel's points: before the first, after the
// last, or at point `at` (the last whose time is not after it).
struct PointSpot {
  int32_t side;  // -1 before, 1 after, 0 inside
  size_t at;
};

// The last point whose time is not after t is unique (times ascend): the
// hint (the answer of the previous search) is checked with its successor
// first, since a head moves little between two evaluations.
PointSpot FindSpot(const std::vector<CurveSample>& p, float t, size_t* hint = nullptr) {
  const size_t n = p.size();
  if (t < p.front().x) return {-1, 0};
  if (t > p.back().x) return {1, n - 1};
  if (hint != nullptr) {
    for (size_t h = *hint; h < n && h <= *hint + 1; ++h) {
      if (p[h].x <= t && (h + 1 == n || p[h + 1].x > t)) {
        *hint = h;
        return {0, h};
      }
    }
  }
  size_t lo = 0, hi = n, m = n / 2;
  while (m != lo) {
    if (p[m].x <= t) {
      lo = m;
    } else {
      hi = m;
    }
    m = (lo + hi) / 2;
  }
  if (hint != nullptr) *hint = m;
  return {0, m};
}

float ValueAt(const std::vector<CurveSample>& p, const PointSpot& spot, float t, bool linear) {
  if (spot.side < 0) return p.front().y;
  if (spot.side > 0) return p.back().y;
  const size_t m = spot.at;
  if (linear && m + 1 < p.size()) {
    const CurveSample& a = p[m];
    const CurveSample& b = p[m + 1];
    const float w = b.x - a.x > 0.0f ? (t - a.x) / (b.x - a.x) : 0.0f;
    return (1.0f - w) * a.y + w * b.y;
  }
  return p[m].y;
}

}  // namespace

bool InterpolatedTrack::EvaluateChannel(int32_t c, float t, float length, float* out) {
  if (out == nullptr || c < 0) return false;
  Refresh(c + 1, length);
  const std::vector<CurveSample>& p = channelPoints[static_cast<size_t>(c)];
  if (p.empty()) return false;
  *out = ValueAt(p, FindSpot(p, t), t, interpolation != 0);
  return true;
}

int32_t InterpolatedTrack::EvaluateChannels(int32_t count, float t, float length, float* out) {
  if (out == nullptr || count <= 0) return 0;
  Refresh(count, length);
  const bool linear = interpolation != 0;
  int32_t found = 0;
  const std::vector<CurveSample>& first = channelPoints[0];
  // Channels at the times of channel 0 share its search and its weight.
  const bool shared = sharedTimes && !first.empty();
  const PointSpot spot = shared ? FindSpot(first, t, &searchHint) : PointSpot{0, 0};
  if (shared && spot.side == 0 && linear && spot.at + 1 < first.size()) {
    const CurveSample& a = first[spot.at];
    const CurveSample& b = first[spot.at + 1];
    const float w = b.x - a.x > 0.0f ? (t - a.x) / (b.x - a.x) : 0.0f;
    for (int32_t c = 0; c < count; ++c) {
      const std::vector<CurveSample>& p = channelPoints[static_cast<size_t>(c)];
      out[c] = (1.0f - w) * p[spot.at].y + w * p[spot.at + 1].y;
      found |= 1 << c;
    }
    return found;
  }
  for (int32_t c = 0; c < count; ++c) {
    const std::vector<CurveSample>& p = channelPoints[static_cast<size_t>(c)];
    if (p.empty()) continue;
    out[c] = ValueAt(p, shared ? spot : FindSpot(p, t), t, linear);
    found |= 1 << c;
  }
  return found;
}

bool InterpolatedTrack::Integrate(float from, float to, float* out) const {
  if (out == nullptr || Refusing() || channelPoints.empty() || channelPoints[0].empty()) return false;
  const std::vector<CurveSample>& p = channelPoints[0];
  if (to - from <= 0.0f) {
    *out = 0.0f;
    return true;
  }
  if (p.size() == 1) {
    *out = (to - from) * p[0].y;
    return true;
  }
  float sum = 0.0f;
  const float before = std::min(p[0].x, to) - from;
  if (before > 0.0f) sum += before * p[0].y;
  size_t i = 0;
  for (; i + 1 < p.size() && p[i].x < to; ++i) {
    const CurveSample& a = p[i];
    const CurveSample& b = p[i + 1];
    if (b.x <= from) continue;
    const float start = std::max(a.x, from);
    const float stop = std::min(b.x, to);
    const float h = stop - start;
    if (h <= 0.0f) continue;
    if (interpolation != 0 && b.x - a.x > 0.0f) {
      const float slope = (b.y - a.y) / (b.x - a.x);
      const float s = from > a.x ? a.y + slope * (from - a.x) : a.y;
      sum += slope * 0.5f * h * h + s * h;
    } else {
      sum += h * a.y;
    }
  }
  const float after = to - std::max(p[i].x, from);
  if (after > 0.0f) sum += after * p[i].y;
  *out = sum < 0.0f ? 0.0f : sum;
  return true;
}

bool RealTrack::GetValue(int32_t c, float t, float length, float* out) {
  if (Refusing()) return false;
  return EvaluateChannel(c, t, length, out);
}

int32_t RealTrack::GetValues(int32_t count, float t, float length, float* out) {
  if (Refusing()) return 0;
  return EvaluateChannels(count, t, length, out);
}

bool ColourTrack::GetValue(float t, float length, uint32_t* out) {
  if (Refusing() || out == nullptr) return false;
  uint32_t bytes[4] = {0, 0, 0, 0};
  float values[4] = {0, 0, 0, 0};
  if (EvaluateChannels(4, t, length, values) != 0xF) return false;
  for (int32_t c = 0; c < 4; ++c) {
    const float v = values[c];
    const auto i = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(std::clamp(v * 255.0f, -2.0e9f, 2.0e9f))));
    bytes[c] = i >= 255u ? 255u : i;
  }
  *out = bytes[0] << 24 | bytes[3] << 16 | bytes[2] << 8 | bytes[1];
  return true;
}

// ---- Sprite frames -------------------------------------------------------------------------

float SpriteFramesTrack::GetFrameAt(float t) const {
  SequenceKeyframe* r = nullptr;
  SequenceKeyframe* q = nullptr;
  KeyframeStore_FindAtWithNext(keyframes, t, &r, &q);
  if (r == nullptr) return -1.0f;
  const auto* rv = Keyframe_FirstChannelOf<SequenceSpriteFramesKeyframeData>(r);
  const auto* qv = Keyframe_FirstChannelOf<SequenceSpriteFramesKeyframeData>(q);
  if (rv != nullptr && qv != nullptr) {
    return (t - r->frame) / (q->frame - r->frame) * static_cast<float>(qv->imageIndex - rv->imageIndex) +
           static_cast<float>(rv->imageIndex);
  }
  if (rv != nullptr) {
    float e = r->frame + r->length;
    if (e == r->frame) e = r->frame + 1.0f;
    return static_cast<float>(rv->imageIndex) + (t - r->frame) / (e - r->frame);
  }
  if (qv != nullptr) return static_cast<float>(qv->imageIndex);
  return -1.0f;
}

// ---- Links and the registry --------------------------------------------------------------------

SequenceTrack* SequenceTrack_GetLinkedTrack(SequenceTrack* track) {
  if (track == nullptr) return nullptr;
  auto* link = static_cast<TrackLinkTag*>(track->FindTag(kTrackTag_Link));
  if (link == nullptr) return nullptr;
  if (link->cached == nullptr) link->cached = TrackRegistry_Find(link->serial);
  return link->cached;
}

SequenceKeyframeStore* SequenceTrack_GetKeyframeStore(SequenceTrack* track) {
  const int32_t most = TrackRegistry_Count();
  for (int32_t hops = 0; track != nullptr; ++hops) {
    SequenceTrack* linked = SequenceTrack_GetLinkedTrack(track);
    if (linked == nullptr) return track->keyframes;
    if (hops >= most) return nullptr;
    track = linked;
  }
  return nullptr;
}

int32_t SequenceTrack_GetNumKeyframes(SequenceTrack* track) {
  const SequenceKeyframeStore* store = SequenceTrack_GetKeyframeStore(track);
  return store != nullptr ? store->GetCount() : 0;
}

bool SequenceTrack_GetValueThroughLinks(SequenceTrack* track, int32_t c, float t, float length, float* out) {
  const int32_t most = TrackRegistry_Count();
  for (int32_t hops = 0; track != nullptr; ++hops) {
    SequenceTrack* linked = SequenceTrack_GetLinkedTrack(track);
    if (linked == nullptr) break;
    if (hops >= most) return false;
    track = linked;
  }
  if (track == nullptr || track->type != eSTT_Real) return false;
  return static_cast<RealTrack*>(track)->GetValue(c, t, length, out);
}

int32_t SequenceTrack_NextId() { return TheRegistry().nextSerial++; }

SequenceTrack* TrackRegistry_Find(int32_t serial) {
  const auto* e = TheRegistry().map.Find(serial);
  return e != nullptr ? e->value : nullptr;
}

int32_t TrackRegistry_Count() { return static_cast<int32_t>(TheRegistry().map.count); }

void TrackRegistry_Reset() {
  Registry& r = TheRegistry();
  for (uint32_t i = 0; i < r.map.SlotCount(); ++i) {
    if (r.map.IsUsedAt(i)) r.map.ValueAt(i)->inRegistry = false;
  }
  r.map.Destroy();
  r.map.capacity = 8;
  r.map.Init();
  r.nextSerial = 0;
}

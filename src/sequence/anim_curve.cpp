/*
 * Turns lists of points into sampled curves and answers values by searching the samples. Script
 * code and the data loader build curves of channels of points. A channel's Evaluate and GetSamples
 * ask NeedsRebuild first, which compares change stamps, and BuildSamples then picks the spline
 * builder by type. The builders share one scratch buffer, so two channels must not be built at the
 * same time. Table curves sit in one slot table, which the destructor, Release and ClearWeakRefs
 * all leave.
 */
#include "sequence/anim_curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/console.h"
#include "sequence/chunk_reader.h"
#include "sequence/sequence_model.h"
#include "sequence/sequence_structs.h"
#include "sequence/slot_table.h"
#include "services/game_load_error.h"
#include "value/class_binding.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "vm/code_load_state.h"

namespace {

// One pointer per script class; each constructor hands the address of its own to BindClass, so all
// objects of a class share it.
CScriptObject* s_pointPrototype = nullptr;
CScriptObject* s_channelPrototype = nullptr;
CScriptObject* s_curvePrototype = nullptr;

SlotTable<AnimationCurve> g_table;

// The Catmull-Rom scratch positions: shared, only grows.
std::vector<CurveSample> g_scratch;

// Iterations lowered so that `segments` segments of `per_iteration` samples
// per iteration, plus the last point, stay within the cap.
int32_t CappedIterations(int32_t iterations, int64_t segments, int64_t per_iteration) {
  // Nothing to cap, and zero segments would divide by zero below.
  if (iterations <= 0 || segments <= 0) return iterations;
  // The 1 taken off keeps room for the last point. A Bezier channel with 3 points has 2 segments
  // of 2 samples per iteration: 1048575 / 4 = 262143 iterations, so 1048573 samples at most.
  const int64_t most = (static_cast<int64_t>(kCurveMaxSamples) - 1) / (segments * per_iteration);
  if (iterations <= most) return iterations;
  DebugOutputConsole.Output("Animation curve channel: %d iterations lowered to %lld to keep within %d samples\n",
                            iterations, static_cast<long long>(most), kCurveMaxSamples);
  // This can be 0 when the segments alone exceed the cap; the builders then emit just the last
  // point.
  return static_cast<int32_t>(most);
}

// Each segment is a cubic from one point to the next, sampled 2 * k times at even steps of u. With
// 16 iterations, 3 points give 2 * 32 + 1 = 65 samples.
void BuildBezier(const std::vector<CurvePoint*>& p, int32_t iterations, std::vector<CurveSample>* out) {
  const size_t n = p.size();
  if (n < 2) {
    DebugOutputConsole.Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
    // The samples stay empty, so Evaluate gives 0 and the next use tries to build again.
    return;
  }
  const int32_t k = CappedIterations(iterations, static_cast<int64_t>(n - 1), 2);
  if (k > 0) out->reserve((n - 1) * static_cast<size_t>(2 * k) + 1);
  for (size_t i = 0; k > 0 && i + 1 < n; ++i) {
    const CurvePoint& a = *p[i];
    const CurvePoint& b = *p[i + 1];
    const float x0 = a.posx, y0 = a.value;
    // Handles are stored relative to their point; the cubic needs absolute control positions.
    const float x1 = a.posx + a.afterX, y1 = a.value + a.afterY;
    const float x3 = b.posx, y3 = b.value;
    const float x2 = b.posx + b.beforeX, y2 = b.value + b.beforeY;
    const float step = 1.0f / static_cast<float>(2 * k);
    // u stops one step short of 1, because the segment's end is the next segment's first sample;
    // the final point is added after the loop.
    for (int32_t j = 0; j < 2 * k; ++j) {
      const float u = static_cast<float>(j) * step;
      const float v = 1.0f - u;
      // The Bernstein weights sum to 1; at u = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
      const float w0 = v * v * v, w1 = 3.0f * v * v * u, w2 = 3.0f * v * u * u, w3 = u * u * u;
      out->push_back({w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3, w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3});
    }
  }
  out->push_back({p[n - 1]->posx, p[n - 1]->value});
}

double KnotStep(const CurveSample& a, const CurveSample& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  float d2 = dx * dx + dy * dy;
  // Coinciding points would give equal knots, and Blend would divide by zero. The substitute gives
  // a step of 0.1; the doubled end points in BuildCatmullRom depend on it.
  if (d2 == 0.0f) d2 = 0.0001f;
  return std::pow(std::sqrt(static_cast<double>(d2)), 0.5);
}

// The line through a at ta and b at tb, read at t. A t outside ta..tb extrapolates, which the
// spline's outer blends need; ta and tb must differ.
CurveSample Blend(const CurveSample& a, const CurveSample& b, double ta, double tb, double t) {
  const double wa = (tb - t) / (tb - ta);
  const double wb = (t - ta) / (tb - ta);
  return {static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
}

// Builds the spline in normalised space, then scales the values back. Knot distances mix x and y,
// so without this a channel with large values would have its spacing ruled by y alone.
void BuildCatmullRom(const std::vector<CurvePoint*>& p, int32_t iterations, std::vector<CurveSample>* out) {
  const size_t n = p.size();
  if (n < 2) {
    DebugOutputConsole.Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
    return;
  }
  float lowest = FLT_MAX;
  float highest = FLT_MIN;  // the smallest positive normal value, as the data was made with
  for (const CurvePoint* q : p) {
    lowest = std::min(lowest, q->value);
    highest = std::max(highest, q->value);
  }
  float range = highest - lowest;
  // Small ranges are left unscaled, and the negated test also catches NaN. With values 0 to 200 a
  // value of 50 becomes 0.25; with values 0 to 0.5 nothing is stretched.
  if (!(range > 1.0f)) range = 1.0f;
  // Two extra places hold copies of the first and last points, so the end segments also have four
  // control points. Entries past n + 1 may be left from a longer channel and are not read.
  if (g_scratch.size() < n + 2) g_scratch.resize(n + 2);
  std::vector<CurveSample>& e = g_scratch;
  for (size_t i = 0; i < n; ++i) e[i + 1] = {p[i]->posx, (p[i]->value - lowest) / range};
  e[0] = e[1];
  e[n + 1] = e[n];
  const int32_t k = CappedIterations(iterations, static_cast<int64_t>(n - 1), 1);
  if (k > 0) out->reserve((n - 1) * static_cast<size_t>(k) + 1);
  for (size_t i = 0; k > 0 && i + 1 < n; ++i) {
    const CurveSample e0 = e[i], e1 = e[i + 1], e2 = e[i + 2], e3 = e[i + 3];
    const double t0 = 0.0;
    // The knots depend on the segment's four points only, so they restart at 0 for each segment.
    const double t1 = t0 + KnotStep(e0, e1);
    const double t2 = t1 + KnotStep(e1, e2);
    const double t3 = t2 + KnotStep(e2, e3);
    float previous_x = e1.x;
    for (int32_t j = 0; j < k; ++j) {
      const double t = t1 + j * (t2 - t1) / k;
      // Three rounds of blending reduce four points to one. At j = 0, t equals t1 and the result
      // is e1 itself, so the curve passes through its points.
      const CurveSample a1 = Blend(e0, e1, t0, t1, t);
      const CurveSample a2 = Blend(e1, e2, t1, t2, t);
      const CurveSample a3 = Blend(e2, e3, t2, t3, t);
      const CurveSample b1 = Blend(a1, a2, t0, t2, t);
      const CurveSample b2 = Blend(a2, a3, t1, t3, t);
      const CurveSample q = Blend(b1, b2, t1, t2, t);
      float x = q.x;
      // Evaluate's binary search needs x to ascend, and a spline can swing back or overshoot. x is
      // therefore held between the previous sample and the segment's end; the end wins if the two
      // conflict.
      if (!(x > previous_x)) x = previous_x;
      if (!(x < e2.x)) x = e2.x;
      previous_x = x;
      out->push_back({x, q.y * range + lowest});
    }
  }
  out->push_back({p[n - 1]->posx, p[n - 1]->value});
}

}  // namespace

// ---- Points and channels ---------------------------------------------------------------

CurvePoint::CurvePoint() : SequenceObject(kObjectKind_CurvePoint) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_CurvePointProperties(&count);
  CScriptObject::BindClass(this, &s_pointPrototype, "CurvePoint", "CurvePointPrototype", records, count);
}

AnimationCurveChannel::AnimationCurveChannel() : SequenceObject(kObjectKind_AnimationCurveChannel) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_CurveChannelProperties(&count);
  CScriptObject::BindClass(this, &s_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                           records, count);
}

bool AnimationCurveChannel::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  // The points are held by plain pointers in a vector, so they are pushed here for the collector.
  for (CurvePoint* p : points) GC_PushMark(p, false);
  return true;
}

void AnimationCurveChannel::RefreshFromChildren() {
  for (CurvePoint* p : points) {
    if (p != nullptr && p->IsChangedSince(modifiedStamp)) {
      // One changed point is enough: the rebuild covers them all and raises the channel's stamp,
      // which the owning curve compares in turn.
      BuildSamples();
      return;
    }
  }
}

bool AnimationCurveChannel::NeedsRebuild() {
  // Tested before the stamps, so emptying the samples forces a rebuild whatever the counter says.
  if (samples.empty()) return true;
  // The counter has not moved since the last scan, so the points need not be walked again.
  if (refreshedStamp >= SequenceObject_Counter()) return false;
  bool changed = false;
  for (CurvePoint* p : points) {
    if (p != nullptr && p->IsChangedSince(modifiedStamp)) {
      changed = true;
      break;
    }
  }
  refreshedStamp = SequenceObject_Counter();
  // The answer holds until the samples are rebuilt, however often it is asked.
  if (changed) samples.clear();
  return changed;
}

// Null points are dropped first, so the builders may dereference freely. The order of the points
// is kept, not sorted; Evaluate relies on ascending positions.
void AnimationCurveChannel::BuildSamples() {
  samples.clear();
  std::vector<CurvePoint*> live;
  live.reserve(points.size());
  for (CurvePoint* p : points) {
    if (p != nullptr) live.push_back(p);
  }
  switch (type) {
    case kCurveType_CatmullRom:
      BuildCatmullRom(live, iterations, &samples);
      break;
    case kCurveType_Bezier:
      BuildBezier(live, iterations, &samples);
      break;
    default:
      // Straight lines need no sampling: the points are the samples, and iterations has no effect.
      // Any unknown type lands here too.
      for (const CurvePoint* p : live) samples.push_back({p->posx, p->value});
      break;
  }
  // Raises the stamp to that of the newest point; otherwise the same points would count as changed
  // again at the next scan.
  for (const CurvePoint* p : live) modifiedStamp = std::max(modifiedStamp, p->modifiedStamp);
}

// The reference is to the channel's own list, so a later rebuild or Invalidate changes what it
// shows.
const std::vector<CurveSample>& AnimationCurveChannel::GetSamples() {
  if (NeedsRebuild()) BuildSamples();
  return samples;
}

// Finds the two samples around the position by bisection and interpolates between them. With
// samples at 0, 0.25, 0.5, 0.75 and 1, position 0.6 moves lo to 2, then hi to 3, and ends at mid =
// 2, 0.4 of the way to the next sample.
float AnimationCurveChannel::Evaluate(float position) {
  const std::vector<CurveSample>& s = GetSamples();
  if (s.empty()) return 0.0f;
  if (s.size() == 1) return s[0].y;
  if (!(position >= 0.0f)) position = 0.0f;  // NaN too
  if (position > 1.0f) position = 1.0f;
  int32_t hi = static_cast<int32_t>(s.size()) - 1;
  int32_t lo = 0;
  int32_t mid = hi >> 1;
  // lo stays below hi, and the loop ends when they are neighbours, so mid + 1 is a valid index.
  // This needs the two samples ensured above.
  while (lo != mid) {
    if (position >= s[static_cast<size_t>(mid)].x) {
      lo = mid;
    } else {
      hi = mid;
    }
    mid = (lo + hi) >> 1;
  }
  const CurveSample& a = s[static_cast<size_t>(mid)];
  const CurveSample& b = s[static_cast<size_t>(mid) + 1];
  // Equal positions, which the Catmull-Rom clamp can produce, would divide by zero.
  if (a.x == b.x) return a.y;
  return a.y + (position - a.x) / (b.x - a.x) * (b.y - a.y);
}

void AnimationCurveChannel::AddPoint(CurvePoint* point) {
  if (point == nullptr) return;
  points.push_back(point);
  GC_WriteBarrier(this, point);
  // Emptied outright because the stamp test could miss a point that was last changed before the
  // channel was.
  samples.clear();
  Touch();
}

// ---- Curves ---------------------------------------------------------------------------

AnimationCurve::AnimationCurve() : SequenceObject(kObjectKind_AnimationCurve) {
  int32_t count = 0;
  const ClassPropertyRecord* records = SequenceStructs_CurveProperties(&count);
  CScriptObject::BindClass(this, &s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", records, count);
}

bool AnimationCurve::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  for (AnimationCurveChannel* c : channels) GC_PushMark(c, false);
  return true;
}

AnimationCurve::~AnimationCurve() { g_table.Remove(this, false); }

// A table curve is only released when everything goes (the container holds
// it otherwise), so it leaves its slot without touching the container.
void AnimationCurve::Release(bool keepMap) {
  g_table.Remove(this, false);
  SequenceObject::Release(keepMap);
}

void AnimationCurve::ClearWeakRefs() {
  g_table.Remove(this, false);
  CScriptObject::ClearWeakRefs();
}

void AnimationCurve::RefreshFromChildren() {
  // Every channel is compared with the stamp at entry, while modifiedStamp climbs to the newest:
  // from 5, channels at 9 and 7 leave it at 9.
  const int32_t since = modifiedStamp;
  for (AnimationCurveChannel* c : channels) {
    if (c != nullptr && c->IsChangedSince(since)) modifiedStamp = std::max(modifiedStamp, c->modifiedStamp);
  }
}

void AnimationCurve::AddChannel(AnimationCurveChannel* channel) {
  if (channel == nullptr) return;
  channels.push_back(channel);
  GC_WriteBarrier(this, channel);
  Touch();
}

// A bad index or a null channel appends nothing. With x_scale 10, x_offset 30 and y_scale 3,
// sample (0.5, 2) becomes (35, 6).
void AnimationCurve::AppendChannelSamples(int32_t channel, std::vector<CurveSample>* row, float x_offset,
                                          float x_scale, float y_scale) {
  if (channel < 0 || static_cast<size_t>(channel) >= channels.size() || channels[static_cast<size_t>(channel)] == nullptr)
    return;
  const std::vector<CurveSample>& s = channels[static_cast<size_t>(channel)]->GetSamples();
  row->reserve(row->size() + s.size());
  for (const CurveSample& p : s) row->push_back({x_scale * p.x + x_offset, y_scale * p.y});
}

// ---- The table ---------------------------------------------------------------------------

AnimationCurve* AnimCurve_Create() { return g_table.Place(new AnimationCurve()); }

void AnimCurve_Delete(AnimationCurve* curve) {
  // Unlike the removals above, this one also takes the curve out of the object container.
  if (curve != nullptr) g_table.Remove(curve, true);
}

AnimationCurve* AnimCurve_Get(int32_t slot) { return g_table.Get(slot); }
bool AnimCurve_IsInTable(const AnimationCurve* curve) { return curve != nullptr && curve->inTable; }
bool AnimCurve_Exists(int32_t slot) { return g_table.Get(slot) != nullptr; }
const char* AnimCurve_GetName(int32_t slot) { return g_table.NameOf(slot); }
AnimationCurve* AnimCurve_FindByName(const char* name) { return g_table.FindByName(name); }

int32_t AnimCurve_FindIndexByName(const char* name) {
  const AnimationCurve* curve = g_table.FindByName(name);
  return curve != nullptr ? curve->index : -1;
}

void AnimCurve_ListIndices(std::vector<int32_t>* out) {
  for (int32_t i = 0; i < g_table.count && static_cast<size_t>(i) < g_table.slots.size(); ++i) {
    if (g_table.slots[static_cast<size_t>(i)] != nullptr) out->push_back(i);
  }
}

int32_t AnimCurve_SlotCount() { return g_table.SlotCount(); }
int32_t AnimCurve_FilledCount() { return g_table.count; }

void AnimCurve_FreeAll() {
  SequenceTable_Clear();
  g_table.Clear();
}

// ---- The data file ---------------------------------------------------------------------

namespace {

// Record sizes on disk: six floats for a point, four words for a channel header. They bound the
// claimed counts before memory is reserved.
constexpr uint32_t kPointBytes = 24;
constexpr uint32_t kChannelHeaderBytes = 16;

// The ACRV chunk's reads.
struct ChunkCursor : ChunkReader {
  ChunkCursor(uint64_t from, uint64_t to) : ChunkReader{from, to, "ACRV"} {}
};

bool ReadName(uint32_t ref, std::string* name, bool* has_name, const char* what) {
  *has_name = false;
  name->clear();
  // A zero reference is a valid record without a name, which has_name tells apart from an empty
  // name.
  if (ref == 0) return true;
  const char* text = CodeLoad_TextAt(ref);
  if (text == nullptr) {
    GameLoad_Error("ACRV: the %s name at offset %u lies outside the file", what, ref);
    return false;
  }
  *name = text;
  *has_name = true;
  return true;
}

// The channel records of one curve, at the cursor.
bool ReadChannels(ChunkCursor* c, AnimationCurve* curve) {
  uint32_t count = 0;
  if (!c->U32(&count, "the channel count")) return false;
  // Dividing the bytes left avoids overflow from a huge count. With 100 bytes left, at most 6
  // channels can be claimed.
  if (count > (c->end - c->at) / kChannelHeaderBytes) {
    GameLoad_Error("ACRV: a curve claims %u channels, more than its chunk holds", count);
    return false;
  }
  curve->channels.reserve(count);
  curve->Touch();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name = 0;
    int32_t type = 0, iterations = 0, points = 0;
    if (!c->U32(&name, "a channel name") || !c->S32(&type, "a channel type") ||
        !c->S32(&iterations, "a channel's iterations") || !c->S32(&points, "a channel's point count"))
      return false;
    // The sign is tested first, since a negative count would turn huge in the unsigned cast.
    if (points < 0 || static_cast<uint64_t>(points) > (c->end - c->at) / kPointBytes) {
      GameLoad_Error("ACRV: a channel claims %d points, more than its chunk holds", points);
      return false;
    }
    auto* channel = new AnimationCurveChannel();
    // Attached before its fields are read, so if a later read fails the channel still belongs to
    // the curve and needs no cleanup of its own.
    curve->channels.push_back(channel);
    GC_WriteBarrier(curve, channel);
    if (!ReadName(name, &channel->name, &channel->hasName, "channel")) return false;
    channel->type = type;
    channel->iterations = iterations;
    channel->points.reserve(static_cast<size_t>(points));
    channel->Touch();
    for (int32_t j = 0; j < points; ++j) {
      auto* point = new CurvePoint();
      channel->points.push_back(point);
      GC_WriteBarrier(channel, point);
      // The order of this array is the order of the floats in the record.
      float* fields[6] = {&point->posx, &point->value, &point->beforeX, &point->beforeY, &point->afterX, &point->afterY};
      for (float* f : fields) {
        if (!c->F32(f, "a point")) return false;
      }
      point->Touch();
    }
  }
  return true;
}

}  // namespace

// Works on a copy of the cursor, so the caller's position moves only after a complete read.
AnimationCurve* AnimCurve_ReadEmbedded(uint64_t* cursor, uint64_t end, bool in_table) {
  ChunkCursor c{*cursor, end};
  uint32_t unused = 0;
  if (!c.U32(&unused, "an embedded curve")) return nullptr;
  AnimationCurve* curve = in_table ? AnimCurve_Create() : new AnimationCurve();
  if (curve == nullptr) return nullptr;
  if (!ReadChannels(&c, curve)) {
    // For a standalone curve this does nothing, as it holds no slot.
    AnimCurve_Delete(curve);  // half read: left to the collector
    return nullptr;
  }
  *cursor = c.at;
  return curve;
}

bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size) {
  // Computed in 64 bits so that offset plus size cannot wrap.
  const uint64_t chunk_end = static_cast<uint64_t>(data_offset) + size;
  ChunkCursor head{data_offset, chunk_end};
  uint32_t version = 0, count = 0;
  if (!head.U32(&version, "the version word") || !head.U32(&count, "the curve count")) return false;
  if (count > (chunk_end - head.at) / 4) {
    GameLoad_Error("ACRV: a list of %u curves does not fit the chunk", count);
    return false;
  }
  const uint64_t list = head.at;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0;
    // The count check above has already placed these four bytes inside the chunk.
    CodeLoad_ReadU32(list + 4ull * i, &offset);
    // Offsets count from the start of the loaded block, and a record may not begin inside the
    // offset list. With the list at 108 and 3 curves, 120 is the lowest valid offset.
    if (offset < list + 4ull * count || offset >= chunk_end) {
      GameLoad_Error("ACRV: curve %u's record at offset %u lies outside the chunk", i, offset);
      return false;
    }
    // Each record gets its own cursor, so records need not follow one another in list order.
    ChunkCursor c{offset, chunk_end};
    uint32_t name = 0, reserved = 0;
    if (!c.U32(&name, "a curve name") || !c.U32(&reserved, "a curve record")) return false;
    AnimationCurve* curve = AnimCurve_Create();
    if (curve == nullptr) {
      GameLoad_Error("ACRV: no slot for curve %u", i);
      return false;
    }
    curve->fromDataFile = 1;
    if (!ReadName(name, &curve->name, &curve->hasName, "curve") || !ReadChannels(&c, curve)) {
      AnimCurve_Delete(curve);  // half read: left to the collector
      // Curves completed before the failure stay in the table.
      return false;
    }
    curve->index = static_cast<int32_t>(i);
  }
  return true;
}

// Animation curves: named sets of channels; a channel is a list of points
// on a position axis 0..1 joined by straight lines, a centripetal
// Catmull-Rom spline or cubic Bezier segments. Each channel is sampled once
// into a list of (x, y) pairs and every evaluation searches that list; the
// samples are rebuilt when the channel's points change (change stamps) or
// its type, iterations or points are written.
//
// The curve table: a count of live curves, a number of slots doubled when
// full (0 becomes 1) and the slots (null = free); a curve's index is its
// slot, -1 for a curve outside the table (a keyframe's embedded curve).
// Table curves stay alive through the game's object container.
//
// A channel's samples are capped at kCurveMaxSamples: iterations that would
// give more are lowered for sampling, with one line on the debug console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/sequence_object.h"

constexpr int32_t kCurveMaxSamples = 1 << 20;

enum : int32_t { kCurveType_Linear = 0, kCurveType_CatmullRom = 1, kCurveType_Bezier = 2 };

class CurvePoint : public SequenceObject {
 public:
  CurvePoint();
  float posx = 0.0f;
  float value = 0.0f;
  float beforeX = 0.0f, beforeY = 0.0f;  // Bezier handle before the point, relative
  float afterX = 0.0f, afterY = 0.0f;    // and after it
};

struct CurveSample {
  float x, y;
};

class AnimationCurveChannel : public SequenceObject {
 public:
  AnimationCurveChannel();
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  void RefreshFromChildren() override;

  // True when the samples are empty, or (at most once per counter value)
  // when a point changed after the channel's stamp.
  bool NeedsRebuild();
  void BuildSamples();
  // The channel's value at a position (clamped to 0..1); rebuilds first when
  // needed. No sample gives 0, one sample its value.
  float Evaluate(float position);
  // Empties the samples (the next use rebuilds): what writing type,
  // iterations or points does.
  void Invalidate() { samples.clear(); }
  // The samples, rebuilt when needed.
  const std::vector<CurveSample>& GetSamples();
  // Appends a point (write barrier) and touches the channel.
  void AddPoint(CurvePoint* point);

  std::string name;
  bool hasName = false;
  int32_t type = kCurveType_Linear;
  int32_t iterations = 16;
  std::vector<CurvePoint*> points;
  std::vector<CurveSample> samples;
};

class AnimationCurve : public SequenceObject {
 public:
  AnimationCurve();
  // A curve still in the table leaves it (deleting everything at once).
  ~AnimationCurve() override;
  bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
  // Leaves the curve table first (on the main thread, before the collector
  // hands the curve to its worker).
  void Release(bool keepMap) override;
  void ClearWeakRefs() override;
  void RefreshFromChildren() override;

  // Appends a channel (write barrier) and touches the curve.
  void AddChannel(AnimationCurveChannel* channel);
  // Brings channel `channel` up to date and appends to a track's point row
  // one point per sample: (x_scale * x + x_offset, y_scale * y).
  void AppendChannelSamples(int32_t channel, std::vector<CurveSample>* row, float x_offset, float x_scale,
                            float y_scale);

  int32_t index = -1;
  std::string name;
  bool hasName = false;
  std::vector<AnimationCurveChannel*> channels;
  uint8_t fromDataFile = 0;
  bool inTable = false;  // holds a slot of the curve table
};

// The staleness test and the resampling the curve built-ins call.
inline bool AnimCurveChannel_IsStale(AnimationCurveChannel* channel) { return channel->NeedsRebuild(); }
inline void AnimCurveChannel_Resample(AnimationCurveChannel* channel) { channel->BuildSamples(); }

// ---- The curve table -------------------------------------------------------------
// A new curve in the first free slot (the table doubling when full), in the
// object container; null only when no slot is free after growing.
AnimationCurve* AnimCurve_Create();
// Takes a table curve out (slot cleared, count - 1, out of the container);
// null or a curve outside the table is ignored.
void AnimCurve_Delete(AnimationCurve* curve);
AnimationCurve* AnimCurve_Get(int32_t slot);
bool AnimCurve_IsInTable(const AnimationCurve* curve);
bool AnimCurve_Exists(int32_t slot);
const char* AnimCurve_GetName(int32_t slot);
AnimationCurve* AnimCurve_FindByName(const char* name);
int32_t AnimCurve_FindIndexByName(const char* name);
// Appends every index below the live count whose slot holds a curve.
void AnimCurve_ListIndices(std::vector<int32_t>* out);
int32_t AnimCurve_SlotCount();
int32_t AnimCurve_FilledCount();
// Shutdown: the sequence table is cleared first, then every table curve
// leaves the container and the curve table is emptied.
void AnimCurve_FreeAll();

// ---- The data file ---------------------------------------------------------------
// Reads the ACRV chunk at [data_offset, data_offset + size) of the loaded
// block: curves in chunk order (indices 0 to N-1, loaded-from-data flag).
// Every count and offset is checked against the chunk; a bad chunk is
// reported once (GameLoad_Error) and answers false.
bool AnimCurve_LoadChunk(uint32_t data_offset, uint32_t size);
// Reads one embedded curve record (no name word) at *cursor, inside
// [*cursor, end); the cursor moves past it. With in_table the curve comes
// from AnimCurve_Create, else it is standalone. Null after GameLoad_Error.
AnimationCurve* AnimCurve_ReadEmbedded(uint64_t* cursor, uint64_t end, bool in_table);

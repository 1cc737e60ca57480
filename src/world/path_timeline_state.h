// The path and timeline state of an instance: created on first need (the
// first write of a path or timeline value), kept by the instance until it is
// destroyed. An instance without the record reads the values a script sees
// before any path or timeline was given, which differ from a fresh record's.
#pragma once

#include <cstdint>

struct PathTimelineState {
  int32_t pathIndex = -1;
  float pathPosition = 0.0f;          // 0 .. 1 along the path
  float pathPositionPrevious = 0.0f;  // 0 .. 1
  float pathSpeed = 0.0f;
  float pathScale = 0.0f;
  float pathOrientation = 0.0f;
  int32_t pathEndAction = 0;
  float pathXStart = 0.0f;  // where the path was started
  float pathYStart = 0.0f;
  int32_t timelineIndex = -1;
  float timelinePositionPrevious = 0.0f;
  float timelinePosition = 0.0f;
  float timelineSpeed = 1.0f;
};

// Writes the 13 fields in their stored order: the path index (s32), its
// position, previous position, speed, scale and orientation (f32), its end
// action (s32), its start x and y (f32), the timeline index (s32), its
// previous position, position and speed (f32). The writer has S32 and F32.
template <typename Writer>
void PathTimeline_Write(Writer& w, const PathTimelineState& p) {
  w.S32(p.pathIndex);
  w.F32(p.pathPosition);
  w.F32(p.pathPositionPrevious);
  w.F32(p.pathSpeed);
  w.F32(p.pathScale);
  w.F32(p.pathOrientation);
  w.S32(p.pathEndAction);
  w.F32(p.pathXStart);
  w.F32(p.pathYStart);
  w.S32(p.timelineIndex);
  w.F32(p.timelinePositionPrevious);
  w.F32(p.timelinePosition);
  w.F32(p.timelineSpeed);
}

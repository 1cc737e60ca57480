// An instance's path and timeline values: each write creates the record
// when the instance has none yet.
#include "world/instance.h"

namespace {

// Brings a path position into 0 to 1: -0.2 becomes 0 and 1.3 becomes 1.
float Clamp01(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;  // NaN is kept
}

}  // namespace

// The instance owns the record, and later calls answer the same one. FollowPath relies on this: it
// keeps the pointer while it calls the setters and reads the new values through it.
PathTimelineState* CInstance::PathTimeline() {
  if (!m_pPathTimeline) m_pPathTimeline = std::make_unique<PathTimelineState>();
  return m_pPathTimeline.get();
}

void CInstance::SetPathPosition(float value) { PathTimeline()->pathPosition = Clamp01(value); }
void CInstance::SetPathPositionPrevious(float value) {
  PathTimeline()->pathPositionPrevious = Clamp01(value);
}
// Stored unclamped, since the sign matters: StartPath begins at position 1 when the speed is
// negative.
void CInstance::SetPathSpeed(float value) { PathTimeline()->pathSpeed = value; }
void CInstance::SetPathScale(float value) { PathTimeline()->pathScale = value; }
void CInstance::SetPathOrientation(float value) { PathTimeline()->pathOrientation = value; }
void CInstance::SetPathEndAction(int32_t value) { PathTimeline()->pathEndAction = value; }
// StartPath and FollowPath write -1 here to take the instance off its path.
void CInstance::SetPathIndex(int32_t value) { PathTimeline()->pathIndex = value; }
void CInstance::SetPathOriginX(float value) { PathTimeline()->pathXStart = value; }
void CInstance::SetPathOriginY(float value) { PathTimeline()->pathYStart = value; }
void CInstance::SetTimelineIndex(int32_t value) { PathTimeline()->timelineIndex = value; }
void CInstance::SetTimelinePosition(float value) { PathTimeline()->timelinePosition = value; }
void CInstance::SetTimelineSpeed(float value) { PathTimeline()->timelineSpeed = value; }

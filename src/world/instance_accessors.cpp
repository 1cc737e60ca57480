// The instance's small accessors: flag bits with the collision bookkeeping
// they carry, and the path and timeline values answered without creating
// their record.
#include "world/collision_tree.h"
#include "world/instance.h"

namespace {

// One slot shared by all instances, null until first set. It is a plain pointer and does not keep
// the instance alive.
CInstance* g_currentSkeletonInstance = nullptr;

}  // namespace

void CInstance::SetBBoxDirty(bool on) {
  SetFlagBit(INSTANCE_FLAG_BBOX_DIRTY, on);
  // MarkBBoxDirty returns early for an instance that is neither solid nor of a collision object,
  // so for those the bit alone records the stale box. Clearing the bit takes the instance off no
  // list.
  if (on) MarkBBoxDirty();
}

void CInstance::SetSolid(bool on) {
  if (on) {
    // The solid bit goes in before the call because MarkBBoxDirty tests it: even an instance with
    // no object is then enlisted.
    m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
    MarkBBoxDirty();
    return;
  }
  m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_SOLID);
  // A non-solid instance stays in the tree only for its object's collisions
  // or while every instance is admitted.
  const bool kept = Collision_AllObjectsAdmitted() || (m_pObject != nullptr && m_pObject->IsCollisionObject());
  // An instance without an object stays only while all are admitted. The dirty bit is left as it
  // was.
  if (!kept) Collision_RemoveInstance(this);
}

// If a fallback differed from the new record's initial value, a reading would change once an
// unrelated write created the record.
int32_t CInstance::GetPathIndex() const { return m_pPathTimeline ? m_pPathTimeline->pathIndex : -1; }
float CInstance::GetPathPosition() const { return m_pPathTimeline ? m_pPathTimeline->pathPosition : 0.0f; }
float CInstance::GetPathPositionPrevious() const {
  return m_pPathTimeline ? m_pPathTimeline->pathPositionPrevious : 0.0f;
}
float CInstance::GetPathSpeed() const { return m_pPathTimeline ? m_pPathTimeline->pathSpeed : 0.0f; }
float CInstance::GetPathScale() const { return m_pPathTimeline ? m_pPathTimeline->pathScale : 1.0f; }
float CInstance::GetPathOrientation() const { return m_pPathTimeline ? m_pPathTimeline->pathOrientation : 0.0f; }
int32_t CInstance::GetPathEndAction() const { return m_pPathTimeline ? m_pPathTimeline->pathEndAction : 0; }
float CInstance::GetPathOriginX() const { return m_pPathTimeline ? m_pPathTimeline->pathXStart : 0.0f; }
float CInstance::GetPathOriginY() const { return m_pPathTimeline ? m_pPathTimeline->pathYStart : 0.0f; }
int32_t CInstance::GetTimelineIndex() const { return m_pPathTimeline ? m_pPathTimeline->timelineIndex : -1; }
float CInstance::GetTimelinePositionPrevious() const {
  return m_pPathTimeline ? m_pPathTimeline->timelinePositionPrevious : -1.0f;
}
float CInstance::GetTimelinePosition() const {
  return m_pPathTimeline ? m_pPathTimeline->timelinePosition : -1.0f;
}
// A result of -1 may just mean there is no record; HasPathTimelineState tells the cases apart.
float CInstance::GetTimelineSpeed() const { return m_pPathTimeline ? m_pPathTimeline->timelineSpeed : -1.0f; }

// The previous pointer is overwritten, so a nested use must read it first and put it back.
void CInstance::SetCurrentSkeletonInstance(CInstance* instance) { g_currentSkeletonInstance = instance; }
CInstance* CInstance::GetCurrentSkeletonInstance() { return g_currentSkeletonInstance; }

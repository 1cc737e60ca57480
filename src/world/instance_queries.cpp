/*
 * Counts the live instances of a target and finds those covering a point. Both queries first
 * require a running room, then split the target three ways: all instances walk the active list, an
 * id is looked up in the id table, and an object index walks that object's instance list. Only the
 * count goes on to the relink and activation queues.
 */
#include "world/instance_queries.h"

#include "world/instance.h"
#include "world/object_def.h"
#include "world/pending_instance_work.h"
#include "world/room.h"

namespace {

constexpr int32_t kTargetAll = -3;
constexpr int32_t kFirstInstanceId = 100000;

// Live means that none of the INSTANCE_FLAGS_SKIP bits is set.
bool Live(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) == 0; }

}  // namespace

int32_t Command_InstanceNumber(int32_t target) {
  if (Run_Room == nullptr) return 0;
  int32_t count = 0;
  if (target == kTargetAll) {
    for (const CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) count += Live(i);
    return count;
  }
  if (target >= kFirstInstanceId) {
    const CInstance* instance = Instance_FindByID(target);
    return instance != nullptr && Live(instance) ? 1 : 0;
  }
  const CObjectDef* object = Object_FindByIndex(target);
  if (object == nullptr) return 0;
  // Instances on the deactivated list are left to the activation queue's
  // count, so one activated this pass is counted once.
  constexpr uint32_t kElsewhere = INSTANCE_FLAG_RELINK_QUEUED | INSTANCE_FLAG_IN_DEACTIVATED_LIST;
  for (const CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next) {
    // Relink-queued instances are left to the next loop, which tests their current object, so
    // neither is counted twice.
    if (Live(n->instance) && (n->instance->m_instanceFlags & kElsewhere) == 0) ++count;
  }
  for (const CInstance* i : Instance_RelinkQueue.items) {
    if (i != nullptr && Live(i) && Object_IsA(i->m_pObject, target)) ++count;
  }
  for (const CInstance* i : Instance_ActivationQueue.items) {
    // Without the deactivated-list flag, a queued instance may already have been counted in the
    // object's own list.
    if (i != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0 && Live(i) &&
        Object_IsA(i->m_pObject, target)) {
      ++count;
    }
  }
  return count;
}

CInstance* Command_InstancePosition(float x, float y, int32_t target, std::vector<CInstance*>* list) {
  if (Run_Room == nullptr) return nullptr;
  // Answers true only when the search can stop. With a list it stores the hit and answers false,
  // so the loops run to their end and the function answers null.
  auto counts = [&](CInstance* instance) -> bool {
    if (instance == nullptr || !Live(instance) || !instance->CollisionPoint(x, y, true)) return false;
    if (list == nullptr) return true;
    list->push_back(instance);
    return false;
  };
  if (target == kTargetAll) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
      if (counts(i)) return i;
    }
    return nullptr;
  }
  if (target >= kFirstInstanceId) {
    CInstance* instance = Instance_FindByID(target);
    return counts(instance) ? instance : nullptr;
  }
  const CObjectDef* object = Object_FindByIndex(target);
  if (object == nullptr) return nullptr;
  for (const CInstanceNode* n = object->m_allInstances.first; n != nullptr; n = n->next) {
    if (counts(n->instance)) return n->instance;
  }
  return nullptr;
}

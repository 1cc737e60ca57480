/*
 * Switches instances of the running room off and on, singly, by object, by region or all together.
 * The bulk functions pick their targets from a cached snapshot, an iterator or a direct list walk,
 * then set or clear the deactivated flag, queue the instance and mark both snapshots stale. While
 * the activation queue holds entries, an instance may still hang in the list of its former state,
 * so walkers read both room lists and let the flags decide. The snapshots are shared globals, so
 * code that changes flags loops over a copy of the vector.
 */
#include "world/instance_activation.h"

#include <algorithm>

#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "world/bounding_box.h"
#include "world/instance.h"
#include "world/pending_instance_work.h"
#include "world/room.h"

// Both begin stale, so the first read builds a snapshot in place of returning an empty vector.
bool Instance_ActiveSnapshotStale = true;
bool Instance_DeactivatedSnapshotStale = true;

namespace {

// The deactivated bit is left out on purpose: a deactivated instance still counts as live and may
// be activated again.
constexpr uint32_t kDeadOrPending = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROY_PENDING;
constexpr uint32_t kDeactivatedMask = INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_PENDING;

struct Snapshot {
  Snapshot() { items.reserve(32); }
  std::vector<CInstance*> items;
  const CRoom* room = nullptr;  // the room it was taken from
};
Snapshot g_active;
Snapshot g_deactivated;

bool Skipped(const CInstance* instance) { return (instance->m_instanceFlags & INSTANCE_FLAGS_SKIP) != 0; }
bool Live(const CInstance* instance) { return (instance->m_instanceFlags & kDeadOrPending) == 0; }
// Comparing for equality tests all three bits at once: an instance that is deactivated and also
// dead yields two bits and fails.
bool JustDeactivated(const CInstance* instance) {
  return (instance->m_instanceFlags & kDeactivatedMask) == INSTANCE_FLAG_DEACTIVATED;
}

// The kind must be checked first, since static_cast makes no check at run time.
CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

// The bounding box test of the region rules: outside unless the boxes
// overlap or touch.
bool BoxOutside(CInstance* instance, float x1, float y1, float x2, float y2) {
  // The box is brought up to date only when read; without this the edges compared could be those
  // of an earlier position.
  if (instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) Compute_BoundingBox(instance, true);
  // The comparisons are strict, so a box whose left edge is 100 is not outside a region that ends
  // at x2 = 100.
  return instance->bbox_top > y2 || y1 > instance->bbox_bottom || instance->bbox_left > x2 ||
         x1 > instance->bbox_right;
}

// The successor is read before the visit, so a visit that relinks the instance cannot lead the
// walk into another list.
template <typename Visit>
void WalkList(CInstance* first, Visit visit) {
  for (CInstance* i = first; i != nullptr;) {
    CInstance* next = i->m_pNext;
    visit(i);
    i = next;
  }
}

}  // namespace

// ---- The instance's own operations ------------------------------------------------

void CInstance::Deactivate() {
  const uint32_t before = m_instanceFlags;
  // An instance already in the deactivated list needs no move, even if its flag had been cleared
  // since; setting the flag again makes flag and list agree. Activate applies the mirrored rule.
  if ((m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) == 0) Instance_QueueActivation(this);
  m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
  // A repeated call leaves the flags equal and so keeps the cached snapshots usable.
  if (before != m_instanceFlags) Instance_MarkSnapshotsStale();
}

void CInstance::Activate() {
  const uint32_t before = m_instanceFlags;
  if (m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) Instance_QueueActivation(this);
  // This test has to come before the next line, which clears the bit it reads.
  if (m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) MarkBBoxDirty();
  m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
  if (before != m_instanceFlags) Instance_MarkSnapshotsStale();
}

// Changes the flag and the snapshots but queues nothing, so it does not ask the room to move the
// instance between its lists.
void CInstance::SetDeactivated(bool on) {
  const uint32_t before = m_instanceFlags;
  if (!on && (m_instanceFlags & INSTANCE_FLAG_DEACTIVATED)) MarkBBoxDirty();
  m_instanceFlags = on ? (m_instanceFlags | INSTANCE_FLAG_DEACTIVATED)
                       : (m_instanceFlags & ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED));
  if (before != m_instanceFlags) Instance_MarkSnapshotsStale();
}

// ---- Snapshots ------------------------------------------------------------------------

const std::vector<CInstance*>& Instance_GetActiveList(SnapshotVisitor visitor, void* user) {
  // The cached pointers belong to one room, so a change of room forces a rebuild even if nobody
  // set the stale flag.
  if (g_active.room != Run_Room) Instance_ActiveSnapshotStale = true;
  if (!Instance_ActiveSnapshotStale && visitor == nullptr) return g_active.items;
  g_active.items.clear();
  g_active.room = Run_Room;
  auto take = [visitor, user](CInstance* i) {
    if (Skipped(i)) return;
    if (visitor != nullptr) {
      visitor(i, user);
    } else {
      g_active.items.push_back(i);
    }
  };
  if (Run_Room != nullptr) {
    WalkList(Run_Room->m_Active.m_pFirst, take);
    if (!Instance_ActivationQueue.items.empty()) WalkList(Run_Room->m_Deactive.m_pFirst, take);
  }
  // A visitor took the instances: nothing was collected.
  Instance_ActiveSnapshotStale = visitor != nullptr;
  return g_active.items;
}

const std::vector<CInstance*>& Instance_GetDeactivatedList(SnapshotVisitor visitor, void* user) {
  if (g_deactivated.room != Run_Room) Instance_DeactivatedSnapshotStale = true;
  if (!Instance_DeactivatedSnapshotStale && visitor == nullptr) return g_deactivated.items;
  g_deactivated.items.clear();
  g_deactivated.room = Run_Room;
  auto take = [visitor, user](CInstance* i) {
    if (!JustDeactivated(i)) return;
    // Collected even when a visitor is given, which is why this snapshot, unlike the active one,
    // can be marked fresh afterwards.
    g_deactivated.items.push_back(i);
    if (visitor != nullptr) visitor(i, user);
  };
  if (Run_Room != nullptr) {
    if (!Instance_ActivationQueue.items.empty()) WalkList(Run_Room->m_Active.m_pFirst, take);
    WalkList(Run_Room->m_Deactive.m_pFirst, take);
  }
  Instance_DeactivatedSnapshotStale = false;
  return g_deactivated.items;
}

// Emptying the vectors matters as well as the stale marks: they hold raw pointers, which would
// otherwise remain after the instances are gone.
void Instance_ResetSnapshots() {
  g_active.items.clear();
  g_active.room = nullptr;
  g_deactivated.items.clear();
  g_deactivated.room = nullptr;
  Instance_MarkSnapshotsStale();
}

// ---- Activation by target and region -----------------------------------------------

void Instance_ActivateTarget(CScriptObject* self, CScriptObject* other, int32_t target) {
  if (target == -1 || target == -2) {
    CInstance* instance = AsInstance(target == -1 ? self : other);
    if (instance != nullptr && Live(instance)) instance->Activate();
    return;
  }
  // Ids and object indices share one integer: 100000 is looked up as an id, 99999 is taken as an
  // object index.
  if (target > 99999) {
    CInstance* instance = Instance_FindByID(target);
    if (instance != nullptr && Live(instance) && (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED)) {
      instance->Activate();
    }
    return;
  }
  // A copy: activating marks the snapshot stale while it is walked.
  const std::vector<CInstance*> found = Instance_GetDeactivatedList();
  for (CInstance* instance : found) {
    if (!JustDeactivated(instance)) continue;
    // Other negative targets, such as -4, pass neither test and activate nothing.
    if (target == -3 || (target >= 0 && Object_IsA(instance->m_pObject, target))) instance->Activate();
  }
}

void Instance_DeactivateAll(CScriptObject* self, bool not_me) {
  const std::vector<CInstance*> found = Instance_GetActiveList();
  for (CInstance* instance : found) {
    if (!Skipped(instance)) instance->Deactivate();
  }
  CInstance* caller = AsInstance(self);
  // The caller was switched off in the loop with the rest and is switched on again here. A caller
  // that was already deactivated before the call is activated too.
  if (caller != nullptr && not_me && Live(caller)) caller->Activate();
}

void Instance_DeactivateObject(CScriptObject* self, CScriptObject* other, int32_t target) {
  WorldInstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CScriptObject* current = InstanceIterator_Current(&it); current != nullptr;
       InstanceIterator_Next(&it), current = InstanceIterator_Current(&it)) {
    CInstance* instance = AsInstance(current);
    // The flags are checked for each instance as it comes up, so one that is already deactivated,
    // dead or pending is left alone.
    if (instance != nullptr && !Skipped(instance)) instance->Deactivate();
  }
}

void Instance_DeactivateRegion(CScriptObject* self, float left, float top, float width, float height, bool inside,
                               bool not_me) {
  const float x1 = left;
  const float y1 = top;
  const float x2 = left + width;
  const float y2 = top + height;
  if (Run_Room != nullptr) {
    auto rule = [=](CInstance* i) {
      if (Skipped(i)) return;
      // One comparison serves both modes. With inside true, a box that is not outside gives false
      // != true and is deactivated; with inside false, only a box that is outside is.
      if (BoxOutside(i, x1, y1, x2, y2) != inside) i->Deactivate();
    };
    WalkList(Run_Room->m_Active.m_pFirst, rule);
    // The first walk may itself have filled the queue. That does no harm, as the rule skips
    // whatever already has its deactivated flag set.
    if (!Instance_ActivationQueue.items.empty()) WalkList(Run_Room->m_Deactive.m_pFirst, rule);
  }
  CInstance* caller = AsInstance(self);
  if (not_me && caller != nullptr && Live(caller) && (caller->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED)) {
    caller->Activate();
  }
}

void Instance_ActivateAll() {
  const std::vector<CInstance*> found = Instance_GetDeactivatedList();
  for (CInstance* instance : found) {
    if (!JustDeactivated(instance)) continue;
    // Does the work of Activate inline, but queues the instance without asking which list it is
    // in.
    Instance_QueueActivation(instance);
    instance->MarkBBoxDirty();
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DEACTIVATED);
    Instance_MarkSnapshotsStale();
  }
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside) {
  const float x1 = left;
  const float y1 = top;
  const float x2 = left + width;
  const float y2 = top + height;
  // Forces a rebuild, so the region is tested against the room's lists as they are now and not
  // against a cached result.
  Instance_DeactivatedSnapshotStale = true;
  const std::vector<CInstance*> found = Instance_GetDeactivatedList();
  for (CInstance* i : found) {
    const bool shaped = Sprite_Get(i->sprite_index) != nullptr || Sprite_Get(i->mask_index) != nullptr;
    // With neither sprite nor mask there is no box to test, so the position is taken as a point; a
    // point on the border counts as inside.
    const bool outside = shaped ? BoxOutside(i, x1, y1, x2, y2) : (i->y > y2 || y1 > i->y || i->x > x2 || i->x < x1);
    if (outside != inside && Live(i) && (i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED)) i->Activate();
  }
}

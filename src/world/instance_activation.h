// Activation and deactivation of instances. A change only sets or clears the
// instance's deactivated flag and queues it; the room moves it between its
// active and deactivated lists after the event phase. Two cached snapshots
// (the instances taking part, and the deactivated ones) answer the
// activation built-ins; each is rebuilt when it is read while stale.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CScriptObject;

// Set by every change of a deactivated flag (both), by a destruction (the
// one of the instance's side) and by every change of the running room's
// instance lists (both).
extern bool Instance_ActiveSnapshotStale;
extern bool Instance_DeactivatedSnapshotStale;
inline void Instance_MarkSnapshotsStale() {
  Instance_ActiveSnapshotStale = true;
  Instance_DeactivatedSnapshotStale = true;
}

using SnapshotVisitor = void (*)(CInstance* instance, void* user);

// The active snapshot: the running room's active-list instances that are
// neither dead, deactivated nor pending destruction, then (while the
// activation queue is not empty) such instances of the deactivated list.
// With a visitor it is rebuilt in any case and the visitor gets each
// instance in place of the collection (the snapshot is left stale).
const std::vector<CInstance*>& Instance_GetActiveList(SnapshotVisitor visitor = nullptr, void* user = nullptr);
// The deactivated snapshot: instances deactivated and neither dead nor
// pending, from the active list (only while the activation queue is not
// empty) and then from the deactivated list. With a visitor it is rebuilt in
// any case and the visitor also gets each instance.
const std::vector<CInstance*>& Instance_GetDeactivatedList(SnapshotVisitor visitor = nullptr, void* user = nullptr);

// instance_activate_object's worker: -1 self, -2 other, -3 all, an instance
// id, else an object index with its descendants.
void Instance_ActivateTarget(CScriptObject* self, CScriptObject* other, int32_t target);

// The built-ins' bodies.
void Instance_DeactivateAll(CScriptObject* self, bool not_me);
void Instance_DeactivateObject(CScriptObject* self, CScriptObject* other, int32_t target);
// The region is [left, left + width] x [top, top + height]; with inside the
// instances overlapping it change, without it those entirely outside.
void Instance_DeactivateRegion(CScriptObject* self, float left, float top, float width, float height, bool inside,
                               bool not_me);
void Instance_ActivateAll();
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);

// Forgets both snapshots (world resets).
void Instance_ResetSnapshots();

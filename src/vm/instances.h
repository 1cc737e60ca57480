// The world's instances as the interpreter reaches them: the target iterator
// (the instances a target number names), the lookup by id, the walks the
// variable access makes over the running room and over an object's
// instances, and what the interpreter tells apart about an instance.
//
// The world fills the services at start-up (World_InstallVmInstances,
// world/instance_services.h); until then there are no instances: a target
// names nothing but self, other or global, every walk is empty and every
// lookup finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class CScriptObject;

// What the interpreter tells apart about an instance (InstanceInfo::state).
enum : uint32_t {
  kInstanceDead = 0x1,
  kInstanceDeactivated = 0x2,
  kInstanceDestroyPending = 0x4,
  // A rollback-managed instance.
  kInstanceManaged = 0x8,
  // The instance's object is rollback-managed.
  kInstanceObjectManaged = 0x10,
};
// Instances in any of these states are left out of walks and first-instance
// lookups.
constexpr uint32_t kInstanceSkipped = kInstanceDead | kInstanceDeactivated | kInstanceDestroyPending;
// Instances in any of these states are refused when addressed by id
// (deactivated ones can still be addressed by id).
constexpr uint32_t kInstanceGone = kInstanceDead | kInstanceDestroyPending;

struct InstanceInfo {
  int32_t id = 0;
  int32_t object_index = -1;
  // The name of the instance's object; null when it has no object or the
  // object no name.
  const char* object_name = nullptr;
  uint32_t state = 0;
};

// The walks over instances, each in its fixed order.
enum class InstanceWalk : int32_t {
  // The running room's active instances (none between rooms).
  kRoomActive,
  // The object's instance list: its own instances and those of its child
  // objects, up to the first entry without an instance.
  kObjectList,
  // The instances waiting in the object-relink queue / in the activation
  // queue whose object is the object or a descendant of it.
  kRelinkQueue,
  kActivationQueue,
};
// Called for each instance of a walk; the walk ends when it returns false.
using InstanceVisitor = bool (*)(CScriptObject* instance, void* context);

struct VmInstanceServices {
  // Appends the instances of a target, in order: -3 the running room's
  // active instances, an object index (its instance list, then both queues,
  // each instance once), an instance id (100000 and up); other negative
  // targets name none. Dead, destruction-pending and (unless asked for)
  // deactivated instances are left out.
  void (*collect_targets)(int32_t target, bool include_deactivated, std::vector<CScriptObject*>* found);
  // The instance with the id whatever its state, or null.
  CScriptObject* (*find_by_id)(int32_t id);
  // Visits the instances of a walk (object_index is not used by kRoomActive).
  // False when there is nothing to walk: no running room (kRoomActive), no
  // object of that index (kObjectList).
  bool (*walk)(InstanceWalk walk, int32_t object_index, InstanceVisitor visit, void* context);
  // What the interpreter tells apart about an instance.
  void (*describe)(const CScriptObject* instance, InstanceInfo* info);
  // The name of an object, or null when the index names no object or the
  // object has no name.
  const char* (*object_name)(int32_t object_index);
};
// Installs the services (copied; null, or a null entry: that service finds
// nothing).
void VM_SetInstanceServices(const VmInstanceServices* services);

// ---- The target iterator ------------------------------------------------------

struct InstanceIterator {
  std::vector<CScriptObject*> found;
  size_t position = 0;
};
// Gathers the instances of a target and starts at the first: -1 self, -2
// other, -5 the global struct (when they exist), any other target through
// VmInstanceServices::collect_targets. No error for a target without
// instances.
void InstanceIterator_Init(InstanceIterator* it, int32_t target, CScriptObject* self,
                           CScriptObject* other, bool include_deactivated);
// The current instance, null past the end.
CScriptObject* InstanceIterator_Current(InstanceIterator* it);
void InstanceIterator_Next(InstanceIterator* it);

// ---- Lookups and walks ---------------------------------------------------------

// The instance with the id whatever its state, or null.
CScriptObject* Instances_FindById(int32_t id);
// What the interpreter tells apart about an object of kind
// OBJECT_KIND_INSTANCE.
InstanceInfo Instances_Describe(const CScriptObject* instance);
// The name of an object, or null (see VmInstanceServices::object_name).
const char* Instances_ObjectName(int32_t object_index);
// The name of an object, "<undefined>" when it has none.
const char* Instances_ObjectNameOrUndefined(int32_t object_index);
// The instance is in none of the skipped states.
bool Instances_Qualifies(const CScriptObject* instance);

// Visits the instances of a walk with any callable taking the instance and
// returning whether to go on; false when there was nothing to walk (see
// VmInstanceServices::walk).
template <typename Visit>
bool Instances_Walk(InstanceWalk walk, int32_t object_index, Visit&& visit);

// ---- Details ---------------------------------------------------------------------

bool Instances_WalkWith(InstanceWalk walk, int32_t object_index, InstanceVisitor visit, void* context);

template <typename Visit>
bool Instances_Walk(InstanceWalk walk, int32_t object_index, Visit&& visit) {
  using V = std::remove_reference_t<Visit>;
  return Instances_WalkWith(
      walk, object_index,
      [](CScriptObject* instance, void* context) -> bool { return (*static_cast<V*>(context))(instance); },
      const_cast<void*>(static_cast<const void*>(&visit)));
}

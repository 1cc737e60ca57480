/*
 * Answers the interpreter's questions about instances through a table of plain functions: lookup
 * by id, walks over instance lists, a state snapshot and object names. World_InstallVmInstances
 * hands that table over once, and later calls arrive through its pointers. The two functions after
 * it stand outside the table and serve the value layer.
 */
#include "world/instance_services.h"

#include <typeinfo>

#include "vm/instances.h"
#include "world/instance_id_table.h"
#include "world/instance.h"
#include "world/world_physics.h"

namespace {

CScriptObject* FindById(int32_t id) { return Instance_FindByID(id); }

// Returns whether the walk could start, not whether it finished: a visitor that stops early by
// returning false still gives true. False means no current room, an unknown object or an unlisted
// walk kind.
bool Walk(InstanceWalk walk, int32_t object_index, InstanceVisitor visit, void* context) {
  switch (walk) {
    case InstanceWalk::kRoomActive:
      if (!Run_Room) return false;
      for (CInstance* i = Run_Room->m_Active.m_pFirst; i;) {
        // Read before the visit, so the visitor may unlink the current instance.
        CInstance* next = i->m_pNext;
        if (!visit(i, context)) break;
        i = next;
      }
      return true;
    case InstanceWalk::kObjectList: {
      CObjectDef* object = Object_FindByIndex(object_index);
      if (!object) return false;
      for (CInstanceNode* node = object->m_allInstances.first; node && node->instance;) {
        // The visitor may take the instance off the list.
        CInstanceNode* next = node->next;
        if (!visit(node->instance, context)) break;
        node = next;
      }
      return true;
    }
    case InstanceWalk::kRelinkQueue:
    case InstanceWalk::kActivationQueue: {
      // A reference to the live queue, so entries appended during the walk are visited too.
      const CInstanceQueue& queue =
          walk == InstanceWalk::kRelinkQueue ? Instance_RelinkQueue : Instance_ActivationQueue;
      // By index: a visitor may grow the queue.
      for (size_t i = 0; i < queue.items.size(); ++i) {
        CInstance* instance = queue.items[i];
        // object_index filters here, whereas the room walk ignores it.
        if (!instance || !Object_IsA(instance->m_pObject, object_index)) continue;
        if (!visit(instance, context)) break;
      }
      return true;
    }
  }
  return false;
}

void Describe(const CScriptObject* object, InstanceInfo* info) {
  const auto* instance = static_cast<const CInstance*>(object);
  const uint32_t flags = instance->m_instanceFlags;
  uint32_t state = 0;
  if (flags & INSTANCE_FLAG_DEAD) state |= kInstanceDead;
  if (flags & INSTANCE_FLAG_DEACTIVATED) state |= kInstanceDeactivated;
  if (flags & INSTANCE_FLAG_DESTROY_PENDING) state |= kInstanceDestroyPending;
  if (flags & INSTANCE_FLAG_MANAGED) state |= kInstanceManaged;
  // Reported apart from the instance's own managed bit, since the two flag words can differ.
  if (instance->m_pObject && (instance->m_pObject->m_flags & OBJECTDEF_FLAG_MANAGED) != 0) {
    state |= kInstanceObjectManaged;
  }
  info->id = instance->m_id;
  info->object_index = instance->m_objectIndex;
  info->object_name = instance->m_pObject ? instance->m_pObject->m_pName : nullptr;
  info->state = state;
}

const char* ObjectName(int32_t object_index) {
  const CObjectDef* object = Object_FindByIndex(object_index);
  return object ? object->m_pName : nullptr;
}

}  // namespace

void World_InstallVmInstances() {
  // Static because the VM is given its address; the entries must follow the struct's field order.
  static constexpr VmInstanceServices kServices{World_CollectTargets, FindById, Walk, Describe, ObjectName};
  VM_SetInstanceServices(&kServices);
}

// The cast is unchecked, so the caller must pass a CInstance.
int32_t World_InstanceId(const CScriptObject* instance) { return static_cast<const CInstance*>(instance)->m_id; }

void World_InstanceLeaving(CScriptObject* instance) {
  // An object of the instance kind need not be an instance; the exact type
  // (every engine instance) is told apart without the general cast.
  CInstance* as_instance = instance != nullptr && typeid(*instance) == typeid(CInstance)
                               ? static_cast<CInstance*>(instance)
                               : dynamic_cast<CInstance*>(instance);
  // Null when the argument was null or is no CInstance.
  WorldPhysics_DestroyObject(as_instance);
}

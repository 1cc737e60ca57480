/*
 * Creates, destroys, changes and copies instances, running their events in a fixed order around
 * each change. The creation commands check the object index, let the room make the instance and
 * finish in RunCreation. Destruction runs the events and then only marks and counts the instance
 * as dead, or, for managed instances in a rollback game, records a request for later. Commands
 * that walk many instances take an event stamp first, so that instances made by the events they
 * trigger are left out. Flags on the instance guard against events re-entering its own
 * destruction.
 */
#include "world/instance_commands.h"

#include <cctype>
#include <cstdio>

#include "core/console.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/error.h"
#include "value/gc.h"
#include "value/method.h"
#include "vm/builtin_variables.h"
#include "vm/rollback_write_guard.h"
#include "vm/variables.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/instance_activation.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The messages made of a text and a number share this buffer.
char g_numberMessage[256];

// The text goes through "%s", so a percent sign in it is not read as a format. Messages over 255
// characters are cut, and the next call overwrites the buffer.
void RaiseWithNumber(const char* text, int32_t number) {
  std::snprintf(g_numberMessage, sizeof g_numberMessage, "%s%d", text, number);
  Error_Raise("%s", g_numberMessage);
}

CInstance* AsInstance(CScriptObject* object) {
  if (object == nullptr || object->m_objectKind != OBJECT_KIND_INSTANCE) return nullptr;
  return static_cast<CInstance*>(object);
}

// Owner struct, PreCreate, the variable struct, Create, the created mark.
CInstance* RunCreation(CInstance* instance, CScriptObject* owner_sequence, CScriptObject* variables) {
  // Lets the callers pass on the room's result unchecked; a failed creation comes out as null and
  // runs no events.
  if (instance == nullptr) return nullptr;
  if (owner_sequence != nullptr) {
    // The owner is set before any event runs, so the PreCreate and Create handlers already find
    // it.
    instance->m_instanceFlags |=
        INSTANCE_FLAG_SEQUENCE_OWNED | INSTANCE_FLAG_SEQUENCE_DRIVEN | INSTANCE_FLAG_SEQUENCE_MADE;
    instance->m_pSequenceInstance = owner_sequence;
    // Tells the garbage collector about the reference just stored in the instance.
    GC_WriteBarrier(instance, owner_sequence);
  }
  DispatchEvent(instance, instance, EVENT_PRE_CREATE, 0);
  // Placed between the two events: the struct's values replace what PreCreate set, and Create can
  // already read them.
  Instance_ApplyVariableStruct(instance, variables);
  DispatchEvent(instance, instance, EVENT_CREATE, 0);
  instance->m_instanceFlags |= INSTANCE_FLAG_CREATED;
  return instance;
}

// Neither frees nor unlinks the instance. The count rises with each call, so an instance should
// pass here once. Only the snapshot of the side it is on can contain it, so only that one goes
// stale.
void MarkDead(CInstance* instance) {
  instance->m_instanceFlags |= INSTANCE_FLAG_DEAD;
  ++Room_DeadInstanceCount;
  if (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) {
    Instance_DeactivatedSnapshotStale = true;
  } else {
    Instance_ActiveSnapshotStale = true;
  }
}

// The flag bits of an instance_copy source that stand for where the engine
// keeps it and how far its destruction went.
constexpr uint32_t kSourceBookkeeping = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                        INSTANCE_FLAG_RELINK_QUEUED | INSTANCE_FLAG_IN_DEACTIVATED_LIST |
                                        INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DESTROYING |
                                        INSTANCE_FLAG_DESTROY_PENDING | INSTANCE_FLAG_DESTROY_EVENT_DEFERRED;

// The managed mark is read from the object definition here, whereas Instance_DestroyTarget also
// reads one from the instance's own flags to decide on deferral.
bool ManagedChangesForbidden(const CInstance* instance) {
  return instance->m_pObject != nullptr && (instance->m_pObject->m_flags & OBJECTDEF_FLAG_MANAGED) != 0 &&
         Rollback_ReadOnlyDepth > 0;
}

}  // namespace

CInstance* Command_InstanceCreateDepth(int32_t object_index, float x, float y, int32_t depth,
                                       CScriptObject* owner_sequence, CScriptObject* variables) {
  // A missing room fails quietly, before the object is checked; a missing object raises an error.
  if (Run_Room == nullptr) return nullptr;
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Creating instance for non-existing object: ", object_index);
    return nullptr;
  }
  return RunCreation(Room_CreateInstanceDepth(x, y, depth, object_index), owner_sequence, variables);
}

CInstance* Command_InstanceCreateLayer(int32_t object_index, float x, float y, int32_t layer_id,
                                       CScriptObject* owner_sequence, CScriptObject* variables) {
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Creating instance for non-existing object: ", object_index);
    return nullptr;
  }
  CLayer* layer = Layer_FindById(Run_Room, layer_id);
  // An unusable layer id only writes to the console and returns null, whereas the variant by name
  // raises an error.
  if (!Layer_TakesNewElements(layer)) {
    DebugOutputConsole.Output("Specified layer does not exist\n");
    return nullptr;
  }
  return RunCreation(Room_CreateInstanceLayer(x, y, layer, object_index), owner_sequence, variables);
}

CInstance* Command_InstanceCreateLayerByName(int32_t object_index, float x, float y, const char* layer_name,
                                             CScriptObject* variables) {
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Creating instance for non-existing object: ", object_index);
    return nullptr;
  }
  CLayer* found = Layer_FindByNameForNew(Run_Room, layer_name);
  if (found == nullptr) {
    // A null name is replaced with an empty text, because formatting a null pointer with %s is
    // undefined.
    Error_Raise("instance_create_layer :: specified layer \"%s\" does not exist", layer_name ? layer_name : "");
    return nullptr;
  }
  return RunCreation(Room_CreateInstanceLayer(x, y, found, object_index), nullptr, variables);
}

CInstance* Command_InstanceCreate(int32_t object_index, float x, float y) {
  if (Run_Room == nullptr) return nullptr;
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Creating instance for non-existing object: ", object_index);
    return nullptr;
  }
  return RunCreation(Room_CreateInstance(x, y, object_index), nullptr, nullptr);
}

// Turns a failed creation into -1 for callers that work with ids.
int32_t Command_InstanceCreateId(int32_t object_index, float x, float y) {
  CInstance* instance = Command_InstanceCreate(object_index, x, y);
  return instance != nullptr ? instance->m_id : -1;
}

// Copies each member of the struct into the instance, and binds methods that belonged to the
// struct to the instance. Does nothing if either side is null or the struct has no members map.
void Instance_ApplyVariableStruct(CInstance* instance, CScriptObject* variables) {
  if (instance == nullptr || variables == nullptr || variables->m_slotMap == nullptr) return;
  CSlotMap* members = variables->m_slotMap;
  for (uint32_t i = 0; i < members->SlotCount(); ++i) {
    // The map is walked by slot position, and unused slots hold no member.
    if (!members->IsUsedAt(i)) continue;
    const int32_t id = members->KeyAt(i);
    RValue* value = members->ValueAt(i);
    // A refused write leaves nothing to rebind, so the member is passed over.
    if (!Variable_SetByIndex(instance, id, VARIABLE_NO_INDEX, value)) continue;
    // Read back from the instance, because the write may have gone somewhere other than a slot;
    // then there is no stored value and no method to rebind.
    RValue* stored = instance->FindSlot(id);
    CMethod* method = stored != nullptr ? Method_FromValue(stored) : nullptr;
    // Only methods bound to the struct itself are rebound; one bound to another object keeps its
    // self.
    if (method == nullptr || method->BoundSelf() != variables) continue;
    // A method of the struct's literal runs with the new instance as self.
    RValue rebound;
    CMethod* copy = RValue_NewMethod(&rebound);
    copy->CopyMethodFields(method);
    copy->SetBoundSelf(instance);
    Variable_SetByIndex(instance, id, VARIABLE_NO_INDEX, &rebound);
    method->SetBoundSelf(instance);
  }
}

void Command_InstanceDestroy(CScriptObject* object) {
  CInstance* instance = AsInstance(object);
  if (instance == nullptr) {
    Error_Raise("not an instance");
    return;
  }
  // A destroy call made by the instance's own Destroy or Clean Up event ends here, so the events
  // cannot recurse. The bit is therefore set before the first event and is not cleared in this
  // function.
  if (instance->m_instanceFlags & INSTANCE_FLAG_DESTROYING) return;
  instance->m_instanceFlags |= INSTANCE_FLAG_DESTROYING;
  DispatchEvent(instance, instance, EVENT_DESTROY, 0);
  DispatchEvent(instance, instance, EVENT_CLEAN_UP, 0);
  // Comes after both events, so their handlers run while the instance is not yet marked dead by
  // this call.
  MarkDead(instance);
}

// Walks the instances that target names and destroys each one now or, if it is managed and
// deferral is on, leaves a request on it. With force set, nothing is deferred.
void Instance_DestroyTarget(CScriptObject* self, CScriptObject* other, int32_t target, bool run_destroy_event,
                            bool force) {
  // Instances made by the Destroy events of this call (made after the stamp)
  // are not its targets: a Destroy event that makes an instance of the
  // object being destroyed would otherwise keep the walk going for ever.
  const int64_t stamp = EventPass_Take();
  WorldInstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CScriptObject* current = InstanceIterator_Current(&it); current != nullptr;
       InstanceIterator_Next(&it), current = InstanceIterator_Current(&it)) {
    CInstance* instance = AsInstance(current);
    if (instance == nullptr || instance->m_eventPassStamp > stamp) continue;
    if (ManagedChangesForbidden(instance)) {
      Error_Raise("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
      continue;
    }
    // Deactivated instances are passed over as well, even when the target is their own id.
    if (instance->m_instanceFlags & (INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED)) continue;
    const bool managed = (instance->m_instanceFlags & INSTANCE_FLAG_MANAGED) != 0;
    if (force || !managed || !Rollback_DeferredDestroy) {
      if (run_destroy_event) {
        Command_InstanceDestroy(instance);
      } else {
        // Its destruction is under way while the Clean Up event runs: an
        // instance_destroy there runs no Destroy or second Clean Up event.
        const uint32_t destroying = instance->m_instanceFlags & INSTANCE_FLAG_DESTROYING;
        instance->m_instanceFlags |= INSTANCE_FLAG_DESTROYING;
        DispatchEvent(instance, instance, EVENT_CLEAN_UP, 0);
        // Puts the bit back as it was: it stays set if a Destroy event was already under way
        // around this call, and is cleared otherwise.
        instance->m_instanceFlags = (instance->m_instanceFlags & ~INSTANCE_FLAG_DESTROYING) | destroying;
        MarkDead(instance);
      }
      continue;
    }
    // A managed instance during a rollback game: the room destroys it once
    // the session has confirmed the frame.
    if (instance->m_instanceFlags & INSTANCE_FLAG_DESTROY_PENDING) continue;
    ++Room_DeferredDestroyCount;
    instance->m_destroyRequestFrame = Rollback_SimulatedFrame;
    instance->m_instanceFlags |= INSTANCE_FLAG_DESTROY_PENDING;
    // Whether the Destroy event is wanted must be remembered, since run_destroy_event is gone by
    // the time the request is carried out. The other branch clears any earlier value of the bit.
    if (run_destroy_event) {
      instance->m_instanceFlags |= INSTANCE_FLAG_DESTROY_EVENT_DEFERRED;
    } else {
      instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_DESTROY_EVENT_DEFERRED);
    }
  }
}

// Turns an instance into another object, with Destroy and Clean Up before the change and PreCreate
// and Create after it when events are wanted.
void Command_InstanceChange(CScriptObject* object, int32_t object_index, bool run_events) {
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Asking to change into non-existing object: ", object_index);
    return;
  }
  CInstance* instance = AsInstance(object);
  // Changing to the object it already has does nothing, and no events run even if asked for.
  if (instance != nullptr && instance->m_objectIndex == object_index) return;
  if (instance == nullptr) {
    Error_Raise("not an instance");
    return;
  }
  // An instance whose destruction is under way does not get these two events again; the creation
  // events below do not depend on that flag.
  if (run_events && (instance->m_instanceFlags & INSTANCE_FLAG_DESTROYING) == 0) {
    DispatchEvent(instance, instance, EVENT_DESTROY, 0);
    DispatchEvent(instance, instance, EVENT_CLEAN_UP, 0);
  }
  // Has to stay between the two pairs of events, so that the first pair runs before the new object
  // is requested.
  Instance_QueueObjectRelink(instance, object_index);
  if (run_events) {
    DispatchEvent(instance, instance, EVENT_PRE_CREATE, 0);
    DispatchEvent(instance, instance, EVENT_CREATE, 0);
  }
}

void Command_PositionDestroy(float x, float y) {
  if (Run_Room == nullptr) return;
  // As for instance_destroy, the instances the events make are left.
  const int64_t stamp = EventPass_Take();
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
    // Read before the events run, so the walk does not depend on what they do to the link of i.
    CInstance* next = i->m_pNext;
    // The stamp is compared first, so instances made during this call are not even tested for
    // collision.
    if (i->m_eventPassStamp <= stamp && i->CollisionPoint(x, y, true)) Command_InstanceDestroy(i);
    i = next;
  }
}

void Command_PositionChange(float x, float y, int32_t object_index, bool run_events) {
  if (!Object_Exists(object_index)) {
    RaiseWithNumber("Asking to change into non-existing object: ", object_index);
    return;
  }
  if (Run_Room == nullptr) return;
  // Keeps instances made by the Create or Destroy events of this walk from being changed in turn.
  const int64_t stamp = EventPass_Take();
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if (i->m_eventPassStamp <= stamp && i->CollisionPoint(x, y, true)) {
      Command_InstanceChange(i, object_index, run_events);
    }
    i = next;
  }
}

// An unknown sprite index raises an error even without an instance; a known sprite with a null
// instance does nothing.
void Command_InstanceSetSprite(CInstance* instance, int32_t sprite_index) {
  if (Sprite_Get(sprite_index) != nullptr) {
    if (instance != nullptr) instance->SetSpriteIndex(sprite_index);
    return;
  }
  RaiseWithNumber("Setting instance to non-existing sprite: ", sprite_index);
}

// Builds a second instance from self under a fresh id, enters it in the room's structures and
// optionally runs its creation events. It does not go through RunCreation, so there is no owner
// and no variable struct.
CInstance* Command_InstanceCopy(CScriptObject* self, bool run_events) {
  if (Run_Room == nullptr) return nullptr;
  CInstance* source = AsInstance(self);
  if (source == nullptr) {
    Error_Raise("instance_copy : source is not an instance");
    return nullptr;
  }
  const int32_t id = InstanceID_GetLast() + 1;
  // Claims the number before the instance is built, so a creation that asks for the last id from
  // now on gets a higher one.
  InstanceID_SetLast(id);
  CInstance* copy = Instance_New(source->x, source->y, id, source->m_objectIndex, false);
  copy->CopyFrom(*source, true);
  // Set again after CopyFrom, so the copy ends up with its own id whatever was copied over.
  copy->SetId(id, false);
  // The copy is a new instance of the room's active list: it does not take
  // the source's place in the engine's lists (layer, collision tree, object
  // change queue, deactivated list) nor its destruction under way or done.
  copy->m_instanceFlags &= ~kSourceBookkeeping;
  // Registered like a created instance.
  Instance_Keep(copy);
  Run_Room->m_Active.Append(copy);
  // The map entry needs the final id, so this must follow SetId.
  copy->AddToIdMap();
  Layer_AddInstanceAtDepth(Run_Room, copy);
  if (CObjectDef* object = copy->m_pObject; object != nullptr && !object->IsCollisionObject()) {
    // An object that is no collision object itself still becomes a tree member if some ancestor is
    // one; the nearest such ancestor settles it. This is done before Collision_AddInstance, so the
    // mark is in place by then.
    for (const CObjectDef* up = object->m_pParent; up != nullptr; up = up->m_pParent) {
      if (up->IsCollisionObject()) {
        object->SetTreeMemberFlag(true);
        break;
      }
    }
  }
  Collision_AddInstance(copy);
  if (run_events) {
    DispatchEvent(copy, copy, EVENT_PRE_CREATE, 0);
    DispatchEvent(copy, copy, EVENT_CREATE, 0);
    // Set only along with the events; without them the bit keeps the value it has after copying,
    // as the mask above does not clear it.
    copy->m_instanceFlags |= INSTANCE_FLAG_CREATED;
  }
  return copy;
}

// The running room's instance population: the instances CRoom::Assign makes
// from the records and copies from a live room, creation in the running
// room, removal of dead instances once per phase, and the moves between the
// active and deactivated lists.
//
// One owner: this file and room_run.cpp are the only code that unlinks an
// instance from a room list and releases it to the collector, each at most
// once; the pending-queue removal only drops queue entries. Every list walk
// reads `next` before it calls anything that may edit the list.
#include <cstdint>

#include "core/console.h"
#include "services/game_header.h"
#include "world/layer_instances.h"
#include "world/layer_ops.h"
#include "vm/code_execute.h"
#include "world/collision_tree.h"
#include "world/depth_change_queue.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/object_def.h"
#include "world/pending_instance_work.h"
#include "world/persistent_instances.h"
#include "world/room.h"
#include "world/room_internal.h"
#include "world/room_table.h"

int32_t Room_DeadInstanceCount = 0;
int32_t Room_DeferredDestroyCount = 0;
int64_t Rollback_SimulatedFrame = -1;
bool Rollback_GameActive = false;
bool Rollback_DeferredDestroy = false;
int64_t Rollback_ConfirmedFrame = -1;

namespace {

// Kept by the room (object container), the room's active list, the id map.
void Register(CRoom* room, CInstance* instance) {
  Instance_Keep(instance);
  room->m_Active.Append(instance);
  instance->AddToIdMap();
}

// An object that takes no part in collisions itself but has an ancestor
// that does becomes a tree member.
void AdmitToTreeThroughAncestor(CInstance* instance) {
  CObjectDef* object = instance->m_pObject;
  if (object == nullptr || object->IsCollisionObject()) return;
  for (CObjectDef* a = object->m_pParent; a != nullptr; a = a->m_pParent) {
    if (a->IsCollisionObject()) {
      object->SetTreeMemberFlag(true);
      return;
    }
  }
}

void SetScale(CInstance* instance, float* field, float value) {
  if (*field == value) return;
  *field = value;
  instance->UpdatePlainDrawFlag();
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
}

CInstance* CreateAt(float x, float y, int32_t object_index) {
  const int32_t id = InstanceID_GetLast() + 1;
  InstanceID_SetLast(id);
  return Instance_New(x, y, id, object_index, true);
}

void FinishCreation(CInstance* instance) {
  instance->CreatePhysicsObject(Run_Room);
  Register(Run_Room, instance);
}

}  // namespace

namespace room_detail {

void CreateRecordInstances(CRoom* room, const CRoom& source) {
  room->m_createdIds.clear();
  room->m_createdIds.reserve(source.m_instanceRecords.size());
  for (const RoomInstanceRecord& r : source.m_instanceRecords) {
    if (r.object_index < 0 || Persistent_IsCarried(r.id)) continue;
    if (!Object_Exists(r.object_index)) continue;
    CInstance* instance = Instance_New(static_cast<float>(r.x), static_cast<float>(r.y), r.id,
                                       r.object_index, true);
    instance->m_pCreationCode = Code_Get(r.creation_code);
    instance->m_pPreCreateCode = Code_Get(r.pre_creation_code);
    SetScale(instance, &instance->image_xscale, r.xscale);
    SetScale(instance, &instance->image_yscale, r.yscale);
    instance->image_speed = r.image_speed;
    instance->image_index = static_cast<float>(r.image_index);
    instance->image_blend = r.colour & 0xFFFFFFu;
    instance->image_alpha = static_cast<float>(r.colour >> 24) / 255.0f;
    SetScale(instance, &instance->image_angle, r.angle);
    Event_Current().object_index = instance->m_objectIndex;
    instance->CreatePhysicsObject(room);
    // A format-2 room puts the instance on the layer of its instance
    // element (the room's layers were copied first); without one it waits
    // for the room start. A format-1 room has no layer data: the instance
    // goes on the dynamic layer of its depth.
    if (GameHeader().format2) {
      const CLayerInstanceElement* element = InstanceElementMap_Find(room, r.id);
      if (element != nullptr && element->m_layer != nullptr) Layer_AddInstance(room, element->m_layer, instance);
    } else {
      Layer_AddInstanceAtDepth(room, instance);
    }
    Register(room, instance);
    Collision_AddInstance(instance);
    room->m_createdIds.push_back(r.id);
  }
}

void CopyLiveInstances(CRoom* room, const CRoom& source) {
  const int32_t internal = Object_InternalIndex();
  for (CInstance* i = source.m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    CInstance* copy = Instance_New(0.0f, 0.0f, 0, internal, false);
    copy->CopyFrom(*i, true);
    Instance_Keep(copy);
    room->m_Active.Append(copy);
    copy->AddToIdMap();
  }
  for (CInstance* i = source.m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
    CInstance* copy = Instance_New(0.0f, 0.0f, 0, internal, false);
    copy->CopyFrom(*i, false);
    Instance_Keep(copy);
    room->m_Deactive.Append(copy);
    copy->m_instanceFlags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
    copy->AddToIdMap();
  }
}

}  // namespace room_detail

CInstance* Room_CreateInstance(float x, float y, int32_t object_index) {
  if (Run_Room == nullptr) return nullptr;
  CInstance* instance = CreateAt(x, y, object_index);
  FinishCreation(instance);
  Layer_AddInstanceAtDepth(Run_Room, instance);
  AdmitToTreeThroughAncestor(instance);
  Collision_AddInstance(instance);
  return instance;
}

CInstance* Room_CreateInstanceDepth(float x, float y, int32_t depth, int32_t object_index) {
  if (Run_Room == nullptr) return nullptr;
  CInstance* instance = CreateAt(x, y, object_index);
  instance->depth = static_cast<float>(depth);
  FinishCreation(instance);
  Layer_AddInstanceAtDepth(Run_Room, instance);
  AdmitToTreeThroughAncestor(instance);
  Collision_AddInstance(instance);
  return instance;
}

CInstance* Room_CreateInstanceLayer(float x, float y, CLayer* layer, int32_t object_index) {
  if (Run_Room == nullptr || layer == nullptr) return nullptr;
  CInstance* instance = CreateAt(x, y, object_index);
  instance->depth = static_cast<float>(layer->m_depth);
  FinishCreation(instance);
  Layer_AddInstance(Run_Room, layer, instance);
  AdmitToTreeThroughAncestor(instance);
  Collision_AddInstance(instance);
  return instance;
}

void Room_AddExistingInstance(CInstance* instance) {
  if (Run_Room == nullptr || instance == nullptr) return;
  Register(Run_Room, instance);
  Layer_AddInstanceAtDepth(Run_Room, instance);
  AdmitToTreeThroughAncestor(instance);
  Collision_AddInstance(instance);
}

void Room_RemoveInstanceKeepObject(CInstance* instance, bool leave_layer) {
  if (instance == nullptr) return;
  CObjectDef* object = instance->m_pObject;
  CRoom::RemoveInstance(Run_Room, instance, false, leave_layer, true);
  instance->m_pObject = object;
}

void Room_UnlinkInstance(CInstance* instance) {
  if (Run_Room == nullptr || instance == nullptr) return;
  if (Run_Room->m_Deactive.Unlink(instance) || Run_Room->m_Active.Unlink(instance)) {
    Instance_LetGo(instance);
  }
}

namespace {

// Out of the room: queues, layer, id map, collision, object lists, the
// list that holds it and the container (the collector takes it from there);
// once.
void RemoveDead(CRoom* room, CInstanceList& list, CInstance* instance) {
  DepthChangeQueue_Remove(instance);
  room_detail::LeaveLayer(room, instance);
  room_detail::LeaveWorld(instance);
  if (list.Unlink(instance)) Instance_LetGo(instance);
  --Room_DeadInstanceCount;
}

// Dead instances of one list; the walk reads next first.
void RemoveDeadFrom(CRoom* room, CInstanceList& list) {
  for (CInstance* i = list.m_pFirst; i != nullptr && Room_DeadInstanceCount > 0;) {
    CInstance* next = i->m_pNext;
    if ((i->m_instanceFlags & INSTANCE_FLAG_DEAD) != 0) RemoveDead(room, list, i);
    i = next;
  }
}

}  // namespace

void Room_RemoveDeadInstances(bool include_current_frame) {
  CRoom* room = Run_Room;
  if (room == nullptr) {
    Room_DeadInstanceCount = 0;
    return;
  }
  const int64_t limit = include_current_frame ? Rollback_SimulatedFrame + 1 : Rollback_ConfirmedFrame;
  if (Room_DeferredDestroyCount > 0) {
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNext;
      if ((i->m_instanceFlags & INSTANCE_FLAG_DESTROY_PENDING) != 0 && i->m_destroyRequestFrame < limit) {
        if ((i->m_instanceFlags & INSTANCE_FLAG_DESTROY_EVENT_DEFERRED) != 0) {
          Command_InstanceDestroy(i);
        } else {
          DispatchEvent(i, i, EVENT_CLEAN_UP, 0);
          i->m_instanceFlags |= INSTANCE_FLAG_DEAD;
          ++Room_DeadInstanceCount;
        }
        --Room_DeferredDestroyCount;
      }
      i = next;
    }
  }
  // A mass removal drops the tree first (the removals then skip it) and
  // builds it again from the survivors afterwards.
  const bool rebuild_tree = Room_DeadInstanceCount > 250;
  if (rebuild_tree) Collision_DropTree();
  if (Room_DeadInstanceCount > 0) {
    // Dead instances are only ever in the list their held-in-deactivated
    // flag names; both lists are walked so that none is left behind.
    RemoveDeadFrom(room, room->m_Active);
    if (Room_DeadInstanceCount > 0) RemoveDeadFrom(room, room->m_Deactive);
  }
  if (rebuild_tree) CollisionTree_Rebuild(false);
  Room_DeadInstanceCount = 0;
}

void Room_ApplyActivations() {
  CRoom* room = Run_Room;
  if (room == nullptr) return;
  for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if ((i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0 && room->m_Deactive.Unlink(i)) {
      room->m_Active.Append(i);
      i->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_IN_DEACTIVATED_LIST);
      // An object change waiting in its queue (applied after this) puts it
      // on its new object's lists.
      if (i->m_pObject != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_RELINK_QUEUED) == 0) {
        i->m_pObject->AddInstance(i);
      }
      Layer_RepositionInstance(room, i);
    }
    i = next;
  }
  for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if ((i->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0 && room->m_Active.Unlink(i)) {
      room->m_Deactive.Append(i);
      if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
      i->m_instanceFlags |= INSTANCE_FLAG_IN_DEACTIVATED_LIST;
      Layer_RepositionInstance(room, i);
    }
    i = next;
  }
}

void Room_RunPersistentCleanUp() {
  if (Run_Room == nullptr) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if ((i->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0) DispatchEvent(i, i, EVENT_CLEAN_UP, 0);
    i = next;
  }
}

void Room_DumpActiveList(const CRoom* room) {
  DebugOutputConsole.Output("Dump active list\n");
  if (room == nullptr) return;
  int32_t n = 0;
  for (const CInstance* i = room->m_Active.m_pFirst; i != nullptr && n < 1000; i = i->m_pNext, ++n) {
    const char* name = i->m_pObject != nullptr ? Object_GetName(i->m_objectIndex) : "";
    DebugOutputConsole.Output("0x%p\t%f\t%s\n", static_cast<const void*>(i),
                              static_cast<double>(i->depth), name != nullptr ? name : "");
  }
}

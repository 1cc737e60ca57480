#include "world/instance.h"

#include <algorithm>
#include <cstddef>

#include "services/game_header.h"
#include "value/gc.h"
#include "value/object_container.h"
#include "value/object_prototype.h"
#include "value/object_table.h"
#include "world/world_physics.h"
#include "world/collision_tree.h"
#include "world/depth_change_queue.h"
#include "world/instance_id_table.h"
#include "world/instance_skeleton.h"
#include "world/instance_store.h"
#include "world/with_list.h"

namespace {

int64_t g_eventPassStamp = 0;

void QueueOnce(CInstanceQueue* queue, CInstance* instance) {
  std::vector<CInstance*>& items = queue->items;
  if (std::find(items.begin(), items.end(), instance) == items.end()) items.push_back(instance);
}

}  // namespace

// The layout the per-frame passes count on (see the fields of CInstance):
// a record at a 64-byte boundary keeps what every walk of the room reads in
// one line, and the previous position, the image and the shape in the next.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(CInstance, m_pNext) == 128 && offsetof(CInstance, gravity) + sizeof(float) <= 192,
              "the walks' fields leave their cache line");
static_assert(offsetof(CInstance, xprevious) >= 192 && offsetof(CInstance, m_treeLeaf) + sizeof(void*) <= 256,
              "the previous position, image and shape leave their cache line");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

int64_t EventPass_Current() { return g_eventPassStamp; }
int64_t EventPass_Take() { return g_eventPassStamp++; }

void* CInstance::operator new(std::size_t size) {
  // Every field has its initialiser: the record needs no zero fill first.
  return size == sizeof(CInstance) ? InstanceStore_TakeUnfilled() : ::operator new(size);
}

void CInstance::operator delete(void* p, std::size_t size) noexcept {
  if (size == sizeof(CInstance)) {
    InstanceStore_Give(p);
  } else {
    ::operator delete(p);
  }
}

CInstance::CInstance(float new_x, float new_y, int32_t id, int32_t object_index, bool join_lists)
    : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  m_eventPassStamp = g_eventPassStamp;
  SetObjectIndex(object_index, join_lists);
  Construct(new_x, new_y, id);
}

CInstance::CInstance(int32_t id, CObjectDef* object) : CScriptObject(0, static_cast<int32_t>(VALUE_UNSET)) {
  m_eventPassStamp = g_eventPassStamp;
  // Bound to the definition given, off its lists (the room puts it there).
  m_objectIndex = object ? object->m_index : -1;
  m_pObject = object;
  if (object) {
    mask_index = object->m_maskIndex;
    depth = static_cast<float>(object->m_depth);
  }
  Construct(0.0f, 0.0f, id);
}

void CInstance::Construct(float new_x, float new_y, int32_t id) {
  x = new_x;
  y = new_y;
  m_id = id;
  image_index = 0.0f;
  image_speed = 1.0f;
  image_xscale = image_yscale = 1.0f;
  image_angle = 0.0f;
  image_alpha = 1.0f;
  image_blend = 0xFFFFFF;
  xstart = xprevious = new_x;
  ystart = yprevious = new_y;
  m_withLink.instance = this;
  // The collector's object table, in the allocation generation; the owner
  // (a room, or the code that made it) keeps it until it lets it go.
  const int32_t slot = GC_AllocObjectSlot(this);
  m_generation = GC_AllocGeneration();
  m_creationCycle = GC_CurrentCycle();
  GC_WidenGenerationBounds(m_generation, slot);
  m_flags |= OBJFLAG_OWNER_HELD;
  m_objectKind = OBJECT_KIND_INSTANCE;
  m_prototype = JS_GetInstancePrototype();
  GC_WriteBarrier(this, m_prototype);
}

CInstance::~CInstance() {
  // Released by the collector: ReleaseAttachments did the world's part on
  // the main thread, and this may run on the collector's worker.
  if (!m_attachmentsReleased) {
    // Deleted directly (on the main thread): the body must not outlive it.
    WorldPhysics_DestroyObject(this);
    Detach();
    if (ObjectContainer_Contains(this)) ObjectContainer_Remove(this);
  }
  m_pSequenceInstance = nullptr;
  if (m_tableSlot >= 0) {
    GC_RemoveFromRememberedSets(this);
    if (ObjectTable_At(m_tableSlot) == this) GC_FreeObjectSlot(m_tableSlot);
    m_tableSlot = -1;
  }
}

bool CInstance::Mark(uint32_t* bitmap, int32_t bitmapSize) {
  if (!CScriptObject::Mark(bitmap, bitmapSize)) return false;
  if (m_pSequenceInstance != nullptr) GC_PushMark(m_pSequenceInstance, false);
  return true;
}

void CInstance::Release(bool keepMap) {
  FreeVariables(keepMap, nullptr);
  delete this;
}

void CInstance::ReleaseDeferred(bool keepMap, GCDeferredList* list) {
  FreeVariables(keepMap, list);
  delete this;
}

void CInstance::ClearWeakRefs() {
  if (!m_attachmentsReleased) {
    Run_RemoveFromInstanceQueues(this);
    WorldPhysics_DestroyObject(this);
    Detach();
    m_attachmentsReleased = true;
  }
  CScriptObject::ClearWeakRefs();
}

void CInstance::Detach() {
  Run_RemoveFromInstanceQueues(this);
  InstanceSkeletons_Release(this);
  Collision_RemoveInstance(this);
  // Only a definition the table still holds is touched: one freed by a
  // world reset is gone (it unbound the instances on its lists as it went).
  if (m_pObject && Object_Holds(m_pObject)) m_pObject->RemoveInstance(this);
  if (m_pPreviousObject && Object_Holds(m_pPreviousObject)) m_pPreviousObject->RemoveInstance(this);
  m_pObject = nullptr;
  m_pPreviousObject = nullptr;
  WithList_Remove(this);
  // The id map holds no deleted instance, whoever deletes it (every node of
  // an instance registered twice).
  while (InstanceIdTable_Remove(this)) {
  }
}

void CInstance::TakeObjectFlags(const CObjectDef* object) {
  if (object->m_flags & OBJECTDEF_FLAG_SOLID) {
    // Solid: MarkBBoxDirty's eligibility holds, so it enlists the instance
    // on both lists as the object asks.
    m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
    MarkBBoxDirty();
  } else {
    m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_SOLID);
    if (!Collision_AllObjectsAdmitted() && !object->IsCollisionObject()) Collision_RemoveInstance(this);
  }
  auto set = [this](uint32_t bit, bool on) {
    m_instanceFlags = on ? (m_instanceFlags | bit) : (m_instanceFlags & ~bit);
  };
  set(INSTANCE_FLAG_VISIBLE, (object->m_flags & OBJECTDEF_FLAG_VISIBLE) != 0);
  set(INSTANCE_FLAG_PERSISTENT, (object->m_flags & OBJECTDEF_FLAG_PERSISTENT) != 0);
}

void CInstance::SetObjectIndex(int32_t object_index, bool join_lists) {
  m_objectIndex = object_index;
  if (m_pObject) {
    m_pObject->RemoveInstance(this);
    m_pObject = nullptr;
  }
  if (object_index == -1) m_objectIndex = 0;
  CObjectDef* object = Object_FindByIndex(object_index);
  if (!object) return;
  m_pObject = object;
  if (join_lists) object->AddInstance(this);
  mask_index = object->m_maskIndex;
  depth = static_cast<float>(object->m_depth);
  TakeObjectFlags(object);
  SetSpriteIndex(object->m_spriteIndex);
  const bool managed = (object->m_flags & OBJECTDEF_FLAG_MANAGED) != 0;
  m_instanceFlags = managed ? (m_instanceFlags | INSTANCE_FLAG_MANAGED)
                            : (m_instanceFlags & ~static_cast<uint32_t>(INSTANCE_FLAG_MANAGED));
  m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  if (object->IsCollisionObject() || (m_instanceFlags & INSTANCE_FLAG_SOLID)) MarkBBoxDirty();
}

void CInstance::RelinkObject() {
  if (m_pPreviousObject) m_pPreviousObject->RemoveInstance(this);
  m_pPreviousObject = nullptr;
  // An instance the deactivated list holds is on no object's lists: its
  // activation puts it on its object's.
  if (m_pObject && (m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) == 0) m_pObject->AddInstance(this);
}

void CInstance::CopyFrom(const CInstance& other, bool join_lists) {
  if (m_pObject) m_pObject->RemoveInstance(this);
  m_pObject = nullptr;
  m_lastFrameCount = -1.0f;
  m_id = other.m_id;
  sprite_index = other.sprite_index;
  InstanceSkeletons_Copy(this, &other);
  m_sequenceHeadPosition = other.m_sequenceHeadPosition;
  m_sequenceHeadPositionPrevious = other.m_sequenceHeadPositionPrevious;
  m_imageSpeedMultiplier = other.m_imageSpeedMultiplier;
  image_index = other.image_index;
  image_speed = other.image_speed;
  image_xscale = other.image_xscale;
  image_yscale = other.image_yscale;
  image_angle = other.image_angle;
  image_alpha = other.image_alpha;
  image_blend = other.image_blend;
  mask_index = other.mask_index;
  depth = other.depth;
  x = other.x;
  y = other.y;
  xstart = other.xstart;
  ystart = other.ystart;
  xprevious = other.xprevious;
  yprevious = other.yprevious;
  direction = other.direction;
  speed = other.speed;
  friction = other.friction;
  gravity_direction = other.gravity_direction;
  gravity = other.gravity;
  hspeed = other.hspeed;
  vspeed = other.vspeed;
  bbox_left = other.bbox_left;
  bbox_top = other.bbox_top;
  bbox_right = other.bbox_right;
  bbox_bottom = other.bbox_bottom;
  m_objectIndex = other.m_objectIndex;
  m_pObject = other.m_pObject;
  if (join_lists && m_pObject) m_pObject->AddInstance(this);
  std::copy(std::begin(other.alarm), std::end(other.alarm), std::begin(alarm));
  // A new variable map holding the other's variables; strings, arrays and
  // structs take a new reference.
  if (other.m_slotMap != nullptr) CScriptObject::CopyVariables(this, &other);
  m_instanceFlags = other.m_instanceFlags;
  if (other.m_pPathTimeline) {
    const PathTimelineState& from = *other.m_pPathTimeline;
    PathTimelineState* to = PathTimeline();
    const float origin_x = to->pathXStart;
    const float origin_y = to->pathYStart;
    *to = from;
    to->pathPosition = std::clamp(from.pathPosition, 0.0f, 1.0f);
    to->pathXStart = origin_x;
    to->pathYStart = origin_y;
  }
  m_pCreationCode = other.m_pCreationCode;
  m_pPreCreateCode = other.m_pPreCreateCode;
  m_layerID = other.m_layerID;
}

// Activate, Deactivate and SetDeactivated are in world/instance_activation.cpp.

void CInstance::AddToIdMap() { InstanceIdTable_Insert(this); }
void CInstance::RemoveFromIdMap() { InstanceIdTable_Remove(this); }
void CInstance::SetId(int32_t id, bool update_map) {
  if (!update_map) {
    m_id = id;
    return;
  }
  RemoveFromIdMap();
  m_id = id;
  AddToIdMap();
}

int32_t CInstance::GetAlarm(int32_t index) const {
  return (index >= 0 && index < kAlarmCount) ? alarm[index] : -1;
}
void CInstance::SetAlarm(int32_t index, int32_t value) {
  if (index >= 0 && index < kAlarmCount) alarm[index] = value;
}

void Instance_QueueObjectRelink(CInstance* instance, int32_t object_index) {
  if (!instance) return;
  QueueOnce(&Instance_RelinkQueue, instance);
  instance->m_instanceFlags |= INSTANCE_FLAG_RELINK_QUEUED;
  instance->m_objectIndex = object_index;
  if (!instance->m_pPreviousObject) instance->m_pPreviousObject = instance->m_pObject;
  CObjectDef* object = Object_FindByIndex(object_index);
  instance->m_pObject = object;
  if (!object) return;
  const bool legacy = !GameHeader().format2;
  instance->mask_index = object->m_maskIndex;
  if (legacy) instance->depth = static_cast<float>(object->m_depth);
  if (object->m_flags & OBJECTDEF_FLAG_SOLID) {
    instance->m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
    instance->MarkBBoxDirty();
  } else {
    instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_SOLID);
  }
  auto set = [instance](uint32_t bit, bool on) {
    instance->m_instanceFlags = on ? (instance->m_instanceFlags | bit) : (instance->m_instanceFlags & ~bit);
  };
  set(INSTANCE_FLAG_VISIBLE, (object->m_flags & OBJECTDEF_FLAG_VISIBLE) != 0);
  set(INSTANCE_FLAG_PERSISTENT, (object->m_flags & OBJECTDEF_FLAG_PERSISTENT) != 0);
  instance->SetSpriteIndex(object->m_spriteIndex);
  if (legacy) PtrArray_AddUnique(&DepthChangeQueue, instance);
  instance->RebuildPhysicsObject();
  instance->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
  instance->MarkBBoxDirty();
}

CInstance* Instance_New(float x, float y, int32_t id, int32_t object_index, bool join_lists) {
  auto* instance = new CInstance(x, y, id, object_index, join_lists);
  instance->m_collectorOwned = true;
  return instance;
}

CInstance* Instance_NewUnbound() {
  auto* instance = new CInstance(0, nullptr);
  instance->m_collectorOwned = true;
  return instance;
}

void Instance_Keep(CInstance* instance) {
  if (instance == nullptr) return;
  ObjectContainer_Add(instance);
  instance->m_flags |= OBJFLAG_OWNER_HELD;
}

void Instance_LeaveRoom(CInstance* instance) {
  if (instance != nullptr && instance->m_collectorOwned) instance->m_flags &= ~OBJFLAG_OWNER_HELD;
}

void Instance_LetGo(CInstance* instance) {
  if (instance == nullptr) return;
  ObjectContainer_Remove(instance);
  if (instance->m_collectorOwned) instance->m_flags &= ~OBJFLAG_OWNER_HELD;
}

void Instance_LetGo(CInstance* instance, ObjectContainerRemoveBatch* batch) {
  if (instance == nullptr) return;
  batch->Remove(instance);
  if (instance->m_collectorOwned) instance->m_flags &= ~OBJFLAG_OWNER_HELD;
}

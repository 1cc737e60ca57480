// The running room's instance population: detaching instances from a room,
// removing one instance, and filling a room from another (CRoom::Assign).
//
// One owner: the room code below is the only place that unlinks an instance
// from a room list and releases it to the collector. The pending-queue
// removal only drops queue entries. Every list walk takes `next` before it
// calls anything that may edit the list.
#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "services/game_header.h"
#include "gfx/camera_manager.h"
#include "world/layer_instances.h"
#include "world/layer_storage.h"
#include "world/room_layers_load.h"
#include "value/object_container.h"
#include "world/world_physics.h"
#include "world/collision_tree.h"
#include "world/instance.h"
#include "world/instance_id_table.h"
#include "world/pending_instance_work.h"
#include "world/room.h"
#include "world/room_internal.h"

namespace room_detail {

void LeaveLayer(CRoom* room, CInstance* instance) {
  if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
  Layer_RemoveInstanceFromItsLayer(room, instance);
  // Off every layer even when the layer did not hold its element.
  instance->m_instanceFlags &= ~static_cast<uint32_t>(INSTANCE_FLAG_ON_LAYER);
  instance->m_layerID = -1;
}

void LeaveWorld(CInstance* instance) {
  instance->RemoveFromIdMap();
  Run_RemoveFromInstanceQueues(instance);
  Collision_RemoveInstance(instance);
  if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
  instance->m_pObject = nullptr;
}

}  // namespace room_detail

using room_detail::LeaveLayer;
using room_detail::LeaveWorld;

namespace {

void DetachList(CRoom* room, CInstanceList& list) {
  for (CInstance* i = list.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    LeaveLayer(room, i);
    LeaveWorld(i);
    list.Unlink(i);
    Instance_LetGo(i);
    i = next;
  }
  list.Forget();
}

// What taking an instance off its layer looks at, loaded ahead in steps
// (hints only: nothing changes): the instance element map's slot of the
// instance's id, then the element that slot names.
class LayerLeaveAhead {
 public:
  LayerLeaveAhead(const CRoom* room, CInstance* first) : layers_(Room_Layers(room)) {
    farthest_ = far_ = near_ = first;
    for (int k = 0; k < 3 * kStep && farthest_ != nullptr; ++k) farthest_ = farthest_->m_pNext;
    for (int k = 0; k < 2 * kStep && far_ != nullptr; ++k) far_ = far_->m_pNext;
    for (int k = 0; k < kStep && near_ != nullptr; ++k) near_ = near_->m_pNext;
  }
  // One instance on: called once per instance of the walk.
  void Step() {
    if (layers_ == nullptr) return;
    // The id's line, which the map slot's fetch a step later reads.
    if (farthest_ != nullptr) __builtin_prefetch(&farthest_->m_id);
    farthest_ = Next(farthest_);
    if (OnLayer(far_)) layers_->instanceElementMap.Prefetch(far_->m_id);
    if (OnLayer(near_)) {
      if (const void* element = layers_->instanceElementMap.Find(near_->m_id)) __builtin_prefetch(element, 1);
    }
    far_ = Next(far_);
    near_ = Next(near_);
  }

 private:
  static constexpr int kStep = 8;
  static bool OnLayer(const CInstance* i) { return i != nullptr && (i->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0; }
  static CInstance* Next(CInstance* i) { return i != nullptr ? i->m_pNext : nullptr; }
  const CRoomLayers* layers_;
  CInstance* farthest_;
  CInstance* far_;
  CInstance* near_;
};

// What the detach of an instance reads besides the line of its list link,
// loaded a few instances ahead (hints only): the line of its type and
// collector fields (the container's removal and the physics hook), the
// collision lists' links, the line of the other list link and the physics
// body.
class DetachAhead {
 public:
  explicit DetachAhead(CInstance* first) : at_(first) {
    for (int k = 0; k < kStep && at_ != nullptr; ++k) at_ = at_->m_pNext;
  }
  void Step() {
    if (at_ == nullptr) return;
    const auto* record = reinterpret_cast<const char*>(at_);
    __builtin_prefetch(record);
    __builtin_prefetch(&at_->m_flags, 1);
    __builtin_prefetch(&at_->m_collisionNode, 1);
    __builtin_prefetch(&at_->m_pPrev, 1);
    __builtin_prefetch(&at_->m_pPhysicsObject);
    at_ = at_->m_pNext;
  }

 private:
  static constexpr int kStep = 8;
  CInstance* at_;
};

// As DetachList, leaving the object lists and the id map to the caller and
// taking the instances off the layers and out of the object container
// through the caller's batches.
void DetachListBeforeWorldClear(CRoom* room, CInstanceList& list, LayerLeaveBatch& layers,
                                ObjectContainerRemoveBatch* container) {
  LayerLeaveAhead ahead(room, list.m_pFirst);
  DetachAhead records(list.m_pFirst);
  for (CInstance* i = list.m_pFirst; i != nullptr;) {
    ahead.Step();
    records.Step();
    CInstance* next = i->m_pNext;
    layers.Leave(i);
    Run_RemoveFromInstanceQueues(i);
    Collision_RemoveInstance(i);
    i->m_pObject = nullptr;
    InstanceIdTable_LetGoBeforeForget(i);
    list.Unlink(i);
    Instance_LetGo(i, container);
    i = next;
  }
  list.Forget();
}

char* CopyText(const char* text) { return text != nullptr ? MemoryManager_StrDup(text) : nullptr; }

}  // namespace

void CRoom::DetachActiveInstances() { DetachList(this, m_Active); }

void CRoom::DetachDeactivatedInstances() { DetachList(this, m_Deactive); }

void CRoom::DetachInstancesBeforeWorldClear() {
  LayerLeaveBatch layers(this);
  layers.Reserve(static_cast<size_t>(m_Active.m_count) + static_cast<size_t>(m_Deactive.m_count));
  ObjectContainerRemoveBatch container;
  container.Reserve(m_Active.m_count + m_Deactive.m_count);
  DetachListBeforeWorldClear(this, m_Active, layers, &container);
  DetachListBeforeWorldClear(this, m_Deactive, layers, &container);
  container.Flush();
}

void CRoom::RemoveInstance(CRoom* room, CInstance* instance, bool release, bool leave_layer,
                           bool check_membership) {
  if (instance == nullptr) return;
  if (release || leave_layer) LeaveLayer(room, instance);
  LeaveWorld(instance);
  if (room == nullptr) {
    if (release) Instance_LetGo(instance);
    return;
  }
  CInstanceList& list = (instance->m_instanceFlags & INSTANCE_FLAG_IN_DEACTIVATED_LIST) != 0
                            ? room->m_Deactive
                            : room->m_Active;
  if (check_membership && !list.Contains(instance)) return;
  // Released only by the owner that unlinks it: never twice.
  if (!list.Unlink(instance)) return;
  if (release) {
    Instance_LetGo(instance);
  } else {
    Instance_LeaveRoom(instance);
  }
}

void CRoom::Assign(const CRoom* source, bool create_instances) {
  if (source == nullptr || source == this) return;
  SetCaption(source->m_caption);
  m_width = source->m_width;
  m_height = source->m_height;
  m_speed = source->m_speed;
  m_persistent = source->m_persistent;
  m_colour = source->m_colour;
  m_showColour = source->m_showColour;
  char* text = CopyText(source->m_creationCodeText);
  MemoryManager::Free(m_creationCodeText);
  m_creationCodeText = text;
  m_creationCode = source->m_creationCode;
  m_physicsWorld = source->m_physicsWorld;
  m_physicsGravityX = source->m_physicsGravityX;
  m_physicsGravityY = source->m_physicsGravityY;
  m_physicsPixToMeters = source->m_physicsPixToMeters;
  for (int32_t i = 0; i < kRoomBackgroundSlots; ++i) m_backgrounds[i] = source->m_backgrounds[i];
  m_enableViews = source->m_enableViews;
  m_clearViewportBackground = source->m_clearViewportBackground;
  m_clearDisplayBuffer = source->m_clearDisplayBuffer;
  for (int32_t i = 0; i < kRoomViewSlots; ++i) {
    // Format-2 rooms draw each view through a fresh copy of the asset's camera.
    const int32_t camera = m_views[i].camera_id;
    m_views[i] = source->m_views[i];
    if (GameHeader().format2) {
      const CCamera* clone =
          source->m_views[i].camera_id != -1 ? g_CameraManager.CloneCamera(source->m_views[i].camera_id) : nullptr;
      m_views[i].camera_id = clone != nullptr ? clone->id : -1;
    } else {
      m_views[i].camera_id = camera;
    }
  }
  if (WorldPhysics_RoomHasWorld(source)) WorldPhysics_CopyWorld(this, source);

  // The records: shared with the source (a copy of the list), or owned
  // copies for a duplicate, which also takes the source's tile records.
  m_hasRecord = source->m_hasRecord;
  m_recordSpeed = source->m_recordSpeed;
  m_hasInstanceRecords = source->m_hasInstanceRecords;
  m_instanceRecords = source->m_instanceRecords;
  if (m_ownsRecords) {
    m_hasRecord = true;
    m_hasTileRecords = source->m_hasTileRecords;
    m_tileRecords = source->m_tileRecords;
    m_tiles.clear();
    for (const RoomTileRecord& t : m_tileRecords) m_tiles.push_back(room_detail::TileFromRecord(t));
    m_tileCount = static_cast<int32_t>(m_tiles.size());
  }

  // The layers and elements first: instances made from the records find
  // their instance elements there.
  Layer_InstantiateRoomLayers(this, source);
  if (create_instances && source->m_hasRecord) {
    const int32_t tile_count =
        source->m_hasTileRecords ? static_cast<int32_t>(source->m_tileRecords.size()) : 0;
    m_tileCount = tile_count;
    if (source->m_hasInstanceRecords) room_detail::CreateRecordInstances(this, *source);
    if (tile_count > 0) {
      m_tiles.assign(static_cast<size_t>(tile_count), CTile{});
      for (int32_t i = 0; i < tile_count; ++i) {
        m_tiles[static_cast<size_t>(i)] = room_detail::TileFromRecord(source->m_tileRecords[static_cast<size_t>(i)]);
      }
    }
  } else if (!m_ownsRecords) {
    const size_t count = std::min<size_t>(source->m_tiles.size(),
                                          static_cast<size_t>(std::max(source->m_tileCount, 0)));
    m_tiles.assign(source->m_tiles.begin(), source->m_tiles.begin() + static_cast<std::ptrdiff_t>(count));
    m_tileCount = static_cast<int32_t>(count);
  }
  room_detail::CopyLiveInstances(this, *source);
}

// A room's construction, reset, destruction and settings.
#include "world/room.h"

#include <algorithm>

#include "core/memory_manager.h"
#include "services/game_header.h"
#include "world/room_layers_load.h"
#include "world/collision_tree.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/persistent_instances.h"
#include "world/world_physics.h"

CRoom* Run_Room = nullptr;

namespace {

char* CopyText(const char* text) { return text != nullptr ? MemoryManager_StrDup(text) : nullptr; }

// Clean Up (12, 0) to every instance of a list that has none of `skip`,
// marking it as cleaned up first. The next link is taken before the event
// runs: the event may destroy or move instances.
void CleanUpList(const CInstanceList& list, uint32_t skip) {
  for (CInstance* i = list.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNext;
    if ((i->m_instanceFlags & skip) == 0) {
      i->m_instanceFlags |= INSTANCE_FLAG_DESTROYING;
      DispatchEvent(i, i, EVENT_CLEAN_UP, 0);
    }
    i = next;
  }
}

}  // namespace

CRoom::CRoom() {
  m_Active.m_deleteMode = CInstanceList::kRelease;
  m_Deactive.m_deleteMode = CInstanceList::kRelease;
  Clear();
}

CRoom::CRoom(bool detached) : m_detached(detached) {
  m_Active.m_deleteMode = CInstanceList::kRelease;
  m_Deactive.m_deleteMode = CInstanceList::kRelease;
  Clear();
}

CRoom::~CRoom() {
  CRoom* const previous = Run_Room;
  if (!m_detached) Run_Room = this;
  if (GameHeader().format2 && !m_detached) {
    CleanUpList(m_Active,
                INSTANCE_FLAG_DEAD | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT);
    CleanUpList(m_Deactive, INSTANCE_FLAG_DEAD | INSTANCE_FLAG_PERSISTENT);
    // Carried persistent instances live on in the next room: they leave this
    // one (keeping their object) so that its destruction never frees them.
    for (int32_t i = 0; i < PersistentInstances.count; ++i) {
      CInstance* carried = Persistent_Get(i);
      if (carried == nullptr) continue;
      CObjectDef* object = carried->m_pObject;
      RemoveInstance(this, carried, false, true, true);
      carried->m_pObject = object;
    }
  }
  MemoryManager::Free(m_caption);
  m_caption = nullptr;
  MemoryManager::Free(m_creationCodeText);
  m_creationCodeText = nullptr;
  Clear();
  WorldPhysics_DestroyWorld(this);
  MemoryManager::Free(m_name);
  m_name = nullptr;
  Run_Room = previous == this ? nullptr : previous;
}

void CRoom::Clear() {
  m_width = 640;
  m_height = 480;
  m_speed = 30;
  m_persistent = false;
  m_colour = 0xC0C0C0;
  m_showColour = true;
  // The strings belong to the destructor and SetCaption; here they are only
  // forgotten when already freed.
  m_hasRecord = false;
  m_hasInstanceRecords = false;
  m_hasTileRecords = false;
  m_physicsWorld = false;
  for (CBackGround& slot : m_backgrounds) slot = CBackGround{};
  m_enableViews = false;
  m_clearViewportBackground = false;
  m_clearDisplayBuffer = false;
  const bool format2 = GameHeader().format2;
  for (CView& view : m_views) {
    const int32_t camera = view.camera_id;
    view = CView{};
    if (!format2) view.camera_id = camera;
  }
  DetachActiveInstances();
  DetachDeactivatedInstances();
  m_createdIds.clear();
  m_createdIds.shrink_to_fit();
  m_tiles.clear();
  m_tiles.shrink_to_fit();
  m_tileCount = 0;
  m_lastTile = -1;
  Layer_FreeRoomLayers(this);
  m_auxIds.clear();
  // A cleared record starts the room's collision tree afresh, without
  // admissions.
  if (m_detached) return;
  CollisionTree_Rebuild(true);
  Collision_SetAllObjectsAdmitted(false);
}

void CRoom::SetCaption(const char* text) {
  char* copy = CopyText(text);
  MemoryManager::Free(m_caption);
  m_caption = copy;
}

void CRoom::SetName(const char* text) {
  char* copy = CopyText(text);
  MemoryManager::Free(m_name);
  m_name = copy;
}

void CRoom::AddEffectLayer(int32_t layer_id) {
  if (std::find(m_effectLayers.begin(), m_effectLayers.end(), layer_id) != m_effectLayers.end()) {
    return;
  }
  m_effectLayers.push_back(layer_id);
}

void CRoom::RemoveEffectLayer(int32_t layer_id) {
  auto it = std::find(m_effectLayers.begin(), m_effectLayers.end(), layer_id);
  if (it == m_effectLayers.end()) return;
  *it = m_effectLayers.back();
  m_effectLayers.pop_back();
}

void Room_ScrollBackgrounds() {
  if (Run_Room == nullptr) return;
  for (CBackGround& slot : Run_Room->m_backgrounds) {
    slot.x += slot.hspeed;
    slot.y += slot.vspeed;
  }
}

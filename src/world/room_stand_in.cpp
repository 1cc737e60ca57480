// stand-in: see room_stand_in.h.
#include "world/room_stand_in.h"

#include "core/memory_manager.h"
#include "world/instance.h"

namespace {

struct RoomTables {
  std::vector<CRoom*> rooms;
  std::vector<int32_t> order;
};

// The tables are built on the first call, so code that runs during static initialization can
// already use them.
RoomTables& Tables() {
  static RoomTables tables;
  return tables;
}

}  // namespace

CRoom* Run_Room = nullptr;

void Room_StandInForgetRunning() { Run_Room = nullptr; }

// The instance must not already be on a room's list, since clearing its links here would cut that
// list at this point.
void Room_AddActive(CRoom* room, CInstance* instance) {
  if (!room || !instance) return;
  instance->m_pNext = nullptr;
  instance->m_pPrev = nullptr;
  // Walking by the address of each link lets an empty list and a filled one end in the same store,
  // with m_pPrev left at the old tail, or null.
  CInstance** link = &room->m_pActiveHead;
  while (*link) {
    instance->m_pPrev = *link;
    link = &(*link)->m_pNext;
  }
  *link = instance;
  ++room->m_activeCount;
  // The object's lists: an instance made with its object already is there.
  if (instance->m_pObject && !instance->m_pObject->m_instances.Contains(instance)) {
    instance->m_pObject->AddInstance(instance);
  }
}

CRoomSettings::~CRoomSettings() { MemoryManager::Free(m_caption); }

void CRoomSettings::SetCaption(const char* text) {
  // The copy is made before the old caption is freed, so text may point at the current caption.
  char* copy = text != nullptr ? MemoryManager_StrDup(text) : nullptr;
  MemoryManager::Free(m_caption);
  m_caption = copy;
}

CRoom* Room_Data(int32_t index) {
  const std::vector<CRoom*>& rooms = Tables().rooms;
  if (index < 0 || static_cast<size_t>(index) >= rooms.size()) return nullptr;
  return rooms[static_cast<size_t>(index)];
}

// Empty slots count too.
int32_t Room_TableCount() { return static_cast<int32_t>(Tables().rooms.size()); }

void Room_TableSet(int32_t index, CRoom* room) {
  if (index < 0) return;
  std::vector<CRoom*>& rooms = Tables().rooms;
  // Setting index 5 in a table of two grows it to six, with slots 2 to 4 null.
  if (static_cast<size_t>(index) >= rooms.size())
    rooms.resize(static_cast<size_t>(index) + 1, nullptr);
  rooms[static_cast<size_t>(index)] = room;
}

std::vector<int32_t>& Run_RoomOrder() { return Tables().order; }

// The rooms themselves are not deleted, and Run_Room keeps its value.
void Room_StandInReset() {
  RoomTables& tables = Tables();
  tables.rooms.clear();
  tables.rooms.shrink_to_fit();
  tables.order.clear();
  tables.order.shrink_to_fit();
}

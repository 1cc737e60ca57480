/*
 * Keeps rooms, their names, the room order and the two id counters in one process-wide structure
 * that the free functions here reach through Tables(). Rooms and names are parallel vectors joined
 * by index: SetTableLength, SetSlot and InsertAt keep them equally long, and adding or duplicating
 * a room goes through InsertAt. A raw room pointer passed in is owned at once, while pointers
 * handed out are borrowed from the table. Whatever removes or replaces a room clears Run_Room
 * first if it points there. Records added to a room draw their ids from the shared counters.
 */
#include "world/room_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/memory_manager.h"
#include "value/convert.h"
#include "world/room.h"

namespace {

// Names come from MemoryManager_StrDup, so they must go back through MemoryManager::Free rather
// than delete.
struct NameFree {
  void operator()(char* text) const { MemoryManager::Free(text); }
};
using OwnedName = std::unique_ptr<char, NameFree>;

// A null text gives an empty owner, which Room_GetName reports as "<undefined>" and
// Room_FindByName skips.
OwnedName CopyName(const char* text) {
  return OwnedName(text != nullptr ? MemoryManager_StrDup(text) : nullptr);
}

// While a room is being deleted, rooms can be shorter than names, so lookups that use both check
// both lengths. The counters hold the last id handed out, so from 0 the first new id is 1.
struct RoomTables {
  std::vector<std::unique_ptr<CRoom>> rooms;
  std::vector<OwnedName> names;
  std::vector<int32_t> order;
  int32_t last_instance_id = 0;
  int32_t last_tile_id = 0;
};

// Never destroyed: rooms left in the table at process exit are not torn
// down after the tables their destructors reach have gone.
RoomTables& Tables() {
  static RoomTables* const tables = new RoomTables;
  return *tables;
}

bool InTable(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < Tables().rooms.size();
}

// Rooms are deleted one by one, last first, so that a room's clean-up never
// sees a half-torn table.
void DeleteRoomsFrom(size_t length) {
  std::vector<std::unique_ptr<CRoom>>& rooms = Tables().rooms;
  while (rooms.size() > length) {
    // The room leaves the vector before its destructor runs, so lookups made during its clean-up
    // find neither the room nor its slot. Run_Room is cleared before the delete for the same
    // reason.
    std::unique_ptr<CRoom> room = std::move(rooms.back());
    rooms.pop_back();
    if (Run_Room == room.get()) Run_Room = nullptr;
    room.reset();
  }
}

std::string NewRoomName(size_t n) {
  char text[128];
  std::snprintf(text, sizeof text, "__newroom%d", static_cast<int>(n));
  return text;
}

}  // namespace

int32_t Room_GetCount() { return static_cast<int32_t>(Tables().rooms.size()); }

int32_t Room_CountExisting() {
  int32_t count = 0;
  for (const std::unique_ptr<CRoom>& room : Tables().rooms) count += room != nullptr ? 1 : 0;
  return count;
}

bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

// The pointer survives growth of the table, which moves the owners and not the rooms, but it dies
// when the slot is replaced or cut off.
CRoom* Room_Get(int32_t index) {
  return InTable(index) ? Tables().rooms[static_cast<size_t>(index)].get() : nullptr;
}

const char* Room_GetName(int32_t index) {
  if (!Room_Exists(index)) return "<undefined>";
  const std::vector<OwnedName>& names = Tables().names;
  if (static_cast<size_t>(index) >= names.size() || !names[static_cast<size_t>(index)]) {
    return "<undefined>";
  }
  return names[static_cast<size_t>(index)].get();
}

// With duplicate names the lowest index wins. An empty slot never matches, even if a name is still
// stored for it.
int32_t Room_FindByName(const char* name) {
  if (name == nullptr) return -1;
  const RoomTables& t = Tables();
  for (size_t i = 0; i < t.rooms.size() && i < t.names.size(); ++i) {
    if (t.rooms[i] && t.names[i] && std::strcmp(t.names[i].get(), name) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Compares addresses only and never reads through the pointer.
int32_t Room_FindIndex(const CRoom* room) {
  if (room == nullptr) return -1;
  const std::vector<std::unique_ptr<CRoom>>& rooms = Tables().rooms;
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i].get() == room) return static_cast<int32_t>(i);
  }
  return -1;
}

// Appends without clearing, so earlier contents of `out` stay in front.
void Room_ListIndices(std::vector<int32_t>* out) {
  const std::vector<std::unique_ptr<CRoom>>& rooms = Tables().rooms;
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i]) out->push_back(static_cast<int32_t>(i));
  }
}

void Room_SetTableLength(int32_t count) {
  const size_t length = count > 0 ? static_cast<size_t>(count) : 0;
  RoomTables& t = Tables();
  // A negative count acts as 0. Rooms go before their names are cut, so a room's clean-up still
  // finds the name table whole; the resize of rooms after this can only add empty slots.
  DeleteRoomsFrom(length);
  t.rooms.resize(length);
  t.names.resize(length);
}

void Room_SetSlot(int32_t index, CRoom* room, const char* name) {
  // Taking ownership before the index check means a negative index deletes the room instead of
  // leaking it.
  std::unique_ptr<CRoom> owned(room);
  if (index < 0) return;
  RoomTables& t = Tables();
  const size_t i = static_cast<size_t>(index);
  if (i >= t.rooms.size()) t.rooms.resize(i + 1);
  if (i >= t.names.size()) t.names.resize(i + 1);
  // The old room is held until the function returns, so it is destroyed when the slot already has
  // its new room and name and Run_Room no longer points to it.
  std::unique_ptr<CRoom> old = std::move(t.rooms[i]);
  t.rooms[i] = std::move(owned);
  // The copy is made before the old name is freed, so `name` may be the slot's own current name.
  t.names[i] = CopyName(name);
  if (old && Run_Room == old.get()) Run_Room = nullptr;
}

void Room_InsertAt(int32_t index, CRoom* room) {
  std::unique_ptr<CRoom> owned(room);
  RoomTables& t = Tables();
  if (index < 0) return;
  const size_t i = static_cast<size_t>(index);
  // An index past the end pads with empty slots: index 5 in a table of 3 adds slots 3 and 4, and
  // the insert then makes the length 6.
  if (i > t.rooms.size()) t.rooms.resize(i);
  t.rooms.insert(t.rooms.begin() + static_cast<std::ptrdiff_t>(i), std::move(owned));
  // Only the length follows. Existing names keep their indices while the rooms from `index` on
  // move up by one.
  if (t.names.size() < t.rooms.size()) t.names.resize(t.rooms.size());
}

int32_t Room_Add() {
  RoomTables& t = Tables();
  // The name table's length serves as both the new index and the number in the name: with 12 slots
  // the room becomes "__newroom12" at index 12.
  const size_t n = t.names.size();
  const std::string name = NewRoomName(n);
  auto room = std::make_unique<CRoom>();
  room->m_hasRecord = true;
  room->m_recordSpeed = 30;
  room->m_hasTileRecords = true;  // an empty tile list; no instance list
  Room_InsertAt(static_cast<int32_t>(n), room.release());
  if (t.names.size() <= n) t.names.resize(n + 1);
  t.names[n] = CopyName(name.c_str());
  return static_cast<int32_t>(n);
}

int32_t Room_Duplicate(int32_t index) {
  CRoom* source = Room_Get(index);
  if (source == nullptr) return -1;
  RoomTables& t = Tables();
  const size_t n = t.rooms.size();
  auto room = std::make_unique<CRoom>();
  room->m_ownsRecords = true;
  // release() gives the room to the table, so this plain pointer is kept to fill it afterwards.
  // `source` also stays valid, since growing the table does not move rooms.
  CRoom* copy = room.get();
  Room_InsertAt(static_cast<int32_t>(n), room.release());
  if (t.names.size() <= n) t.names.resize(n + 1);
  t.names[n] = CopyName(NewRoomName(n).c_str());
  copy->Assign(source, false);
  return static_cast<int32_t>(n);
}

bool Room_Assign(int32_t dest, int32_t source) {
  CRoom* from = Room_Get(source);
  if (from == nullptr || !Room_Exists(dest)) return false;
  auto room = std::make_unique<CRoom>();
  // The copy is filled before the old room leaves its slot, so `from` is still alive here even
  // when dest and source are the same index.
  room->Assign(from, true);
  // The replaced room is freed; its name stays the slot's.
  RoomTables& t = Tables();
  std::unique_ptr<CRoom> old = std::move(t.rooms[static_cast<size_t>(dest)]);
  t.rooms[static_cast<size_t>(dest)] = std::move(room);
  if (Run_Room == old.get()) Run_Room = nullptr;
  return true;
}

int32_t Room_AddInstanceRecord(CRoom* room, float x, float y, int32_t object_index) {
  if (room == nullptr) return -1;
  RoomInstanceRecord record;
  // Truncated toward zero; NaN and positions past the 32-bit range give
  // INT32_MIN, as the processor's conversion does.
  record.x = Real_ToInt32(x);
  record.y = Real_ToInt32(y);
  record.object_index = object_index;
  record.id = ++Tables().last_instance_id;
  // No code: slot 0 of the code table is a real entry, which entering the
  // room would run as the new instance's creation code.
  record.creation_code = -1;
  record.pre_creation_code = -1;
  room->m_instanceRecords.push_back(record);
  room->m_hasInstanceRecords = true;
  return record.id;
}

void Room_ClearInstanceRecords(CRoom* room) {
  if (room == nullptr) return;
  room->m_instanceRecords.clear();
  room->m_hasInstanceRecords = false;
}

int32_t Room_AddTileRecord(CRoom* room, int32_t background, int32_t xo, int32_t yo, int32_t w,
                           int32_t h, float x, float y, float depth, float xscale, float yscale,
                           uint32_t colour) {
  if (room == nullptr) return -1;
  RoomTileRecord record;
  record.x = Real_ToInt32(x);
  record.y = Real_ToInt32(y);
  record.index = background;
  record.xo = xo;
  record.yo = yo;
  record.w = w;
  record.h = h;
  // Depth loses its fraction as the positions do: 10.75 is stored as 10, and the tile is later
  // matched by depth 10.
  record.depth = Real_ToInt32(depth);
  record.id = ++Tables().last_tile_id;
  record.xscale = xscale;
  record.yscale = yscale;
  record.colour = colour;
  room->m_tileRecords.push_back(record);
  room->m_hasTileRecords = true;
  return record.id;
}

void Room_ClearTileRecords(CRoom* room) {
  if (room == nullptr) return;
  room->m_tileRecords.clear();
  // Unlike the instance flag, this one stays true: the room has a tile list that is empty, the
  // state Room_Add starts with.
  room->m_hasTileRecords = true;
}

// ---- The room order ------------------------------------------------------------------

const std::vector<int32_t>& RoomOrder() { return Tables().order; }

// These are raw pointers, so clearing or shrinking the vector frees no room. Room_InitTable and
// Room_FreeAll leave it alone.
std::vector<CRoom*> RoomCopies;

void RoomOrder_Load(const std::vector<int32_t>& order) { Tables().order = order; }

int32_t RoomOrder_Count() { return static_cast<int32_t>(Tables().order.size()); }

int32_t RoomOrder_First() {
  const std::vector<int32_t>& order = Tables().order;
  return order.empty() ? -1 : order.front();
}

int32_t RoomOrder_Last() {
  const std::vector<int32_t>& order = Tables().order;
  return order.empty() ? -1 : order.back();
}

// In the order 4, 7, 9 the room 9 gives 7. The scan starts at the second entry, so the first
// entry, 4, is never matched and gets the same 7 as an absent room.
int32_t RoomOrder_Previous(int32_t room) {
  const std::vector<int32_t>& order = Tables().order;
  if (order.size() < 2) return -1;
  int32_t candidate = -1;
  for (size_t i = 1; i < order.size(); ++i) {
    candidate = order[i - 1];
    if (order[i] == room) break;
  }
  return candidate;
}

int32_t RoomOrder_Next(int32_t room) {
  const std::vector<int32_t>& order = Tables().order;
  if (order.size() < 2) return -1;
  int32_t candidate = -1;
  // The index is tested and then lowered, so the body sees size - 2 down to 0 without the unsigned
  // value wrapping. In the order 4, 7, 9 the room 4 gives 7, and so does the last room, 9.
  for (size_t i = order.size() - 1; i-- > 0;) {
    candidate = order[i + 1];
    if (order[i] == room) break;
  }
  return candidate;
}

// ---- Id counters ---------------------------------------------------------------------

int32_t InstanceID_GetLast() { return Tables().last_instance_id; }
// The next id is this value + 1, so setting it below ids still in use hands those out again.
void InstanceID_SetLast(int32_t id) { Tables().last_instance_id = id; }
int32_t TileID_GetLast() { return Tables().last_tile_id; }
void TileID_SetLast(int32_t id) { Tables().last_tile_id = id; }

// ---- Life cycle ----------------------------------------------------------------------

void Room_InitTable() {
  RoomTables& t = Tables();
  // Rooms go first, while names and order are still filled. The id counters are not reset here,
  // only in Room_FreeAll.
  DeleteRoomsFrom(0);
  t.rooms.clear();
  t.names.clear();
  t.order.clear();
}

void Room_FreeAll() {
  Run_Room = nullptr;
  Room_InitTable();
  RoomTables& t = Tables();
  t.rooms.shrink_to_fit();
  t.names.shrink_to_fit();
  t.order.shrink_to_fit();
  t.last_instance_id = 0;
  t.last_tile_id = 0;
}

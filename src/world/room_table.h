// The engine-wide tables that index rooms: the room table of room assets
// (one slot per room index, an empty slot a missing room), the room-name
// table (the names scripts see), the room order that room_goto_next and
// room_goto_previous walk, and the id counters of new instances and tiles.
//
// The room table owns its rooms. Lookups outside the table give none, false,
// -1 or "<undefined>" and report nothing; the built-ins report their own
// errors. A room index stays valid for the whole game: slots are never
// removed, only emptied by Room_InitTable and Room_FreeAll.
#pragma once

#include <cstdint>
#include <vector>

struct CRoom;

// ---- The room table ------------------------------------------------------------

int32_t Room_GetCount();
int32_t Room_CountExisting();
bool Room_Exists(int32_t index);
// The room of the index; null outside the table or for an empty slot.
CRoom* Room_Get(int32_t index);
// The name of an existing room, else "<undefined>".
const char* Room_GetName(int32_t index);
// First index of an existing room whose name equals `name` byte for byte;
// -1 when none.
int32_t Room_FindByName(const char* name);
// Index of the slot that holds the room; -1 when none.
int32_t Room_FindIndex(const CRoom* room);
// Appends the indices of the existing rooms, ascending.
void Room_ListIndices(std::vector<int32_t>* out);

// Sets the length of the room table and the name table: rooms beyond it are
// deleted, new slots empty.
void Room_SetTableLength(int32_t count);
// Puts a room (owned from now on; null empties the slot) and a copy of its
// name (null: none) in slot `index`, growing both tables; the old room and
// name of the slot are freed.
void Room_SetSlot(int32_t index, CRoom* room, const char* name);
// Length + 1: the slots from `index` on shift up; the slot takes the room
// (owned) and the name table grows by an empty slot at the end.
void Room_InsertAt(int32_t index, CRoom* room);

// A new empty room named "__newroom<n>" (n the name table's length) appended
// to the table; returns its index. Not in the room order.
int32_t Room_Add();
// A copy of the room at `index`, appended; -1 for a missing room.
int32_t Room_Duplicate(int32_t index);
// Replaces room `dest` by a copy of room `source` that creates its
// instances from the source's records; false when either room is missing.
bool Room_Assign(int32_t dest, int32_t source);

// Instance and tile records of a room asset; each takes the next id of its
// counter, which is returned.
int32_t Room_AddInstanceRecord(CRoom* room, float x, float y, int32_t object_index);
void Room_ClearInstanceRecords(CRoom* room);
int32_t Room_AddTileRecord(CRoom* room, int32_t background, int32_t xo, int32_t yo, int32_t w,
                           int32_t h, float x, float y, float depth, float xscale, float yscale,
                           uint32_t colour);
void Room_ClearTileRecords(CRoom* room);

// ---- The room order ------------------------------------------------------------------

// The room indices in play order (from the header's general information).
const std::vector<int32_t>& RoomOrder();
void RoomOrder_Load(const std::vector<int32_t>& order);
int32_t RoomOrder_Count();
// The first and last entries; -1 for an empty order.
int32_t RoomOrder_First();
int32_t RoomOrder_Last();
// The room before / after `room` in the order; -1 with fewer than 2 entries.
// A room that is not in the order gives the second-to-last entry (previous)
// or the second entry (next), where the scan ends.
int32_t RoomOrder_Previous(int32_t room);
int32_t RoomOrder_Next(int32_t room);

// ---- Id counters ---------------------------------------------------------------------

// A new instance takes the last instance id + 1; a new tile the last tile
// id + 1.
int32_t InstanceID_GetLast();
void InstanceID_SetLast(int32_t id);
int32_t TileID_GetLast();
void TileID_SetLast(int32_t id);

// ---- Life cycle ----------------------------------------------------------------------

// Frees every room of the table and empties it, the name table and the room
// order (a new game data load).
void Room_InitTable();
// Run_Room := none; frees every room and empties the three tables (the id
// counters back to 0).
void Room_FreeAll();

struct CRoom;
// The room's working copies, one slot per room index (owned). A slot holds
// the running room's copy while it runs, and keeps it after the room ends
// only when the room is persistent.
extern std::vector<CRoom*> RoomCopies;


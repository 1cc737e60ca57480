// Entry points through which native code (engine subsystems, and extension
// libraries on threads of their own) creates and fills ds_maps and ds_lists
// outside the built-in calling convention.
//
// Texts are zero-terminated UTF-8, numbers doubles, indices 32-bit. Every
// entry point that touches a registered container holds the ds lock for the
// whole change. The wrappers that call a ds_* handler pass a null self and
// other and fresh argument values; the handler's checks and messages apply
// (Error_Raise may throw the script exception: callers on other threads
// should pass valid indices).
#pragma once

#include <cstdint>

class CDsMap;

// A default map filled from count triples (const char* key, double number,
// const char* string): key -> copy of string when string is not null, else
// key -> number; a repeated key keeps its first pair; a null key is a string
// key without text. The map is filled privately and then takes its slot and
// is stored under the ds lock as one step. Returns its index.
int32_t DS_CreateMap(int32_t count, ...);

// The map in a slot, or null for a bad index or an empty slot. The slot is
// read under the ds lock, but the map may be destroyed by another thread as
// soon as the lock is released: callers hold the ds lock (DsLockGuard)
// themselves around the call and every use of the map.
CDsMap* DS_GetMap(int32_t index);

// The serial (CDsMap::m_serial) of the map in a slot, 0 for none; under the
// ds lock. DS_MapDestroyIfSerial destroys the map in the slot only when it is
// still the map of that serial (a map made later may have the slot).
uint64_t DS_MapSerial(int32_t index);
void DS_MapDestroyIfSerial(int32_t index, uint64_t serial);

// One triple of DS_CreateMap on a map given directly; no lock (for maps the
// caller has just made and not yet shared). False when the key is present.
bool DS_MapAddKeyValue(CDsMap* map, const char* key, double number, const char* text);
// Under the ds lock: key -> number / key -> string (null text: a string
// without text). False for an index naming no map or a present key.
bool DS_MapAddReal(int32_t index, const char* key, double number);
bool DS_MapAddString(int32_t index, const char* key, const char* text);

// The ds_map_clear handler on the index.
void DS_MapClear(int32_t index);
// The ds_map_add_list handler on (map index, key, list index).
void DS_MapAddList(int32_t mapIndex, const char* key, int32_t listIndex);
// The ds_map_destroy handler on the index.
void DS_DestroyMap(int32_t index);

// The ds_list_create handler; its result as an index.
int32_t DS_ListCreate();
// The ds_list_clear handler on the index.
void DS_ListClear(int32_t index);
// Under the ds lock: the list check ("%s argument %d invalid reference to
// (%s) - requested %d max is %d", argument 1, "ds_list"), then appends an
// int64 value.
void DS_ListAddInt64(int32_t listIndex, int64_t value);
// Under the ds lock: the list check, then appends the map index as a number
// marked as a map (the map index itself is not checked: it is stored and
// marked as given). An invalid list index adds nothing.
void DS_ListAddMap(int32_t listIndex, int32_t mapIndex);

// Slots of the data-structure entry points in the 100-slot runtime
// interface table handed to an extension's initialise export.
enum : int32_t {
  kVeskerInterfaceSlots = 100,
  kVeskerSlotAsyncEventPost = 45,
  kVeskerSlotAsyncEventPostWithBuffer = 46,
  kVeskerSlotCreateMap = 47,
  kVeskerSlotMapAddReal = 48,
  kVeskerSlotMapAddString = 49,
  kVeskerSlotListCreate = 56,
  kVeskerSlotMapAddList = 57,
  kVeskerSlotListAddMap = 58,
  kVeskerSlotMapClear = 59,
  kVeskerSlotListClear = 60,
  kVeskerSlotListAddInt64 = 66,
};

// Fills the data-structure slots (47-49, 56-60, 66) of a 100-slot table with
// the entry points above; other slots are left as they are. A null table
// does nothing.
void DS_FillInterfaceSlots(void** table);

// The three data-structure addresses handed to an extension's
// "RegisterCallbacks" after AsyncEvent_Post, in order: DS_CreateMap,
// DS_MapAddReal, DS_MapAddString.
void DS_RegisterCallbackAddresses(void* out[3]);

// Native data-structure entry points (engine subsystems and extension
// threads).
#include "ds/ds_native.h"

#include <cstdarg>

#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_map_functions.h"
#include "ds/ds_store.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/ref_string.h"

namespace {

// Runs a built-in whose one argument is a container index, as a script call
// would, and drops its result.
void CallWithIndex(BuiltinHandler handler, int32_t index) {
  // The result starts as undefined because a handler may end early after a failed check, and
  // RValue_Free below must still find a valid value.
  RValue result;
  RValue_SetUndefined(&result);
  RValue args[1];
  // A double holds each 32-bit integer exactly, so the index arrives unchanged. A number owns no
  // storage, so args needs no release.
  RValue_SetReal(&args[0], index);
  handler(&result, nullptr, nullptr, 1, args);
  RValue_Free(&result);
}

// A fresh key value: a string of the text (null: a string without text).
void MakeStringValue(RValue* v, const char* text) {
  RValue_SetUndefined(v);
  RValue_InitString(v, text);
  v->flags = 0;
}

// Returns what Add reports: false when the key is already present. A non-null text wins over the
// number: ("hp", 10, null) stores 10, while ("hp", 10, "full") stores "full" and ignores the 10.
// It takes no lock, so the map must be private or the caller must hold the lock.
bool AddPair(CDsMap* map, const char* key, double number, const char* text) {
  RValue k;
  RValue v;
  MakeStringValue(&k, key);
  if (text != nullptr) {
    MakeStringValue(&v, text);
  } else {
    RValue_SetReal(&v, number);
  }
  const bool added = map->Add(&k, &v);
  // Both locals are released whether or not the pair went in.
  RValue_Free(&k);
  RValue_Free(&v);
  return added;
}

// The list check of the adding entry points (argument 1); the list or null
// after the message.
CDsList* CheckedList(int32_t index) {
  // The lookup takes no lock itself. Callers hold the ds lock before calling and while they use
  // the list, otherwise another thread could destroy it in between.
  CDsList* list = DS_Lists().Get(index);
  if (list == nullptr) {
    // The name in the message is that of the current built-in, not of the native entry point. If
    // Error_Raise throws, the caller's guard unlocks during unwinding; if it returns, the null
    // result stops the caller.
    Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d",
                Builtin_CurrentName(), 1, "ds_list", index, DS_Lists().Count());
  }
  return list;
}

}  // namespace

// The variable arguments are unchecked, so each triple needs exact types: write 7.0 and not 7, and
// pass a null text as a pointer. For example, DS_CreateMap(2, "id", 7.0, (const char*)nullptr,
// "name", 0.0, "bob") gives id -> 7 and name -> "bob". A count of 0 or less gives an empty map.
int32_t DS_CreateMap(int32_t count, ...) {
  // The map is private until it is stored, so it is filled without the lock.
  CDsMap* map = new CDsMap();
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i) {
    // The three reads are separate statements because their order matters, and C++ does not fix
    // the order in which the arguments of one call are evaluated.
    const char* key = va_arg(args, const char*);
    const double number = va_arg(args, double);
    const char* text = va_arg(args, const char*);
    AddPair(map, key, number, text);
  }
  va_end(args);
  // From here the map is shared, so any later change to it needs the lock.
  return DS_RegisterMap(map);
}

CDsMap* DS_GetMap(int32_t index) {
  DsLockGuard guard;
  return DS_Maps().Get(index);
}

uint64_t DS_MapSerial(int32_t index) {
  DsLockGuard guard;
  // DS_GetMap locks again while this guard is held, so the ds lock must stay re-entrant.
  const CDsMap* map = DS_GetMap(index);
  return map != nullptr ? map->m_serial : 0;
}

void DS_MapDestroyIfSerial(int32_t index, uint64_t serial) {
  if (index < 0 || serial == 0) return;
  // One lock covers both the comparison and the destruction, so the slot cannot change hands
  // between them. If serial 12 was remembered for slot 3 and the slot now holds serial 15, nothing
  // is destroyed.
  DsLockGuard guard;
  const CDsMap* map = DS_GetMap(index);
  if (map != nullptr && map->m_serial == serial) DS_MapDestroyAt(index);
}

bool DS_MapAddKeyValue(CDsMap* map, const char* key, double number, const char* text) {
  if (map == nullptr) return false;
  return AddPair(map, key, number, text);
}

bool DS_MapAddReal(int32_t index, const char* key, double number) {
  DsLockGuard guard;
  CDsMap* map = DS_Maps().Get(index);
  if (map == nullptr) return false;
  return AddPair(map, key, number, nullptr);
}

bool DS_MapAddString(int32_t index, const char* key, const char* text) {
  DsLockGuard guard;
  CDsMap* map = DS_Maps().Get(index);
  if (map == nullptr) return false;
  // The pair is built here and not by AddPair, which would take a null text to mean that the
  // number is to be stored.
  RValue k;
  RValue v;
  MakeStringValue(&k, key);
  MakeStringValue(&v, text);
  const bool added = map->Add(&k, &v);
  RValue_Free(&k);
  RValue_Free(&v);
  return added;
}

void DS_MapClear(int32_t index) { CallWithIndex(F_DsMapClear, index); }

void DS_MapAddList(int32_t mapIndex, const char* key, int32_t listIndex) {
  RValue result;
  RValue_SetUndefined(&result);
  RValue args[3];
  RValue_SetReal(&args[0], mapIndex);
  MakeStringValue(&args[1], key);
  RValue_SetReal(&args[2], listIndex);
  // The key is the one argument that owns storage. A destructor releases it so that this also
  // happens when the handler throws.
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } releaseKey{&args[1]};
  F_DsMapAddList(&result, nullptr, nullptr, 3, args);
  RValue_Free(&result);
}

void DS_DestroyMap(int32_t index) { CallWithIndex(F_DsMapDestroy, index); }

int32_t DS_ListCreate() {
  RValue result;
  RValue_SetUndefined(&result);
  F_DsListCreate(&result, nullptr, nullptr, 0, nullptr);
  // The result is read as if it were argument 0 of a call, and before it is released.
  const int32_t index = ZZGetInt32(&result, 0);
  RValue_Free(&result);
  return index;
}

void DS_ListClear(int32_t index) { CallWithIndex(F_DsListClear, index); }

void DS_ListAddInt64(int32_t listIndex, int64_t value) {
  DsLockGuard guard;
  CDsList* list = CheckedList(listIndex);
  if (list == nullptr) return;
  RValue v;
  // Kept as an int64 and not a double, so values beyond 2^53 stay exact.
  RValue_SetInt64(&v, value);
  list->Add(&v);
}

void DS_ListAddMap(int32_t listIndex, int32_t mapIndex) {
  DsLockGuard guard;
  CDsList* list = CheckedList(listIndex);
  if (list == nullptr) return;
  RValue v;
  RValue_SetReal(&v, mapIndex);
  list->Add(&v);
  RValue result;
  RValue_SetUndefined(&result);
  RValue args[2];
  RValue_SetReal(&args[0], listIndex);
  // The lock is still held, so the last position is the item just appended: in a list that had 4
  // items, position 4 is marked.
  RValue_SetReal(&args[1], list->Count() - 1);
  F_DsListMarkAsMap(&result, nullptr, nullptr, 2, args);
  RValue_Free(&result);
}

void DS_FillInterfaceSlots(void** table) {
  if (table == nullptr) return;
  // The highest slot written is 66, so a shorter table would be overrun. The addresses lose their
  // types here, and the receiver must cast each back to its exact signature, which for
  // DS_CreateMap is variadic.
  table[kVeskerSlotCreateMap] = reinterpret_cast<void*>(&DS_CreateMap);
  table[kVeskerSlotMapAddReal] = reinterpret_cast<void*>(&DS_MapAddReal);
  table[kVeskerSlotMapAddString] = reinterpret_cast<void*>(&DS_MapAddString);
  table[kVeskerSlotListCreate] = reinterpret_cast<void*>(&DS_ListCreate);
  table[kVeskerSlotMapAddList] = reinterpret_cast<void*>(&DS_MapAddList);
  table[kVeskerSlotListAddMap] = reinterpret_cast<void*>(&DS_ListAddMap);
  table[kVeskerSlotMapClear] = reinterpret_cast<void*>(&DS_MapClear);
  table[kVeskerSlotListClear] = reinterpret_cast<void*>(&DS_ListClear);
  table[kVeskerSlotListAddInt64] = reinterpret_cast<void*>(&DS_ListAddInt64);
}

void DS_RegisterCallbackAddresses(void* out[3]) {
  // The receiver knows these by position alone, so the order is part of the contract.
  out[0] = reinterpret_cast<void*>(&DS_CreateMap);
  out[1] = reinterpret_cast<void*>(&DS_MapAddReal);
  out[2] = reinterpret_cast<void*>(&DS_MapAddString);
}

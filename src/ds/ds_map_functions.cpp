// The ds_map_* built-ins and the family's rows of the built-in table.
#include "ds/ds_map_functions.h"

#include "core/stream.h"
#include "ds/ds_families.h"
#include "ds/ds_map.h"
#include "ds/ds_map_secure_rows.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_array.h"

namespace {

// These are the script-callable ds_map operations, mostly thin wrappers over CDsMap. A call takes
// the ds lock, turns its first argument into a map, runs one CDsMap method and converts the
// outcome into the script's result. When the map argument is refused, the function returns early
// and leaves the result as it came in. Values leave for scripts with their ownership marks
// cleared, while the list and map variants of add and replace set a mark before storing.
// DS_AddMapRows enters the functions in the built-in table under their script names.
const RValue kUndefinedArg = {{0.0}, 0, VALUE_UNDEFINED};

// Argument i, or undefined past the ones given (native callers may pass
// fewer than the registered count).
inline const RValue* Arg(int32_t argc, const RValue* args, int32_t i) {
  // The pointer is never null, so callers may dereference it without a check.
  return (args != nullptr && i < argc) ? &args[i] : &kUndefinedArg;
}

// The map named by argument i (numbered from 1 in messages), or null after
// the argument rule reported it.
CDsMap* MapArg(int32_t argc, const RValue* args, int32_t i) {
  // The common case first: a map's own ref naming a map that exists.
  if (args != nullptr && i < argc) {
    const RValue* arg = &args[i];
    if ((arg->kind & KIND_MASK) == VALUE_REF && RValue_RefTag(arg) == DS_TAG_MAP) {
      // A ref to a map that no longer exists falls through, so the general rule below reports it.
      if (CDsMap* map = DS_Maps().Get(RValue_RefIndex(arg))) return map;
    }
  }
  const int32_t index = DS_ArgToIndex(DS_KIND_MAP, Arg(argc, args, i), i + 1);
  if (index < 0) return nullptr;
  // Callers still test for null here, since an accepted index is looked up again in the slot
  // table.
  return DS_Maps().Get(index);
}

// A copy of a stored value for a script: marks and the rest of the top byte
// cleared.
inline void CopyPlain(RValue* result, const RValue* stored) {
  RValue_Copy(result, stored);
  // Only the copy is masked; the stored value keeps its mark, which Clear needs to find the
  // containers the map owns.
  result->kind &= KIND_MASK;
}

inline void SetNumber(RValue* result, bool b) { RValue_SetReal(result, b ? 1.0 : 0.0); }

// The value argument with a container mark (earlier top-nibble bits cleared).
inline RValue Marked(const RValue* value, uint32_t mark) {
  // This is a plain struct copy that takes no reference. The argument must outlive it, and
  // CopyIntoEntry takes the map's own reference when the value is stored.
  RValue v = *value;
  // Clearing the top four bits first leaves exactly one mark: a kind word 0x40000005 marked as a
  // map becomes 0x80000005, not 0xC0000005.
  v.kind = (v.kind & 0x0FFFFFFFu) | mark;
  return v;
}

// Stores a list or map that the target map will own. If the key is already present, Add returns
// false and nothing is stored, so the result is 0 and the container does not become the map's to
// destroy.
void AddMarked(RValue* result, int32_t argc, RValue* args, int32_t kind, uint32_t mark) {
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  // The index serves only as a check that the argument names a container of the wanted kind; the
  // argument itself is what gets stored.
  if (DS_ArgToIndex(kind, Arg(argc, args, 2), 3) < 0) return;
  const RValue value = Marked(Arg(argc, args, 2), mark);
  SetNumber(result, map->Add(Arg(argc, args, 1), &value));
}

// Walks the map in iteration order, so the keys array and the values array of an unchanged map
// line up index by index.
void EntriesToArray(RValue* result, CScriptObject* self, int32_t argc, RValue* args, bool keys) {
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  int32_t next = 0;
  if (argc >= 2) {
    if ((args[1].kind & KIND_MASK) != VALUE_ARRAY) {
      Error_Raise("expected array got %s\n", RValue_KindName(&args[1]));
      return;
    }
    RValue_Copy(result, &args[1]);
    // New elements go after the ones already there: with an array of 3, the first entry lands at
    // index 3. An array value without an array object counts as length 0.
    next = result->pRefArray != nullptr ? Array_Length(result->pRefArray) : 0;
  }
  const CDsMapHash& hash = map->Hash();
  for (CDsMapNode* node = hash.First(); node != nullptr; node = hash.Next(node)) {
    // Another struct copy without a reference, made so the marks can be cleared without touching
    // the entry; it must not be freed here.
    RValue plain = keys ? node->entry.key : node->entry.value;
    plain.kind &= KIND_MASK;
    RValue_SetElement(result, &plain, self, next++);
  }
}

// A null entry, from an empty map, an unknown key or the end of the walk, leaves the result
// untouched.
void FoundKey(RValue* result, const CDsMapEntry* entry) {
  if (entry != nullptr) CopyPlain(result, &entry->key);
}

}  // namespace

void F_DsMapCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The count is read before the lock because converting a struct can run its valueOf. CDsMap then
  // clamps it: 0 gives 256 buckets and 5000000 gives 1048576.
  const int32_t buckets = argc == 1 ? ZZGetInt32Saturated(args, 0) : kDsMapDefaultBuckets;
  // DS_RegisterMap takes the same lock again, so this relies on the guard being able to nest.
  DsLockGuard guard;
  CDsMap* map = new CDsMap(buckets);
  const int32_t index = DS_RegisterMap(map);
  // On failure DS_RegisterMap has already deleted the map, so it must not be used or freed here.
  if (index < 0) return;
  RValue_SetDsRef(result, DS_KIND_MAP, index);
}

void F_DsMapDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  int32_t index = -1;
  if (!DS_ArgInRange(DS_KIND_MAP, Arg(argc, args, 0), 1, &index)) return;
  // Deleting the map runs CDsMap::Clear, so marked lists and maps inside it are destroyed as well.
  DS_MapDestroyAt(index);
}

void F_DsMapClear(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // The map stays in its slot with the same bucket count and can be filled again.
  if (CDsMap* map = MapArg(argc, args, 0)) map->Clear();
}

void F_DsMapCopy(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  int32_t to = -1, from = -1;
  if (!DS_CopyIndices(DS_KIND_MAP, Arg(argc, args, 0), Arg(argc, args, 1), &to, &from)) return;
  CDsMap* destination = DS_Maps().Get(to);
  CDsMap* source = DS_Maps().Get(from);
  // Naming the same map twice changes nothing, because Copy returns before clearing when source
  // and destination are one.
  if (destination != nullptr && source != nullptr) destination->Copy(source);
}

void F_DsMapSize(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  if (CDsMap* map = MapArg(argc, args, 0)) RValue_SetReal(result, map->Count());
}

void F_DsMapEmpty(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  if (CDsMap* map = MapArg(argc, args, 0)) SetNumber(result, map->Count() == 0);
}

void F_DsMapAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // The result is 1 when the pair was stored and 0 when the key was already there, in which case
  // the old value stays.
  if (CDsMap* map = MapArg(argc, args, 0)) SetNumber(result, map->Add(Arg(argc, args, 1), Arg(argc, args, 2)));
}

void F_DsMapSet(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // Unlike Add, this overwrites, and it replaces the stored key along with the value.
  if (CDsMap* map = MapArg(argc, args, 0)) map->Set(Arg(argc, args, 1), Arg(argc, args, 2));
}

void F_DsMapSetPre(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  // The result is the new value whether or not the key existed, so it can be taken from the
  // argument without a lookup.
  CopyPlain(result, Arg(argc, args, 2));
  map->Set(Arg(argc, args, 1), Arg(argc, args, 2));
}

void F_DsMapSetPost(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  // The result holds nothing yet (undefined); a previous value's marks are
  // not handed to the script.
  map->Set(Arg(argc, args, 1), Arg(argc, args, 2), result);
  result->kind &= KIND_MASK;
}

void F_DsMapAddList(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  AddMarked(result, argc, args, DS_KIND_LIST, DS_MARK_LIST);
}

void F_DsMapAddMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  AddMarked(result, argc, args, DS_KIND_MAP, DS_MARK_MAP);
}

void F_DsMapReplace(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // Here 0 does not mean failure: the pair was added because the key was absent, while 1 means an
  // existing value was replaced.
  if (CDsMap* map = MapArg(argc, args, 0)) SetNumber(result, map->Replace(Arg(argc, args, 1), Arg(argc, args, 2)));
}

void F_DsMapReplaceList(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The list index before the map: reading a struct's number runs its
  // valueOf, which may destroy the map.
  const RValue* listArg = Arg(argc, args, 2);
  const int32_t listIndex = ZZGetInt32Saturated(listArg, 0);
  // If that valueOf threw, stop before the map is looked up or changed.
  if (Exception_HandlerFound()) return;
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  if (!DS_Lists().Exists(listIndex)) {
    // The result is set before raising, so the script gets 0 if the error reporter returns.
    RValue_SetReal(result, 0.0);
    Error_Raise("Invalid list index for value");
    return;
  }
  const RValue value = Marked(listArg, DS_MARK_LIST);
  SetNumber(result, map->Replace(Arg(argc, args, 1), &value));
}

void F_DsMapReplaceMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const RValue* mapArg = Arg(argc, args, 2);
  const int32_t valueIndex = ZZGetInt32Saturated(mapArg, 0);
  if (Exception_HandlerFound()) return;
  DsLockGuard guard;
  // The index is needed as well as the map, for the comparison with the value's index below, so
  // MapArg does not suffice.
  const int32_t ownIndex = DS_ArgToIndex(DS_KIND_MAP, Arg(argc, args, 0), 1);
  if (ownIndex < 0) return;
  CDsMap* map = DS_Maps().Get(ownIndex);
  if (map == nullptr) return;
  // Stored with a mark, the map would be listed as its own nested container.
  if (valueIndex == ownIndex) {
    RValue_SetReal(result, 0.0);
    Error_Raise("Unable to use same map for replace");
    return;
  }
  if (!DS_Maps().Exists(valueIndex)) {
    RValue_SetReal(result, 0.0);
    Error_Raise("Invalid map index for value");
    return;
  }
  const RValue value = Marked(mapArg, DS_MARK_MAP);
  SetNumber(result, map->Replace(Arg(argc, args, 1), &value));
}

void F_DsMapDelete(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  if (CDsMap* map = MapArg(argc, args, 0)) map->Delete(Arg(argc, args, 1));
}

void F_DsMapExists(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // This tests for the entry, not its value, so a key that stores undefined still counts as
  // present; ds_map_find_value cannot tell those two cases apart.
  if (CDsMap* map = MapArg(argc, args, 0)) SetNumber(result, map->Find(Arg(argc, args, 1)) != nullptr);
}

void F_DsMapKeysToArray(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  EntriesToArray(result, self, argc, args, true);
}

void F_DsMapValuesToArray(RValue* result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  EntriesToArray(result, self, argc, args, false);
}

void F_DsMapFindValue(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  if (const CDsMapEntry* entry = map->Find(Arg(argc, args, 1))) CopyPlain(result, &entry->value);
}

void F_DsMapIsMap(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  if (const CDsMapEntry* entry = map->Find(Arg(argc, args, 1))) {
    // The answer comes from the ownership mark, not from what the value refers to: a map stored
    // through plain ds_map_add gives false. An absent key leaves the result untouched.
    RValue_SetBool(result, (entry->value.kind & DS_MARK_MAP) != 0);
  }
}

void F_DsMapIsList(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  if (const CDsMapEntry* entry = map->Find(Arg(argc, args, 1))) {
    RValue_SetBool(result, (entry->value.kind & DS_MARK_LIST) != 0);
  }
}

void F_DsMapFindPrevious(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // The chains can only be walked forward across buckets, so this scans from the first entry and
  // its cost grows with the position of the key.
  if (CDsMap* map = MapArg(argc, args, 0)) FoundKey(result, map->FindPrevious(Arg(argc, args, 1)));
}

void F_DsMapFindNext(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // The key must still be in the map to find its successor, so a loop that deletes entries has to
  // fetch the next key before deleting the current one.
  if (CDsMap* map = MapArg(argc, args, 0)) FoundKey(result, map->FindNext(Arg(argc, args, 1)));
}

void F_DsMapFindFirst(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  // First means the head of the lowest non-empty bucket, which need not be the earliest key added.
  if (CDsMap* map = MapArg(argc, args, 0)) FoundKey(result, map->FindFirst());
}

void F_DsMapFindLast(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  if (CDsMap* map = MapArg(argc, args, 0)) FoundKey(result, map->FindLast());
}

void F_DsMapWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  CStream stream;
  map->Write(&stream);
  DS_WriteRecordText(result, &stream);
}

void F_DsMapRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The legacy argument is read (before the map: reading a struct's number
  // runs its valueOf) and has no effect on maps.
  if (argc >= 3) (void)ZZGetInt32(args, 2);
  if (Exception_HandlerFound()) return;
  DsLockGuard guard;
  CDsMap* map = MapArg(argc, args, 0);
  if (map == nullptr) return;
  const char* text = ZZGetString(Arg(argc, args, 1), 0);
  // Converting the argument to text can also run script code, and that code may have destroyed the
  // map, so the pointer is fetched again before use.
  if (DS_TextMayHaveRunCode(Arg(argc, args, 1))) {
    if (Exception_HandlerFound()) return;
    map = MapArg(argc, args, 0);
    if (map == nullptr) return;
  }
  // The return value is dropped: unrecognised text leaves the map empty and the script is given no
  // result.
  map->Read(text);
}

void DS_AddMapRows() {
  BuiltinFunction_Add("ds_map_create", F_DsMapCreate, 0);
  BuiltinFunction_Add("ds_map_destroy", F_DsMapDestroy, 1);
  BuiltinFunction_Add("ds_map_clear", F_DsMapClear, 1);
  BuiltinFunction_Add("ds_map_copy", F_DsMapCopy, 2);
  BuiltinFunction_Add("ds_map_size", F_DsMapSize, 1);
  BuiltinFunction_Add("ds_map_empty", F_DsMapEmpty, 1);
  BuiltinFunction_Add("ds_map_add", F_DsMapAdd, 3);
  BuiltinFunction_Add("ds_map_set", F_DsMapSet, 3);
  BuiltinFunction_Add("ds_map_set_pre", F_DsMapSetPre, 3);
  BuiltinFunction_Add("ds_map_set_post", F_DsMapSetPost, 3);
  BuiltinFunction_Add("ds_map_add_list", F_DsMapAddList, 3);
  BuiltinFunction_Add("ds_map_add_map", F_DsMapAddMap, 3);
  BuiltinFunction_Add("ds_map_replace", F_DsMapReplace, 3);
  BuiltinFunction_Add("ds_map_replace_list", F_DsMapReplaceList, 3);
  BuiltinFunction_Add("ds_map_replace_map", F_DsMapReplaceMap, 3);
  BuiltinFunction_Add("ds_map_delete", F_DsMapDelete, 2);
  BuiltinFunction_Add("ds_map_exists", F_DsMapExists, 2);
  // The count is -1 because the array argument is optional; EntriesToArray checks argc itself.
  BuiltinFunction_Add("ds_map_keys_to_array", F_DsMapKeysToArray, -1);
  BuiltinFunction_Add("ds_map_values_to_array", F_DsMapValuesToArray, -1);
  BuiltinFunction_Add("ds_map_find_value", F_DsMapFindValue, 2);
  BuiltinFunction_Add("ds_map_is_map", F_DsMapIsMap, 2);
  BuiltinFunction_Add("ds_map_is_list", F_DsMapIsList, 2);
  BuiltinFunction_Add("ds_map_find_previous", F_DsMapFindPrevious, 2);
  BuiltinFunction_Add("ds_map_find_next", F_DsMapFindNext, 2);
  BuiltinFunction_Add("ds_map_find_first", F_DsMapFindFirst, 1);
  BuiltinFunction_Add("ds_map_find_last", F_DsMapFindLast, 1);
  BuiltinFunction_Add("ds_map_write", F_DsMapWrite, 1);
  BuiltinFunction_Add("ds_map_read", F_DsMapRead, 2);
  BuiltinFunction_Add("ds_map_secure_save", F_DsMapSecureSave, 2);
  BuiltinFunction_Add("ds_map_secure_load", F_DsMapSecureLoad, 1);
  BuiltinFunction_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1);
  BuiltinFunction_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2);
}

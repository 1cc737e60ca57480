/*
 * Turns variable names into slot ids and ids back into names. Separate lists hold global names,
 * named variables and the older layout's names, and a hash map leads from a name to its id; lists
 * and map each own their copies of the text. An id at or above VARIABLE_ID_NAMED_BASE is that base
 * plus a list position, while lower ids are passed to the built-in variables. Lookups that may add
 * a name try the existing sources first and append only when all of them miss. Variable_InitTables
 * empties everything and then hooks the value layer's name lookup to these tables.
 */
#include "vm/variable_names.h"

#include <cstring>

#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"

namespace {

// Unlike the engine's other text-keyed tables, the name-to-id map compares the
// text as well as the hash: two member names that share a hash must not share
// a slot id.
struct VariableNameKey {
  static uint32_t Hash(const char* key) { return TextKeyHash::Hash(key); }
  static bool Equal(const char* a, const char* b) { return TextKeyHash::Equal(a, b); }
};
using NameIdMap = CHashMap<const char*, int32_t, VariableNameKey>;

// A growable list of owned name texts {length, count, step, names}.
struct NameList {
  int32_t length = 0;
  int32_t count = 0;
  int32_t step = 256;
  char** names = nullptr;

  // Resizes the pointer array only; the names themselves are not freed here, so Clear releases
  // them first. New places are set to null, and a failed allocation returns false with names and
  // length as they were.
  bool SetLength(int32_t new_length) {
    if (new_length <= 0) {
      if (names) MemoryManager::Free(names);
      names = nullptr;
      length = 0;
      return true;
    }
    void* grown = MemoryManager::Realloc(names, sizeof(char*) * static_cast<size_t>(new_length));
    if (!grown) return false;
    names = static_cast<char**>(grown);
    for (int32_t i = length; i < new_length; ++i) names[i] = nullptr;
    length = new_length;
    return true;
  }

  // Appends a name that is owned from now on; returns its position or -1.
  int32_t Append(char* owned) {
    // A full list grows by a whole step: with length 8 and count 8 it becomes 264 long. On -1 the
    // text still belongs to the caller, who must free it.
    if (count >= length && !SetLength(length + step)) return -1;
    names[count] = owned;
    return count++;
  }

  // Linear search; with duplicate names the lowest position wins.
  int32_t Find(const char* name) const {
    for (int32_t i = 0; i < count; ++i) {
      if (names[i] && std::strcmp(names[i], name) == 0) return i;
    }
    return -1;
  }

  void Clear() {
    for (int32_t i = 0; i < count; ++i) MemoryManager::Free(names[i]);
    count = 0;
    SetLength(0);
  }
};

void FreeMapKey(const char** key, int32_t*) { MemoryManager::Free(const_cast<char*>(*key)); }

// Every table of this file. Main thread only.
struct NameTables {
  NameList globals;
  NameList named;
  NameList old_layout;
  NameIdMap map{};
  bool map_created = false;
  bool newer_layout = true;
  uint64_t changes = 0;  // see Variable_NamesChangeCount

  ~NameTables() {
    globals.Clear();
    named.Clear();
    old_layout.Clear();
    FreeMap();
  }

  // The map owns its key texts, so they are freed while the slots can still be walked, before
  // Destroy drops the storage.
  void FreeMap() {
    for (uint32_t i = 0; i < map.SlotCount(); ++i) {
      if (map.IsUsedAt(i)) MemoryManager::Free(const_cast<char*>(map.KeyAt(i)));
    }
    map.Destroy();
    map.capacity = 8;
    map_created = false;
  }
};

NameTables& Tables() {
  static NameTables tables;
  return tables;
}

char* CopyName(const char* name) { return MemoryManager_StrDup(name); }

// Room of the global and named-variable lists before any game data is read.
constexpr int32_t kStartTableLength = 8;

// Sets up the map storage on first use. It leaves map_created alone, so Variable_NameMapExists
// turns true only through Variable_InitTables.
NameIdMap& Map() {
  NameTables& t = Tables();
  if (t.map.entries == nullptr) {
    t.map.capacity = 8;
    t.map.deleteCallback = FreeMapKey;
    t.map.Init();
  }
  return t.map;
}

// Appends a copy of a new name to the named list and maps it; the new id or -1.
int32_t AddNamedAndMap(const char* name) {
  const int32_t position = Variable_AddName(name);
  if (position < 0) return -1;
  // The position in the named list fixes the id: the first name gets the base itself, the fourth
  // gets base + 3. The list and the map each keep their own copy of the text.
  const int32_t id = VARIABLE_ID_NAMED_BASE + position;
  Variable_MapName(name, id);
  return id;
}

// Member names the value subsystem looks up: the map first, then the built-in
// names (as Variable_SlotIdFromName, without adding).
int32_t FindMemberId(const char* name) {
  const int32_t id = Variable_FindIdByName(name);
  if (id >= 0) return id;
  return Variable_BuiltIn_Find(name);
}

}  // namespace

void Variable_InitTables(int32_t global_count, int32_t named_count) {
  NameTables& t = Tables();
  ++t.changes;
  t.globals.Clear();
  t.named.Clear();
  t.old_layout.Clear();
  t.FreeMap();
  // The counts only reserve room. The list's count stays 0, so every name still has to be added,
  // and lookups by position fail until then.
  t.globals.SetLength(global_count > 0 ? global_count : 0);
  t.named.SetLength(named_count > 0 ? named_count : 0);
  Map();
  t.map_created = true;
  // From now on the objects resolve member names through these tables.
  Value_SetNameResolvers(Variable_SlotIdFromName, FindMemberId);
}

void Variable_InitStartTables() {
  NameTables& t = Tables();
  ++t.changes;
  // Only grows: a list of length 3 becomes 8, one of length 20 keeps its size and names.
  if (t.globals.length < kStartTableLength) t.globals.SetLength(kStartTableLength);
  if (t.named.length < kStartTableLength) t.named.SetLength(kStartTableLength);
}

void Variable_FreeTables() {
  NameTables& t = Tables();
  ++t.changes;
  t.globals.Clear();
  t.named.Clear();
  t.old_layout.Clear();
  t.FreeMap();
  t.newer_layout = true;
}

bool Variable_NameMapExists() { return Tables().map_created; }

void Variable_SetNewerLayout(bool newer) {
  NameTables& t = Tables();
  ++t.changes;
  t.newer_layout = newer;
}
bool Variable_IsNewerLayout() { return Tables().newer_layout; }

// Appends without looking for duplicates, so the same name added twice takes two slots. The result
// is the plain list position, without the named base.
int32_t Variable_AddGlobalName(const char* name) {
  if (!name) return -1;
  char* copy = CopyName(name);
  if (!copy) return -1;
  const int32_t slot = Tables().globals.Append(copy);
  if (slot < 0) MemoryManager::Free(copy);
  return slot;
}

int32_t Variable_GlobalNameCount() { return Tables().globals.count; }

const char* Variable_GetGlobalName(int32_t slot) {
  const NameList& list = Tables().globals;
  if (slot < 0 || slot >= list.count) return nullptr;
  return list.names[slot];
}

int32_t Variable_FindOrAddName(const char* name) {
  if (!name) return -1;
  // Globals come first and give their bare slot number. This is the difference from
  // Variable_SlotIdFromName, which ignores the global list, so a member may share a global's name
  // and still get its own id.
  const int32_t global_slot = Tables().globals.Find(name);
  if (global_slot >= 0) return global_slot;
  const int32_t mapped = Variable_FindIdByName(name);
  if (mapped >= 0) return mapped;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return AddNamedAndMap(name);
}

int32_t Variable_SlotIdFromName(const char* name) {
  if (!name) return -1;
  const int32_t mapped = Variable_FindIdByName(name);
  if (mapped >= 0) return mapped;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return AddNamedAndMap(name);
}

// Adds to the list only. The name cannot be found through the map until Variable_MapName is called
// with the matching id, as AddNamedAndMap does.
int32_t Variable_AddName(const char* name) {
  if (!name) return -1;
  // Positions below the count are never emptied (names are not removed), so
  // the first empty position is the count itself.
  char* copy = CopyName(name);
  if (!copy) return -1;
  NameTables& t = Tables();
  ++t.changes;
  const int32_t position = t.named.Append(copy);
  if (position < 0) MemoryManager::Free(copy);
  return position;
}

void Variable_MapName(const char* name, int32_t id) {
  if (!name) return;
  char* copy = CopyName(name);
  if (!copy) return;
  ++Tables().changes;
  // On success the map keeps the copy as its key; otherwise it is freed here.
  if (!Map().Insert(copy, id)) MemoryManager::Free(copy);
}

const int32_t* Variable_FindByName(const char* name) {
  if (!name) return nullptr;
  NameIdMap& map = Tables().map;
  NameIdMap::Entry* entry = map.Find(name);
  // The pointer leads into the map's own entry, so read the value before names are added or the
  // tables are freed.
  return entry ? &entry->value : nullptr;
}

int32_t Variable_FindIdByName(const char* name) {
  const int32_t* id = Variable_FindByName(name);
  return id ? *id : -1;
}

// Built-in names win over mapped ones here, the reverse of Variable_SlotIdFromName, and a miss
// adds nothing.
int32_t Variable_FindId(const char* name) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  return Variable_FindIdByName(name);
}

const char* Variable_GetName(int32_t id) {
  if (id < VARIABLE_ID_NAMED_BASE) return Variable_BuiltIn_GetName(id);
  const int32_t n = id - VARIABLE_ID_NAMED_BASE;
  const NameTables& t = Tables();
  // Both layouts number from the same base, so one id can stand for different names; the layout
  // flag decides which list answers.
  if (!t.newer_layout) {
    if (n < t.old_layout.count) return t.old_layout.names[n];
    return VARIABLE_UNKNOWN_NAME;
  }
  if (n < t.named.count) return n < t.named.length ? t.named.names[n] : nullptr;
  // Names mapped to ids outside the list: the newest entry wins.
  const NameIdMap& map = t.map;
  // Several names may be mapped to one id, so the direction of this scan decides which is
  // returned.
  for (uint32_t i = map.SlotCount(); i-- > 0;) {
    if (map.IsUsedAt(i) && map.ValueAt(i) == id) return map.KeyAt(i);
  }
  return VARIABLE_UNKNOWN_NAME;
}

uint64_t Variable_NamesChangeCount() { return Tables().changes; }

void Variable_NoteNamesChanged() { ++Tables().changes; }

// Built-in names match whatever the kind is; the kind only decides whether the map is consulted.
// Kind 3, for example, gives -1 for a name that is not built in.
int32_t Variable_FindIdForKind(const char* name, int32_t kind) {
  if (!name) return -1;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 4:
      return Variable_FindIdByName(name);
    default:
      return -1;
  }
}

int32_t Variable_NamedCount() { return Tables().named.count; }

const char* Variable_GetNamedName(int32_t position) {
  const NameList& list = Tables().named;
  if (position < 0 || position >= list.count) return nullptr;
  return list.names[position];
}

int32_t Variable_NameMap_Count() { return static_cast<int32_t>(Tables().map.count); }

// Counts used slots from the start on each call: with slots 1, 4 and 6 in use, n = 1 yields slot
// 4. The name stays owned by the map.
bool Variable_NameMap_GetEntry(int32_t n, const char** name, int32_t* id) {
  if (n < 0) return false;
  const NameIdMap& map = Tables().map;
  int32_t seen = 0;
  for (uint32_t i = 0; i < map.SlotCount(); ++i) {
    if (!map.IsUsedAt(i)) continue;
    if (seen++ == n) {
      if (name) *name = map.KeyAt(i);
      if (id) *id = map.ValueAt(i);
      return true;
    }
  }
  return false;
}

int32_t Variable_Old_Find(const char* name) {
  if (!name) return -1;
  const int32_t position = Tables().old_layout.Find(name);
  return position < 0 ? -1 : VARIABLE_ID_NAMED_BASE + position;
}

const char* Variable_Old_GetName(int32_t id) {
  const NameList& list = Tables().old_layout;
  // Widened before subtracting, so an extreme id cannot overflow; ids below the base become
  // negative and get the unknown name.
  const int64_t n = static_cast<int64_t>(id) - VARIABLE_ID_NAMED_BASE;
  if (n < 0 || n >= list.count) return VARIABLE_UNKNOWN_NAME;
  return list.names[n];
}

// Names added here go into the older list alone, never the map, so Variable_FindIdByName does not
// see them.
int32_t Variable_Old_FindOrAdd(const char* name) {
  if (!name) return -1;
  const int32_t builtin = Variable_BuiltIn_Find(name);
  if (builtin >= 0) return builtin;
  const int32_t found = Variable_Old_Find(name);
  if (found >= 0) return found;
  NameList& list = Tables().old_layout;
  char* copy = CopyName(name);
  if (!copy) return -1;
  // The older layout grows its list one name at a time.
  if (list.count >= list.length && !list.SetLength(list.length + 1)) {
    MemoryManager::Free(copy);
    return -1;
  }
  list.names[list.count] = copy;
  ++Tables().changes;
  // The count rises only after the text is stored, and the id uses the count from before the
  // increment.
  return VARIABLE_ID_NAMED_BASE + list.count++;
}

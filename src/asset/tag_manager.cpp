/*
 * Holds the canonical tag texts and each asset's tag list in two process-wide tables, and loads,
 * changes and searches them. Loading empties both, registers the names, then builds the lists from
 * the records. Later calls pass the caller's texts through TagManager_Intern, which overwrites
 * that array with canonical pointers, and then compare pointers in the lists. Texts from the data
 * file are pointed at and not copied, so the tables must be reset before that data goes away.
 */
#include "asset/tag_manager.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "asset/asset_lookup.h"
#include "core/console.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "services/game_load_error.h"
#include "value/arg_getters.h"
#include "value/ref_array.h"
#include "vm/code_load_state.h"

namespace {

// Tag names: equal when the hashes and the texts are equal.
struct TagNameHash {
  static uint32_t Hash(const char* key) { return MurmurHash3_String(key) & 0x7FFFFFFFu; }
  static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
  static constexpr bool kFindByHashOnly = false;
};

using NameTable = CHashMap<const char*, const char*, TagNameHash>;
using AssetTable = CHashMap<int32_t, TagList, IntKeyHash>;

struct TagTables {
  NameTable names{8};
  AssetTable assets{8};
  std::vector<char*> owned_names;  // names made at run time
};

// Made on first use and never deleted, so no destructor runs at exit; Tags_Reset is what frees the
// lists and names.
TagTables& Tables() {
  static TagTables* tables = new TagTables();
  return *tables;
}

// Frees the arrays but leaves their pointers in the slots, so the asset table has to be destroyed
// straight afterwards.
void FreeLists() {
  AssetTable& assets = Tables().assets;
  for (uint32_t i = 0; i < assets.SlotCount(); ++i) {
    if (assets.IsUsedAt(i)) MemoryManager::Free(assets.ValueAt(i).tags);
  }
}

const char* Canonical(const char* text) {
  const NameTable::Entry* entry = Tables().names.Find(text);
  return entry != nullptr ? entry->value : nullptr;
}

// Compares pointers, not characters, so the tag must come from Canonical or TagManager_Intern; an
// equal text at another address is not found.
bool ListHolds(const TagList& list, const char* tag) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.tags[i] == tag) return true;
  }
  return false;
}

// An index or type past what its part of the key holds would name another
// asset's entry (index 0x1000003 that of index 3, type 256 that of type 0).
bool KeyHolds(int32_t index, int32_t type) { return index >= 0 && index <= 0xFFFFFF && type >= 0 && type <= 0xFF; }

// The pointer leads into the table itself, so look it up again after an insert into the asset
// table, as TagManager_AddTags does.
TagList* FindList(int32_t index, int32_t type) {
  if (!KeyHolds(index, type)) return nullptr;
  AssetTable::Entry* entry = Tables().assets.Find(static_cast<int32_t>(TagKey(type, index)));
  return entry != nullptr ? &entry->value : nullptr;
}

// The chunk's checked reads: inside the chunk for its own words, inside the
// file for the records and texts.
struct ChunkReader {
  uint64_t begin, end;
  bool Word(uint64_t at, uint32_t* out) const {
    return at >= begin && at + 4 <= end && CodeLoad_ReadU32(at, out);
  }
};

// Offset 0 means no text; the loader treats the null as a load error.
const char* TextAt(uint32_t offset) {
  if (offset == 0) return nullptr;
  return CodeLoad_TextAt(offset);
}

// Drops whatever was loaded so far, so a failure halfway leaves empty tables and not half of the
// tags. The constant false lets the loader report and return in one statement.
bool Bad(const char* what) {
  GameLoad_Error("TAGS: %s does not lie inside the file", what);
  Tags_Reset();
  return false;
}

}  // namespace

// The order matters: the lists are freed while the table still has their pointers, and the
// run-time names go last because keys and lists point at them.
void Tags_Reset() {
  FreeLists();
  TagTables& t = Tables();
  t.assets.Destroy();
  t.assets.Init();
  t.names.Destroy();
  t.names.Init();
  for (char* name : t.owned_names) MemoryManager::Free(name);
  t.owned_names.clear();
}

bool Tags_LoadChunk(uint32_t data_offset, uint32_t size) {
  Tags_Reset();
  const ChunkReader chunk{data_offset, static_cast<uint64_t>(data_offset) + size};
  uint32_t version = 0;
  if (!chunk.Word(data_offset, &version)) return Bad("the version word");
  if (version != 1) {
    OutputConsole.Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version), 1);
    return true;
  }
  uint32_t n = 0;
  if (!chunk.Word(data_offset + 4ull, &n)) return Bad("the name count");
  const uint64_t names_at = data_offset + 8ull;
  // The sum is done in 64 bits, so a huge n cannot wrap past the check. The last 4 bytes are the
  // asset count: with data_offset 100 and n 3, the names start at 108, the count is at 120 and the
  // records start at 124.
  if (names_at + 4ull * n + 4 > chunk.end) return Bad("the name list");
  // Every name first, so that a record's tags are known names.
  std::vector<const char*> names(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t offset = 0;
    chunk.Word(names_at + 4ull * i, &offset);
    names[i] = TextAt(offset);
    if (names[i] == nullptr) return Bad("a tag name");
  }
  uint32_t m = 0;
  const uint64_t count_at = names_at + 4ull * n;
  chunk.Word(count_at, &m);
  const uint64_t records_at = count_at + 4;
  if (records_at + 4ull * m > chunk.end) return Bad("the asset list");
  TagTables& t = Tables();
  // A later text equal to an earlier one becomes that tag's canonical text.
  for (const char* name : names) t.names.Insert(name, name);
  for (uint32_t r = 0; r < m; ++r) {
    uint32_t record = 0, key = 0, k = 0;
    chunk.Word(records_at + 4ull * r, &record);
    // Records are reached by file offset and may lie outside the chunk, hence the CodeLoad calls.
    // Checking the room for k offsets first means a false k is refused before it sizes the
    // allocation.
    if (record == 0 || !CodeLoad_ReadU32(record, &key) || !CodeLoad_ReadU32(record + 4ull, &k) ||
        !CodeLoad_Contains(record + 8ull, 4ull * k)) {
      return Bad("an asset record");
    }
    TagList list;
    // One slot for each listed tag is enough, since repeats are dropped: a record listing a, b, a
    // gets capacity 3 and count 2.
    list.tags = k > 0 ? static_cast<const char**>(MemoryManager::Alloc(sizeof(const char*) * k)) : nullptr;
    list.capacity = static_cast<int32_t>(k);
    for (uint32_t j = 0; j < k; ++j) {
      uint32_t offset = 0;
      CodeLoad_ReadU32(record + 8ull + 4ull * j, &offset);
      const char* text = TextAt(offset);
      if (text == nullptr) {
        // This list is not in the table yet, so the reset inside Bad would not reach it.
        MemoryManager::Free(list.tags);
        return Bad("a record's tag name");
      }
      // The record's texts are matched to the canonical ones, so a record
      // that names a tag by another copy of its text still holds the tag.
      const char* tag = Canonical(text);
      // A tag missing from the name list is still accepted and becomes a known name.
      if (tag == nullptr) {
        t.names.Insert(text, text);
        tag = text;
      }
      if (!ListHolds(list, tag)) list.tags[list.count++] = tag;
    }
    // When two records share a key the later one replaces the earlier list whole, without merging,
    // and the old array is freed here because its only pointer is overwritten.
    if (TagList* old = FindList(static_cast<int32_t>(key & 0xFFFFFFu), static_cast<int32_t>(key >> 24))) {
      MemoryManager::Free(old->tags);
      *old = list;
    } else {
      t.assets.Insert(static_cast<int32_t>(key), list);
    }
  }
  return true;
}

// Compacts in place: kept never passes i, so no unread text is overwritten. With "a" and "b" known
// and create false, {"a", "x", "b"} becomes "a", "b" with 2 returned, and the third slot is stale.
// Repeats are kept, so {"a", "a"} returns 2.
int32_t TagManager_Intern(const char** texts, int32_t n, bool create) {
  int32_t kept = 0;
  TagTables& t = Tables();
  for (int32_t i = 0; i < n; ++i) {
    const char* text = texts[i];
    if (text == nullptr) continue;
    const char* tag = Canonical(text);
    if (tag == nullptr && create && text[0] != '\0') {
      char* copy = MemoryManager_StrDup(text);
      if (copy == nullptr) continue;
      // Recorded as owned so that Tags_Reset can free it; names from the data file must not enter
      // this list.
      t.owned_names.push_back(copy);
      t.names.Insert(copy, copy);
      tag = copy;
    }
    if (tag != nullptr) texts[kept++] = tag;
  }
  return kept;
}

const TagList* TagManager_FindTags(int32_t index, int32_t type) { return FindList(index, type); }

bool TagManager_AddTags(int32_t index, int32_t type, const char** texts, int32_t n) {
  if (!KeyHolds(index, type)) return false;
  TagList* list = FindList(index, type);
  if (list == nullptr) {
    Tables().assets.Insert(static_cast<int32_t>(TagKey(type, index)), TagList{});
    list = FindList(index, type);
    if (list == nullptr) return false;
  }
  // Interning inserts into the name table only, so the list pointer found above stays good.
  const int32_t kept = TagManager_Intern(texts, n, true);
  // Counts every kept text as new, which may reserve too much but means the loop below needs no
  // bounds check. With count 2, capacity 3 and 2 kept texts, the array grows to 4.
  if (list->count + kept > list->capacity) {
    const int32_t capacity = list->count + kept;
    auto* grown = static_cast<const char**>(MemoryManager::Alloc(sizeof(const char*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return false;
    if (list->count > 0) std::memcpy(grown, list->tags, sizeof(const char*) * static_cast<size_t>(list->count));
    MemoryManager::Free(list->tags);
    list->tags = grown;
    list->capacity = capacity;
  }
  const int32_t before = list->count;
  for (int32_t i = 0; i < kept; ++i) {
    // Checked against the growing list, so a text given twice in one call is added once.
    if (!ListHolds(*list, texts[i])) list->tags[list->count++] = texts[i];
  }
  return list->count > before;
}

bool TagManager_RemoveTags(int32_t index, int32_t type, const char** texts, int32_t n) {
  if (index < 0) return false;
  TagList* list = FindList(index, type);
  if (list == nullptr) return false;
  const int32_t kept = TagManager_Intern(texts, n, false);
  bool removed = false;
  for (int32_t i = 0; i < kept; ++i) {
    for (int32_t j = 0; j < list->count; ++j) {
      if (list->tags[j] != texts[i]) continue;
      // Fills the gap with the last tag, so order is not kept: removing a from a, b, c leaves c,
      // b. Stopping at the first match is enough because a list never holds a tag twice.
      list->tags[j] = list->tags[--list->count];
      removed = true;
      break;
    }
  }
  return removed;
}

bool TagManager_HasTags(int32_t index, int32_t type, const char** texts, int32_t n, bool all) {
  const TagList* list = FindList(index, type);
  if (list == nullptr) return false;
  const int32_t kept = TagManager_Intern(texts, n, false);
  if (all) {
    // Interning dropped a null or unknown text, and no asset can carry such a tag. With n 0 the
    // answer is true for an asset that has an entry.
    if (kept < n) return false;
    for (int32_t i = 0; i < kept; ++i) {
      if (!ListHolds(*list, texts[i])) return false;
    }
    return true;
  }
  for (int32_t i = 0; i < kept; ++i) {
    if (ListHolds(*list, texts[i])) return true;
  }
  return false;
}

bool TagManager_ClearTags(int32_t index, int32_t type) {
  if (index < 0) return false;
  TagList* list = FindList(index, type);
  if (list == nullptr) return false;
  // The entry and its array stay, so later additions can reuse the capacity.
  list->count = 0;
  return true;
}

void TagManager_GetAssets(const char** texts, int32_t n, int32_t type, std::vector<TaggedAsset>* out) {
  out->clear();
  const int32_t kept = TagManager_Intern(texts, n, false);
  if (kept == 0) return;
  const AssetTable& assets = Tables().assets;
  for (uint32_t slot = 0; slot < assets.SlotCount(); ++slot) {
    if (!assets.IsUsedAt(slot)) continue;
    // Unsigned before the shift, because a type of 128 or more sets the key's top bit and would
    // otherwise come out negative.
    const uint32_t key = static_cast<uint32_t>(assets.KeyAt(slot));
    const int32_t own_type = static_cast<int32_t>(key >> 24);
    if (type != -1 && own_type != type) continue;
    const TagList& list = assets.ValueAt(slot);
    for (int32_t i = 0; i < kept; ++i) {
      if (!ListHolds(list, texts[i])) continue;
      out->push_back({own_type, static_cast<int32_t>(key & 0xFFFFFFu)});
      // One match is enough, and stopping here lists an asset once however many of the tags it
      // carries.
      break;
    }
  }
}

void TagManager_GetAssetNames(const char** texts, int32_t n, std::vector<const char*>* out) {
  out->clear();
  std::vector<TaggedAsset> assets;
  TagManager_GetAssets(texts, n, -1, &assets);
  for (const TaggedAsset& a : assets) {
    if (const char* name = Asset_GetName(a.index, a.type)) out->push_back(name);
  }
}

void TagManager_Dump() {
  const TagTables& t = Tables();
  DebugOutputConsole.Output("--- all tag names ----\n");
  for (uint32_t i = 0; i < t.names.SlotCount(); ++i) {
    if (!t.names.IsUsedAt(i)) continue;
    const char* text = t.names.ValueAt(i);
    DebugOutputConsole.Output("%x: %s\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)), text);
  }
  DebugOutputConsole.Output("--- all asset tags ----\n");
  for (uint32_t i = 0; i < t.assets.SlotCount(); ++i) {
    if (!t.assets.IsUsedAt(i)) continue;
    const TagList& list = t.assets.ValueAt(i);
    std::string joined;
    for (int32_t j = 0; j < list.count; ++j) {
      if (j > 0) joined += ",";
      joined += list.tags[j];
    }
    if (joined.size() > 2047) joined.resize(2047);
    // The key prints as one hex number with the type in front: type 1, index 3 shows as 1000003.
    DebugOutputConsole.Output("%x:%s\n", static_cast<uint32_t>(t.assets.KeyAt(i)), joined.c_str());
  }
}

// Removing or clearing an asset's tags does not lower this; names stay known until Tags_Reset.
int32_t TagManager_NameCount() { return static_cast<int32_t>(Tables().names.count); }

bool Tags_ReadArgument(const RValue* args, int32_t position, const char* builtin, std::vector<const char*>* out) {
  out->clear();
  const RValue& v = args[position];
  const uint32_t kind = RValue_GetKind(v);
  if (kind == VALUE_STRING) {
    out->push_back(ZZGetString(args, position));
    return true;
  }
  if (kind == VALUE_ARRAY) {
    const RefArray* array = v.pRefArray;
    if (array == nullptr || array->pElements == nullptr) {
      // An empty array without storage also gives false, but silently, as it is no mistake by the
      // script.
      if (array == nullptr || array->length != 0) {
        DebugOutputConsole.Output("%s: array parameter %d invalid\n", builtin, position + 1);
      }
      return false;
    }
    for (int32_t i = 0; i < array->length; ++i) {
      // Elements of other kinds are skipped without a message, so an array of numbers gives true
      // with an empty list.
      if (RValue_GetKind(array->pElements[i]) == VALUE_STRING) out->push_back(ZZGetString(array->pElements, i));
    }
    return true;
  }
  DebugOutputConsole.Output("%s: parameter %d should be string or array of strings\n", builtin, position + 1);
  return false;
}

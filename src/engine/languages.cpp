// The language table of the LANG chunk and the current language.
#include "engine/languages.h"

#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "services/game_data_reader.h"
#include "services/game_load_error.h"
#include "vm/code_load_state.h"

namespace {

// The texts are borrowed pointers, never freed here. texts runs parallel to the table's
// entry_names, so one entry index serves both.
struct Language {
  const char* name = nullptr;
  const char* region = nullptr;
  std::vector<const char*> texts;
};

struct LanguageTable {
  std::vector<Language> languages;
  std::vector<const char*> entry_names;
  int32_t current = -1;
};

LanguageTable& Table() {
  static LanguageTable table;
  return table;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
// Null and "" compare equal, so a language without a region matches a request for an empty one.
bool Same(const char* a, const char* b) { return std::strcmp(OrEmpty(a), OrEmpty(b)) == 0; }

// Works in two steps: the word at offset is a reference, which GameData_ReadString then turns into
// a text pointer. False from either step makes LANG_Load drop the whole table.
bool ReadRef(uint64_t offset, const char** text) {
  uint32_t ref = 0;
  if (!CodeLoad_ReadU32(offset, &ref)) {
    GameLoad_Error("LANG: a text reference at offset %llu lies outside the file",
                   static_cast<unsigned long long>(offset));
    return false;
  }
  return GameData_ReadString("LANG", ref, text);
}

}  // namespace

// Empties the old table first, checks the sizes, then reads entry names and language records in
// file order. Each failure path leaves the table empty.
bool LANG_Load(uint32_t data_offset, uint32_t size) {
  Languages_Reset();
  LanguageTable& table = Table();
  // Widened to 64 bits so that adding offsets cannot wrap at 32 bits.
  const uint64_t start = data_offset;
  // The three header words take 12 bytes. Passing this check also puts the two count reads below
  // inside the file, which is why their results are not tested.
  if (size < 12 || !CodeLoad_Contains(start, size)) {
    GameLoad_Error("LANG: the chunk (%u bytes at offset %u) is too short or lies outside the file", size,
                   data_offset);
    return false;
  }
  int32_t languages = 0;
  int32_t entries = 0;
  CodeLoad_ReadS32(start + 4, &languages);
  CodeLoad_ReadS32(start + 8, &entries);
  // Negative counts must stop here, because the casts below would turn them into huge unsigned
  // values.
  if (languages <= 0 || entries <= 0) return true;  // empty table, no current language

  const uint64_t l = static_cast<uint64_t>(languages);
  const uint64_t e = static_cast<uint64_t>(entries);
  // Header, entry names, then per language two references plus one per entry, 4 bytes each. For 2
  // languages of 3 entries: 12 + 12 + 2 * 5 * 4 = 64 bytes. Checked before the resizes so that
  // corrupt counts cannot request memory the chunk does not back.
  const uint64_t needed = 12 + 4 * e + l * (2 + e) * 4;
  if (needed > size) {
    GameLoad_Error("LANG: %d languages of %d entries need %llu bytes, the chunk has %u", languages, entries,
                   static_cast<unsigned long long>(needed), size);
    return false;
  }
  table.entry_names.resize(static_cast<size_t>(e));
  uint64_t at = start + 12;
  // The cursor is not reset after this loop: it ends on the first language record, at start + 24
  // for 3 entries.
  for (uint64_t i = 0; i < e; ++i, at += 4) {
    if (!ReadRef(at, &table.entry_names[static_cast<size_t>(i)])) {
      Languages_Reset();
      return false;
    }
  }
  table.languages.resize(static_cast<size_t>(l));
  for (Language& language : table.languages) {
    language.texts.resize(static_cast<size_t>(e));
    bool ok = ReadRef(at, &language.name) && ReadRef(at + 4, &language.region);
    at += 8;
    // Stops at the first bad reference. On success the cursor rests on the next record, 20 bytes
    // further for 3 entries.
    for (uint64_t i = 0; ok && i < e; ++i, at += 4) ok = ReadRef(at, &language.texts[static_cast<size_t>(i)]);
    if (!ok) {
      // This clears the vector being iterated and leaves language dangling, so the function must
      // return at once.
      Languages_Reset();
      return false;
    }
  }
  // Set only after every reference has been read, so a current language always has a complete
  // record.
  table.current = 0;
  return true;
}

// An exact name and region match wins at once. Otherwise the choice falls to the last same-named
// language with an empty region, then the first with that name, then index 0. With en/US, en/""
// and fr/FR loaded, en/GB selects index 1, fr/CA index 2 and de/DE index 0.
void Language_Select(const char* name, const char* region) {
  LanguageTable& table = Table();
  if (name == nullptr || region == nullptr || table.languages.empty()) return;
  const int32_t count = static_cast<int32_t>(table.languages.size());
  int32_t first_name = -1;
  int32_t last_empty_region = -1;
  for (int32_t i = 0; i < count; ++i) {
    const Language& language = table.languages[static_cast<size_t>(i)];
    if (!Same(language.name, name)) continue;
    if (Same(language.region, region)) {
      table.current = i;
      return;
    }
    if (first_name < 0) first_name = i;
    // Overwritten on each hit, so the last such language wins, whereas first_name keeps its first
    // hit.
    if (OrEmpty(language.region)[0] == '\0') last_empty_region = i;
  }
  if (last_empty_region >= 0) {
    table.current = last_empty_region;
  } else if (first_name >= 0) {
    table.current = first_name;
  } else {
    table.current = 0;
  }
}

void Language_GetCurrent(char** name, char** region) {
  if (name == nullptr || region == nullptr) return;
  const LanguageTable& table = Table();
  // Covers both the empty table, where current is -1, and an index past the end.
  if (table.current < 0 || table.current >= static_cast<int32_t>(table.languages.size())) {
    *name = nullptr;
    *region = nullptr;
    return;
  }
  const Language& language = table.languages[static_cast<size_t>(table.current)];
  *name = MemoryManager_StrDup(OrEmpty(language.name));
  *region = MemoryManager_StrDup(OrEmpty(language.region));
}

int32_t Language_Count() { return static_cast<int32_t>(Table().languages.size()); }
int32_t Language_EntryCount() { return static_cast<int32_t>(Table().entry_names.size()); }
int32_t Language_CurrentIndex() { return Table().current; }

const char* Language_Name(int32_t language) {
  const LanguageTable& table = Table();
  if (language < 0 || language >= static_cast<int32_t>(table.languages.size())) return nullptr;
  return table.languages[static_cast<size_t>(language)].name;
}

const char* Language_Region(int32_t language) {
  const LanguageTable& table = Table();
  if (language < 0 || language >= static_cast<int32_t>(table.languages.size())) return nullptr;
  return table.languages[static_cast<size_t>(language)].region;
}

const char* Language_EntryName(int32_t entry) {
  const LanguageTable& table = Table();
  if (entry < 0 || entry >= static_cast<int32_t>(table.entry_names.size())) return nullptr;
  return table.entry_names[static_cast<size_t>(entry)];
}

const char* Language_Text(int32_t language, int32_t entry) {
  const LanguageTable& table = Table();
  if (language < 0 || language >= static_cast<int32_t>(table.languages.size())) return nullptr;
  const Language& l = table.languages[static_cast<size_t>(language)];
  // Checked against this language's own list, which LANG_Load sized to the entry count.
  if (entry < 0 || entry >= static_cast<int32_t>(l.texts.size())) return nullptr;
  return l.texts[static_cast<size_t>(entry)];
}

// Drops the pointers without freeing the texts, since the table does not own them. LANG_Load
// relies on this both for a fresh start and to undo a partial load.
void Languages_Reset() {
  LanguageTable& table = Table();
  table.languages.clear();
  table.languages.shrink_to_fit();
  table.entry_names.clear();
  table.entry_names.shrink_to_fit();
  table.current = -1;
}

// The script table: loading from the SCPT chunk, freeing, and the lookups by
// number, name, code index and compiled routine.
#include "vm/script.h"

#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "value/object_prototype.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/code_epoch.h"
#include "vm/code_load_state.h"
#include "vm/script_internal.h"

namespace vm {

ScriptState g_script_state;

// Works on a half-filled table too: null entries are skipped, and a load that failed before
// setting count has no entries to walk, only arrays to free. Script pointers and names handed out
// earlier are invalid afterwards.
void Script_FreeTable() {
  Code_NoteChange();
  ScriptState& s = Script_State();
  for (int32_t i = 0; i < s.count; ++i) {
    // The script goes before its name because m_name points at that same copy.
    if (s.scripts != nullptr) delete s.scripts[i];
    if (s.names != nullptr) MemoryManager::Free(s.names[i]);
  }
  MemoryManager::Free(s.scripts);
  MemoryManager::Free(s.names);
  s.scripts = nullptr;
  s.names = nullptr;
  s.count = 0;
  s.capacity = 0;
  // The caches point at the scripts just deleted.
  delete s.by_code_index;
  delete s.by_routine;
  s.by_code_index = nullptr;
  s.by_routine = nullptr;
}

}  // namespace vm

namespace {

using vm::Script_State;
using vm::ScriptState;

// Bounded reads of the data file the chunk belongs to.
class FileReader {
 public:
  FileReader(const uint8_t* base, size_t size) : base_(base), size_(size) {}
  bool U32(uint64_t offset, uint32_t* out) const {
    // Testing offset against size_ first keeps the subtraction from wrapping. With a 10-byte file,
    // offset 6 leaves 4 bytes and passes, while offset 7 leaves 3 and fails. On failure *out keeps
    // its old value.
    if (base_ == nullptr || offset > size_ || size_ - offset < 4) return false;
    std::memcpy(out, base_ + offset, 4);
    return true;
  }
  // The text at an offset and its length, or null when no terminator follows
  // inside the file.
  const char* Text(uint64_t offset, size_t* length) const {
    if (base_ == nullptr || offset >= size_) return nullptr;
    // The search is limited to the bytes left in the file, so a missing terminator ends in null
    // and not in a read past the end.
    const void* end = std::memchr(base_ + offset, 0, size_ - offset);
    if (end == nullptr) return nullptr;
    *length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (base_ + offset));
    return reinterpret_cast<const char*>(base_ + offset);
  }

 private:
  const uint8_t* base_;
  size_t size_;
};

char* CopyText(const char* text, size_t length) {
  // Only the text is copied, so the extra byte must already be zero when Alloc returns; it is the
  // terminator.
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

// Maps a function id to its table index and leaves smaller values alone: 100003 and 3 both give 3.
// Negative values pass through and are rejected by the range checks of the lookups.
int32_t ScriptNumber(int32_t number) {
  return number >= vm::kScriptIdBase ? number - vm::kScriptIdBase : number;
}

// Empties the table and returns false, so that Script_Load can report, clean up and leave in one
// statement. The index is the entry at fault, the script count, or -1 when neither applies.
bool LoadFailed(const char* what, int64_t index) {
  DebugOutputConsole.Output("Script_Load: %s (entry %lld)\n", what, static_cast<long long>(index));
  vm::Script_FreeTable();
  return false;
}

}  // namespace

CScript::~CScript() {
  // Only the code object is owned. m_native points into the load state's routine table and m_name
  // into the script table's names, so both are just dropped.
  delete m_code;
  m_code = nullptr;
  m_native = nullptr;
  m_codeIndex = 0;
  m_name = "";
}

void Script_Init() {
  ScriptState& s = Script_State();
  // With no arrays there is nothing to free, and the console line is left out as well.
  if (s.scripts == nullptr && s.names == nullptr) return;
  DebugOutputConsole.Output("Script_Init called with Script_Main_number %d\n", s.count);
  vm::Script_FreeTable();
}

bool Script_Load(const uint8_t* file, size_t file_size, uint64_t chunk_offset,
                 uint64_t chunk_size) {
  const FileReader reader(file, file_size);
  // The order matters: once chunk_offset is known to be within the file, the subtraction cannot
  // wrap. The minimum of 4 bytes leaves room for the count read next.
  if (chunk_offset > file_size || file_size - chunk_offset < chunk_size || chunk_size < 4) {
    return LoadFailed("the chunk does not lie inside the data file", -1);
  }
  uint32_t n = 0;
  reader.U32(chunk_offset, &n);
  // A chunk of 12 bytes has room for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused. The
  // second test keeps the count within int32_t, the type of the table's count.
  if (uint64_t{n} > (chunk_size - 4) / 4 || n > 0x7FFFFFFFu) {
    return LoadFailed("the chunk's script count is larger than the chunk", n);
  }

  ScriptState& s = Script_State();
  vm::Script_FreeTable();
  if (n > 0) {
    s.scripts = static_cast<CScript**>(
        MemoryManager::Alloc(sizeof(CScript*) * n, __FILE__, __LINE__, true));
    s.names =
        static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * n, __FILE__, __LINE__, true));
    if (s.scripts == nullptr || s.names == nullptr) {
      return LoadFailed("no memory for the script table", n);
    }
  }
  // Set before the loop so that LoadFailed, part way through, also frees the entries made so far.
  // This relies on the slots not yet reached being null.
  s.count = static_cast<int32_t>(n);
  s.capacity = s.count;

  for (uint32_t i = 0; i < n; ++i) {
    uint32_t record = 0;
    reader.U32(chunk_offset + 4 + 4 * uint64_t{i}, &record);
    // The slot stays null and later scripts keep their numbers, which is why the lookups test each
    // entry for null.
    if (record == 0) continue;
    uint32_t name_offset = 0;
    uint32_t code_index = 0;
    // Record offsets count from the start of the file, not of the chunk. The sum is done in 64
    // bits because record + 4 could wrap in 32.
    if (!reader.U32(record, &name_offset) || !reader.U32(uint64_t{record} + 4, &code_index)) {
      return LoadFailed("a script record lies outside the data file", i);
    }
    char* name = nullptr;
    if (name_offset != 0) {
      size_t length = 0;
      const char* text = reader.Text(name_offset, &length);
      if (text == nullptr) return LoadFailed("a script name lies outside the data file", i);
      name = CopyText(text, length);
      if (name == nullptr) return LoadFailed("no memory for a script name", i);
    }
    auto* script = new CScript();
    // The top bit is kept, so the field can be negative; BindScript masks it off before using the
    // value as an index.
    script->m_codeIndex = static_cast<int32_t>(code_index);
    // The table's copy: it lives exactly as long as the script.
    script->m_name = name != nullptr ? name : "";
    // From here the table owns both objects. No return lies between creating the script and
    // storing it, so neither can be lost.
    s.scripts[i] = script;
    s.names[i] = name;
  }
  // Noted again now that the new entries are in place; Script_FreeTable noted the removal of the
  // old ones.
  Code_NoteChange();
  return true;
}

// Leaves the global initialisation list alone, so a later Script_Prepare can run the same entries
// again.
void Script_Free() {
  ScriptState& s = Script_State();
  DebugOutputConsole.Output("Script_Free called with %d and global %d\n", s.count,
                            s.global_codes_count);
  vm::Script_FreeTable();
  // Entries can be null when RunGlobalInit stopped early for the end of the game; deleting null
  // does nothing.
  for (int32_t i = 0; i < s.global_codes_count; ++i) delete s.global_codes[i];
  MemoryManager::Free(s.global_codes);
  s.global_codes = nullptr;
  s.global_codes_count = 0;
}

void Script_ResetState() {
  ScriptState& s = Script_State();
  vm::Script_FreeTable();
  for (int32_t i = 0; i < s.global_codes_count; ++i) delete s.global_codes[i];
  MemoryManager::Free(s.global_codes);
  s.global_codes = nullptr;
  s.global_codes_count = 0;
  MemoryManager::Free(s.global_init);
  s.global_init = nullptr;
  s.global_init_count = 0;
}

void Script_SetGlobalInit(const int32_t* code_indices, int32_t count) {
  ScriptState& s = Script_State();
  // The old list goes first, so null or a count of zero or less simply clears it. For the same
  // reason code_indices must not point into the current list.
  MemoryManager::Free(s.global_init);
  s.global_init = nullptr;
  s.global_init_count = 0;
  if (code_indices == nullptr || count <= 0) return;
  s.global_init = static_cast<int32_t*>(
      MemoryManager::Alloc(sizeof(int32_t) * static_cast<size_t>(count), __FILE__, __LINE__, true));
  if (s.global_init == nullptr) return;
  std::memcpy(s.global_init, code_indices, sizeof(int32_t) * static_cast<size_t>(count));
  // Set last, so a failed allocation leaves an empty list and not a count without entries.
  s.global_init_count = count;
}

int32_t Script_GlobalInitCount() { return Script_State().global_init_count; }

CScriptObject* Script_FunctionPrototype() { return JS_FunctionPrototype(); }

// ---- Lookups ----------------------------------------------------------------------

int32_t Script_Count() { return Script_State().count; }

bool Script_Exists(int32_t number) { return Script_Get(ScriptNumber(number)) != nullptr; }

// Takes a plain script number, not a function id; callers holding an id subtract the base first,
// as Script_Exists does through ScriptNumber.
CScript* Script_Get(int32_t number) {
  const ScriptState& s = Script_State();
  if (number < 0 || number >= s.count) return nullptr;
  return s.scripts[number];
}

const char* Script_GetFullName(int32_t number) {
  const ScriptState& s = Script_State();
  if (number < 0 || number >= s.count || s.scripts[number] == nullptr ||
      s.names[number] == nullptr) {
    return "<undefined>";
  }
  return s.names[number];
}

const char* Script_GetName(int32_t number) {
  const char* name = Script_GetFullName(ScriptNumber(number));
  if (std::strncmp(name, kScriptNamePrefix, kScriptNamePrefixLength) == 0) {
    // Points into the stored name, so it lives only as long as the table. "zav_Script_jump" gives
    // "jump"; a name without the prefix, or "<undefined>", comes back whole.
    return name + kScriptNamePrefixLength;
  }
  return name;
}

int32_t Script_Find(const char* name) {
  if (name == nullptr) return -1;
  const ScriptState& s = Script_State();
  // Walking down from the top makes the highest number win among equal names.
  for (int32_t i = s.count - 1; i >= 0; --i) {
    if (s.scripts[i] != nullptr && s.names[i] != nullptr && std::strcmp(s.names[i], name) == 0) {
      return i;
    }
  }
  return -1;
}

int32_t Script_FindId(const char* name) {
  if (name == nullptr) return -1;
  char full[1024];
  // The buffer has room for the prefix and 1012 bytes of name; anything longer is cut here.
  std::snprintf(full, sizeof(full), "%s%s", kScriptNamePrefix, name);
  const ScriptState& s = Script_State();
  for (int32_t i = s.count - 1; i >= 0; --i) {
    const char* n = s.names[i];
    if (s.scripts[i] == nullptr || n == nullptr) continue;
    // Both spellings are tested in one pass, so the number decides and not the spelling: with
    // "zav_Script_jump" at 3 and "jump" at 7, asking for "jump" gives 100007.
    if (std::strcmp(n, full) == 0 || std::strcmp(n, name) == 0) return vm::kScriptIdBase + i;
  }
  return -1;
}

CScript* Script_FindEnclosing(const char* name) {
  // An unknown name gives -1, which Script_Get turns into null.
  CScript* named = Script_Get(Script_Find(name));
  if (named == nullptr || named->m_code == nullptr || named->m_code->m_buffer == nullptr) {
    return nullptr;
  }
  const uint8_t* block = named->m_code->m_buffer->m_bytecode;
  const ScriptState& s = Script_State();
  for (int32_t i = s.count - 1; i >= 0; --i) {
    const CScript* script = s.scripts[i];
    if (script == nullptr || script->m_code == nullptr || script->m_code->m_buffer == nullptr) {
      continue;
    }
    // Blocks are compared by address, not content. The named script itself can be the answer when
    // its own code starts at offset 0.
    if (script->m_code->m_entryOffset == 0 && script->m_code->m_buffer->m_bytecode == block) {
      return s.scripts[i];
    }
  }
  return nullptr;
}

void Script_ListIds(cArray<int32_t>* ids) {
  if (ids == nullptr) return;
  const int32_t count = Script_State().count;
  const uint32_t start = ids->length;
  if (!ids->SetLength(start + static_cast<uint32_t>(count))) return;
  // Elements already in the array stay in front: with 2 there and 3 scripts, slots 2 to 4 receive
  // 100000 to 100002.
  for (int32_t i = 0; i < count; ++i) ids->data[start + static_cast<uint32_t>(i)] = vm::kScriptIdBase + i;
}

CScript* Script_FindByCodeIndex(int32_t code_index) {
  ScriptState& s = Script_State();
  if (s.by_code_index == nullptr) {
    s.by_code_index = new CHashMap<int32_t, CScript*, IntKeyHash>(8);
  }
  if (auto* hit = s.by_code_index->Find(code_index)) return hit->value;
  CScript* found = nullptr;
  // Runs upwards, so the lowest number wins here, unlike in the name lookups.
  for (int32_t i = 0; i < s.count && found == nullptr; ++i) {
    CScript* script = s.scripts[i];
    if (script != nullptr && script->m_code != nullptr && script->m_code->m_codeIndex == code_index) {
      found = script;
    }
  }
  // A stored miss lasts until the table is freed. A lookup made before Script_Prepare has created
  // the code objects therefore keeps answering null for that index.
  s.by_code_index->Insert(code_index, found);
  return found;
}

CScript* Script_FindByFunction(const void* routine) {
  ScriptState& s = Script_State();
  if (s.by_routine == nullptr) {
    s.by_routine = new CHashMap<int64_t, CScript*, vm::RoutineKeyHash>(8);
  }
  const auto key = static_cast<int64_t>(reinterpret_cast<uintptr_t>(routine));
  if (auto* hit = s.by_routine->Find(key)) return hit->value;
  CScript* found = nullptr;
  for (int32_t i = 0; i < s.count && found == nullptr; ++i) {
    CScript* script = s.scripts[i];
    // Matches only scripts bound to a compiled routine; bytecode scripts have a null m_native and
    // are found through Script_FindByCodeIndex.
    if (script != nullptr && script->m_native != nullptr && script->m_native->routine == routine) {
      found = script;
    }
  }
  s.by_routine->Insert(key, found);
  return found;
}

#include "vm/builtin_variables.h"

#include <cstdio>
#include <cstring>

#include "core/file_open.h"
#include "core/hash_map.h"
#include "core/memory_manager.h"
#include "core/message_box.h"
#include "value/rvalue.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace vm {
BuiltInVariableTable g_builtin_variables;
}  // namespace vm

namespace {

void FreeNameKey(const char** key, int32_t*) { MemoryManager::Free(const_cast<char*>(*key)); }

// The name-to-row map. It keeps copies of the registered names as keys, so a
// registrar's text need not outlive the table, and the map stays sound after
// the rows are freed.
struct BuiltInNames {
  CHashMapTextInt map{};

  BuiltInNames() { map.deleteCallback = FreeNameKey; }
  ~BuiltInNames() { Destroy(); }

  void Create() {
    Destroy();
    map.capacity = 8;
    map.deleteCallback = FreeNameKey;
    map.Init();
  }
  void Destroy() {
    for (uint32_t i = 0; i < map.SlotCount(); ++i) {
      if (map.IsUsedAt(i)) MemoryManager::Free(const_cast<char*>(map.KeyAt(i)));
    }
    map.Destroy();
  }
};

// Made once and never destroyed: the process's end gives its memory back
// (its destructor freed every name one by one on the way out);
// Variable_BuiltIn_Reset empties it between runs.
BuiltInNames& Names() {
  static BuiltInNames& names = *new BuiltInNames;
  return names;
}

// A change of the rows: the epoch moves on (past 0, which means never).
void MoveEpoch() {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  uint32_t next = table.epoch + 1;
  if (next == 0) next = 1;
  __atomic_store_n(&table.epoch, next, __ATOMIC_RELAXED);
}

// The table's argument_base and argument_rows (and its epoch), after a
// change of the rows or of the instance built-in count.
void RefreshArgumentRows() {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  MoveEpoch();
  table.argument_base = table.instance_count + 2;
  uint32_t rows = 0;
  for (int32_t n = 0; n < 16; ++n) {
    const int32_t id = table.argument_base + n;
    if (id >= 0 && id < table.count && table.rows[id].getter == vm::kArgumentGetters[n]) {
      rows |= 1u << n;
    }
  }
  table.argument_rows = rows;
}

// The rows' own copies of their names, packed into chunks emptied with the
// rows (one allocation for a few hundred names, not one each).
struct NameChunk {
  NameChunk* next;
  size_t used;
  size_t size;  // bytes after the header
};
constexpr size_t kNameChunkBytes = 4096 - sizeof(NameChunk);
NameChunk* g_nameChunks = nullptr;

char* CopyName(const char* name) {
  const size_t length = std::strlen(name) + 1;
  NameChunk* chunk = g_nameChunks;
  if (chunk == nullptr || chunk->size - chunk->used < length) {
    const size_t size = length > kNameChunkBytes ? length : kNameChunkBytes;
    auto* fresh = static_cast<NameChunk*>(MemoryManager::Alloc(sizeof(NameChunk) + size, __FILE__, __LINE__, false));
    if (fresh == nullptr) return nullptr;
    fresh->next = chunk;
    fresh->used = 0;
    fresh->size = size;
    g_nameChunks = chunk = fresh;
  }
  char* copy = reinterpret_cast<char*>(chunk + 1) + chunk->used;
  std::memcpy(copy, name, length);
  chunk->used += length;
  return copy;
}

void FreeNames() {
  while (g_nameChunks != nullptr) {
    NameChunk* next = g_nameChunks->next;
    MemoryManager::Free(g_nameChunks);
    g_nameChunks = next;
  }
}

// Rows 0 .. g_rowsWritten - 1 are the only ones written since the table
// was last emptied (Add writes the row at the count, the setters rows below
// it); the rest are still empty.
int32_t g_rowsWritten = 0;

void ClearRows() {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  // Only the rows written are emptied: the table starts empty in the
  // program's initialised data, and each page of it written at start is a
  // page the process copies (most of the 500 rows are never used).
  for (int32_t i = 0; i < g_rowsWritten; ++i) table.rows[i] = BuiltInVariable{};
  FreeNames();
  g_rowsWritten = 0;
  table.count = 0;
  RefreshArgumentRows();
}

// The registration entries (Variable_BuiltIn_SetRegistrars).
BuiltInVariableRegistrars g_registrars{};

void ReportTooMany() {
  // Registration goes on with the next row (which reports again).
  ShowMessageBox("INTERNAL ERROR: Adding too many variables");
}

}  // namespace

void Variable_BuiltIn_SetRegistrars(const BuiltInVariableRegistrars* registrars) {
  g_registrars = registrars ? *registrars : BuiltInVariableRegistrars{};
}

void Variable_BuiltIn_Init() {
  Variable_NoteNamesChanged();
  Names().Create();
  ClearRows();
  if (g_registrars.instance_rows) g_registrars.instance_rows();
  Variable_BuiltIn_MarkInstanceCount();
  if (g_registrars.global_rows) g_registrars.global_rows();
}

void Variable_BuiltIn_Free() {
  Variable_NoteNamesChanged();
  ClearRows();
  Variable_Global_ClearMarks();
}

void Variable_BuiltIn_Reset() {
  Variable_BuiltIn_Free();
  Names().Destroy();
  vm::g_builtin_variables.instance_count = 0;
  RefreshArgumentRows();
}

void Variable_BuiltIn_Add(const char* name, BuiltInGetter getter, BuiltInSetter setter) {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  if (table.count >= BUILTIN_VARIABLE_MAX) {
    ReportTooMany();
    return;
  }
  Variable_NoteNamesChanged();
  BuiltInVariable& row = table.rows[table.count];
  // A row at the count was emptied with the rows (its name went with the
  // name chunks) or never written.
  row.name = name ? CopyName(name) : nullptr;
  row.getter = getter;
  row.setter = setter;
  row.settable = setter != nullptr;
  row.float_field = -1;
  row.real_setter = nullptr;
  row.real_getter = nullptr;
  row.int_field = BuiltInIntFieldRead{};
  if (name) {
    char* key = MemoryManager_StrDup(name);
    if (key && !Names().map.Insert(key, table.count)) MemoryManager::Free(key);
  }
  ++table.count;
  if (table.count > g_rowsWritten) g_rowsWritten = table.count;
  // Only the new row's place can change the argument rows (the other rows'
  // getters stay): its bit alone is set or cleared, unless the base moved.
  const int32_t n = table.count - 1 - table.argument_base;
  if (table.argument_base != table.instance_count + 2) {
    RefreshArgumentRows();
  } else {
    MoveEpoch();
    if (n >= 0 && n < 16) {
      if (getter == vm::kArgumentGetters[n]) {
        table.argument_rows |= 1u << n;
      } else {
        table.argument_rows &= ~(1u << n);
      }
    }
  }
}

void Variable_BuiltIn_SetFloatField(int32_t id, int32_t offset) {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  if (id >= 0 && id < table.count) table.rows[id].float_field = offset;
  MoveEpoch();
}

void Variable_BuiltIn_SetRealGetter(int32_t id, BuiltInRealGetter getter) {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  if (id >= table.instance_count && id < table.count) {
    // A spelled-out form belongs to the read it spells out.
    table.rows[id].real_getter = getter;
    table.rows[id].int_field = BuiltInIntFieldRead{};
  }
  MoveEpoch();
}

void Variable_BuiltIn_SetIntFieldRead(int32_t id, const BuiltInIntFieldRead& read) {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  if (id >= table.instance_count && id < table.count && table.rows[id].real_getter != nullptr) {
    table.rows[id].int_field = read;
  }
  MoveEpoch();
}

void Variable_BuiltIn_SetRealSetter(int32_t id, BuiltInRealSetter setter) {
  vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  if (id >= 0 && id < table.count && table.rows[id].setter != nullptr) {
    table.rows[id].real_setter = setter;
  }
  MoveEpoch();
}

int32_t Variable_BuiltIn_Find(const char* name) {
  if (!name) return -1;
  const CHashMapTextInt::Entry* entry = Names().map.Find(name);
  if (!entry) return -1;
  // After the rows are freed the map still holds their numbers; a row that no
  // longer exists is not found.
  if (entry->value < 0 || entry->value >= vm::g_builtin_variables.count) return -1;
  return entry->value;
}

const char* Variable_BuiltIn_GetName(int32_t id) {
  const BuiltInVariable* row = Variable_BuiltIn_Row(id);
  if (!row || !row->name) return VARIABLE_UNKNOWN_BUILTIN_NAME;
  return row->name;
}

bool Variable_BuiltIn_WriteNamesTo(const char* path) {
  FILE* file = LoadSave_fopen_utf8(path, "wt");
  if (!file) return false;
  const vm::BuiltInVariableTable& table = vm::g_builtin_variables;
  for (int32_t i = 0; i < table.count; ++i) {
    const BuiltInVariable& row = table.rows[i];
    const char* name = row.name ? row.name : "";
    std::fprintf(file, row.settable ? "%s\n" : "%s*\n", name);
  }
  std::fclose(file);
  return true;
}

void Variable_BuiltIn_WriteNames() { Variable_BuiltIn_WriteNamesTo("vnames.txt"); }

void Variable_BuiltIn_MarkInstanceCount() {
  vm::g_builtin_variables.instance_count = vm::g_builtin_variables.count;
  RefreshArgumentRows();
}

bool Variable_BuiltIn_GetDirect(CScriptObject* object, int32_t id, int32_t array_index,
                                RValue* result) {
  if (id < 0 || id >= VARIABLE_ID_BUILTIN_LIMIT) return false;
  result->kind = VALUE_UNSET;
  const BuiltInVariable* row = Variable_BuiltIn_Row(id);
  if (!row || !row->getter) return false;
  return row->getter(Variable_BuiltIn_Self(object), array_index, result);
}

bool Variable_BuiltIn_SetDirect(CScriptObject* object, int32_t id, int32_t array_index,
                                RValue* value) {
  if (id < 0 || id >= VARIABLE_ID_BUILTIN_LIMIT) return false;
  const BuiltInVariable* row = Variable_BuiltIn_Row(id);
  if (!row || !row->setter) return false;
  return row->setter(Variable_BuiltIn_Self(object), array_index, value);
}

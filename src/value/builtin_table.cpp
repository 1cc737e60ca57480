// The built-in function table: registration, lookup by index and by name, and
// the running built-in.
#include "value/builtin_table.h"

#include <cstring>

#include "core/memory_manager.h"

namespace value_detail {
BuiltinTableState g_builtin_table;
}  // namespace value_detail

namespace {
value_detail::BuiltinTableState& g_table = value_detail::g_builtin_table;
}  // namespace

void BuiltinFunction_Reserve(int32_t rows) {
  if (rows <= g_table.capacity) return;
  // The first reservation takes its rows uncleared: each is written whole by
  // BuiltinFunction_Add before the count reaches it.
  const size_t bytes = sizeof(BuiltinFunction) * static_cast<size_t>(rows);
  void* block = g_table.records == nullptr ? MemoryManager::Alloc(bytes, __FILE__, __LINE__, false)
                                           : MemoryManager::Realloc(g_table.records, bytes);
  // The memory manager has reported the failure; the table grows row block by
  // row block as before.
  if (block == nullptr) return;
  g_table.records = static_cast<BuiltinFunction*>(block);
  g_table.capacity = rows;
}

void BuiltinFunction_Add(const char* name, BuiltinHandler handler, int32_t argCount) {
  if (g_table.count == g_table.capacity) {
    const int32_t capacity = g_table.capacity + kBuiltinTableGrowth;
    void* block = MemoryManager::Realloc(g_table.records,
                                         sizeof(BuiltinFunction) * static_cast<size_t>(capacity));
    // The memory manager has reported the failure; the record is not added.
    if (block == nullptr) return;
    g_table.records = static_cast<BuiltinFunction*>(block);
    g_table.capacity = capacity;
  }
  g_table.records[g_table.count++] = BuiltinFunction{name, handler, argCount};
}

int32_t BuiltinFunction_ReplaceHandler(const char* name, BuiltinHandler handler) {
  const int32_t index = BuiltinFunction_Find(name);
  if (index >= 0) g_table.records[index].handler = handler;
  return index;
}

bool BuiltinFunction_Get(int32_t index, const char** name, BuiltinHandler* handler,
                         int32_t* argCount) {
  if (index < 0 || index >= g_table.count) return false;
  const BuiltinFunction& r = g_table.records[index];
  if (name != nullptr) *name = r.name;
  if (handler != nullptr) *handler = r.handler;
  if (argCount != nullptr) *argCount = r.argCount;
  return true;
}

int32_t BuiltinFunction_Find(const char* name) {
  if (name == nullptr) return -1;
  // The first bytes are compared here: most rows differ there, and a call
  // of the full comparison for each of the thousand-odd rows was most of the
  // search.
  const char first = name[0];
  for (int32_t i = 0; i < g_table.count; ++i) {
    const char* n = g_table.records[i].name;
    if (n != nullptr && n[0] == first && std::strcmp(n, name) == 0) return i;
  }
  return -1;
}

int32_t BuiltinFunction_Count() { return g_table.count; }
int32_t BuiltinFunction_Capacity() { return g_table.capacity; }

void BuiltinFunction_Clear() {
  MemoryManager::Free(g_table.records);
  g_table.records = nullptr;
  g_table.count = 0;
  g_table.capacity = 0;
  g_table.running = nullptr;
}

namespace {
bool g_validating = true;
}  // namespace

bool BuiltinFunction_IsValidating() { return g_validating; }
void BuiltinFunction_SetValidatingFlag(bool validating) { g_validating = validating; }

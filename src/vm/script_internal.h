// The script table's state, shared by the table's own files (not an
// interface).
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "vm/bytecode.h"

class CCode;
class CScript;
class CScriptObject;

namespace vm {

// Routine addresses: (key >> 8) + 1, truncated to 32 bits.
struct RoutineKeyHash {
  static uint32_t Hash(int64_t key) {
    return (static_cast<uint32_t>(static_cast<uint64_t>(key) >> 8) + 1u) & 0x7FFFFFFFu;
  }
};

struct ScriptState {
  CScript** scripts = nullptr;  // count entries; null where the chunk has none
  char** names = nullptr;       // owned copies; null where there is no script
  int32_t count = 0;
  int32_t capacity = 0;

  // The global initialisation entries and their code objects.
  int32_t* global_init = nullptr;
  int32_t global_init_count = 0;
  CCode** global_codes = nullptr;
  int32_t global_codes_count = 0;

  // Lookup caches; a miss is kept as a null value. They hold script
  // pointers, so they are emptied whenever the table is freed.
  CHashMap<int32_t, CScript*, IntKeyHash>* by_code_index = nullptr;
  CHashMap<int64_t, CScript*, RoutineKeyHash>* by_routine = nullptr;
};

// The one script table; owned by script.cpp (read inline by the calls).
extern ScriptState g_script_state;
inline ScriptState& Script_State() { return g_script_state; }

// The script table's entry for a call's function id (100000 + n), or null
// when out of range or empty: the interpreter's fast path.
inline CScript* Script_ForCall(int32_t function_id) {
  const ScriptState& s = g_script_state;
  const uint32_t n = static_cast<uint32_t>(function_id - kScriptIdBase);
  return n < static_cast<uint32_t>(s.count) ? s.scripts[n] : nullptr;
}

// Deletes every script and name copy and frees both arrays; empties the
// lookup caches.
void Script_FreeTable();

}  // namespace vm

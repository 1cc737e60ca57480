// The rollback integration's global record (see rollback_state.h).
#include "multiplayer/rollback_state.h"

#include <cstring>

#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_input.h"
#include "value/object_container.h"
#include "vm/rollback_write_guard.h"
#include "world/collision_tree.h"
#include "world/room.h"

namespace {

// Keeps the one rollback record and the engine hooks as function-local statics, built at first use
// and handed out by reference, so callers share the same objects. The setters change the record
// together with what depends on it: the object container for the event's struct, the collision
// tree for the active flag. The launch parameter lookup reads the program arguments through the
// installed hooks and gives an empty text without them.
RollbackEngineHooks& Hooks() {
  static RollbackEngineHooks hooks;
  return hooks;
}

}  // namespace

void Rollback_InstallEngineHooks(const RollbackEngineHooks& hooks) { Hooks() = hooks; }
const RollbackEngineHooks& Rollback_EngineHooks() { return Hooks(); }

RollbackState& Rollback_State() {
  static RollbackState state;
  return state;
}

rollback::RollbackSession* Rollback_Session() {
  RollbackState& s = Rollback_State();
  return s.holder != nullptr ? s.holder->session.get() : nullptr;
}

void Rollback_SetEventParam(CScriptObject* param) {
  RollbackState& s = Rollback_State();
  // Past this line the two structs differ, so the remove below never takes out the one just added.
  if (s.event_param == param) return;
  if (param != nullptr) ObjectContainer_Add(param);
  if (s.event_param != nullptr) ObjectContainer_Remove(s.event_param);
  s.event_param = param;
}

void Rollback_SetGameActive(bool active) {
  Rollback_GameActive = active;
  Collision_SetManagedExcluded(active);
}

void Rollback_ResetAll() {
  RollbackState& s = Rollback_State();
  s.holder.reset();
  // The event's struct is forgotten, not let go: an engine reset has already
  // emptied the object container and freed what it held.
  s.event_param = nullptr;
  s = RollbackState{};
  Rollback_ResetInput();
  Rollback_GameActive = false;
  Rollback_DeferredDestroy = false;
  Rollback_GuardReset();
}

std::string LaunchParameter_Get(const char* key) {
  const RollbackEngineHooks& h = Hooks();
  if (key == nullptr || h.parameter_count == nullptr || h.parameter == nullptr) return {};
  const size_t key_length = std::strlen(key);
  const int32_t count = h.parameter_count();
  for (int32_t i = 1; i < count; ++i) {
    const char* arg = h.parameter(i);
    if (arg == nullptr || std::strlen(arg) < key_length || std::strncmp(arg, key, key_length) != 0) continue;
    // With the key "-room", the argument "-room=a=b" gives "a=b", while a plain "-room" is passed
    // over and the search goes on.
    const char* equals = std::strchr(arg, '=');
    if (equals == nullptr) continue;
    return std::string(equals + 1);
  }
  return {};
}

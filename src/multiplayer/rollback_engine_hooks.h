// What the rollback integration needs of the engine's driver, which sits
// above it: the frame phases the frame hook runs itself, the room change,
// the frame hook's installation and the program's parameter list. The
// engine fills the record at start-up (engine/layer_hooks.cpp); a phase
// left null is skipped.
#pragma once

#include <cstdint>

struct RollbackEngineHooks {
  void (*begin_frame)() = nullptr;
  void (*process_io)() = nullptr;
  void (*update)() = nullptr;
  void (*draw)() = nullptr;
  void (*collect)() = nullptr;
  // Acts on the pending room change; true when the game ends.
  bool (*handle_room_change)() = nullptr;
  void (*set_frame_hook)(void (*hook)(void* argument), void* argument) = nullptr;
  int32_t (*parameter_count)() = nullptr;
  const char* (*parameter)(int32_t index) = nullptr;
};

void Rollback_InstallEngineHooks(const RollbackEngineHooks& hooks);
const RollbackEngineHooks& Rollback_EngineHooks();

// The built-in variables of rollback multiplayer.
//
// stand-in: rollback sessions are not built yet. The rows read a plain record
// that nothing but tests changes: current frame 0, confirmed frame -1 (no
// session), event id 0, no event parameter (undefined), not running, and an
// API server of "https://" and a stored host (the launch parameter "api_env"
// is not read yet).
#pragma once

#include <cstdint>
#include <string>

class CScriptObject;

struct RollbackVariables {
  int64_t current_frame = 0;
  int64_t confirmed_frame = -1;
  int64_t event_id = 0;
  CScriptObject* event_param = nullptr;  // not owned
  bool game_running = false;
  std::string api_host = "localhost";
};
RollbackVariables& Rollback_Variables();
void Rollback_ResetVariables();

// Adds the read-only rows rollback_current_frame, rollback_confirmed_frame,
// rollback_event_id, rollback_event_param, rollback_game_running and
// rollback_api_server.
void Variable_BuiltIn_RegisterRollback();

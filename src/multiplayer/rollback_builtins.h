// The rollback built-in functions (Multiplayer_InitFunctions, declared with
// the other registrars in value/builtin_registrars.h) and variables.
#pragma once

// Adds the read-only rows rollback_current_frame, rollback_confirmed_frame,
// rollback_event_id, rollback_event_param, rollback_game_running and
// rollback_api_server.
void Variable_BuiltIn_RegisterRollback();

// The rollback integration's global record: what the rollback built-ins,
// the session callbacks and the frame hook share. One record, main thread
// only; its start values are those of a process that has made no game.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "rollback/session.h"

class CScriptObject;

enum RollbackMode : int32_t { kModeSinglePlayer = 0, kModeSyncTest = 1, kModeMultiplayer = 2, kModeNone = 3 };

struct RollbackPlayerInfo {
  std::string name;
  std::string avatar_url;
  int32_t avatar_sprite = -1;
  std::string status;
  bool guest = false;
  std::string user_id;
};

// A script value in the state's value form, at most 800 bytes.
struct PlayerPrefs {
  uint32_t size = 0;
  bool set = false;
  uint8_t data[rollback::kMaxPlayerPrefs] = {};
};

// The session, the information record it fills once per frame and the
// figures of the last saved state.
struct RollbackHolder {
  std::unique_ptr<rollback::RollbackSession> session;
  rollback::SessionInfo info;
  int32_t managed_bytes = 0;
  int32_t managed_count = 0;
};

struct RollbackState {
  bool players_need_setup = true;
  bool start_event_sent = false;
  bool game_created = false;
  bool reset_requested = false;
  bool connected = false;
  bool game_running = false;
  bool late_join = false;
  int32_t num_players = 0;
  std::map<int32_t, int32_t> player_instances;
  std::map<int32_t, RollbackPlayerInfo> player_info;
  int32_t local_player = -1;
  int32_t input_frame_delay = -1;
  int32_t extra_network_latency = 0;
  int32_t start_seed = 0;
  int32_t player_object = -1;
  std::string player_layer;
  RollbackMode mode = kModeNone;
  bool display_events = true;
  bool random_input = true;
  bool manual_start = false;
  bool late_join_allowed = false;
  bool use_player_prefs = false;
  PlayerPrefs default_prefs;
  std::map<int32_t, PlayerPrefs> player_prefs;
  int64_t current_frame = 0;
  int64_t event_id = 0;
  CScriptObject* event_param = nullptr;  // kept alive by the object container
  RandomGenerator sim_random{};
  std::unique_ptr<RollbackHolder> holder;
  // Holders replaced by a rollback_create_game run from inside a frame: the
  // frame (and, in a sync test, the old session itself) may still be using
  // them, so they are freed when the next frame hook begins.
  std::vector<std::unique_ptr<RollbackHolder>> replaced_holders;
  int64_t wait_until = 0;
  // The API host rollback_api_server names when no "api_env" is given, and
  // the front-end host (read by nothing here).
  std::string api_host = "localhost";
  std::string frontend_host = "localhost";
};

RollbackState& Rollback_State();
// The session of the current game, or null.
rollback::RollbackSession* Rollback_Session();
// Replaces the rollback event's struct (kept alive while it is the event's).
void Rollback_SetEventParam(CScriptObject* param);

// Set while a rollback game exists (create or join until leave, the game's
// end or the reset): managed instances stay out of the collision tree.
void Rollback_SetGameActive(bool active);

// Back to the process start values (engine resets, tests): the whole
// record, the input definition and storage included. The event's struct is
// forgotten without leaving the object container (whose reset frees it).
void Rollback_ResetAll();

// The launch parameter: the text after the first "=" of the first program
// argument (index 0 skipped) that begins with the key and holds "=".
std::string LaunchParameter_Get(const char* key);

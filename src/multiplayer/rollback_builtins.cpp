// The 20 rollback built-ins and the 6 rollback variables.
#include <cmath>
#include <iterator>
#include <string>

#include "builtins/math_builtins.h"
#include "core/console.h"
#include "ds/ds_store.h"
#include "multiplayer/rollback_builtins.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_state.h"
#include "rollback/game_input.h"
#include "rollback/local_sessions.h"
#include "sprite/sprite_table.h"
#include "value/builtin_stand_in_rows.h"
#include "value/arg_getters.h"
#include "value/builtin_registrars.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/plain_struct.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "value/script_object.h"
#include "vm/builtin_variables.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

using rollback::RollbackSession;

// Gives each handler the one signature that `BuiltinHandler` in `kRows` expects. Scripts may pass
// fewer arguments than a handler can use, so a body tests `argc` before it reads `args`.
#define ROLLBACK_BUILTIN(name) \
  void name(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)

RollbackState& S() { return Rollback_State(); }

// Guards the settings that creation reads. `MarkActive` sets `game_created` for both creating and
// joining, so either one closes these settings. On false the error has already been raised, and
// the caller must return without changing state.
bool BeforeCreation(const char* name) {
  if (!S().game_created) return true;
  Error_Raise("%s must be called before rollback_create_game and rollback_join_game.", name);
  return false;
}

// The mask strips the flag bits from `kind` before comparing. The null test lets callers hand
// `pObj` on without checking it again.
bool IsStruct(const RValue& v) { return (v.kind & KIND_MASK) == VALUE_OBJECT && v.pObj != nullptr; }

// A new, empty session holder. The old one may be in use further up the
// stack (a script making a game from inside a frame), so it is kept until
// the next frame hook begins.
void ReplaceHolder() {
  RollbackState& s = S();
  // Moving the pointer keeps the old session alive in `replaced_holders`. Assigning the new holder
  // straight over it would destroy a session whose methods may still be running.
  if (s.holder != nullptr) s.replaced_holders.push_back(std::move(s.holder));
  s.holder = std::make_unique<RollbackHolder>();
}

// Steps 1-3 of creation (also the join's).
void MarkActive() {
  // Both creation and joining run this first. From here on `BeforeCreation` refuses further
  // configuration, and scripts cannot reseed the random generator.
  Rollback_SetGameActive(true);
  Rollback_ManagedGame = true;
  S().game_created = true;
  Random_SetSeedReadOnly(true);
}

// `player` counts from 0, so the first player is named "player 0". An entry left from an earlier
// game under the same number is overwritten field by field.
void AddPlayerInfo(int32_t player, bool guest) {
  RollbackPlayerInfo& info = S().player_info[player];
  info.name = "player " + std::to_string(player);
  info.avatar_url.clear();
  info.user_id.clear();
  info.status = "JOINED";
  info.guest = guest;
  // Each call adds a new empty sprite. Its index is what `rollback_get_info` returns as
  // `player_avatar_sprite`.
  info.avatar_sprite = Sprite_AddEmpty();
}

// The player of rollback_get_info / rollback_get_input: the argument, or the
// calling instance's "player_id".
bool ChoosePlayer(CScriptObject* self, int32_t argc, RValue* args, const char* missing, int32_t* player) {
  // An explicit argument wins over the instance's own variable. It is not range-checked here, so
  // any number, even a negative one, goes back to the caller.
  if (argc > 0) {
    *player = ZZGetInt32(args, 0);
    return true;
  }
  const int32_t id = Variable_FindIdByName("player_id");
  // An unknown variable name or a missing `self` gives a null slot, which ends in the same error
  // as an instance without the variable.
  const RValue* slot = (id >= 0 && self != nullptr) ? self->FindSlot(id) : nullptr;
  // A slot can exist and still hold no value, so an unset one counts as missing rather than being
  // converted to a number.
  if (slot == nullptr || (slot->kind & KIND_MASK) == VALUE_UNSET) {
    Error_Raise("%s", missing);
    return false;
  }
  *player = ZZGetInt32(slot, 0);
  return true;
}

ROLLBACK_BUILTIN(F_RollbackUseManualStart) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  // Only records the choice. `F_RollbackCreateGame` passes it to the constructor of the session it
  // makes, which is why it has to be set beforehand.
  if (BeforeCreation("rollback_use_manual_start")) S().manual_start = true;
}

ROLLBACK_BUILTIN(F_RollbackUseLateJoin) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  if (BeforeCreation("rollback_use_late_join")) S().late_join_allowed = true;
}

ROLLBACK_BUILTIN(F_RollbackChat) {
  (void)result, (void)self, (void)other;
  // Only a multiplayer game that is still connecting is refused. The local modes pass whatever
  // `connected` says.
  if (S().mode == kModeMultiplayer && !S().connected) {
    Error_Raise("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                "rollback_game_info event.");
    return;
  }
  if (argc > 0) (void)ZZGetString(args, 0);
  if (argc > 1) (void)ZZGetInt32(args, 1);
}

ROLLBACK_BUILTIN(F_RollbackUsePlayerPrefs) {
  (void)result, (void)self, (void)other;
  if (!BeforeCreation("rollback_use_player_prefs")) return;
  // Set before the argument is looked at, so a call without defaults, or with a value that cannot
  // be converted, still turns preferences on.
  S().use_player_prefs = true;
  if (argc > 0) {
    // Converted into a local first, so a failed conversion leaves the earlier `default_prefs`
    // untouched.
    PlayerPrefs prefs;
    if (PlayerPrefs_FromValue(&args[0], &prefs)) S().default_prefs = prefs;
  }
}

ROLLBACK_BUILTIN(F_RollbackSetPlayerPrefs) {
  (void)result, (void)self, (void)other;
  RollbackState& s = S();
  // Preferences can be set only between `rollback_use_player_prefs` and the start of the game. The
  // two checks are the two ends of that window.
  if (!s.use_player_prefs) {
    Error_Raise("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    return;
  }
  if (s.game_running) {
    Error_Raise("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  PlayerPrefs blob;
  // Stands in for a missing argument, so that `PlayerPrefs_FromValue` handles it like any other
  // value instead of reading past `args`.
  RValue undefined;
  RValue_SetUndefined(&undefined);
  if (!PlayerPrefs_FromValue(argc > 0 ? &args[0] : &undefined, &blob)) return;
  // With a session that can take them, the preferences go straight to it. Before creation, or
  // while a multiplayer game is still connecting, they are kept as the defaults instead, and
  // creation hands those to the new session.
  if ((s.mode != kModeMultiplayer || s.connected) && s.holder != nullptr) {
    RollbackSession* session = Rollback_Session();
    if (session == nullptr || session->SetPlayerPrefs(blob.data, static_cast<int>(blob.size)) != 0) {
      Error_Raise("rollback_set_player_prefs failed to set the preferences.");
    }
    return;
  }
  s.default_prefs = blob;
}

ROLLBACK_BUILTIN(F_RollbackGetPlayerPrefs) {
  (void)self, (void)other;
  RollbackState& s = S();
  // Set first, so every path that finds nothing or raises an error leaves undefined as the result.
  RValue_SetUndefined(result);
  if (!s.use_player_prefs) {
    Error_Raise("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    return;
  }
  const int32_t player = argc > 0 ? ZZGetInt32(args, 0) : s.local_player;
  // Until a multiplayer game is connected, the local player's preferences exist only as the stored
  // defaults, so the answer comes from there rather than from `player_prefs`.
  if (s.mode == kModeMultiplayer && !s.connected && player == s.local_player && s.default_prefs.set) {
    PlayerPrefs_ToValue(s.default_prefs, result);
    return;
  }
  // Uses `find` because indexing the map would insert an empty entry for each unknown player asked
  // about.
  const auto found = s.player_prefs.find(player);
  if (found != s.player_prefs.end() && found->second.set) PlayerPrefs_ToValue(found->second, result);
}

ROLLBACK_BUILTIN(F_RollbackDefinePlayer) {
  (void)result, (void)self, (void)other;
  RollbackState& s = S();
  const int32_t object = argc > 0 ? ZZGetInt32(args, 0) : -1;
  // Repeating the call with the same object is allowed after creation. With object 5 defined, a
  // later call with 5 passes and one with 6 raises the error.
  if (s.game_created && object != s.player_object) {
    Error_Raise("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // Without a string as second argument, the layer given by an earlier call stays in force.
  if (argc > 1 && (args[1].kind & KIND_MASK) == VALUE_STRING) {
    const char* text = ZZGetString(args, 1);
    // Assigning a null pointer to a `std::string` is undefined behaviour, so null text becomes an
    // empty name.
    s.player_layer = text != nullptr ? text : "";
  }
  s.player_object = object;
}

ROLLBACK_BUILTIN(F_RollbackDefineInput) {
  (void)result, (void)self, (void)other;
  if (!BeforeCreation("rollback_define_input")) return;
  // Anything other than a struct is ignored without an error, and the input definition stays as it
  // was.
  if (argc > 0 && IsStruct(args[0])) Rollback_DefineInput(args[0].pObj);
}

ROLLBACK_BUILTIN(F_RollbackDefineMockInput) {
  (void)result, (void)self, (void)other;
  if (!BeforeCreation("rollback_define_mock_input")) return;
  // The struct is tested before the player number is read, so a call without a usable second
  // argument changes nothing.
  if (argc > 1 && IsStruct(args[1])) {
    const int32_t player = Rollback_NumberToCode(ZZGetReal(args, 0));
    Rollback_DefineMockInput(player, args[1].pObj);
  }
}

ROLLBACK_BUILTIN(F_RollbackDefineInputFrameDelay) {
  (void)result, (void)self, (void)other;
  // Unlike the settings guarded by `BeforeCreation`, this may be changed at any time: the value is
  // stored and, if a session exists, applied to it at once. A missing argument means 0.
  S().input_frame_delay = argc > 0 ? ZZGetInt32(args, 0) : 0;
  if (RollbackSession* session = Rollback_Session()) session->SetInputDelay(S().input_frame_delay);
}

ROLLBACK_BUILTIN(F_RollbackDefineExtraNetworkLatency) {
  (void)result, (void)self, (void)other;
  // Works like the input delay above: stored for later reads and passed on to a running session
  // straight away.
  S().extra_network_latency = argc > 0 ? ZZGetInt32(args, 0) : 0;
  if (RollbackSession* session = Rollback_Session()) session->SetExtraLatency(S().extra_network_latency);
}

// Works in a fixed order: mark the game active, read the hosts, check the player count, choose the
// mode, settle the input layout, then build the session and register its players. The session's
// constructor takes values from the earlier steps, so they must be final by then.
ROLLBACK_BUILTIN(F_RollbackCreateGame) {
  (void)result, (void)other;
  RollbackState& s = S();
  MarkActive();
  // The downcast is valid only for objects of the instance kind. A struct or a missing caller
  // gives null and skips the warning.
  auto* caller = self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self)
                                                                                : nullptr;
  // Only a warning: creation goes on from an unmanaged instance.
  if (caller != nullptr && !caller->IsManaged()) {
    DebugOutputConsole.Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
  }
  const std::string api = LaunchParameter_Get("api_env");
  const std::string frontend = LaunchParameter_Get("frontend_env");
  (void)LaunchParameter_Get("game");
  (void)LaunchParameter_Get("track");
  // An absent launch parameter comes back empty and must not wipe the host already in the state.
  if (!api.empty()) s.api_host = api;
  if (!frontend.empty()) s.frontend_host = frontend;
  const int32_t count = argc > 0 ? ZZGetInt32(args, 0) : 0;
  s.num_players = count;
  if (count < 1 || count > 4) {
    Error_Raise("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", count);
    return;
  }
  // With one argument the mode is always the sync test. A second argument of true also picks it,
  // while false picks by count: 1 player gives single player, and 2 to 4 give multiplayer.
  RollbackMode mode = kModeSyncTest;
  if (argc > 1) mode = ZZGetBool(args, 1) ? kModeSyncTest : (count == 1 ? kModeSinglePlayer : kModeMultiplayer);
  s.mode = mode;
  if (argc > 2) {
    (void)ZZGetString(args, 2);
    // A struct's toString ran script code: one that threw to a handler
    // outside or left the game ends the creation here.
    if (DS_TextMayHaveRunCode(&args[2]) && (Exception_HandlerFound() || !s.game_created)) {
      s.mode = kModeNone;
      return;
    }
  }
  // Must come before the definition is read on the next line, because `input_size` decides both
  // the capacity check and the sync-test session's layout.
  Rollback_DefaultInput();
  // Size in bytes of one player's input. The product below is computed in 64 bits so that a large
  // size times the count cannot overflow and slip under the limit.
  const int32_t input_size = Rollback_InputDefinition().input_size;
  // One frame's input record holds every player's inputs side by side: a
  // larger definition would lose inputs and read later players from the
  // wrong place.
  if (int64_t{input_size} * count > rollback::kGameInputCapacity) {
    Error_Raise("rollback_create_game, the inputs of %d players take %d bytes each, more than the %d bytes a frame holds.",
                count, input_size, rollback::kGameInputCapacity);
    s.mode = kModeNone;
    return;
  }
  if (mode == kModeSyncTest) {
    DebugOutputConsole.Output("Starting in local synctest mode, all events will fire twice.\n");
    // The holder has to be replaced before a session is stored, because the old one may still be
    // running further up the stack.
    ReplaceHolder();
    s.holder->session = std::make_unique<rollback::SyncTestSession>(&Rollback_Callbacks(), s.num_players, input_size,
                                                                    s.manual_start, s.use_player_prefs);
    // `rollback_use_random_input` may have been called before any session existed, when it could
    // only store the flag, so the flag is applied here.
    s.holder->session->SetRandomInput(s.random_input);
    Rollback_InstallFrameHook(true);
    Rollback_DeferredDestroy = true;
    s.local_player = 0;
    for (int32_t i = 0; i < s.num_players; ++i) {
      // Player 0 is the local user, and the others are guests registered as remote players,
      // although all of them are simulated on this machine.
      AddPlayerInfo(i, i != 0);
      rollback::RollbackPlayer player;
      player.type = i != 0 ? rollback::kPlayerRemote : rollback::kPlayerLocal;
      // Sessions number players from 1, while `player_info`, `player_prefs` and
      // `SetPlayerPrefsFor` count from 0. Loop index 0 therefore registers as player 1.
      player.player_index = i + 1;
      int handle = 0;
      s.holder->session->RegisterPlayer(player, &handle);
      // The stored defaults go to every simulated player, not just the local one, so each has
      // preferences from the start.
      if (s.default_prefs.set) {
        RollbackSession* session = Rollback_Session();
        if (session == nullptr ||
            session->SetPlayerPrefsFor(s.default_prefs.data, static_cast<int>(s.default_prefs.size), i) != 0) {
          Error_Raise("rollback_create_game failed to set the default player preferences.");
          return;
        }
      }
    }
    return;
  }
  if (mode == kModeSinglePlayer) {
    DebugOutputConsole.Output("Starting in single player mode.\n");
    ReplaceHolder();
    s.holder->session =
        std::make_unique<rollback::SinglePlayerSession>(&Rollback_Callbacks(), s.manual_start, s.use_player_prefs);
    Rollback_InstallFrameHook(true);
    s.local_player = 0;
    AddPlayerInfo(0, false);
    rollback::RollbackPlayer player;
    player.type = rollback::kPlayerLocal;
    // The only player is index 0 in the state and index 1 for the session, the same offset as in
    // the sync test.
    player.player_index = 1;
    int handle = 0;
    s.holder->session->RegisterPlayer(player, &handle);
    if (s.default_prefs.set) {
      RollbackSession* session = Rollback_Session();
      if (session == nullptr ||
          session->SetPlayerPrefs(s.default_prefs.data, static_cast<int>(s.default_prefs.size)) != 0) {
        Error_Raise("rollback_create_game failed to set the default player preferences.");
      }
    }
    return;
  }
  // Only `kModeMultiplayer` reaches this point, since the other two modes have returned. No
  // session is created for it.
  Error_Raise("Multiplayer rollback is only supported in the zevoweb target.");
}

ROLLBACK_BUILTIN(F_RollbackJoinGame) {
  (void)self, (void)other, (void)argc, (void)args;
  // Joining closes the configuration calls just as creating does, but it makes no session and
  // always returns false to the script.
  MarkActive();
  DebugOutputConsole.Output("Warning: You can only join multiplayer games in the zevoweb target.\n");
  RValue_SetBool(result, false);
}

ROLLBACK_BUILTIN(F_RollbackStartGame) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  // Without a session, or once the game is running, the call does nothing, so repeating it is
  // harmless.
  if (RollbackSession* session = Rollback_Session(); session != nullptr && !S().game_running) session->StartGame();
}

ROLLBACK_BUILTIN(F_RollbackLeaveGame) {
  (void)result, (void)self, (void)other, (void)argc, (void)args;
  Rollback_SetGameActive(false);
  if (S().holder == nullptr) {
    // No session, so no frame hook to carry out the reset: a request left
    // pending would end the next game on its first frame.
    Rollback_ResetState();
    return;
  }
  // The script may be running inside a frame of the very session being left, so the reset is only
  // requested here and the frame hook carries it out later.
  S().reset_requested = true;
  // Cleared at once rather than at the reset, so input and info reads in the rest of this frame
  // already raise their errors.
  S().game_running = false;
}

ROLLBACK_BUILTIN(F_RollbackGetInput) {
  (void)other;
  RValue_SetUndefined(result);
  if (!S().game_running) {
    Error_Raise("Do not read player input before the game has started. Call to rollback_get_input().");
    return;
  }
  int32_t player = 0;
  if (!ChoosePlayer(self, argc, args,
                    "Could not find player_id on this instance, you need to pass it in to rollback_get_input().",
                    &player)) {
    return;
  }
  // The flag tells the decoder whether this is a sync test. A null result leaves the undefined
  // value set at the top.
  CScriptObject* decoded = Rollback_DecodeInput(player, S().mode == kModeSyncTest);
  if (decoded != nullptr) RValue_SetObject(result, decoded);
}

ROLLBACK_BUILTIN(F_RollbackGetInfo) {
  (void)other;
  RValue_SetUndefined(result);
  RollbackState& s = S();
  if (!s.game_running) {
    Error_Raise("Do not read player info before the game has started. Call to rollback_get_info().");
    return;
  }
  int32_t player = 0;
  if (!ChoosePlayer(self, argc, args,
                    "Could not find player_id on this instance, you need to pass it in to rollback_get_info().",
                    &player)) {
    return;
  }
  CScriptObject* out = Struct_NewPlain(result);
  if (out == nullptr) return;
  // Valid numbers run from 0 to `num_players` - 1: in a two-player game 0 and 1 pass, and 2 raises
  // the error.
  if (player < 0 || player >= s.num_players) {
    Error_Raise("Info player_id %d is out of range.", player);
    return;
  }
  // The `count` test keeps a mere query from inserting an entry through indexing. A player without
  // one gets the default field values.
  const RollbackPlayerInfo info = s.player_info.count(player) != 0 ? s.player_info[player] : RollbackPlayerInfo{};
  out->SetMemberString("player_name", info.name.c_str());
  out->SetMemberString("player_avatar_url", info.avatar_url.c_str());
  out->SetMemberInt("player_avatar_sprite", info.avatar_sprite, 0);
  out->SetMemberString("player_type", info.guest ? "Guest" : "User");
  out->SetMemberString("player_user_id", info.user_id.c_str());
}

ROLLBACK_BUILTIN(F_RollbackUseRandomInput) {
  (void)result, (void)self, (void)other;
  // A missing argument turns random input off. A session that already exists is updated as well.
  S().random_input = argc > 0 && ZZGetBool(args, 0);
  if (RollbackSession* session = Rollback_Session()) session->SetRandomInput(S().random_input);
}

ROLLBACK_BUILTIN(F_RollbackDisplayEvents) {
  (void)result, (void)self, (void)other;
  // Here a missing argument means on, the opposite of `rollback_use_random_input`.
  S().display_events = argc > 0 ? ZZGetBool(args, 0) : true;
}

ROLLBACK_BUILTIN(F_RollbackSyncOnFrame) {
  (void)self, (void)other, (void)argc, (void)args;
  // Having no holder is an ordinary case before a game is created, so it answers false without
  // raising an error.
  if (S().holder == nullptr) {
    RValue_SetBool(result, false);
    return;
  }
  RollbackSession* session = Rollback_Session();
  // The session reports success as 0, which is turned into true for the script.
  RValue_SetBool(result, session != nullptr && session->SyncOnFrame(false) == 0);
}

#undef ROLLBACK_BUILTIN

// ---- Variables ------------------------------------------------------------------------

bool GetCurrentFrame(CInstance*, int32_t, RValue* result) {
  RValue_SetInt64(result, S().current_frame);
  return true;
}
bool GetConfirmedFrame(CInstance*, int32_t, RValue* result) {
  RollbackSession* session = Rollback_Session();
  // The value passes through a signed 32-bit integer before it is widened, so a frame number with
  // its top bit set reads as negative. Without a session the variable reads -1.
  RValue_SetInt64(result, session != nullptr ? static_cast<int64_t>(static_cast<int32_t>(session->GetConfirmedFrame()))
                                             : -1);
  return true;
}
bool GetEventId(CInstance*, int32_t, RValue* result) {
  RValue_SetInt64(result, S().event_id);
  return true;
}
bool GetEventParam(CInstance*, int32_t, RValue* result) {
  // Outside an event with a parameter the pointer is null, and scripts see undefined.
  if (S().event_param != nullptr) {
    RValue_SetObject(result, S().event_param);
  } else {
    RValue_SetUndefined(result);
  }
  return true;
}
bool GetGameRunning(CInstance*, int32_t, RValue* result) {
  RValue_SetBool(result, S().game_running);
  return true;
}
bool GetApiServer(CInstance*, int32_t, RValue* result) {
  // Looked up on every read, so the launch parameter takes precedence over the stored host even
  // before a game has been created.
  std::string host = LaunchParameter_Get("api_env");
  if (host.empty()) host = S().api_host;
  const std::string text = "https://" + host;
  RValue_SetString(result, text.c_str());
  return true;
}

// One registration: the name scripts use, its handler, and the argument count passed to
// `Function_Add`.
struct Row {
  const char* name;
  BuiltinHandler handler;
  int32_t count;
};

// `count` is not the most a handler can read. `rollback_create_game` is listed with 1, yet its
// handler looks at up to three arguments, going by `argc`.
constexpr Row kRows[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};
// Stops the build when a row is added or dropped without updating the expected number.
static_assert(std::size(kRows) == 20);

}  // namespace

void Multiplayer_InitFunctions() {
  BuiltinRows_ForEach<kRows>([](const Row& row) { Function_Add(row.name, row.handler, row.count); });
}

// The null third argument of each row leaves the variable without a setter, which is what makes it
// read-only. The getters read the shared state or session on each access, so nothing here needs a
// game to exist yet.
void Variable_BuiltIn_RegisterRollback() {
  Variable_BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr);
  Variable_BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr);
  Variable_BuiltIn_Add("rollback_event_id", GetEventId, nullptr);
  Variable_BuiltIn_Add("rollback_event_param", GetEventParam, nullptr);
  Variable_BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr);
  Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}

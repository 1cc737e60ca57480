// The rollback frame hook, the simulation step and the player objects (see
// rollback_frame.h).
#include "multiplayer/rollback_frame.h"

#include <cstring>
#include <vector>

#include "builtins/math_builtins.h"
#include "core/console.h"
#include "core/random.h"
#include "core/run_flags.h"
#include "core/timing.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_deserialize.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_serialize.h"
#include "multiplayer/rollback_state.h"
#include "value/error.h"
#include "value/plain_struct.h"
#include "value/script_object.h"
#include "vm/rollback_write_guard.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/layer_ops.h"
#include "world/object_def.h"
#include "world/room.h"

namespace {

constexpr int32_t kOtherRollbackStart = 77;

// A null reason leaves the earlier text in place, which is how the callers restore the depth
// afterwards.
void SetForbidden(int32_t depth, const char* reason) {
  Rollback_ReadOnlyDepth = depth;
  if (reason != nullptr) {
    std::strncpy(Rollback_ReadOnlyReason, reason, kRollbackReasonSize - 1);
    // strncpy writes no terminator when the reason fills the buffer, so the last byte is set by
    // hand.
    Rollback_ReadOnlyReason[kRollbackReasonSize - 1] = '\0';
  }
}

void Call(void (*phase)()) {
  if (phase != nullptr) phase();
}

// The simulation stream in, the presentation stream kept aside.
struct Streams {
  RandomGenerator presentation{};
  // Must be paired with LeaveSimulation. Entering twice in a row would overwrite the saved
  // presentation stream with the simulation one.
  void EnterSimulation() {
    presentation = g_Random;
    g_Random = Rollback_State().sim_random;
    Random_SetSeedReadOnly(true);
  }
  void LeaveSimulation() {
    Random_SetSeedReadOnly(false);
    // Stores the stream as far as it has advanced, so the next EnterSimulation continues the
    // sequence instead of repeating it.
    Rollback_State().sim_random = g_Random;
    g_Random = presentation;
  }
};

// Sends the start event to all with a struct of the session's facts as its parameter. If the
// struct can't be made, the event still fires, with a null parameter.
void FireStartEvent(bool first_start, bool late_join) {
  RollbackState& s = Rollback_State();
  RValue holder;
  CScriptObject* p = Struct_NewPlain(&holder);
  if (p != nullptr) {
    p->SetMemberInt("num_players", s.num_players, 0);
    p->SetMemberInt("player_id", s.local_player, 0);
    p->SetMemberBool("first_start", first_start);
    p->SetMemberBool("late_join", late_join);
  }
  s.event_id = 0;
  Rollback_SetEventParam(p);
  DispatchEventAll(EVENT_OTHER, kOtherRollbackStart);
}

}  // namespace

// Passing false installs a null hook, which takes the rollback frame out of the driver.
void Rollback_InstallFrameHook(bool on) {
  const RollbackEngineHooks& h = Rollback_EngineHooks();
  if (h.set_frame_hook != nullptr) h.set_frame_hook(on ? Rollback_FrameHook : nullptr, nullptr);
}

void Rollback_SetPlayerStatus(int32_t player, const char* status) {
  auto& info = Rollback_State().player_info;
  // Looked up with find, so a status for an unknown player is dropped rather than creating an
  // entry for that player.
  const auto found = info.find(player);
  if (found != info.end()) found->second.status = status;
}

// Ends the session and returns the per-game state to its starting values, the frame hook included.
// The player object and player layer are not touched, so what was defined for the players survives
// the reset.
void Rollback_ResetState() {
  RollbackState& s = Rollback_State();
  DebugOutputConsole.Output("Resetting the game state\n");
  s.holder.reset();
  s.players_need_setup = true;
  s.start_event_sent = s.game_created = s.reset_requested = s.connected = s.game_running = s.late_join = false;
  s.num_players = 0;
  s.player_instances.clear();
  s.player_info.clear();
  s.local_player = -1;
  s.start_seed = 0;
  s.mode = kModeNone;
  s.current_frame = 0;
  s.event_id = 0;
  Rollback_SetEventParam(nullptr);
  s.use_player_prefs = false;
  s.default_prefs = PlayerPrefs{};
  s.player_prefs.clear();
  Rollback_InstallFrameHook(false);
  Rollback_DeferredDestroy = false;
  Rollback_ManagedGame = false;
  Random_SetSeedReadOnly(false);
  Rollback_ClearInputStorage();
}

// Uses the layer "Instances" when no name was given. A missing room and a missing layer both raise
// the error, and null is returned if that call comes back.
CLayer* Rollback_FindPlayerLayer() {
  const RollbackState& s = Rollback_State();
  CLayer* layer = nullptr;
  if (Run_Room != nullptr) {
    layer = Layer_FindByName(Run_Room, s.player_layer.empty() ? "Instances" : s.player_layer.c_str());
  }
  if (layer == nullptr) {
    Error_Raise(
        "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
        "function or create Instances layer.");
  }
  return layer;
}

void Rollback_CreatePlayerObject(CLayer* layer, int32_t player) {
  RollbackState& s = Rollback_State();
  ConsoleBase& c = DebugOutputConsole;
  c.Output("Creating player object for player %d.\n", player);
  // -1 means that no player object was defined and the game makes its own, so nothing is created
  // or recorded.
  if (s.player_object == -1) {
    c.Output(
        "If player objects are created manually, make sure they are managed or multiplayer may not work "
        "correctly.\n");
    return;
  }
  if (!Object_Exists(s.player_object)) {
    c.Output("Could not find the provided player object: %d.\n", s.player_object);
    return;
  }
  CInstance* inst = Room_CreateInstanceLayer(0.0f, 0.0f, layer, s.player_object);
  if (inst == nullptr) return;
  if (!inst->IsManaged()) {
    Error_Raise("Player objects must be managed when running multiplayer games.");
    return;
  }
  s.player_instances[player] = inst->m_id;
  // The count test comes first because operator[] alone would insert an empty entry for an unknown
  // player.
  const RollbackPlayerInfo info = s.player_info.count(player) != 0 ? s.player_info[player] : RollbackPlayerInfo{};
  inst->SetMemberString("player_name", info.name.c_str());
  inst->SetMemberReal("player_id", player);
  inst->SetMemberBool("player_local", player == s.local_player);
  inst->SetMemberString("player_avatar_url", info.avatar_url.c_str());
  inst->SetMemberReal("player_avatar_sprite", info.avatar_sprite);
  inst->SetMemberString("player_type", info.guest ? "Guest" : "User");
  inst->SetMemberString("player_user_id", info.user_id.c_str());
  RValue prefs;
  // A player without stored preferences gets player_prefs as undefined, so the member exists
  // either way.
  RValue_SetUndefined(&prefs);
  const auto found = s.player_prefs.find(player);
  if (found != s.player_prefs.end()) PlayerPrefs_ToValue(found->second, &prefs);
  inst->SetMemberValue("player_prefs", &prefs, 0);
  if (RValue_IsRefKind(prefs.kind)) RValue_Free(&prefs);
  // The player members are set before these two events so that the object's own Pre-Create and
  // Create code can already read them.
  DispatchEvent(inst, inst, EVENT_PRE_CREATE, 0);
  DispatchEvent(inst, inst, EVENT_CREATE, 0);
  inst->m_instanceFlags |= INSTANCE_FLAG_CREATED;
}

void Rollback_CreatePlayerObjects() {
  RollbackState& s = Rollback_State();
  DebugOutputConsole.Output("Creating %d player objects in room.\n", static_cast<int32_t>(s.player_instances.size()));
  // Checked once up front, so a missing layer stops the setup before the first player is made.
  if (Rollback_FindPlayerLayer() == nullptr) return;
  // The numbers are copied out because creating a player writes to player_instances and runs game
  // events, which could change the map during the iteration.
  std::vector<int32_t> players;
  for (const auto& [player, id] : s.player_instances) {
    (void)id;
    players.push_back(player);
  }
  for (int32_t player : players) {
    // The events of the player made before may have destroyed the layer:
    // it is found again by its name for each player.
    CLayer* layer = Rollback_FindPlayerLayer();
    if (layer == nullptr) return;
    Rollback_CreatePlayerObject(layer, player);
  }
}

// Unlike Rollback_FindPlayerLayer, a missing room or layer is passed over here without an error.
void Rollback_CreateJoinedPlayer(int32_t player) {
  if (Run_Room == nullptr) return;
  const RollbackState& s = Rollback_State();
  CLayer* layer = Layer_FindByName(Run_Room, s.player_layer.empty() ? "Instances" : s.player_layer.c_str());
  if (layer != nullptr) Rollback_CreatePlayerObject(layer, player);
}

// The check knows all the managed instances, but only the variables of persistent ones are gone
// through.
void Rollback_CheckReferences() {
  std::vector<CInstance*> instances;
  Rollback_CollectManagedInstances(&instances);
  RollbackReferenceCheck check(instances);
  for (CInstance* i : instances) {
    if (!i->IsPersistent() || i->m_slotMap == nullptr) continue;
    check.CheckMembers(i, i->m_slotMap);
  }
}

// Runs one simulation step and returns true only when it reached EndFrame. The inputs must be
// fetched and taken over before update, which runs the game code that reads them.
bool Rollback_SimulateFrame() {
  RollbackState& s = Rollback_State();
  RollbackInputStorage& storage = Rollback_InputStorage();
  rollback::RollbackSession* session = Rollback_Session();
  if (session == nullptr) return false;
  int flags = 0;
  if (session->GetFrameInputs(storage.synced_inputs.data(), static_cast<int>(storage.synced_inputs.size()), &flags) !=
      rollback::kRollbackOk) {
    return false;
  }
  Rollback_TakeFrameInputs();
  const RollbackEngineHooks& h = Rollback_EngineHooks();
  Call(h.update);
  // A reset asked for during update leaves the step unfinished; the frame hook carries it out at
  // its next call.
  if (s.reset_requested) return false;
  if (New_Room != kRoomChangeNone) {
    const int32_t room = New_Room;
    if (session->SyncOnFrame(true) == rollback::kRollbackOk) {
      DebugOutputConsole.Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(s.current_frame),
                                room);
    } else {
      DebugOutputConsole.Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                static_cast<long>(s.current_frame), room);
      // Without the sync the room change is cancelled and the frame counter stays where it is, so
      // the same frame number is run again.
      New_Room = kRoomChangeNone;
      return false;
    }
  }
  // Advanced before the room change is acted on, so the new room's events already see the new
  // number: after frame 41 has been run, they see 42.
  s.current_frame += 1;
  Rollback_SimulatedFrame = s.current_frame;
  Rollback_ConfirmedFrame = session->GetConfirmedFrame();
  if (New_Room != kRoomChangeNone) {
    if (h.handle_room_change != nullptr && h.handle_room_change()) return false;
    // Players are created before the start event, so its handlers in the new room can find them.
    Rollback_CheckReferences();
    Rollback_CreatePlayerObjects();
    FireStartEvent(false, false);
  }
  // The session may have been replaced by what the frame ran.
  session = Rollback_Session();
  if (session == nullptr) return false;
  session->EndFrame();
  return true;
}

void Rollback_FrameHook(void*) {
  RollbackState& s = Rollback_State();
  const RollbackEngineHooks& h = Rollback_EngineHooks();
  // Holders replaced earlier are released here, before this call has fetched any session pointer.
  if (!s.replaced_holders.empty()) s.replaced_holders.clear();
  // The reset is done between frames instead of inside the game code that asked for it. It also
  // removes this hook.
  if (s.reset_requested) {
    Rollback_ResetState();
    return;
  }
  if (s.holder == nullptr) return;
  const int32_t d = Rollback_ReadOnlyDepth;
  Streams streams;
  streams.EnterSimulation();
  Call(h.begin_frame);
  if (rollback::RollbackSession* session = Rollback_Session()) {
    session->Poll();
    // The holder is tested again because Poll may have led to its removal.
    if (s.holder != nullptr) session->GetInfo(&s.holder->info);
  }
  // Until the given time is reached, the session is still polled and collect runs, but there is no
  // update, simulation or draw.
  if (s.wait_until > 0) {
    if (Timing_Microseconds() < s.wait_until) {
      Call(h.collect);
      streams.LeaveSimulation();
      return;
    }
    s.wait_until = 0;
  }
  Call(h.process_io);
  bool simulate = true;
  if (!s.game_running) {
    SetForbidden(d + 1, "Managed object can't be changed before the game has started");
    Call(h.update);
    SetForbidden(d, nullptr);
    // Keeps this call out of the simulation block even if the update has just set game_running;
    // the first step waits for the next call.
    simulate = false;
  }
  if (simulate && s.game_running) {
    bool go_on = true;
    if (!s.start_event_sent) {
      s.start_event_sent = true;
      FireStartEvent(true, s.late_join);
      // A room change asked for by the start event skips the rest of this step. players_need_setup
      // stays true, so the setup is left for a later call.
      if (New_Room != kRoomChangeNone) go_on = false;
    }
    if (go_on && s.players_need_setup) {
      s.players_need_setup = false;
      Rollback_CheckReferences();
      if (!s.late_join) Rollback_CreatePlayerObjects();
    }
    // Without a local player there is no input to hand over, and the simulation runs all the same.
    if (go_on && s.local_player != -1) {
      const std::vector<uint8_t>& bits = Rollback_PackLocalInput();
      rollback::RollbackSession* session = Rollback_Session();
      if (session == nullptr ||
          session->PushLocalInput(s.local_player, bits.data(), static_cast<int>(bits.size())) != rollback::kRollbackOk) {
        // When the input isn't accepted, the frame is not simulated in this call, but drawing
        // below still takes place.
        go_on = false;
      }
    }
    if (go_on) Rollback_SimulateFrame();
  }
  // Draw: the presentation stream, managed objects unchangeable.
  streams.LeaveSimulation();
  SetForbidden(d + 1, "Managed object can't be changed during the draw event");
  Call(h.draw);
  SetForbidden(d, nullptr);
  streams.EnterSimulation();
  Call(h.collect);
  streams.LeaveSimulation();
}

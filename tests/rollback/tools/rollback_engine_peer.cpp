// One player of a rollback game run by the engine library, as a process,
// for the rollback tests: a room of managed player objects (made by the
// engine's player-object code), the engine's frame hook, session callbacks
// (states saved and loaded by the engine's writer and reader), input
// definition and packing, over a peer-to-peer session of the rollback
// library joined to the tests' relay. This is test-only: the built-ins
// keep refusing networked sessions. The local player's keys come from a
// seeded generator; each frame's Update moves every player by its decoded
// input. Writes its events, frames and re-simulated frames; stops by
// itself after its frames or its deadline.
//
//   rollback_engine_peer --relay PORT --frames N --out F [--seconds S]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/thread.h"
#include "engine/static_init.h"
#include "input/input_state.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_engine_hooks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_state.h"
#include "rollback/peer_session.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "value/error.h"
#include "value/script_object.h"
#include "value/value_hooks.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/layer_ops.h"
#include "world/object_def.h"
#include "world/room.h"
#include "builtins/math_builtins.h"

namespace {

std::vector<int> g_events;
int g_errors = 0;

void CountError(const char* text) {
  ++g_errors;
  std::fprintf(stderr, "rollback_engine_peer: %s\n", text != nullptr ? text : "");
}
void Quiet(const char*) {}

// The seeded keys of a player at a frame.
uint8_t SeededInput(int player, int64_t frame) {
  uint32_t x = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(player) * 40503u + 12345u;
  x ^= x >> 13;
  return static_cast<uint8_t>(x * 2246822519u >> 24);
}

double Member(CScriptObject* obj, const char* name) {
  const RValue* v = obj != nullptr ? obj->FindSlot(Variable_SlotIdFromName(name)) : nullptr;
  if (v == nullptr) return 0;
  if ((v->kind & KIND_MASK) == VALUE_INT32) return v->v32;
  return v->val;
}

// Update: every player object moves by its player's decoded input.
void Step() {
  if (Run_Room == nullptr || !Rollback_State().game_running) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
    if (!i->IsManaged() || !i->IsLive()) continue;
    const RValue* id = i->FindSlot(Variable_SlotIdFromName("player_id"));
    if (id == nullptr) continue;
    CScriptObject* in = Rollback_DecodeInput(static_cast<int32_t>(Member(i, "player_id")), false);
    i->x += static_cast<float>(Member(in, "right") - Member(in, "left") + 2 * Member(in, "space_pressed"));
    i->y += static_cast<float>(Member(in, "down") - Member(in, "up"));
    RValue steps;
    RValue_SetReal(&steps, Member(i, "steps") + Member(in, "z"));
    i->SetMemberValue("steps", &steps, 0);
  }
}

void (*g_hook)(void*) = nullptr;

}  // namespace

int main(int argc, char** argv) {
  int relay_port = 0, frames = 0, seconds = 55;
  std::string out_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--relay") relay_port = std::atoi(value);
    else if (key == "--frames") frames = std::atoi(value);
    else if (key == "--out") out_file = value;
    else if (key == "--seconds") seconds = std::atoi(value);
  }
  if (out_file.empty() || frames < 1 || relay_port <= 0 || seconds < 1 || seconds > 120) {
    std::fprintf(stderr, "rollback_engine_peer: --relay, --out and --frames are needed (and at most 120 seconds)\n");
    return 2;
  }
  StaticInit_Run();
  Thread_InitMainThread();
  ValueHooks hooks{};
  hooks.report_runtime_error = CountError;
  Value_InstallHooks(&hooks);
  Console_SetOutputCallback(Quiet);
  Variable_FreeTables();
  Variable_InitTables(0, 8);
  Object_Create(0, "obj_player")->SetManaged(true);
  Object_AddInternal();
  CRoom room;
  Run_Room = &room;
  Layer_Create(&room, 0, "Instances");

  RollbackEngineHooks engine;
  engine.update = Step;
  engine.set_frame_hook = [](void (*hook)(void*), void*) { g_hook = hook; };
  Rollback_InstallEngineHooks(engine);

  // What rollback_create_game does for a networked game, with the library's
  // peer session in place of the refusal.
  RollbackState& s = Rollback_State();
  Rollback_SetGameActive(true);
  Rollback_ManagedGame = true;
  Random_SetSeedReadOnly(true);
  s.game_created = true;
  s.mode = kModeMultiplayer;
  s.player_object = 0;
  Rollback_DefaultInput();
  const int32_t input_size = Rollback_InputDefinition().input_size;
  s.holder = std::make_unique<RollbackHolder>();
  auto session = std::make_unique<rollback::PeerSession>(&Rollback_Callbacks(), input_size, 1, "127.0.0.1",
                                                         static_cast<uint16_t>(relay_port), 0, false, false,
                                                         htonl(INADDR_LOOPBACK));
  rollback::PeerSession* peer = session.get();
  peer->SetChecksumReporting(true);
  s.holder->session = std::move(session);
  // The players' information and avatars (a networked session's portal
  // would give them).
  for (int32_t p = 0; p < 2; ++p) {
    RollbackPlayerInfo& info = s.player_info[p];
    info.name = "player " + std::to_string(p);
    info.status = "JOINED";
    info.avatar_sprite = p + 1;
    TestSprite_At(p + 1, 8, 8);
  }
  Rollback_InstallFrameHook(true);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int64_t last_frame = -1;
  while (s.current_frame < frames && std::chrono::steady_clock::now() < deadline && g_hook != nullptr) {
    // The local player's keys for the next frame, in the definition's order.
    InputState& input = IO_State();
    const uint8_t keys = s.local_player >= 0 ? SeededInput(s.local_player, s.current_frame) : 0;
    const auto& entries = Rollback_InputDefinition().entries;
    for (size_t e = 0; e < entries.size(); ++e) {
      const int32_t code = entries[e].code;
      if (code >= 0 && code < 256) input.key_down[code] = ((keys >> (e % 8)) & 1) != 0 ? 1 : 0;
    }
    g_hook(nullptr);
    if (s.current_frame == last_frame) std::this_thread::sleep_for(std::chrono::microseconds(500));
    last_frame = s.current_frame;
  }
  // The last inputs, acknowledgements and checksums go out.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < linger && Rollback_Session() != nullptr) {
    Rollback_Session()->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // (The session is the peer session unless an ending event reset the game.)
  const int resimulated = Rollback_Session() == peer ? peer->SyncState().FramesResimulated() : -1;
  FILE* out = std::fopen(out_file.c_str(), "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "player %d\nframes %lld\nresimulated %d\nerrors %d\nplayers %zu\n", s.local_player,
               static_cast<long long>(s.current_frame), resimulated, g_errors, s.player_instances.size());
  std::fclose(out);
  return 0;
}

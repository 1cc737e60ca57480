// One player of a rollback game run by the engine library, as a process,
// for the rollback tests: the engine starts a gamekit-built rollback game
// (tests/rollback/rollback_engine_peer_game: managed player objects whose
// Step events read rollback_get_input and move the players) without a
// display or sound, and the harness runs its frames itself, stepping the
// engine's clock before each one. The frame hook, session callbacks (states
// saved and loaded by the engine's writer and reader), input definition and
// packing are the engine's; the session is a peer-to-peer session of the
// rollback library joined to the tests' relay. This is test-only: the
// built-ins keep refusing networked sessions. The local player's keys come
// from a seeded generator. Writes its frames, re-simulated frames, errors,
// players and how far the players moved; stops by itself after its frames
// or its deadline.
//
//   rollback_engine_peer --game F --relay PORT --frames N --out F [--seconds S]
#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "builtins/math_builtins.h"
#include "core/console.h"
#include "core/job_manager.h"
#include "core/thread.h"
#include "engine/command_line.h"
#include "engine/frame_phases.h"
#include "engine/main_loop.h"
#include "engine/static_init.h"
#include "engine/vesker_startup.h"
#include "input/input_state.h"
#include "multiplayer/rollback_callbacks.h"
#include "multiplayer/rollback_frame.h"
#include "multiplayer/rollback_input.h"
#include "multiplayer/rollback_state.h"
#include "pal/clock.h"
#include "rollback/peer_session.h"
#include "sprite/sprite_table.h"
#include "support/test_sprites.h"
#include "value/gc.h"
#include "value/value_links.h"
#include "vm/rollback_write_guard.h"
#include "vm/variable_names.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

int g_errors = 0;

// The engine's console: error lines and state mismatches count as errors.
void WatchConsole(const char* text) {
  if (text == nullptr) return;
  const std::string line = text;
  if (line.find("ERROR") != std::string::npos || line.find("============= Diff") != std::string::npos) {
    ++g_errors;
    std::fprintf(stderr, "rollback_engine_peer: %s", text);
  }
}

// The seeded keys of a player at a frame.
uint8_t SeededInput(int player, int64_t frame) {
  uint32_t x = static_cast<uint32_t>(frame) * 2654435761u + static_cast<uint32_t>(player) * 40503u + 12345u;
  x ^= x >> 13;
  return static_cast<uint8_t>(x * 2246822519u >> 24);
}

// The local player's keys for the next frame, in the definition's order, as
// key messages to the input's pending copy.
void PressKeys(uint8_t keys, std::vector<uint8_t>* held) {
  const auto& entries = Rollback_InputDefinition().entries;
  held->resize(256, 0);
  for (size_t e = 0; e < entries.size(); ++e) {
    const int32_t code = entries[e].code;
    if (code < 0 || code >= 256) continue;
    const uint8_t down = ((keys >> (e % 8)) & 1) != 0 ? 1 : 0;
    if (down == (*held)[static_cast<size_t>(code)]) continue;
    (*held)[static_cast<size_t>(code)] = down;
    if (down != 0) {
      IO_OnKeyDown(code, false);
    } else {
      IO_OnKeyUp(code);
    }
  }
}

// How far the player objects are from where their Create event put them.
double Moved() {
  double moved = 0;
  for (const auto& [player, id] : Rollback_State().player_instances) {
    (void)player;
    for (CInstance* i = Run_Room != nullptr ? Run_Room->m_Active.m_pFirst : nullptr; i != nullptr; i = i->m_pNext) {
      if (i->m_id != id) continue;
      const RValue* slot = i->FindSlot(Variable_SlotIdFromName("player_id"));
      const double p = slot == nullptr ? 0 : (slot->kind & KIND_MASK) == VALUE_INT32 ? slot->v32 : slot->val;
      moved += std::fabs(i->x - (100.0 + 50.0 * p)) + std::fabs(i->y - 100.0);
    }
  }
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  int relay_port = 0, frames = 0, seconds = 55;
  std::string out_file, game_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--relay") relay_port = std::atoi(value);
    else if (key == "--frames") frames = std::atoi(value);
    else if (key == "--out") out_file = value;
    else if (key == "--game") game_file = value;
    else if (key == "--seconds") seconds = std::atoi(value);
  }
  if (out_file.empty() || game_file.empty() || frames < 1 || relay_port <= 0 || seconds < 1 || seconds > 120) {
    std::fprintf(stderr,
                 "rollback_engine_peer: --game, --relay, --out and --frames are needed (and at most 120 seconds)\n");
    return 2;
  }
  // No display and no sound; the engine's clock is the harness's.
  unsetenv("DISPLAY");
  pal::FakeClock clock{1000000};
  pal::ScopedClock scoped_clock{&clock};
  StaticInit_Run();
  Thread_InitMainThread();
  Console_SetOutputCallback(WatchConsole);
  const std::vector<std::string> args{"rollback_engine_peer", "-game", game_file, "-noaudio"};
  std::vector<const char*> arg_texts;
  for (const std::string& a : args) arg_texts.push_back(a.c_str());
  CommandLine_SetText(CommandLine_FromArguments(static_cast<int>(arg_texts.size()), arg_texts.data()).c_str());
  Vesker_ParseCommandLine();
  if (!Vesker_EarlyInit()) return 3;
  Vesker_Init();
  RollbackState& s = Rollback_State();
  if (!Vesker_CycleState().game_loaded || Run_Room == nullptr || s.player_object < 0) {
    std::fprintf(stderr, "rollback_engine_peer: the game did not start (or named no player object)\n");
    return 3;
  }

  // What rollback_create_game does for a networked game, with the library's
  // peer session in place of the refusal.
  Rollback_SetGameActive(true);
  Rollback_ManagedGame = true;
  Random_SetSeedReadOnly(true);
  s.game_created = true;
  s.mode = kModeMultiplayer;
  if (Rollback_InputDefinition().entries.empty()) Rollback_DefaultInput();
  const int32_t input_size = Rollback_InputDefinition().input_size;
  s.holder = std::make_unique<RollbackHolder>();
  auto session = std::make_unique<rollback::PeerSession>(&Rollback_Callbacks(), input_size, 1, "127.0.0.1",
                                                         static_cast<uint16_t>(relay_port), 0, false, false,
                                                         htonl(INADDR_LOOPBACK));
  rollback::PeerSession* peer = session.get();
  peer->SetChecksumReporting(true);
  s.holder->session = std::move(session);
  // The players' information and avatars of 8 x 8 after the game's own
  // sprites (a networked session's portal would give them; the session
  // starts once every avatar is there).
  for (int32_t p = 0; p < 2; ++p) {
    RollbackPlayerInfo& info = s.player_info[p];
    info.name = "player " + std::to_string(p);
    info.status = "JOINED";
    info.avatar_sprite = Sprite_GetCount();
    TestSprite_At(info.avatar_sprite, 8, 8);
  }
  Rollback_InstallFrameHook(true);

  // The frames: the engine's clock follows the real one, stepped once a
  // frame (never back: a sleep of the engine's moves it on by itself); a
  // frame that did not advance the game waits a little.
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  auto step_clock = [&] {
    const auto now = std::chrono::steady_clock::now();
    const int64_t real = 1000000 + std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
    if (real > clock.Now()) clock.Set(real);
  };
  std::vector<uint8_t> held;
  int64_t last_frame = -1;
  bool ended = false;
  while (s.current_frame < frames && std::chrono::steady_clock::now() < deadline && !ended) {
    step_clock();
    PressKeys(s.local_player >= 0 ? SeededInput(s.local_player, s.current_frame) : 0, &held);
    {
      pal::LockHold hold(Run_MainGameLock());
      Run_Frame();
      ended = Run_HandleRoomChange();
    }
    if (Rollback_Session() != peer) break;
    if (s.current_frame == last_frame) std::this_thread::sleep_for(std::chrono::microseconds(500));
    last_frame = s.current_frame;
  }
  // The last inputs, acknowledgements and checksums go out.
  const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < linger && Rollback_Session() != nullptr) {
    step_clock();
    Rollback_Session()->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // (The session is the peer session unless an ending event reset the game.)
  const int resimulated = Rollback_Session() == peer ? peer->SyncState().FramesResimulated() : -1;
  FILE* out = std::fopen(out_file.c_str(), "w");
  if (out == nullptr) return 2;
  std::fprintf(out, "player %d\nframes %lld\nresimulated %d\nerrors %d\nplayers %zu\nmoved %d\n", s.local_player,
               static_cast<long long>(s.current_frame), resimulated, g_errors, s.player_instances.size(),
               static_cast<int>(Moved()));
  std::fclose(out);
  // The engine's own shutdown, as the entry point ends a cycle.
  Rollback_ResetState();
  Vesker_ExitCleanup();
  Vesker_Shutdown();
  GC_StopWorker();
  JobManager_Destroy();
  Console_SetOutputCallback(nullptr);
  return 0;
}

// libFuzzer target of the debugger's command reader: ProcessDebugPacket on
// the fuzzer's bytes behind a valid request header, every command, over a
// game (the data file DEBUG_PACKET_FUZZ_GAME names, loaded and its first
// room started: objects, code, instances to ask for) with lists, a map,
// grids and buffers to page through. Input: byte 0 picks the command
// (1..21), the rest is the payload. Every read must stay inside the packet,
// the tables and the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "debug/debugger.h"
#include "debug/debugger_commands.h"
#include "debug/profiler.h"
#include "core/run_flags.h"
#include "engine/game_flow.h"
#include "engine/static_init.h"
#include "engine/vesker_startup.h"
#include "ds/ds_grid.h"
#include "ds/ds_list.h"
#include "ds/ds_map.h"
#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "value/buffer.h"
#include "value/error.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"

namespace {

// The game's bytes (kept for the whole run: the loader uses them in place).
std::vector<uint8_t> g_game;

// Loads the game and starts its first room, without a window.
void LoadGame() {
  const char* path = std::getenv("DEBUG_PACKET_FUZZ_GAME");
  if (path == nullptr || path[0] == '\0') return;
  std::ifstream in(path, std::ios::binary);
  g_game.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (g_game.empty()) {
    std::fprintf(stderr, "debug_packet_fuzz: cannot read %s\n", path);
    std::abort();
  }
  Run_Headless = true;
  Vesker_ResetEngine();
  GameData_SetBlock(g_game.data(), g_game.size());
  if (!Code_Load() || !LoadGameData(CodeLoad_State().base, CodeLoad_State().size) || !PrepareGame()) {
    std::fprintf(stderr, "debug_packet_fuzz: %s does not load\n", path);
    std::abort();
  }
  Run_Start();
}

void Setup() {
  // The engine joined as the program joins it (the instance records and the
  // game data packet's sections come through the debugger's host hooks).
  // Watches and conditions go through the bytecode check here, but with no
  // script stopped and no debugger instance even checked code does not
  // run: running it (an endless loop is valid code) is the damaged-code
  // target's part. The hook is taken away after the load, which installs
  // the engine's hooks again.
  StaticInit_Run();
  Error_SetShowDialogs(false);
  LoadGame();
  DebuggerHostHooks hooks = Debug_HostHooks();
  hooks.debugger_instance = nullptr;
  Debug_SetHostHooks(hooks);
  GameHeader().format2 = true;
  Profiler_Init(nullptr, 0);
  auto* list = new CDsList();
  for (int i = 0; i < 60; ++i) {
    RValue v;
    RValue_SetReal(&v, i);
    list->Add(&v);
  }
  DS_Lists().Set(DS_Lists().NewIndex(), list);
  auto* map = new CDsMap();
  for (int i = 0; i < 5; ++i) {
    RValue k, v;
    RValue_SetReal(&k, i);
    RValue_SetReal(&v, i * 2);
    map->Add(&k, &v);
  }
  DS_Maps().Set(DS_Maps().NewIndex(), map);
  for (int w : {20, 21}) {
    auto* grid = new CDsGrid();
    grid->Resize(w, 20);
    DS_Grids().Set(DS_Grids().NewIndex(), grid);
  }
  Buffer_Create(3000, BUFFER_KIND_FIXED, 1);
  Buffer_Create(0, BUFFER_KIND_GROW, 1);
}

}  // namespace

void Teardown() {
  DS_DestroyAll();
  DS_ResetTables();
  Buffer_FreeAll();
  Profiler_Shutdown();
  if (!g_game.empty()) Vesker_ResetEngine();
}

// The tables live for the whole run (made before the first input, freed at
// exit).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  std::atexit(Teardown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t command = 1 + data[0] % 21;
  std::vector<uint8_t> packet(16 + size - 1);
  WriteU32(packet.data(), kDebuggerTag);
  WriteU32(packet.data() + 4, kDebuggerHeaderSize);
  WriteU32(packet.data() + 8, static_cast<uint32_t>(packet.size()));
  WriteU32(packet.data() + 12, command);
  if (size > 1) std::memcpy(packet.data() + 16, data + 1, size - 1);
  IBuffer reply(1024, BUFFER_KIND_GROW, 1);
  ProcessDebugPacket(nullptr, &reply, packet.data(), packet.size());
  // The run state and the tables the commands change, back to the start.
  Debug_Link().paused = false;
  Debug_Link().quit_requested = false;
  Debug_State().step_mode = DEBUG_STEP_NONE;
  Debug_State().pause_request.store(false);
  Debug_ClearBreakpoints();
  Breakpoint_SetSuspended(false);
  Debug_FreeEventTexts();
  return 0;
}

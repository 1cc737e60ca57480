// libFuzzer target of the game data loader: every input is taken as a whole
// data file and read by both passes (Code_Load, LoadGameData) from a fresh
// engine state. A crash, a sanitizer report or a hang is a fault; a failed
// load is the expected answer to almost every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "services/engine_globals.h"
#include "services/game_data.h"
#include "engine/static_init.h"
#include "engine/vesker_startup.h"
#include "vm/code_load_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StaticInit_Run();
  // The loader's console lines would drown the fuzzer's own report (stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Vesker_ResetEngine();
  Run_Headless = true;
  GameData_SetBlock(data, size);
  if (Code_Load()) LoadGameData(CodeLoad_State().base, CodeLoad_State().size);
  GameData_Free();
  return 0;
}

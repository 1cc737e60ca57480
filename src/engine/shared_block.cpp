#include "engine/shared_block.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <new>
#include <string>

#include "core/console.h"
#include "engine/command_line.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "pal/environment.h"
#include "pal/shared_memory.h"

namespace {

constexpr const char* kBlockHandleVariable = "KESTRELON_VESKER_BLOCK_HANDLE";
// The longest value of the variable that is read.
constexpr size_t kHandleTextMax = 32;
// The longest restart command line, without its terminator.
constexpr size_t kRestartTextMax = 4095;

// The block's fields sit where every engine process of the chain expects them.
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(SharedVeskerBlockData, client_width) == 0);
static_assert(offsetof(SharedVeskerBlockData, max_height) == 28);
static_assert(offsetof(SharedVeskerBlockData, window_active) == 32);
static_assert(offsetof(SharedVeskerBlockData, full_screen) == 33);
static_assert(offsetof(SharedVeskerBlockData, exclusive_full_screen) == 34);
static_assert(offsetof(SharedVeskerBlockData, window_handle) == 40);
static_assert(offsetof(SharedVeskerBlockData, main_thread_id) == 48);
static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<uint8_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

// The mapping behind SharedVeskerBlock_Get() while one is open.
pal::SharedMemory g_mapping;

// Reads the variable's text as a descriptor number: hexadecimal digits only
// (either case), no sign, no blanks, within the descriptor range.
bool ParseHandle(const std::string& text, int* fd) {
  if (text.empty() || text.size() > kHandleTextMax) return false;
  unsigned long long value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > static_cast<unsigned long long>(INT_MAX)) return false;
  }
  *fd = static_cast<int>(value);
  return true;
}

void UsePrivateBlock(SharedVeskerBlock& block) {
  // The process-local record stays where EngineGlobals_Reset put it; only
  // the mapped view is replaced when one is opened.
  block.exists = false;
  block.handle = 0;
}

}  // namespace

bool SharedVeskerBlock_Open() {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  if (g_mapping.address != nullptr) return true;  // already open this cycle

  std::string inherited;
  if (pal::Environment_Get(kBlockHandleVariable, &inherited)) {
    int fd = -1;
    int error = ParseHandle(inherited, &fd) ? pal::SharedMemory_MapInherited(fd, sizeof(SharedVeskerBlockData), &g_mapping)
                                            : EBADF;
    if (error != 0) {
      DebugOutputConsole.Output("Unable to map inherited SharedVeskerBlock (error %u)!\n", static_cast<unsigned>(error));
      Run_EndProcess(1);
      return false;
    }
    // The block was made and filled by an earlier engine of the chain.
    block.data = static_cast<SharedVeskerBlockData*>(g_mapping.address);
    block.handle = static_cast<uint64_t>(fd);
    block.exists = true;
    block.supervisor = false;
    pal::Environment_Unset(kBlockHandleVariable);
    return true;
  }

  int error = pal::SharedMemory_Create(sizeof(SharedVeskerBlockData), &g_mapping);
  if (error != 0) {
    DebugOutputConsole.Output(
        "Unable to create file mapping for SharedVeskerBlock (error %u), game_change() will be unavailable\n",
        static_cast<unsigned>(error));
    UsePrivateBlock(block);
    return true;
  }
  block.data = new (g_mapping.address) SharedVeskerBlockData{};
  block.handle = static_cast<uint64_t>(g_mapping.fd);
  block.exists = true;
  block.supervisor = true;
  return true;
}

void SharedVeskerBlock_Close() {
  pal::SharedMemory_Close(&g_mapping);
  // Back to the process-local record with its defaults.
  EngineGlobals_ResetSharedBlock();
}

bool Vesker_PrepareRestart() {
  EngineSettings& settings = Engine_Settings();
  if (settings.exit_game.empty()) return false;
  std::string text = "-game \"" + settings.exit_game + "\"";
  settings.exit_game.clear();
  if (text.size() > kRestartTextMax) {
    DebugOutputConsole.Output("Error: the \"-exit\" game's path is too long to restart with\n");
    return false;
  }
  CommandLine_SetText(text.c_str());
  // The save-area prefix is worked out from the game name on every use.
  Run_SetGameName(nullptr);
  return true;
}

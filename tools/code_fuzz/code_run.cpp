// See code_run.h.
#include "code_fuzz/code_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/console.h"
#include "engine/static_init.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "pal/clock.h"
#include "pal/message_pump.h"
#include "services/game_load_error.h"
#include "services/platform_services.h"
#include "core/run_flags.h"

namespace codefuzz {

namespace {

// The interpreter pumps the messages every 4,096th branch: the pump counts
// them and ends the run once the budget is spent.
class BudgetPump final : public pal::MessagePump {
 public:
  // The count is in pumps: the default budget of 1 << 22 gives 1024 + 1, so the 1025th pump ends
  // the run. The added one keeps a budget below 4,096 from arming zero pumps.
  void Arm(uint64_t branches) {
    pumps_left_ = branches / 4096 + 1;
    spent_ = false;
  }
  bool Spent() const { return spent_; }
  void PumpPending() override {
    if (pumps_left_ > 0 && --pumps_left_ > 0) return;
    // Run_EndProcess is called once per Arm; pumps that still come after it return here.
    if (spent_) return;
    spent_ = true;
    Run_EndProcess(kBudgetExitCode);
  }
  static constexpr int32_t kBudgetExitCode = 77;

 private:
  uint64_t pumps_left_ = 0;
  bool spent_ = false;
};

struct Harness {
  BudgetPump pump;
  pal::FakeClock clock{1000000};
  std::string folder;
  std::string file;
};
// Stays allocated after Teardown, because the engine was given pointers to its clock and pump.
Harness* g_harness = nullptr;

void DropLine(const char*) {}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRefused:
      return "refused";
    case Outcome::kRan:
      return "ran";
    case Outcome::kScriptError:
      return "script error";
    default:
      return "budget";
  }
}

void Setup(bool quiet) {
  if (g_harness != nullptr) return;
  g_harness = new Harness();
  char pattern[] = "/tmp/vesker_code_fuzz_XXXXXX";
  if (mkdtemp(pattern) != nullptr) g_harness->folder = pattern;
  g_harness->file = g_harness->folder + "/game.win";
  setenv("XDG_DATA_HOME", g_harness->folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", g_harness->folder.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  StaticInit_Run();
  Win32_ResetSavePrePend();
  pal::InstallClock(&g_harness->clock);
  pal::InstallMessagePump(&g_harness->pump);
  if (quiet) Console_SetOutputCallback(DropLine);
}

void Teardown() {
  if (g_harness == nullptr || g_harness->folder.empty()) return;
  // The error_code overload does not throw on a failed removal; an exception leaving an atexit
  // handler would terminate the process.
  std::error_code error;
  std::filesystem::remove_all(g_harness->folder, error);
}

// Setup must come first, since the pump is armed through g_harness. The loader's errors are reset
// before the run so that a refusal counts for this file alone.
Outcome RunFile(const std::string& path, const RunLimits& limits) {
  Vesker_ResetEngine();
  GameLoad_ResetErrors();
  g_harness->pump.Arm(limits.branches);
  VeskerRunOptions options;
  options.max_turns = limits.frames;
  const char* argv[] = {"vesker", "-game", path.c_str()};
  const int code = Vesker_Run(3, argv, options);
  const bool refused = GameLoad_ErrorCount() > 0;
  const bool spent = g_harness->pump.Spent();
  Vesker_ResetEngine();
  // A refusal outranks a spent budget, and the budget outranks the exit code: a run ended with
  // kBudgetExitCode would otherwise pass for a script error.
  if (refused) return Outcome::kRefused;
  if (spent) return Outcome::kBudget;
  return code == 0 ? Outcome::kRan : Outcome::kScriptError;
}

Outcome RunBytes(const uint8_t* data, size_t size, const RunLimits& limits) {
  {
    // The inner block closes and flushes the stream before the engine opens the file; trunc drops
    // the tail of a longer earlier input.
    std::ofstream out(g_harness->file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  return RunFile(g_harness->file, limits);
}

bool FindChunk(const uint8_t* data, size_t size, const char id[4], size_t* start, size_t* length) {
  if (size < 8 || std::memcmp(data, "FORM", 4) != 0) return false;
  size_t at = 8;
  while (at + 8 <= size) {
    uint32_t chunk = 0;
    std::memcpy(&chunk, data + at + 4, 4);
    // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap. With size 20
    // and at 8, a chunk may hold at most 4 bytes.
    if (chunk > size - at - 8) return false;
    if (std::memcmp(data + at, id, 4) == 0) {
      *start = at + 8;
      *length = chunk;
      return true;
    }
    at += 8 + size_t{chunk};
  }
  return false;
}

}  // namespace codefuzz

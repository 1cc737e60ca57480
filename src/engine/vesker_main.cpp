#include "engine/vesker_main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "core/console.h"
#include "core/job_manager.h"
#include "core/process_messages.h"
#include "core/thread.h"
#include "engine/command_line.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "services/frame_timing.h"
#include "services/game_paths.h"
#include "services/wallpaper_mode.h"
#include "engine/game_flow.h"
#include "engine/main_loop.h"
#include "services/platform_services.h"
#include "engine/shared_block.h"
#include "engine/vesker_startup.h"
#include "gfx/game_window.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "value/value_links.h"

namespace {

// Unwinds the current cycle to the entry point (see vesker_main.h).
struct VeskerProcessExit {
  int32_t code;
};

std::thread::id g_main_thread;
VeskerRunReport g_report;

void EndProcessHook(int32_t exit_code) {
  Run_ExitCode = exit_code;
  // Only the entry point's own thread can be unwound to it.
  if (std::this_thread::get_id() != g_main_thread) std::exit(exit_code);
  throw VeskerProcessExit{exit_code};
}

// Step 3: the restart point's default data file, "data.win" beside the
// program, when it can be opened for reading.
void TakeDefaultDataFile() {
  EngineSettings& settings = Engine_Settings();
  settings.game_file.clear();
  std::string path = Win32_GetProgramPath();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return;
  path.resize(slash + 1);
  path += "data.win";
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    settings.game_file = path;
  }
}

// Step 6: the data file path becomes a full path.
void MakeGamePathFull() {
  EngineSettings& settings = Engine_Settings();
  if (settings.game_file.empty()) return;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(settings.game_file, error);
  if (!error) settings.game_file = full.lexically_normal().string();
}

// One turn's bookkeeping after the frame: the counts, the tests' callback
// and their turn limit.
void AfterTurn(const VeskerRunOptions& options, int64_t* turns) {
  ++*turns;
  ++g_report.turns;
  if (options.after_turn != nullptr) options.after_turn(options.user);
  if (options.max_turns >= 0 && *turns >= options.max_turns) {
    // As if the window had been closed.
    Value_SetGameRunning(false);
  }
}

void RunTurn() {
  try {
    Run_MainLoopIteration();
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

// The longest wait for the frame timer before the messages are pumped.
constexpr int64_t kTimerWaitSlice = 33000;  // µs

// Step 11: the loop, while the game runs (never under -headless). Once the
// live-wallpaper mouse hook is installed the frames are timer-driven: each
// turn waits at most 33 ms for the frame timer; when it fires, the hook
// polls the desktop pointer, the frame runs and the timer is armed again.
void RunMainLoop(const VeskerRunOptions& options) {
  if (Run_Headless) return;
  int64_t turns = 0;
  while (Value_GameRunning()) {
    // No copy of the input state is taken here: the input subsystem keeps its
    // own pending and live copies, and IO_UpdateFrame moves one into the
    // other at the start of each frame.
    if (!GameWindow_State().frame_timer) {
      RunTurn();
      ProcessMessages();
      AfterTurn(options, &turns);
      continue;
    }
    // A timer the hook made after start-up is armed here. Its rate is the
    // loop's target (the room or game speed).
    const int32_t target = MainLoop_State().target_fps > 0 ? MainLoop_State().target_fps : kDefaultTargetFPS;
    if (Window_FrameTimerWait() < 0) Window_ArmFrameTimerAt(target);
    const int64_t wait = Window_FrameTimerWait();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(std::min(wait, kTimerWaitSlice)));
    if (Window_FrameTimerWait() == 0) {
      Window_PollMouseHook(MainLoop_State().covered);
      RunTurn();
      Window_ArmFrameTimerAt(MainLoop_State().target_fps > 0 ? MainLoop_State().target_fps : kDefaultTargetFPS);
      ProcessMessages();
      AfterTurn(options, &turns);
    } else {
      ProcessMessages();
    }
  }
}

// Steps 3 to 12: from the restart point to the game end. False when early
// initialisation refused to go on.
bool RunCycleUntilGameEnd(const VeskerRunOptions& options) {
  TakeDefaultDataFile();
  Vesker_ParseCommandLine();
  // The live-wallpaper mode of this cycle: the loop's occlusion test (every
  // 60th turn, every 10th while covered) is the window's.
  WallpaperMode_FromSettings();
  MainLoop_SetWallpaperMode(Wallpaper_IsActive());
  MainLoop_SetOcclusionTest(Wallpaper_IsActive() ? Window_WallpaperCovered : nullptr);
  if (Engine_Settings().minidump) Win32_InstallExceptionFilter();
  MakeGamePathFull();
  // 2. The "@" files move into their folders once per process: those of the
  //    game's own folder only (the folder of the data file), never of
  //    whatever folder the program happens to be started from.
  if (g_report.cycles == 1 && !Engine_Settings().game_file.empty()) {
    const std::string folder =
        std::filesystem::path(Engine_Settings().game_file).parent_path().string();
    if (!folder.empty()) Win32_MoveAtFiles(folder.c_str());
  }
  if (!Vesker_EarlyInit()) return false;
  if (Win32_GetSchedulerResolution() < 0) Win32_SetSchedulerResolution(1);
  Vesker_Init();
  // 10. The window takes the focus; the live-wallpaper frame timer (when it
  //     exists) is armed for the first frame.
  Window_SetFocus();
  Window_ArmFrameTimer();
  RunMainLoop(options);
  // The game end after the loop (the window closed): an error in its events
  // is reported as in the loop, never left to end the program unreported.
  if (!Value_GameRunning()) {
    try {
      Run_End();
    } catch (const ZZKZLException& e) {
      Exception_Unhandled(&e.value);
    }
  }
  return true;
}

// Runs `step`; an end of the process requested inside it is recorded.
template <typename Step>
void UntilExitRequest(bool* exit_requested, Step step) {
  try {
    step();
  } catch (const VeskerProcessExit&) {
    *exit_requested = true;
  }
}

// Steps 13 to 16: the exit clean-up, the shutdown, the restart decision and
// the final collection. True when the next cycle starts.
bool EndCycle(bool exit_requested) {
  UntilExitRequest(&exit_requested, [] { Vesker_ExitCleanup(); });
  Run_PostQuit();
  UntilExitRequest(&exit_requested, [] { Vesker_Shutdown(); });
  const bool restart =
      !exit_requested && !Vesker_CycleState().failed && Vesker_PrepareRestart();
  // 14. The game file path and the working folder are forgotten.
  GameFilePath_Set(nullptr);
  WorkingDirectory_Set(nullptr);
  // 15. A last collector step, with the worker's results taken in.
  if (!Run_Headless) {
    const bool enabled = GC_IsEnabled();
    GC_SetEnabled(true);
    UntilExitRequest(&exit_requested, [] { GC_Update(4); });
    GC_WaitForWorker();
    GC_ProcessDecRefList();
    GC_SetEnabled(enabled);
  }
  // 16. The script objects parked on the per-kind free lists.
  ScriptObject_DeleteFreeLists();
  g_report.ended_by_request = g_report.ended_by_request || exit_requested;
  return restart;
}

}  // namespace

const VeskerRunReport& Vesker_LastRunReport() { return g_report; }

int Vesker_Run(int argc, const char* const* argv, const VeskerRunOptions& options) {
  // 1.
  Run_ExitCode = 0;
  g_report = VeskerRunReport{};
  g_main_thread = std::this_thread::get_id();
  const ProcessEndHook previous_hook = Run_SetEndProcessHook(EndProcessHook);
  CommandLine_SetText(CommandLine_FromArguments(argc, argv).c_str());

  bool restart = true;
  while (restart) {
    // 3. The restart point.
    ++g_report.cycles;
    if (g_report.cycles > 1) Vesker_ResetCycle();
    bool exit_requested = false;
    bool went_on = true;
    UntilExitRequest(&exit_requested, [&] { went_on = RunCycleUntilGameEnd(options); });
    restart = EndCycle(exit_requested || !went_on);
  }

  // 18. The scheduler resolution ends ("Unsetting previous scheduler
  // resolution of %d" is printed as it ends).
  if (Win32_GetSchedulerResolution() >= 0) Win32_SetSchedulerResolution(0);
  // The process's own threads end before the process does: the collector's
  // worker and the job manager's workers would otherwise still run while the
  // program's statics are destroyed.
  GC_StopWorker();
  JobManager_Destroy();
  Run_SetEndProcessHook(previous_hook);
  g_report.exit_code = Run_ExitCode;
  // 19.
  return Run_ExitCode;
}

int Vesker_Main(int argc, char** argv) {
  const int exit_code = Vesker_Run(argc, argv, VeskerRunOptions{});
  Thread_ShutdownMainThread();
  return exit_code;
}

#include "core/process_relaunch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/process_messages.h"
#include "core/shared_block_view.h"
#include "pal/environment.h"
#include "pal/files.h"
#include "pal/process.h"

namespace {

constexpr const char* kBlockHandleVariable = "KESTRELON_VESKER_BLOCK_HANDLE";
// The longest program path and working folder taken (the system's limit).
constexpr size_t kMaxPath = 4096;

// The engine's game shutdown (Process_SetGameShutdown); nothing until the
// engine fills it.
void NoGameShutdown() {}
void (*g_game_shutdown)() = NoGameShutdown;

// The window code's leaving of full screen (Process_SetLeaveFullScreen).
void NoLeaveFullScreen() {}
void (*g_leave_full_screen)() = NoLeaveFullScreen;

// The supervisor shuts its own game down before the child runs.
void ShutdownGame() { g_game_shutdown(); }

void ExitProcess(int code) { std::exit(code); }

constexpr ProcessRelaunchHooks kEngineHooks{ProcessMessages, ShutdownGame, ExitProcess, 50};
ProcessRelaunchHooks g_hooks = kEngineHooks;

bool IsArgumentSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Watches the chain of engines until it ends; returns the exit code.
int Supervise(pal::ProcessId first, const ProcessRelaunchHooks& hooks) {
  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  pal::ProcessWatch watch;
  pal::ProcessId watched = first;
  if (!watch.Open(watched) || !pal::Process_Resume(watched)) return 1;
  for (;;) {
    hooks.pump_messages();
    if (watch.Wait(hooks.poll_milliseconds) == pal::ProcessWaitResult::kRunning) continue;
    auto newest = static_cast<pal::ProcessId>(block.data->main_thread_id.load());
    if (newest == watched) return 0;
    // A later relaunch: its engine waits stopped for this one to let it go.
    watched = newest;
    if (!watch.Open(watched) || !pal::Process_Resume(watched)) return 1;
  }
}

}  // namespace

std::vector<std::string> Process_SplitArguments(const char* text) {
  std::vector<std::string> arguments;
  if (!text) return arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (size_t i = 0; text[i]; ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        current += c;
      } else if (text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (IsArgumentSpace(c)) {
      if (in_argument) {
        arguments.push_back(current);
        current.clear();
        in_argument = false;
      }
    } else if (c == '"') {
      quoted = true;
      in_argument = true;
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

void Process_Relaunch(const char* working_folder, const char* arguments) {
  const ProcessRelaunchHooks hooks = g_hooks;

  std::string program;
  if (!pal::Process_GetProgramPath(&program) || program.size() >= kMaxPath) return;

  std::string folder;
  if (!pal::Files_GetCurrentDirectory(&folder)) return;
  std::string given = pal::Files_NativePath(working_folder);
  if (!given.empty()) {
    if (given.front() != '/' && (folder.empty() || folder.back() != '/')) folder += '/';
    folder += given;
  }
  if (folder.size() >= kMaxPath) return;
  DebugOutputConsole.Output("Setting workingdir to %s\n", folder.c_str());

  SharedVeskerBlock& block = SharedVeskerBlock_Get();
  std::vector<std::string> environment = pal::Environment_Snapshot();
  const std::string prefix = std::string(kBlockHandleVariable) + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
  if (block.exists) {
    char handle[32];
    std::snprintf(handle, sizeof handle, "%llX", static_cast<unsigned long long>(block.handle));
    environment.push_back(prefix + handle);
  }

  // Engines started later by the child become orphans when the child ends;
  // the supervisor must be able to let them go and wait for them.
  if (block.supervisor) pal::Process_BecomeChildSubreaper();

  pal::SpawnOptions options;
  options.program = pal::kProcessSelfExe;
  options.argv.push_back(program);
  for (std::string& argument : Process_SplitArguments(arguments)) options.argv.push_back(std::move(argument));
  options.environment = &environment;
  options.working_folder = folder;
  options.suspended = true;
  pal::ProcessId child = 0;
  if (int error = pal::Process_Spawn(options, &child); error != 0) {
    DebugOutputConsole.Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
    return;
  }

  block.data->main_thread_id.store(static_cast<uint32_t>(child));
  // From here on this engine's window passes its input on to the engine
  // named in the shared block (the window procedure reads forward_input).
  block.forward_input = false;

  if (block.data->full_screen.load()) {
    DebugOutputConsole.Output(
        "WARNING: game_change() called while in full-screen mode! This will not transition cleanly due to mode "
        "switching. Use of windowed/borderless full-screen is suggested instead.");
    g_leave_full_screen();
    // Leaving full screen cleared the byte; the child goes full screen.
    block.data->full_screen.store(1);
  }

  if (!block.supervisor) {
    // The supervisor lets the stopped child go once this engine has ended.
    hooks.exit_process(0);
    return;
  }
  hooks.shutdown_game();
  hooks.exit_process(Supervise(child, hooks));
}

const ProcessRelaunchHooks& Process_GetRelaunchHooks() { return g_hooks; }

void Process_SetRelaunchHooks(const ProcessRelaunchHooks* hooks) { g_hooks = hooks ? *hooks : kEngineHooks; }

void Process_SetGameShutdown(void (*shutdown_game)()) {
  g_game_shutdown = shutdown_game ? shutdown_game : NoGameShutdown;
}

void Process_SetLeaveFullScreen(void (*leave_full_screen)()) {
  g_leave_full_screen = leave_full_screen ? leave_full_screen : NoLeaveFullScreen;
}

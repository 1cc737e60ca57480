// Processes over POSIX: starting programs from an argument vector (never
// through a shell), starting one stopped so it can be let go later, watching
// a process end, and the program's own path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pal {

// A process id. On Linux a process's main thread has the process's id, so
// this is also the "main thread id" the engine's relaunch chain records.
using ProcessId = int32_t;

struct SpawnOptions {
  // The program: a path, or with search_path a name looked up along $PATH.
  std::string program;
  // The argument vector, argv[0] included; passed as it is.
  std::vector<std::string> argv;
  // "NAME=value" entries; null gives the child this process's environment.
  const std::vector<std::string>* environment = nullptr;
  // The child's working folder; empty keeps this process's.
  std::string working_folder;
  bool search_path = false;
  // The child stops before the program runs (it has changed to its working
  // folder by then) until Process_Resume. A suspended start does not search
  // $PATH.
  bool suspended = false;
};

// Starts the program. Returns 0 and the child's id, or the system error
// (errno), in which case no child is left behind.
int Process_Spawn(const SpawnOptions& options, ProcessId* pid);

// Lets a process started suspended run on. False when there is no such process.
bool Process_Resume(ProcessId pid);

// Collects the exit status of a child nobody waits for, on a background
// thread, so it leaves no zombie behind.
void Process_ReapInBackground(ProcessId pid);

// Makes this process the reaper of its orphaned descendants: a grandchild
// whose parent ends becomes this process's child (so it can be waited for).
bool Process_BecomeChildSubreaper();

// This process's id.
ProcessId Process_CurrentId();

// The running program's full path (from /proc/self/exe).
bool Process_GetProgramPath(std::string* out);

// The path that always names the running program's own file, even when it
// has been moved or replaced since it started.
constexpr const char* kProcessSelfExe = "/proc/self/exe";

enum class ProcessWaitResult { kRunning, kEnded };

// Watches one process (a child or not) until it ends.
class ProcessWatch {
 public:
  ProcessWatch() = default;
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Starts watching the process; false when it does not exist (any more).
  bool Open(ProcessId pid);
  void Close();
  // Waits up to timeout_ms (0: only looks) for the process to end. When it has
  // ended and was this process's child, its status is collected and its exit
  // code (or 128 + signal) is stored in *exit_code; otherwise -1.
  ProcessWaitResult Wait(int timeout_ms, int* exit_code = nullptr);
  ProcessId Pid() const { return pid_; }

 private:
  ProcessId pid_ = 0;
  int pidfd_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace pal

/*
 * Starts child processes, either running or stopped before their program begins, and watches
 * processes for their end. Process_Spawn returns 0 or an error number; a child started suspended
 * waits for Process_Resume. A child's status can be collected only once, so when both a
 * ProcessWatch and Process_ReapInBackground go for it, the later one gets -1. A watch waits on a
 * process descriptor where the kernel offers them and otherwise looks every 10 ms.
 */
#include "pal/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace pal {

namespace {

// NULL-terminated pointer arrays over strings that outlive them.
std::vector<char*> PointerArray(const std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Death by a signal gives 128 plus its number, as in shells: SIGKILL, 9, gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Collects a child's status; -1 when the process is not this one's child.
int CollectStatus(ProcessId pid) {
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, 0);
    if (got == pid) return ExitCodeOf(status);
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

void SleepMilliseconds(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time left back into ts, so after a signal the loop sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Started through fork so the child can stop itself before it runs the
// program; between fork and exec the child makes only async-signal-safe calls.
int SpawnSuspended(const SpawnOptions& options, char* const* argv, char* const* envp, ProcessId* pid) {
  if (access(options.program.c_str(), X_OK) != 0) return errno;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const char* folder = options.working_folder.empty() ? nullptr : options.working_folder.c_str();
  const char* program = options.program.c_str();

  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    // The signal mask survives exec; without this the program would start with the signals blocked
    // that the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (folder && chdir(folder) != 0) {
      int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    close(report[1]);
    // The parent's waitpid returns on this stop, and execve runs only after SIGCONT. By then the
    // spawn has already reported success, so a failing execve shows only as exit code 127.
    raise(SIGSTOP);
    execve(program, argv, envp);
    _exit(127);
  }

  // With the parent's own write end closed, the read below can meet the end of the pipe instead of
  // waiting when the child ended without a report.
  close(report[1]);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got == child && WIFSTOPPED(status)) {
    close(report[0]);
    *pid = child;
    return 0;
  }
  int error = ECHILD;
  if (got == child) {
    int reported = 0;
    if (read(report[0], &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported) && reported != 0)
      error = reported;
  }
  close(report[0]);
  return error;
}

int SpawnRunning(const SpawnOptions& options, char* const* argv, char* const* envp, ProcessId* pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ENOMEM;
  }
  // The posix_spawn calls return the error number itself. Each step runs only while error is 0,
  // and both objects are destroyed whatever the outcome.
  int error = 0;
  if (!options.working_folder.empty())
    error = posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  if (error == 0) {
    error = options.search_path ? posix_spawnp(&child, options.program.c_str(), &actions, &attributes, argv, envp)
                                : posix_spawn(&child, options.program.c_str(), &actions, &attributes, argv, envp);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) *pid = child;
  return error;
}

}  // namespace

int Process_Spawn(const SpawnOptions& options, ProcessId* pid) {
  if (!pid || options.program.empty() || options.argv.empty()) return EINVAL;
  std::vector<char*> argv = PointerArray(options.argv);
  std::vector<char*> envp;
  // Without an environment the child gets this process's own; one that is present but empty gives
  // it no variables at all.
  if (options.environment) envp = PointerArray(*options.environment);
  char* const* env = options.environment ? envp.data() : environ;
  return options.suspended ? SpawnSuspended(options, argv.data(), env, pid)
                           : SpawnRunning(options, argv.data(), env, pid);
}

// kill takes 0 and negative ids as process groups, so they are refused first.
bool Process_Resume(ProcessId pid) { return pid > 0 && kill(pid, SIGCONT) == 0; }

void Process_ReapInBackground(ProcessId pid) {
  if (pid <= 0) return;
  try {
    std::thread([pid] { CollectStatus(pid); }).detach();
  } catch (...) {
    // No thread: the child stays a zombie until this process ends.
  }
}

// Orphaned descendants are then handed to this process, which has to collect their status.
bool Process_BecomeChildSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

ProcessId Process_CurrentId() { return getpid(); }

bool Process_GetProgramPath(std::string* out) {
  if (!out) return false;
  std::vector<char> buffer(512);
  for (;;) {
    ssize_t length = readlink(kProcessSelfExe, buffer.data(), buffer.size());
    if (length < 0) return false;
    // readlink cuts a long path without saying so, so a full buffer may hold only a part and is
    // doubled. Sizes run from 512 up to 131072 before the call gives up.
    if (static_cast<size_t>(length) < buffer.size()) {
      out->assign(buffer.data(), static_cast<size_t>(length));
      return true;
    }
    if (buffer.size() > (1u << 16)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

ProcessWatch::~ProcessWatch() { Close(); }

bool ProcessWatch::Open(ProcessId pid) {
  Close();
  if (pid <= 0) return false;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno != ENOSYS) return false;
    // No process descriptors: fall back to looking now and then.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
  }
  // In the fallback pidfd_ becomes -1, which is how Wait knows to look at intervals instead of
  // polling.
  pid_ = pid;
  pidfd_ = fd;
  ended_ = false;
  exit_code_ = -1;
  return true;
}

void ProcessWatch::Close() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = 0;
  ended_ = false;
  exit_code_ = -1;
}

ProcessWaitResult ProcessWatch::Wait(int timeout_ms, int* exit_code) {
  if (exit_code) *exit_code = -1;
  if (pid_ <= 0) return ProcessWaitResult::kEnded;
  if (!ended_) {
    if (timeout_ms < 0) timeout_ms = 0;
    if (pidfd_ >= 0) {
      struct pollfd entry = {pidfd_, POLLIN, 0};
      int ready;
      do {
        ready = poll(&entry, 1, timeout_ms);
      } while (ready < 0 && errno == EINTR);
      if (ready > 0) {
        ended_ = true;
        exit_code_ = CollectStatus(pid_);
      }
    } else {
      // A timeout of 25 looks at about 0, 10, 20 and 30 ms; a timeout of 0 looks once.
      for (int waited = 0;; waited += 10) {
        int status = 0;
        // waitpid answers for children only. For another process it fails with ECHILD, and kill
        // with signal 0 tells whether it still exists, EPERM meaning that it does; its exit code
        // stays -1.
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
          ended_ = true;
          exit_code_ = ExitCodeOf(status);
        } else if (got < 0 && errno == ECHILD && kill(pid_, 0) != 0 && errno != EPERM) {
          ended_ = true;
        }
        if (ended_ || waited >= timeout_ms) break;
        SleepMilliseconds(10);
      }
    }
  }
  if (!ended_) return ProcessWaitResult::kRunning;
  if (exit_code) *exit_code = exit_code_;
  return ProcessWaitResult::kEnded;
}

}  // namespace pal

// The POSIX parts of the desktop services: uname, getifaddrs, and programs
// started with posix_spawnp from an argument vector.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pal/desktop.h"

extern char** environ;

namespace pal {

namespace {

// The pointers borrow the strings' storage, so argv must stay alive and unchanged while they are
// used. The closing null marks the end of the list for posix_spawnp.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the program with its standard output on a pipe (read end in *fd)
// and its standard error on /dev/null.
int SpawnWithPipe(const std::vector<std::string>& argv, pid_t* pid, int* fd) {
  if (argv.empty()) return EINVAL;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends from leaking into started programs. The copy that dup2
  // makes on descriptor 1 doesn't carry the flag, so the child keeps its output.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> pointers = ArgvPointers(argv);
  const int error = posix_spawnp(pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reading would never reach end of file.
  close(pipe_fds[1]);
  if (error != 0) {
    close(pipe_fds[0]);
    return error;
  }
  *fd = pipe_fds[0];
  return 0;
}

// A program that exits with 3 gives 3; one killed by a signal gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Bytes beyond keep_max are discarded: with a limit of 10 and 8 held, 5 new bytes add 2. Callers
// go on reading anyway, so the child doesn't stall on a full pipe.
void Keep(std::string* output, const char* bytes, size_t count, size_t keep_max) {
  if (output->size() < keep_max) output->append(bytes, std::min(count, keep_max - output->size()));
}

}  // namespace

// --- Operating system -------------------------------------------------------

bool Desktop_OsInfo(DesktopOsInfo* out) {
  struct utsname name;
  if (uname(&name) != 0) return false;
  out->name = name.sysname;
  out->release = name.release;
  out->version = name.version;
  return true;
}

// --- Network ----------------------------------------------------------------

std::vector<DesktopNetworkInterface> Desktop_NetworkInterfaces() {
  std::vector<DesktopNetworkInterface> list;
  struct ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return list;
  // getifaddrs gives an entry per address, so one interface can appear several times. An entry
  // without an address gets family 0.
  for (const struct ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
    DesktopNetworkInterface info;
    info.name = a->ifa_name != nullptr ? a->ifa_name : "";
    info.up = (a->ifa_flags & IFF_UP) != 0;
    info.running = (a->ifa_flags & IFF_RUNNING) != 0;
    info.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    info.family = a->ifa_addr != nullptr ? a->ifa_addr->sa_family : 0;
    list.push_back(std::move(info));
  }
  freeifaddrs(head);
  return list;
}

bool Desktop_IsInternetFamily(int32_t family) { return family == AF_INET || family == AF_INET6; }

// --- Programs ---------------------------------------------------------------

int Desktop_RunProgram(const std::vector<std::string>& argv, std::string* output, size_t keep_max) {
  output->clear();
  if (argv.empty()) return -1;
  pid_t pid = 0;
  int fd = -1;
  if (SpawnWithPipe(argv, &pid, &fd) != 0) return -1;
  char chunk[4096];
  // The output is drained before waitpid; waiting first could deadlock with a child blocked on a
  // full pipe.
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n > 0) {
      Keep(output, chunk, static_cast<size_t>(n), keep_max);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCodeOf(status);
}

int Desktop_StartCapturing(const std::vector<std::string>& argv, ProcessId* pid, int* fd) {
  pid_t child = 0;
  int read_end = -1;
  const int error = SpawnWithPipe(argv, &child, &read_end);
  if (error != 0) return error;
  // Lets Desktop_ReadAvailable return at once when nothing is waiting.
  fcntl(read_end, F_SETFL, fcntl(read_end, F_GETFL) | O_NONBLOCK);
  *pid = static_cast<ProcessId>(child);
  *fd = read_end;
  return 0;
}

// True means more output may come later; false means the pipe ended or failed.
bool Desktop_ReadAvailable(int fd, std::string* output, size_t keep_max) {
  char chunk[4096];
  // At most 16 reads of 4 KiB, so one call takes up to 64 KiB and a busy program can't hold the
  // caller. Interrupted reads count too.
  for (int reads = 0; reads < 16; ++reads) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n > 0) {
      Keep(output, chunk, static_cast<size_t>(n), keep_max);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

void Desktop_ClosePipe(int fd) {
  if (fd >= 0) close(fd);
}

bool Desktop_ProgramEnded(ProcessId pid, int* exit_code) {
  int status = 0;
  // Returns 0 while the child runs. The call that sees the end also reaps the child, so its exit
  // code is available once; a later call finds no such child and gives -1.
  const pid_t ended = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (ended == static_cast<pid_t>(pid) || (ended < 0 && errno != EINTR)) {
    *exit_code = ended > 0 ? ExitCodeOf(status) : -1;
    return true;
  }
  return false;
}

void Desktop_EndProgram(ProcessId pid) {
  // kill treats zero and negative numbers as process groups, so these must not reach it.
  if (pid <= 0) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  int status = 0;
  // Blocks until the child has gone, which also reaps it; only an interrupted wait is repeated.
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

int Desktop_StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> pointers = ArgvPointers(argv);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (error != 0) return error;
  // An ended child stays a zombie until someone waits for it, and the caller here gets no pid to
  // do so.
  Process_ReapInBackground(static_cast<ProcessId>(pid));
  return 0;
}

}  // namespace pal

/*
 * Writes a text report with the signal, code, address, stack trace and, on request, the process's
 * memory map, either from a fatal-signal handler or directly from normal code. Installation copies
 * the settings into fixed storage and registers the handler; when a signal arrives, the handler
 * reads that storage, writes the report and ends the process. Both routes share one writer, which
 * builds its text with raw write calls and stack buffers instead of stdio or the heap. Once
 * registration has succeeded, installing again only replaces the settings.
 */
#include "pal/crash_report.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "pal/stack_trace.h"

namespace pal {
namespace {

constexpr size_t kPathMax = 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handler's settings: fixed storage, written only while no signal is
// being handled (installation), read by the handler.
struct CrashConfig {
  char path[kPathMax] = {};
  char folder[kPathMax] = {};
  char id[64] = {};
  bool full = false;
  // Set only when the alternate stack and every handler are in place. Later installs then skip
  // registration.
  volatile sig_atomic_t installed = 0;
};
CrashConfig g_config;

// The alternate stack (64 KiB is well above SIGSTKSZ and MINSIGSTKSZ).
alignas(16) unsigned char g_alt_stack[64 * 1024];

// ---- Async-signal-safe output ---------------------------------------------------

void Put(int fd, const char* text) {
  size_t n = std::strlen(text);
  // write may take only part of the text, so the loop advances by what was accepted. An
  // interrupted call is repeated; another error drops the rest.
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Unsigned number in base 10 or 16 into buf (at least 24 bytes), zero-padded
// to `width` digits.
const char* Number(char* buf, uint64_t value, unsigned base, int width) {
  char tmp[24];
  int n = 0;
  // Digits come out lowest first and are reversed into buf below: 11 in base 16 at width 8 gives
  // "b", then seven zeros, and ends as "0000000b". Testing at the end makes zero print as "0".
  do {
    unsigned digit = static_cast<unsigned>(value % base);
    tmp[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0 && n < 23);
  while (n < width && n < 23) tmp[n++] = '0';
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = '\0';
  return buf;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case 0: return "none";
    default: return "other";
  }
}

// Creates the last path component only. A folder that already exists also makes mkdir fail, which
// is harmless; one that is really missing shows up when the report file can't be opened.
void MakeFolder(const char* folder) {
  if (folder[0] != '\0') ::mkdir(folder, 0777);  // failure ignored
}

void CopyFile(int to, const char* from) {
  int fd = ::open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (::write(to, buf, static_cast<size_t>(n)) < 0) break;
  }
  ::close(fd);
}

// Writes the report file and prints the standard-output messages; true when
// the file was written.
bool WriteReport(const char* folder, const char* path, const char* id, bool full, int sig, uint32_t code,
                 const void* address) {
  char num[24];
  Put(2, "CreateMiniDump called...\n");
  Put(2, "minidump - ");
  Put(2, id);
  Put(2, "\n");
  MakeFolder(folder);
  // A report already at this path is replaced, and a new file is readable by its owner only.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, because the write calls inside Put can overwrite errno.
    int err = errno;
    Put(1, "CreateFile ");
    Put(1, path);
    Put(1, " failed. Error: ");
    Put(1, Number(num, static_cast<uint64_t>(err), 10, 1));
    Put(1, " \n");
    return false;
  }
  Put(fd, "Crash report ");
  Put(fd, id);
  Put(fd, "\nprocess: ");
  Put(fd, Number(num, static_cast<uint64_t>(::getpid()), 10, 1));
  Put(fd, "\nsignal: ");
  Put(fd, Number(num, static_cast<uint64_t>(sig), 10, 1));
  Put(fd, " (");
  Put(fd, SignalName(sig));
  Put(fd, ")\ncode: 0x");
  Put(fd, Number(num, code, 16, 8));
  Put(fd, "\naddress: 0x");
  Put(fd, Number(num, reinterpret_cast<uintptr_t>(address), 16, 1));
  Put(fd, "\nstack:\n");
  void* frames[64];
  int count = WalkStack(frames, 64);
  // Writes the symbol lines straight to the descriptor; backtrace_symbols would allocate memory,
  // which may hang or fail after a crash.
  if (count > 0) ::backtrace_symbols_fd(frames, count, fd);
  if (full) {
    Put(fd, "memory map:\n");
    CopyFile(fd, "/proc/self/maps");
  }
  ::close(fd);
  Put(1, "Minidump created.\n");
  Put(1, "Minidump filepath is ");
  Put(1, path);
  Put(1, ".\n");
  return true;
}

// Leaves through _exit, so no atexit handlers or stdio flushing run on state the fault may have
// damaged.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // A second fault while reporting ends the process the default way.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s : kSignals) ::sigaction(s, &dfl, nullptr);
  const void* address = info != nullptr ? info->si_addr : nullptr;
  Put(1, "\nException detected during headless!\n");
  Put(1, "ZAV stack frame is!\n");
  // The signal number doubles as the code, so SIGSEGV (11 on Linux) is written as 0x0000000b.
  WriteReport(g_config.folder, g_config.path, g_config.id, g_config.full, sig, static_cast<uint32_t>(sig), address);
  char num[24];
  Put(2, "Exception happened code=");
  Put(2, Number(num, static_cast<uint64_t>(sig), 16, 8));
  Put(2, " address=0x");
  Put(2, Number(num, reinterpret_cast<uintptr_t>(address), 16, 1));
  Put(2, "\n");
  ::_exit(1);
}

bool CopyText(char* out, size_t size, const std::string& text) {
  // An equal size is refused too, since the terminating zero needs a byte: 1,023 characters fit a
  // 1,024-byte array, 1,024 do not.
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// "a.txt" in "/tmp" becomes "/tmp/a.txt"; in "/" no second slash is added. If the current folder
// can't be read, the path comes back as given.
std::string Absolute(const char* path) {
  std::string p = path != nullptr ? path : "";
  if (!p.empty() && p[0] == '/') return p;
  char cwd[kPathMax];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return p;
  std::string out = cwd;
  if (out.empty() || out.back() != '/') out += '/';
  return out + p;
}

}  // namespace

std::string CrashReport_NewId() {
  unsigned char b[16];
  // The system's random bytes in one call; the standard device (which first
  // probes the processor's own generators) only where that call fails.
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    std::random_device device;
    for (int i = 0; i < 16; i += 4) {
      uint32_t r = device();
      std::memcpy(b + i, &r, 4);
    }
  }
  // Fixes the version and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF in
  // byte 8 becomes 0xBF, so that group starts with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool CrashReport_Install(const char* folder, const char* report_path, const char* id, bool full) {
  if (report_path == nullptr || *report_path == '\0') return false;
  // Filled and checked completely before the live settings are touched, so a text that is too long
  // leaves an earlier installation as it was.
  CrashConfig next;
  if (!CopyText(next.path, sizeof next.path, Absolute(report_path)) ||
      !CopyText(next.folder, sizeof next.folder, folder != nullptr ? folder : "") ||
      !CopyText(next.id, sizeof next.id, id != nullptr ? id : "")) {
    return false;
  }
  // Block the signals while the settings change, so the handler never sees a
  // half-written path.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : kSignals) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::memcpy(g_config.path, next.path, sizeof next.path);
  std::memcpy(g_config.folder, next.folder, sizeof next.folder);
  std::memcpy(g_config.id, next.id, sizeof next.id);
  g_config.full = full;
  bool ok = true;
  if (!g_config.installed) {
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    ok = ::sigaltstack(&stack, nullptr) == 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // The call stands before "&& ok" so that one failure doesn't keep the remaining signals from
    // being registered. After a failure installed stays 0, and the next install tries again.
    for (int s : kSignals) ok = ::sigaction(s, &action, nullptr) == 0 && ok;
    g_config.installed = ok ? 1 : 0;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

bool CrashReport_Installed() { return g_config.installed != 0; }

std::string CrashReport_Path() { return g_config.installed ? std::string(g_config.path) : std::string(); }

bool CrashReport_WriteNow(const char* folder, const char* report_path, const char* id, bool full, uint32_t code,
                          const void* address) {
  if (report_path == nullptr || *report_path == '\0') return false;
  std::string path = Absolute(report_path);
  // Works from its own arguments, so it needs no installation and leaves the handler's settings
  // alone. Signal 0 appears as "none".
  return WriteReport(folder != nullptr ? folder : "", path.c_str(), id != nullptr ? id : "", full, 0, code, address);
}

}  // namespace pal

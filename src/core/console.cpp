#include "core/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pal/console_output.h"
#include "pal/lock.h"

namespace {

// Storage for an object that is constructed at compile time and never
// destroyed.
template <typename T>
union NeverDestroyed {
  template <typename... Args>
  explicit constexpr NeverDestroyed(Args... args) : value(args...) {}
  constexpr ~NeverDestroyed() {}
  T value;
};

constinit NeverDestroyed<DebugConsole> g_output_console{false};
constinit NeverDestroyed<DebugConsole> g_debug_output_console{true};
constinit NeverDestroyed<NullConsole> g_null_trace_console;
constinit NeverDestroyed<DebugConsole> g_debug_trace_console{true};

constexpr size_t kLineSize = 4096;

// Guards the capture and the log files (and the file names).
constinit pal::RecursiveLock g_lock;

// The capture. Its storage comes from the system heap, not the memory
// manager: the memory manager reports its own failures through the console,
// and a console that allocated from it could recurse into it mid-failure.
struct Capture {
  char* buffer = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;
};
constinit Capture g_capture;

bool CopyName(char* dest, const char* name) {
  if (!name || !*name) {
    dest[0] = 0;
    return false;
  }
  size_t length = std::strlen(name);
  if (length >= ConsoleSettings::kFileNameSize) {
    dest[0] = 0;
    return false;
  }
  std::memcpy(dest, name, length + 1);
  return true;
}

// Caller holds g_lock.
void CaptureAppendLocked(const char* text, size_t length) {
  if (!g_capture.buffer) {
    g_capture.buffer = static_cast<char*>(std::calloc(1, kConsoleCaptureSize));
    if (!g_capture.buffer) return;
    g_capture.used = 0;
    g_capture.capacity = kConsoleCaptureSize;
  }
  if (g_capture.used + length >= kConsoleCaptureLimit) return;
  std::memcpy(g_capture.buffer + g_capture.used, text, length);
  g_capture.used += static_cast<uint32_t>(length);
  g_capture.buffer[g_capture.used] = 0;
}

// The log a line could not be appended to, reported once per log and name.
struct LogFailure {
  bool reported = false;
  char name[ConsoleSettings::kFileNameSize] = {};
};
constinit LogFailure g_log_failure[2];

// Caller holds g_lock. One line on standard error the first time a log cannot
// be opened under this name; the game runs on and later lines are dropped
// quietly (a name set anew is reported again).
void ReportLogFailureLocked(bool debug_log, const char* name, int error) {
  LogFailure& f = g_log_failure[debug_log ? 1 : 0];
  if (f.reported && std::strcmp(f.name, name) == 0) return;
  f.reported = true;
  CopyName(f.name, name);
  std::fprintf(stderr, "Cannot write the log file \"%s\": %s\n", name, std::strerror(error));
}

// Caller holds g_lock. Opens, appends and closes for every line, so the file
// is complete whenever the engine stops. The log files are the ones the
// command line names: they are opened by name (a relative name from the
// folder the program runs in), not through the game's file policy, which
// traces through these consoles and could not be re-entered from here.
void WriteLogLocked(bool debug_log, const char* text, size_t length) {
  const char* name = nullptr;
  if (debug_log) {
    if (Console_Settings.debug_output_on.load(std::memory_order_relaxed)) name = Console_Settings.debug_output_file;
  } else {
    if (Console_Settings.output_on.load(std::memory_order_relaxed)) name = Console_Settings.output_file;
  }
  if (!name || !*name) return;
  FILE* file = std::fopen(name, "a+");
  if (!file) {
    ReportLogFailureLocked(debug_log, name, errno);
    return;
  }
  if (length) std::fwrite(text, 1, length, file);
  std::fclose(file);
}

}  // namespace

DebugConsole& OutputConsole = g_output_console.value;
DebugConsole& DebugOutputConsole = g_debug_output_console.value;
ConsoleBase* TraceConsole = &g_null_trace_console.value;
constinit ConsoleSettings Console_Settings;

void DebugConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputV(format, args);
  va_end(args);
}

void DebugConsole::OutputV(const char* format, va_list args) {
  if (!format) return;
  pal::ConsoleOutput& out = pal::GetConsoleOutput();
  const bool timing = Console_Settings.timing_flag.load(std::memory_order_relaxed);

  // Each use of the arguments gets its own copy of the list: a va_list that
  // has been walked once cannot be walked again.
  if (!timing) {
    va_list direct;
    va_copy(direct, args);
    out.Print(format, direct);
    va_end(direct);
  }

  char text[kLineSize];
  va_list line;
  va_copy(line, args);
  int formatted = std::vsnprintf(text, sizeof text, format, line);
  va_end(line);
  if (formatted < 0) text[0] = 0;
  const size_t length = std::strlen(text);

  const bool capture = Console_Settings.capture_on.load(std::memory_order_relaxed);
  {
    pal::LockHold hold(g_lock);
    if (capture) CaptureAppendLocked(text, length);
  }

  if (ConsoleOutputCallback callback = Console_Settings.callback.load(std::memory_order_acquire)) callback(text);

  if (Console_Settings.debugger_string_on.load(std::memory_order_relaxed)) out.WriteDebugger(text);

  {
    pal::LockHold hold(g_lock);
    WriteLogLocked(debug_log_, text, length);
  }

  if (timing) {
    char collapsed[kLineSize];
    size_t collapsed_length = Console_CollapseLineBreaks(text, collapsed, sizeof collapsed);
    out.Write(collapsed, collapsed_length);
  }
  out.Flush();
}

bool Console_SetOutputFile(const char* name) {
  pal::LockHold hold(g_lock);
  bool on = CopyName(Console_Settings.output_file, name);
  Console_Settings.output_on.store(on);
  return on || !name || !*name;
}

bool Console_SetDebugOutputFile(const char* name) {
  pal::LockHold hold(g_lock);
  bool on = CopyName(Console_Settings.debug_output_file, name);
  Console_Settings.debug_output_on.store(on);
  TraceConsole = on ? static_cast<ConsoleBase*>(&g_debug_trace_console.value) : &g_null_trace_console.value;
  return on || !name || !*name;
}

void Console_SetDebuggerStringOutput(bool on) { Console_Settings.debugger_string_on.store(on); }

void Console_SetCaptureOn(bool on) { Console_Settings.capture_on.store(on); }

void Console_SetOutputCallback(ConsoleOutputCallback callback) {
  Console_Settings.callback.store(callback, std::memory_order_release);
}

void Console_SetTimingFlag(bool on) { Console_Settings.timing_flag.store(on); }

void Console_Reset() {
  pal::LockHold hold(g_lock);
  Console_Settings.output_file[0] = 0;
  Console_Settings.output_on.store(false);
  Console_Settings.debug_output_file[0] = 0;
  Console_Settings.debug_output_on.store(false);
  Console_Settings.debugger_string_on.store(false);
  Console_Settings.capture_on.store(false);
  Console_Settings.callback.store(nullptr);
  Console_Settings.timing_flag.store(false);
  TraceConsole = &g_null_trace_console.value;
  std::free(g_capture.buffer);
  g_capture = Capture{};
}

void Console_CaptureAppend(const char* text) {
  if (!text) return;
  pal::LockHold hold(g_lock);
  CaptureAppendLocked(text, std::strlen(text));
}

void Console_CaptureCollect(ConsoleCaptureSender send, void* user) {
  pal::LockHold hold(g_lock);
  if (!g_capture.buffer) {
    if (send) send(user, "", 1);
    return;
  }
  if (send) send(user, g_capture.buffer, g_capture.used + 1);
  g_capture.used = 0;
  g_capture.buffer[0] = 0;
}

uint32_t Console_CaptureUsed() {
  pal::LockHold hold(g_lock);
  return g_capture.used;
}

size_t Console_CollapseLineBreaks(const char* text, char* out, size_t size) {
  if (!out || size == 0) return 0;
  size_t written = 0;
  if (text) {
    for (size_t i = 0; text[i] && written + 1 < size;) {
      char c = text[i];
      char next = text[i + 1];
      if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) {
        out[written++] = '\n';
        i += 2;
      } else {
        out[written++] = c;
        ++i;
      }
    }
  }
  out[written] = 0;
  return written;
}

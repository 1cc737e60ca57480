#include "rollback/rollback_log.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pal/clock.h"
#include "pal/environment.h"
#include "pal/message_box.h"

namespace rollback {
namespace {

struct LogState {
  bool evaluated = false;
  bool enabled = false;
  bool file_wanted = false;
  FILE* file = nullptr;
  bool zero_set = false;
  uint32_t zero = 0;
};

LogState& State() {
  static LogState state;
  return state;
}

// A variable is on when its leading decimal number is not 0, or when it is
// "true" in any case. The value is read as through a 1024-byte buffer.
bool VariableOn(const char* name) {
  std::string value;
  if (!pal::Environment_Get(name, &value)) return false;
  if (value.size() > 1023) value.resize(1023);
  if (strcasecmp(value.c_str(), "true") == 0) return true;
  return std::atoi(value.c_str()) != 0;
}

}  // namespace

uint32_t Rollback_Milliseconds() {
  return static_cast<uint32_t>(pal::GetClock().TickMilliseconds());
}

int Rollback_ProcessId() { return static_cast<int>(getpid()); }

int g_log_known_off = 0;

void Log(const char* format, ...) {
  LogState& s = State();
  if (!s.evaluated) {
    s.evaluated = true;
    s.enabled = VariableOn("ggpo_log");
    if (s.enabled) s.file_wanted = VariableOn("ggpo_log_file");
    g_log_known_off = s.enabled ? 0 : 1;
  }
  if (!s.enabled) return;
  if (s.file_wanted && s.file == nullptr) {
    char name[64];
    std::snprintf(name, sizeof name, "log-%d.log", Rollback_ProcessId());
    s.file = std::fopen(name, "w");  // tried again with the next line on failure
  }
  uint32_t now = Rollback_Milliseconds();
  if (!s.zero_set) {
    s.zero_set = true;
    s.zero = now;
  }
  uint32_t since = now - s.zero;
  FILE* out = s.file != nullptr ? s.file : stdout;
  std::fprintf(out, "%u.%03u : ", since / 1000, since % 1000);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fflush(out);
}

void Log_ResetForTests() {
  LogState& s = State();
  if (s.file != nullptr) std::fclose(s.file);
  s = LogState{};
  g_log_known_off = 0;
}

void RollbackAssert(const char* expression, const char* file, int line) {
  char text[1024];
  std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line,
                Rollback_ProcessId());
  Log("%s\n\n\n\n", text);
  std::fprintf(stderr, "GGPO Assertion Failed: %s\n", text);
  // The installed message box is the window's when one exists; the null one
  // only writes to stderr, which was done above.
  if (&pal::GetMessageBox() != static_cast<pal::MessageBox*>(&pal::GetNullMessageBox())) {
    pal::GetMessageBox().Show(text);
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace rollback

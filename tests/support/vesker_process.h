// Test helper: runs the vesker binary as a process with its arguments (each
// quoted) and collects both output streams and the exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The binary the build names (VESKER_BINARY), else $VESKER_BIN; empty when
// neither is set (the process tests then skip).
inline std::string VeskerBinary() {
#ifdef VESKER_BINARY
  return VESKER_BINARY;
#else
  const char* path = std::getenv("VESKER_BIN");
  return path != nullptr ? path : "";
#endif
}

struct ProcessResult {
  int exit_code = -1;  // 128 + the signal for a process a signal ended
  std::string output;
};

struct VeskerRunLimits {
  // > 0: the run is killed after that many seconds (exit code 124).
  int timeout_seconds = 0;
  // False: the leak checker of a sanitizer build is off for the run. A
  // headless run skips the collector's last collections by design (the
  // process is ending), so what the collector still holds then is left to
  // the end of the process (the globals are freed in every mode).
  bool leaks_checked = true;
  // NAME=value words (shell-quoted as needed) set for the run only.
  std::string environment;
};

// driver, when not empty: a shell command started in the background just
// before the run (an xdotool script driving the window, say); its output is
// dropped.
inline ProcessResult RunVesker(const std::vector<std::string>& args, VeskerRunLimits limits = {},
                               const std::string& driver = "") {
  std::string command;
  if (!driver.empty()) command = "(" + driver + " >/dev/null 2>&1 &); ";
  if (!limits.environment.empty()) command += limits.environment + " ";
  // No sound card here: SDL's default back end tries ALSA, fails and
  // unloads it, and the leak checker of a sanitizer build then trips over
  // the thread-local blocks the unloaded library left (a crash of its own at
  // exit). The program gets SDL's silent driver unless the test names one.
  if (limits.environment.find("SDL_AUDIODRIVER=") == std::string::npos) {
    command += "SDL_AUDIODRIVER=dummy ";
  }
  // The software GL driver's worker threads (one per processor, kept by the
  // display, which stays initialised to the end) are still running when the
  // leak checker of a sanitizer build stops every thread at exit, and on a
  // busy machine its tracer has crashed on them ("Tracer caught signal 11",
  // the run ending with 134). The program's runs here rasterise on the
  // calling thread unless the test names a count.
  if (limits.environment.find("LP_NUM_THREADS=") == std::string::npos) {
    command += "LP_NUM_THREADS=0 ";
  }
  if (!limits.leaks_checked) command += "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";
  if (limits.timeout_seconds > 0) command += "timeout -k 5 " + std::to_string(limits.timeout_seconds) + " ";
  command += "'" + VeskerBinary() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  ProcessResult result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

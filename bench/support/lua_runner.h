// Runs Lua 5.4 programs for the benchmarks' same-run baselines.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// True when lua5.4 can be run; says once on stderr when it cannot.
inline bool LuaPresent() {
  static const bool present = [] {
    FILE* p = popen("command -v lua5.4 >/dev/null 2>&1 && echo yes", "r");
    if (p == nullptr) return false;
    char line[16] = {};
    const bool found = std::fgets(line, sizeof(line), p) != nullptr && line[0] == 'y';
    pclose(p);
    if (!found) std::fprintf(stderr, "lua5.4 not found; the Lua ratios are skipped\n");
    return found;
  }();
  return present;
}

// Runs a Lua program (no single quotes in it) that prints one number and
// returns it; negative when it could not be run.
inline double RunLua(const std::string& program) {
  if (!LuaPresent()) return -1;
  const std::string command = "lua5.4 -e '" + program + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof(line), p) != nullptr;
  const int status = pclose(p);
  if (!read || status != 0) {
    std::fprintf(stderr, "lua5.4 failed: %s\n", line);
    return -1;
  }
  return std::strtod(line, nullptr);
}

}  // namespace bench

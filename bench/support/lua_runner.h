// Runs Lua programs for the benchmarks' same-run baselines: Lua 5.4
// (lua5.4) and LuaJIT's interpreter with the compiler off (luajit -joff),
// each through popen with the program given to -e.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The process's CPU time in seconds: what Lua's os.clock reads (C's clock),
// so a figure taken with it compares with the Lua scripts' own timings on a
// busy machine, where wall time also counts the time the process waited.
inline double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A Lua binary to run programs with: the program's name on the PATH and the
// options that go before -e.
struct LuaBinary {
  const char* program;
  const char* options;
};

inline constexpr LuaBinary kLua54{"lua5.4", ""};
inline constexpr LuaBinary kLuaJitInterpreter{"luajit", "-joff"};

// True when the binary can be run; says once on stderr when it cannot.
inline bool LuaBinaryPresent(const LuaBinary& binary) {
  static std::map<std::string, bool> known;
  auto it = known.find(binary.program);
  if (it != known.end()) return it->second;
  const std::string probe =
      std::string("command -v ") + binary.program + " >/dev/null 2>&1 && echo yes";
  bool found = false;
  if (FILE* p = popen(probe.c_str(), "r")) {
    char line[16] = {};
    found = std::fgets(line, sizeof(line), p) != nullptr && line[0] == 'y';
    pclose(p);
  }
  if (!found) std::fprintf(stderr, "%s not found; its ratios are left out\n", binary.program);
  known[binary.program] = found;
  return found;
}

// Runs a Lua program (no single quotes in it) that prints one number and
// returns it; negative when it could not be run.
inline double RunLuaWith(const LuaBinary& binary, const std::string& program) {
  if (!LuaBinaryPresent(binary)) return -1;
  const std::string command =
      std::string(binary.program) + " " + binary.options + " -e '" + program + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char line[256] = {};
  const bool read = std::fgets(line, sizeof(line), p) != nullptr;
  const int status = pclose(p);
  if (!read || status != 0) {
    std::fprintf(stderr, "%s failed: %s\n", binary.program, line);
    return -1;
  }
  return std::strtod(line, nullptr);
}

inline bool LuaPresent() { return LuaBinaryPresent(kLua54); }
inline double RunLua(const std::string& program) { return RunLuaWith(kLua54, program); }
inline double RunLuaJit(const std::string& program) {
  return RunLuaWith(kLuaJitInterpreter, program);
}

}  // namespace bench

// Folders, the save-area prefix and the scheduler resolution.
#include "services/platform_services.h"

#include <cstring>

#include "core/console.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "services/game_header.h"
#include "services/game_paths.h"
#include "pal/environment.h"

namespace {

struct PlatformServicesState {
  bool game_directory_cached = false;
  std::string game_directory;
  // Empty stands for not worked out yet; there is no separate flag as there is for the game
  // folder.
  std::string save_prefix;
  // Scheduler resolution.
  bool period_set = false;
  uint32_t period = 0;
  int32_t saved_sleep_margin = 0;
  uint32_t min_period = 1;
  uint32_t max_period = 1000000;
};

PlatformServicesState& State() {
  static PlatformServicesState state;
  return state;
}

// $NAME when set and not empty, else $HOME + fallback, else "" (no trailing
// separators).
std::string BaseFolder(const char* name, const char* fallback) {
  std::string folder;
  if (!pal::Environment_Get(name, &folder) || folder.empty()) {
    std::string home;
    // A failed or empty lookup must leave no text behind, because without $HOME this string is
    // returned as it is.
    folder.clear();
    if (pal::Environment_Get("HOME", &home) && !home.empty()) folder = home + fallback;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

// "/data.win" gives "/", "games/data.win" gives "games/" and "data.win" gives "./". A '/' wins
// wherever it stands; '\\' counts only when there is none.
std::string PlatformServices_FolderOf(const char* path) {
  std::string p = path != nullptr ? path : "";
  size_t cut = p.rfind('/');
  if (cut == std::string::npos) cut = p.rfind('\\');
  if (cut == std::string::npos) return "./";
  return p.substr(0, cut) + '/';
}

const char* Win32_GetGameDirectory() {
  PlatformServicesState& s = State();
  if (!s.game_directory_cached) {
    s.game_directory = PlatformServices_FolderOf(GameFilePath());
    // The folder is fixed by the first call, so the game file path has to be set before it; a
    // later GameFilePath_Set does not change the answer.
    s.game_directory_cached = true;
  }
  return s.game_directory.c_str();
}

const char* Win32_GetProgramPath() { return Win32_GetModulePath(); }

std::string PlatformServices_SanitiseName(const char* name) {
  std::string out = name != nullptr ? name : "";
  for (char& c : out) {
    // Compared as unsigned, so the bytes of UTF-8 letters (0x80 and up) are not taken for control
    // characters and stay as they are.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out.empty() || out == "." || out == "..") out.assign(1, '_');
  return out;
}

const char* Win32_GetSavePrePend() {
  PlatformServicesState& s = State();
  if (!s.save_prefix.empty()) return s.save_prefix.c_str();
  // Neither early return stores anything, so the prefix is tried again on the next call once the
  // name or a base folder is known.
  if (Run_GameName == nullptr || *Run_GameName == '\0') return s.save_prefix.c_str();
  std::string base = (GameHeader().info_flags & kHeaderInfoRoamingSave) != 0 ? BaseFolder("XDG_CONFIG_HOME", "/.config")
                                                                   : BaseFolder("XDG_DATA_HOME", "/.local/share");
  if (base.empty()) return s.save_prefix.c_str();
  // BaseFolder strips trailing separators except for the root "/", which would otherwise get a
  // second one.
  if (base != "/") base += '/';
  s.save_prefix = base + PlatformServices_SanitiseName(Run_GameName) + '/';
  TraceConsole->Output("SavePrePend = %s\n", s.save_prefix.c_str());
  return s.save_prefix.c_str();
}

void Win32_ResetSavePrePend() { State().save_prefix.clear(); }

void Win32_SetSchedulerResolution(int32_t period_ms) {
  // The old period is undone before the margin is saved again; otherwise a margin lowered earlier
  // would be saved as the original. With a margin of 10, a period of 4 lowers it to 4, and a
  // following call with 0 puts 10 back.
  PlatformServicesState& s = State();
  if (s.period_set) {
    // The timer period is state only on this system: nothing to end.
    s.period_set = false;
    DebugOutputConsole.Output("Unsetting previous scheduler resolution of %d\n", static_cast<int32_t>(s.period));
    Timing_SetSleepMargin(s.saved_sleep_margin);
  }
  if (period_ms <= 0) return;
  uint32_t p = static_cast<uint32_t>(period_ms);
  if (p > s.max_period) p = s.max_period;
  if (p < s.min_period) p = s.min_period;
  s.period = p;
  s.period_set = true;
  DebugOutputConsole.Output("Setting scheduler resolution to %d\n", static_cast<int32_t>(p));
  s.saved_sleep_margin = Timing_GetSleepMargin();
  if (s.saved_sleep_margin > static_cast<int32_t>(p)) Timing_SetSleepMargin(static_cast<int32_t>(p));
}

int32_t Win32_GetSchedulerResolution() {
  const PlatformServicesState& s = State();
  return s.period_set ? static_cast<int32_t>(s.period) : -1;
}

void PlatformServices_SetTimerCaps(uint32_t min_period, uint32_t max_period) {
  PlatformServicesState& s = State();
  s.min_period = min_period;
  // The maximum is raised to the minimum if needed, so the clamp has a valid range: {5, 1} becomes
  // {5, 5}. A period already in effect is not changed.
  s.max_period = max_period < min_period ? min_period : max_period;
}

void PlatformServices_Reset() {
  PlatformServicesState& s = State();
  s = PlatformServicesState{};
  PlatformServices_SplashReset();
}

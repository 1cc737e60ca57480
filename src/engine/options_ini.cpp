// The start-up settings file: loading it beside the game data file and
// reading the keys that must be known before graphics start.
#include "engine/options_ini.h"

#include <cstring>
#include <limits>
#include <memory>

#include "core/console.h"
#include "core/timing.h"
#include "services/engine_settings.h"
#include "services/platform_services.h"
#include "ext/extension_binding.h"
#include "io/ini_file.h"
#include "io/load_save.h"
#include "vm/interpreter.h"

namespace {

// Goes into the record when Debug is non-zero; a Debug of 0 leaves the stored word alone.
constexpr uint32_t kDebugOverlayShown = 0x40000002u;

// The two members live apart: loading another file replaces only the file, so a key that the new
// file lacks keeps its earlier setting until OptionsIni_Reset.
struct OptionsIniState {
  OptionsIniSettings settings;
  std::unique_ptr<IniFile> file;
};

OptionsIniState& State() {
  static OptionsIniState state;
  return state;
}

// The pointer is borrowed from the key's own string and must not outlive the kept file. Null means
// the key is absent; a present key with empty text is still acted on, and parses as 0.
const char* Value(const IniFile& ini, const char* section, const char* key) {
  const IniKey* k = ini.FindKey(section, key);
  return k != nullptr ? k->value.c_str() : nullptr;
}

// The section's name does not matter here: a section takes part by having PreGraphicsInitFile, and
// a missing argument is passed as an empty string.
void ReadPreGraphicsLibraries(const IniFile& ini, OptionsIniSettings& s) {
  for (const IniSection& section : ini.Sections()) {
    const char* files = Value(ini, section.name.c_str(), "PreGraphicsInitFile");
    if (files == nullptr) continue;
    const char* arg = Value(ini, section.name.c_str(), "PreGraphicsInitArg");
    Extension_CallPreGraphicsInitialisation(files, arg != nullptr ? arg : "");
    ++s.pre_graphics_calls;
  }
}

void ReadWindowsKeys(const IniFile& ini, OptionsIniSettings& s) {
  EngineSettings& cmd = Engine_Settings();
  if (!cmd.vertex_buffer_method_locked) {
    if (const char* v = Value(ini, "Windows", "VertexBufferMethod")) {
      s.vertex_buffer_method_read = true;
      s.vertex_buffer_method = OptionsIni_ParseInt(v);
    }
  }
  if (!cmd.manual_vsync) {
    if (const char* v = Value(ini, "Windows", "AlternateSyncMethod")) {
      // The key can only switch this on. Writing it to the engine settings also makes a second
      // read skip the key.
      if (OptionsIni_ParseInt(v) != 0) s.manual_vsync = cmd.manual_vsync = true;
    }
  }
  if (!cmd.sleep_margin_set) {
    if (const char* v = Value(ini, "Windows", "SleepMargin")) {
      int32_t margin = OptionsIni_ParseInt(v);
      s.sleep_margin_read = true;
      // Zero and negative margins both become 0, so "-5" gives 0 and "12" gives 12.
      s.sleep_margin = margin < 1 ? 0 : margin;
      Timing_SetSleepMargin(s.sleep_margin);
    }
  }
}

// "host[:port]": the last ':' splits; a port outside 1..65535 (or none) keeps
// the previous one.
void ReadDebugAddress(const char* text, OptionsIniSettings& s) {
  // Splitting at the last colon leaves earlier ones in the host: "a:b:70" gives host "a:b" and
  // port 70.
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr) {
    s.debug_host = text;
  } else {
    s.debug_host.assign(text, static_cast<size_t>(colon - text));
    const char* digits = colon + 1;
    while (*digits == ' ' || *digits == '\t') ++digits;
    if (*digits == '+') ++digits;
    if (*digits >= '0' && *digits <= '9') {
      int32_t port = OptionsIni_ParseInt(colon + 1);
      if (port >= 1 && port <= 65535) s.debug_port = port;
    }
    // Any colon selects the new debugger, even when the port is rejected as in "host:70000". A
    // plain host leaves the choice as it was.
    s.new_debugger = true;
  }
  DebugOutputConsole.Output("debugIP=%s Port=%d\n", s.debug_host.c_str(), s.debug_port);
}

void ReadDefaultKeys(const IniFile& ini, OptionsIniSettings& s) {
  struct Flag {
    const char* key;
    bool OptionsIniSettings::*field;
  };
  static constexpr Flag kOrientations[] = {
      {"OrientLandscape", &OptionsIniSettings::orient_landscape},
      {"OrientLandscapeFlipped", &OptionsIniSettings::orient_landscape_flipped},
      {"OrientPortrait", &OptionsIniSettings::orient_portrait},
      {"OrientPortraitFlipped", &OptionsIniSettings::orient_portrait_flipped},
  };
  for (const Flag& flag : kOrientations) {
    // An absent key keeps the field. The words are case-sensitive: "true" has no digits, parses as
    // 0 and gives false.
    if (const char* v = Value(ini, "DEFAULT", flag.key)) s.*flag.field = OptionsIni_ParseBool(v);
  }
  if (const char* v = Value(ini, "DEFAULT", "Debug")) {
    EngineSettings& cmd = Engine_Settings();
    if (OptionsIni_ParseInt(v) != 0) {
      s.debug = cmd.debug_mode = true;
      s.debug_overlay_flags = kDebugOverlayShown;
      s.physics_assert_hook = cmd.physics_assert_hook = true;
    } else {
      // Only the debug flag is cleared, including one set before this read; the overlay word and
      // the physics hook stay.
      s.debug = cmd.debug_mode = false;
    }
  }
  if (const char* v = Value(ini, "DEFAULT", "Trace")) {
    if (OptionsIni_ParseInt(v) != 0) {
      s.trace = Engine_Settings().trace = true;
      VM_SetTrace(true);
    }
  }
  if (const char* v = Value(ini, "DEFAULT", "NewDebugger")) s.new_debugger = OptionsIni_ParseInt(v) != 0;
  // Read after NewDebugger because an address with a colon overrides a 0 given there.
  if (const char* v = Value(ini, "DEFAULT", "debugIP")) ReadDebugAddress(v, s);
}

}  // namespace

OptionsIniSettings& OptionsIni_Settings() { return State().settings; }

bool OptionsIni_LoadFile(const char* path) {
  OptionsIniState& state = State();
  // The old file goes first, so a failed load leaves no file rather than a stale one.
  state.file.reset();
  if (path == nullptr || *path == '\0' || !LoadSave_FileExists(path)) return false;
  auto file = std::make_unique<IniFile>();
  if (!file->LoadPath(path)) return false;
  state.file = std::move(file);
  return true;
}

bool OptionsIni_LoadBeside(const char* game_file_path) {
  std::string path = PlatformServices_FolderOf(game_file_path);
  // Appended without a separator, so the folder must already end in one.
  path += "options.ini";
  return OptionsIni_LoadFile(path.c_str());
}

IniFile* OptionsIni_File() { return State().file.get(); }

void OptionsIni_Read() {
  OptionsIniState& state = State();
  if (!state.file) return;
  ReadPreGraphicsLibraries(*state.file, state.settings);
  ReadWindowsKeys(*state.file, state.settings);
  ReadDefaultKeys(*state.file, state.settings);
}

int32_t OptionsIni_ParseInt(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // One above the int32 maximum, so that -2147483648 can still be reached after negation. Clamping
  // at each digit keeps the 64-bit value from overflowing on long input.
  constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text++ - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  // Only a positive value can be too large here: "99999999999" stops at 2147483648 and becomes
  // 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

bool OptionsIni_ParseBool(const char* text) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "True") == 0) return true;
  if (std::strcmp(text, "False") == 0) return false;
  return OptionsIni_ParseInt(text) != 0;
}

// Values already handed on, such as the engine settings, the sleep margin and the interpreter's
// trace, are not undone.
void OptionsIni_Reset() {
  OptionsIniState& state = State();
  state.file.reset();
  state.settings = OptionsIniSettings{};
}

// The process settings of the command line: one record, filled by
// Vesker_ParseCommandLine (command_line.h) at the restart point of every
// start cycle and read by start-up, the loader, the main loop and the
// platform services.
//
// The record is the single owner of these settings. Switches that other
// subsystems already keep (Run_Headless in engine_globals.h, the console's
// log files, the interpreter's trace switch, the error dialog switch, the
// sleep margin) are set by the parser as well; the record keeps a copy so a
// reader has one place to look.
//
// Main-thread data: written only while the command line is parsed (before
// the early initialisation), read afterwards.
#pragma once

#include <cstdint>
#include <string>

// "-monitor": how the game window is placed on the displays.
enum class MonitorMode : int32_t {
  kMain = 0,   // "main": the main monitor (the default)
  kIndex = 1,  // a number: the monitor of that index
  kSpan = 2,   // "span": across all monitors
};

// The debug category bits the command line sets.
constexpr uint32_t kDebugCategoriesDebugMode = 0x40000002u;  // "-debug"
constexpr uint32_t kDebugCategoriesAudio = 0x40000010u;      // "-audiodebug" (added)

struct EngineSettings {
  // ---- The game data file ----
  // "-game": the data file path exactly as given (start-up makes it a full
  // path); empty when none was given.
  std::string game_file;
  // "-exit": the data file to restart with in this process when the game
  // ends; empty when none. Vesker_PrepareRestart uses and forgets it.
  std::string exit_game;

  // ---- Debugging ----
  // "-debug" (only when no data file was known yet).
  bool debug_mode = false;
  // The debugger's two category masks: 0 at each parse; "-debug" sets both
  // to kDebugCategoriesDebugMode, "-audiodebug" adds kDebugCategoriesAudio
  // to the first.
  uint32_t debug_category_mask = 0;
  uint32_t debug_category_mask_secondary = 0;
  // "-debug": the physics library's assertion hook reports a failed assertion
  // as a runtime error (with an empty prefix text).
  bool physics_assert_hook = false;
  bool trace = false;                 // "-trace": script-call tracing
  bool vm_trace = false;              // "-vmtrace": the bytecode-trace switch
  bool extension_calls_skipped = false;  // "-ext": native extension calls return at once
  bool no_errors = false;             // "-noerrors": no error dialog before the data loads
  bool new_execution_path = true;     // cleared by "-oldexec"
  bool output_debug_string = false;   // "-outputdebugstring"
  bool network_debug = false;         // "-networkdebug": packets are logged
  // "-output" / "-debugoutput": the log files (empty: none).
  std::string output_log;
  std::string debug_output_log;
  // "-profiledump FILE NUMBER": handed to the profiler when the game starts.
  std::string profile_dump_file;
  int32_t profile_dump_number = 0;

  // ---- Crash reports ("minidumps") ----
  bool minidump = false;       // "-minidump", "-fullminidump", "-headless"
  bool minidump_full = false;  // "-fullminidump"
  std::string minidump_dir;    // "-minidumpdir": instead of the save area

  // ---- Run mode ----
  // "-headless": no splash, no dialogs, crash reports on, the collector off,
  // no final collection at restart, no main loop; exit 1 without a data file.
  bool headless = false;
  bool no_audio = false;     // "-noaudio": audio neither started nor updated
  bool in_a_window = false;  // "-inawindow": the header's full-screen flag is ignored
  bool wallpaper = false;    // "-wallpaper": live-wallpaper mode
  bool steam = false;        // "-steam" (the header may also set it)
  bool no_direct_input = false;  // "-nodirectinput"

  // ---- Input record / playback ----
  // "-record FILE" and "-playback FILE" share the file; playback wins when
  // both are given.
  bool recording = false;
  bool playback = false;
  std::string record_file;

  // ---- Settings that keep "options.ini" from setting them ----
  bool sleep_margin_set = false;  // "-sleepmargin N"
  int32_t sleep_margin = 0;
  bool vertex_buffer_method_locked = false;  // "-multivb" / "-novb"
  bool manual_vsync = false;                 // "-manualvsync": the alternate sync switch

  // ---- Window placement ("-monitor") ----
  MonitorMode monitor_mode = MonitorMode::kMain;
  int32_t monitor_index = -1;
};

// The process's settings record.
EngineSettings& Engine_Settings();

// Back to the defaults above (tests; the engine's central reset).
void EngineSettings_Reset();

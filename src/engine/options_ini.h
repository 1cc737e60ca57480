// The start-up settings file "options.ini" beside the game data file: the
// settings that must be known before the window and the graphics device
// exist (pre-graphics libraries, the frame wait's timing keys, debugging keys).
//
// The loader loads the file (OptionsIni_LoadFile, when present) and then calls
// OptionsIni_Read. The file object is kept for the run; nothing else reads it.
#pragma once

#include <cstdint>
#include <string>

class IniFile;

// What the settings file decided. The keys whose setting the command line
// gave ("-multivb"/"-novb", "-manualvsync", "-sleepmargin": see
// engine_settings.h) are left alone. The switches the command line shares
// (manual vsync, debug mode, the physics hook, trace) are also written into
// Engine_Settings(), so readers have one place to look.
struct OptionsIniSettings {
  // [Windows] VertexBufferMethod: read and otherwise ignored.
  bool vertex_buffer_method_read = false;
  int32_t vertex_buffer_method = 0;
  // [Windows] AlternateSyncMethod non-zero: the manual vertical-sync switch.
  bool manual_vsync = false;
  // [Windows] SleepMargin: also handed to Timing_SetSleepMargin.
  bool sleep_margin_read = false;
  int32_t sleep_margin = 0;

  // [DEFAULT] orientation flags (nothing on this target acts on them).
  bool orient_landscape = false;
  bool orient_landscape_flipped = false;
  bool orient_portrait = false;
  bool orient_portrait_flipped = false;

  // [DEFAULT] Debug: the engine's debug flag, the debug overlay's flags word
  // (0x40000002 when on) and the physics assertion hook (installed, unmuted).
  bool debug = false;
  uint32_t debug_overlay_flags = 0;
  bool physics_assert_hook = false;
  // [DEFAULT] Trace: the interpreter traces every script (VM_SetTrace).
  bool trace = false;
  // [DEFAULT] NewDebugger / debugIP: the debugger link's kind and address.
  bool new_debugger = false;
  std::string debug_host;
  int32_t debug_port = 0;  // kept when debugIP names no port

  // The number of sections whose "PreGraphicsInitFile" was handed on.
  int32_t pre_graphics_calls = 0;
};

// The process's one record.
OptionsIniSettings& OptionsIni_Settings();

// Loads the settings file at `path` into the kept file object. False (and no
// file kept) when it does not exist or cannot be read.
bool OptionsIni_LoadFile(const char* path);
// Loads "options.ini" from the folder of the game data file path (the
// game folder of platform_services.h). False when there is none.
bool OptionsIni_LoadBeside(const char* game_file_path);
// The kept file object, or null when no settings file was loaded.
IniFile* OptionsIni_File();

// Reads the keys of the loaded settings file into the record above and hands
// them on (sleep margin, trace, pre-graphics libraries). Without a loaded file
// nothing changes.
void OptionsIni_Read();

// Parsing helpers of the settings file (also used by tests).
// Decimal: optional leading blanks and sign, digits up to the first other
// character; no digits gives 0. Null gives 0. Saturates at the int32 range.
int32_t OptionsIni_ParseInt(const char* text);
// "True" -> true, "False" -> false, anything else: OptionsIni_ParseInt != 0.
bool OptionsIni_ParseBool(const char* text);

// Frees the kept file and puts the record back to its defaults.
void OptionsIni_Reset();

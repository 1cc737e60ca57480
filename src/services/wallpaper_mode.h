// The live-wallpaper mode: whether the engine runs as a desktop wallpaper
// driven by a companion program, and on which monitor. Start-up fills it
// from the command line ("-wallpaper", "-monitor"); the window creation, the
// main loop, the companion link and every built-in that a wallpaper refuses
// (external calls, networking, HTTP, audio recording) read it here.
//
// Main-thread data: written at start-up (and by tests), read afterwards.
#pragma once

#include <cstdint>

struct WallpaperModeState {
  bool active = false;        // the engine runs as a live wallpaper
  int32_t monitor_mode = 0;   // 2 span all monitors, 1 the chosen monitor, else the primary one
  int32_t monitor_index = -1; // the chosen monitor (-1: none)
};

WallpaperModeState& WallpaperMode();

// True when the engine runs as a live desktop wallpaper.
inline bool Wallpaper_IsActive() { return WallpaperMode().active; }

// Takes the mode from the command-line settings (Engine_Settings()).
void WallpaperMode_FromSettings();

// Back to the start values (not a wallpaper, primary monitor).
void WallpaperMode_Reset();

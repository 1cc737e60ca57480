// The operating-system services the start-up and the main loop lean on: the
// game folder and the program's path, the save-area prefix, moving "@" files
// into folders, the scheduler resolution, the crash report in place of a
// minidump, the run-time check handler and the splash picture.
#pragma once

#include <cstdint>
#include <string>

// ---- Folders -------------------------------------------------------------------

// The game data file's folder with a trailing '/', cached until
// PlatformServices_Reset. The folder is the text before the last '/' (else the
// last '\\'); a path without a separator gives "./".
const char* Win32_GetGameDirectory();
// The same rule on a given path, uncached (tests, the settings file).
std::string PlatformServices_FolderOf(const char* path);

// The program's own path (cached; "" when the system cannot tell it).
const char* Win32_GetProgramPath();

// The save-area prefix: "<base>/<game name>/", the base being $XDG_DATA_HOME
// (else $HOME/.local/share), or, when the header's info flag 0x2000 is set
// (the roaming folder), $XDG_CONFIG_HOME (else $HOME/.config). Empty while the
// game has no name or no base folder is known. Worked out on first use; the
// game name is sanitised first (PlatformServices_SanitiseName).
const char* Win32_GetSavePrePend();
// Forgets the prefix (Vesker_PrepareRestart, tests).
void Win32_ResetSavePrePend();
// A game name made safe as one path component: '/', '\\', ':' and control
// characters become '_'; "", "." and ".." become "_".
std::string PlatformServices_SanitiseName(const char* name);

// ---- "@" files -------------------------------------------------------------------

// Moves the "@" files of `folder` (the game's own folder; null: the working
// folder): a plain file "a@b@c" becomes "a/b/c" (folders a and a/b made).
// Only regular files that are not hidden (dot names) and are writable move;
// a name with an empty, "." or ".." component is left where it is. Failures
// are ignored. Returns the number of files moved.
int32_t Win32_MoveAtFiles(const char* folder = nullptr);

// ---- Scheduler resolution ----------------------------------------------------------

// Ends the period in effect (putting back the sleep margin saved with it),
// then, for p > 0, starts a period of p clamped to the timer's range and
// lowers the sleep margin to it when larger.
void Win32_SetSchedulerResolution(int32_t period_ms);
// The period in effect, -1 when none.
int32_t Win32_GetSchedulerResolution();
// The timer's range {minimum, maximum} period in ms.
void PlatformServices_SetTimerCaps(uint32_t min_period, uint32_t max_period);

// ---- Crash handling ----------------------------------------------------------------

// The crash settings are the command line's ("-minidump", "-fullminidump",
// "-minidumpdir", "-headless": Engine_Settings().minidump, minidump_full,
// minidump_dir).
//
// Installs the crash handler (fatal signals, handled on an alternate stack,
// write a text crash report and end the process with 1) when crash reports
// are on. Idempotent; the report's folder is worked out now, because the
// handler may not allocate.
void Win32_InstallExceptionFilter();
// The path of a report: folder + '/' + id + ".dmp" (a folder ending in '/'
// or '\\' gets no second separator; an empty folder: the current folder).
std::string PlatformServices_CrashReportPath(const char* folder, const char* id);
// Writes a text crash report now under a new id (the signal handler's report
// without a signal) into "-minidumpdir", else the save-area prefix; returns
// its path, "" when it could not be written.
std::string CreateMiniDump();
// The unhandled-exception path for a fault caught outside a signal: prints
// the script call stack, writes the report when on, reports
// "Exception happened code=%08x address=%p" and ends the process with 1.
[[gnu::cold]] void Win32_ExceptionFilter(uint32_t code, const void* address);
// Run-time check failure: "Error type %d at %s line %d in %s", exit code 1.
[[gnu::cold]] void Win32_RuntimeCheckError(int32_t kind, const char* file, int32_t line,
                                           const char* module);

// ---- Splash ------------------------------------------------------------------------

// True when "splash.png" exists in the game bundle.
bool Win32_HasSplash();
// Shows the splash for five frames (nothing under -headless or without one).
void Win32_ShowSplash();
// Draws splash frame i (negative: frees the splash data).
void Win32_DrawSplashFrame(int32_t frame);
// The letterboxed image rectangle in window fractions {x0, y0, x1, y1} for a
// window W x H and an image w x h (all non-zero; otherwise the full window).
struct SplashRect {
  float x0, y0, x1, y1;
};
SplashRect Splash_Letterbox(int32_t window_w, int32_t window_h, int32_t image_w, int32_t image_h);
// The number of splash frames drawn since the reset.
int32_t Splash_FrameCount();
// The image size of the loaded splash picture (0 x 0 when none is loaded)
// and the rectangle of the last frame drawn.
void Splash_ImageSize(int32_t* width, int32_t* height);
SplashRect Splash_LastRect();
// Frees the splash data and forgets the frame count (part of the reset).
void PlatformServices_SplashReset();

// Back to the start state (game folder and program path read again, no save
// prefix, no period, no splash data; an installed crash handler
// stays).
void PlatformServices_Reset();

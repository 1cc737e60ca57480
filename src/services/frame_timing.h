// The rules of frame pacing, kept apart from the loop so each can be checked
// alone: the frame's target rate, the wait formula, the vertical-sync
// multiple, the frames-per-second counter and the spending of spare frame time
// on parked script objects.
#pragma once

#include <cstdint>


// Default target when there is no running room.
constexpr int32_t kDefaultTargetFPS = 60;
// The wait is never longer than one second.
constexpr int64_t kMaxFrameWait = 1000000;

// ---- Settings the loop reads ---------------------------------------------------

// How the loop waits for the next frame (display_set_timing_method).
enum FrameTimingMethod : int32_t {
  kTimingMethodSleep = 0,    // always sleep the computed wait
  kTimingMethodVsync = 1,    // a vertical-sync multiple of the target replaces the sleep
  kTimingMethodRenderer = 2, // the loop never waits; the renderer times the present
};

struct FrameTimingSettings {
  bool frame_pacing = true;  // off in timer-driven wallpaper mode and debugger stepping
  int32_t timing_method = kTimingMethodVsync;
  bool vsync = false;        // the vertical-sync switch
  double refresh_rate = 60.0;
  bool vsync_timing_unsupported = false;  // the vertical-blank timing fallback flag
};
FrameTimingSettings& FrameTiming_Settings();
void FrameTiming_Reset();

// ---- Pure rules ------------------------------------------------------------------


// The wait in µs before the next frame: 0 when unpaced, else
// clamp(1,000,000 / target - elapsed, 0, 1,000,000) in single precision,
// truncated. A target of 0 or less counts as unpaced.
int64_t FrameTiming_Wait(bool paced, int32_t target_fps, int64_t elapsed);

// The vertical-sync multiple: r := refresh / target, n := nearest integer (the
// lower one at exactly one half), d := |r - n|. When d < 0.1 and n < 5 the
// multiple applies: *swap_interval := max(*swap_interval, n) and the result is
// true (the loop then does not sleep).
bool FrameTiming_VsyncMultiple(double refresh_rate, int32_t target_fps, int32_t* swap_interval);

// The frames-per-second counter: counts frames per wall-clock second.
struct FpsCounter {
  int32_t fps = 0;
  int32_t frames_this_second = 0;
  int64_t second_mark = 0;
  // Restart at `now` (fps 0).
  void Restart(int64_t now);
  // One frame at `now`: when the whole second of now is past that of the mark,
  // fps := frames this second, the count restarts and the mark := now; then
  // the frame is counted. Returns the fps value.
  int32_t Frame(int64_t now);
};

// ---- Spare time ------------------------------------------------------------------

// Spends at most `budget` µs deleting the script objects parked on the
// collector's per-kind free lists, in kind order from each list's head,
// reading the clock after every 8th deletion of a list. Returns the µs left
// (not below 0).
int64_t Run_DeleteParkedObjects(int64_t budget);

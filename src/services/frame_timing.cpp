// The rules of frame pacing (see frame_timing.h).
#include "services/frame_timing.h"

#include <cmath>

#include "core/timing.h"
#include "value/script_object.h"

namespace {
FrameTimingSettings s_settings;
}  // namespace

FrameTimingSettings& FrameTiming_Settings() { return s_settings; }

void FrameTiming_Reset() { s_settings = FrameTimingSettings{}; }

int64_t FrameTiming_Wait(bool paced, int32_t target_fps, int64_t elapsed) {
  if (!paced || target_fps <= 0) return 0;
  // At target 60 with 10000 µs elapsed: 16666.67 - 10000 = 6666.67, returned as 6666.
  float wait = 1000000.0f / static_cast<float>(target_fps) - static_cast<float>(elapsed);
  if (!(wait > 0.0f)) return 0;  // also a NaN
  // The target is at least 1 here, so only a negative elapsed time gets past the limit.
  if (wait > static_cast<float>(kMaxFrameWait)) return kMaxFrameWait;
  return static_cast<int64_t>(wait);
}

bool FrameTiming_VsyncMultiple(double refresh_rate, int32_t target_fps, int32_t* swap_interval) {
  if (target_fps <= 0 || !std::isfinite(refresh_rate)) return false;
  const double r = refresh_rate / static_cast<double>(target_fps);
  // The nearest integer; at exactly one half the lower one.
  const double n = std::ceil(r - 0.5);
  const double d = std::fabs(r - n);
  // 120 Hz at 60 gives n = 2, d = 0 and passes; 144 Hz gives r = 2.4, d = 0.4 and is refused.
  if (!(d < 0.1) || !(n < 5.0)) return false;
  const int32_t multiple = static_cast<int32_t>(n);
  if (swap_interval != nullptr && multiple > *swap_interval) *swap_interval = multiple;
  return true;
}

void FpsCounter::Restart(int64_t now) {
  fps = 0;
  frames_this_second = 0;
  second_mark = now;
}

int32_t FpsCounter::Frame(int64_t now) {
  // After a clock step backwards the old mark would hold the count open until the clock caught up.
  if (now < second_mark) second_mark = now;
  // Compares whole seconds, not the time since the mark: from 1900000 to 2000000 is already a new
  // second.
  if (now / 1000000 > second_mark / 1000000) {
    fps = frames_this_second;
    frames_this_second = 0;
    second_mark = now;
  }
  ++frames_this_second;
  return fps;
}

int64_t Run_DeleteParkedObjects(int64_t budget) {
  const int64_t start = Timing_Microseconds();
  bool out_of_time = false;
  for (int32_t kind = 0; kind < OBJECT_KIND_COUNT && !out_of_time; ++kind) {
    int32_t deleted = 0;
    while (CScriptObject* obj = ScriptObject_TakeFree(kind)) {
      delete obj;
      // The count restarts with each kind, so a list of fewer than 8 objects is emptied without a
      // clock read.
      if (++deleted % 8 == 0 && Timing_Microseconds() - start > budget) {
        // The break leaves only the inner loop; the flag ends the loop over the kinds.
        out_of_time = true;
        break;
      }
    }
  }
  const int64_t left = start + budget - Timing_Microseconds();
  return left > 0 ? left : 0;
}

// The clock of the audio engine: steady nanoseconds for the play stamp, the
// mix times and the null device's pacing, and the null device's sleep. The
// real one reads the platform clock; tests install their own.
#pragma once

#include <cstdint>

class AudioClock {
 public:
  virtual ~AudioClock() = default;
  virtual int64_t NowNanoseconds() = 0;
  // Blocks until the clock reads at least `deadline` (a fake clock may
  // return earlier: callers test the time again).
  virtual void SleepUntil(int64_t deadline) = 0;
};

// Installs a clock (null: the real one); returns the previous one, null for
// the real one. The caller keeps ownership.
AudioClock* AudioClock_Install(AudioClock* clock);
int64_t Audio_NowNanoseconds();
void Audio_SleepUntil(int64_t deadline);
// No clock of a test is installed: the real clock's sleeps are the system's
// own, which a waiter may end early on a condition of its own.
bool Audio_RealClockInstalled();

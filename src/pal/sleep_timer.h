// Waitable timers: a relative wait in 100-nanosecond units, the unit the
// engine's timers are programmed in. Each wait is independent, so any number
// of threads may wait on the same timer at once and every one of them waits
// at least its own time.
//
// Under a clock that serves sleeps itself (the FakeClock of tests) a wait
// never blocks: the clock records it and moves forward instead.
#pragma once

#include <atomic>
#include <cstdint>

namespace pal {

class SleepTimer {
 public:
  // Waits for the relative due time; 0 or less returns at once.
  void Wait(int64_t hundred_nanoseconds);
  // Number of waits made on this timer (for tests and diagnostics).
  uint64_t WaitCount() const { return waits_.load(); }

 private:
  std::atomic<uint64_t> waits_{0};
};

// The two timers of the engine's sleeps, created on first use (thread-safe).
enum class SleepMode { kPlain, kPrecise };
SleepTimer& GetSleepTimer(SleepMode mode);

// Makes the calling thread's timer waits real waits even while a fake clock
// is installed: background workers idle in real time, so their waits never
// move a test's game time.
void SleepTimer_UseRealTimeOnThisThread();

}  // namespace pal

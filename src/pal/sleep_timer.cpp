#include "pal/sleep_timer.h"

#include <errno.h>
#include <time.h>

#include <cstdint>

#include "pal/clock.h"

namespace pal {

namespace {
thread_local bool t_real_time = false;
}  // namespace

void SleepTimer_UseRealTimeOnThisThread() { t_real_time = true; }

void SleepTimer::Wait(int64_t hundred_nanoseconds) {
  if (hundred_nanoseconds <= 0) return;
  waits_.fetch_add(1);
  // Round up so a wait is never shorter than asked.
  const int64_t microseconds = (hundred_nanoseconds + 9) / 10;
  if (!t_real_time && GetClock().InterceptSleep(microseconds)) return;

  // An absolute deadline makes a wait interrupted by a signal resume for the
  // rest of its time only.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr int64_t kMaxHundredNanoseconds = INT64_MAX / 100;
  if (hundred_nanoseconds > kMaxHundredNanoseconds) hundred_nanoseconds = kMaxHundredNanoseconds;
  const int64_t nanoseconds = hundred_nanoseconds * 100;
  deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
  deadline.tv_nsec += static_cast<long>(nanoseconds % 1000000000);
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

SleepTimer& GetSleepTimer(SleepMode mode) {
  // Function-local statics: created on first use, thread-safe, and stateless
  // apart from their counters, so they need no reset between engine runs.
  static SleepTimer plain;
  static SleepTimer precise;
  return mode == SleepMode::kPrecise ? precise : plain;
}

}  // namespace pal

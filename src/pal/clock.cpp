/*
 * Supplies the time behind the clock interface: the real clock reads Linux's monotonic clocks,
 * while the fake one keeps an atomic microsecond count that sleeps and spins push forward. Callers
 * reach either through one atomic pointer, and the fake's records sit behind a mutex of their own.
 */
#include "pal/clock.h"

#include <time.h>

#include <thread>

namespace pal {

namespace {
RealClock g_real_clock;
// The installed clock; null means the real one.
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

int64_t RealClock::Frequency() { return 1000000000; }

int64_t RealClock::Counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds, to match Frequency(): 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t RealClock::TickMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  // The coarse clock is cheaper to read but moves only once per kernel tick; 3 s and 250000000 ns
  // give 3250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool FakeClock::InterceptSleep(int64_t microseconds) {
  {
    std::lock_guard<std::mutex> hold(records_lock_);
    sleeps_.push_back(microseconds);
  }
  // A zero or negative wait is still recorded but never moves time backwards.
  if (advance_on_sleep_.load() && microseconds > 0) now_.fetch_add(microseconds);
  // A thread polling in a sleep loop must not starve the others now that the
  // sleep no longer blocks.
  std::this_thread::yield();
  return true;
}

void FakeClock::SpinTurn(int64_t remaining) {
  {
    std::lock_guard<std::mutex> hold(records_lock_);
    spins_.push_back(remaining);
  }
  if (remaining > 0) now_.fetch_add(remaining);
}

std::vector<int64_t> FakeClock::Sleeps() const {
  std::lock_guard<std::mutex> hold(records_lock_);
  return sleeps_;
}

std::vector<int64_t> FakeClock::Spins() const {
  std::lock_guard<std::mutex> hold(records_lock_);
  return spins_;
}

void FakeClock::ClearRecords() {
  std::lock_guard<std::mutex> hold(records_lock_);
  sleeps_.clear();
  spins_.clear();
}

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : g_real_clock;
}

Clock* InstallClock(Clock* clock) {
  // The real clock is stored as null, so a null result means it was active and can be passed back
  // here to restore it.
  Clock* previous = g_clock.exchange(clock == &g_real_clock ? nullptr : clock,
                                     std::memory_order_acq_rel);
  return previous;
}

}  // namespace pal

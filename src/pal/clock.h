// The engine's clock source: a monotonic high-resolution counter plus a
// millisecond tick count. The real clock is installed by default; tests
// install a FakeClock that only moves when told to (or when someone sleeps
// on it), so nothing timed depends on wall-clock speed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pal {

class Clock {
 public:
  virtual ~Clock() = default;

  // Ticks per second of Counter(); 0 when no high-resolution counter exists.
  virtual int64_t Frequency() = 0;
  virtual int64_t Counter() = 0;
  // Milliseconds since some fixed point (the fallback without a counter).
  virtual int64_t TickMilliseconds() = 0;

  // A timer wait of the given length is about to happen. Returns true when the
  // clock served it itself (a fake clock advances instead of blocking); false
  // leaves the real wait to the sleep timer.
  virtual bool InterceptSleep(int64_t microseconds) {
    (void)microseconds;
    return false;
  }
  // One turn of a busy wait that still has `remaining` microseconds to go.
  // The real clock just lets time pass; a fake clock moves itself forward.
  virtual void SpinTurn(int64_t remaining) { (void)remaining; }
  // True when the sleep timer wakes within a small fraction of a
  // millisecond of its due time (Linux's monotonic clock_nanosleep), so a
  // precise sleep need not spin out a whole margin of milliseconds.
  virtual bool HasPreciseTimer() { return false; }
};

// The operating system's monotonic clock (nanosecond counter).
class RealClock final : public Clock {
 public:
  int64_t Frequency() override;
  int64_t Counter() override;
  int64_t TickMilliseconds() override;
  bool HasPreciseTimer() override { return true; }
};

// A clock for tests: time stands still until Advance() or a sleep moves it.
// Every timer sleep and every busy-wait turn is recorded, so a test can check
// how a wait was split between the timer and the spin. Safe to use from
// several threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start_microseconds = 0) : now_(start_microseconds) {}

  int64_t Frequency() override { return has_counter_ ? 1000000 : 0; }
  int64_t Counter() override { return now_.load(); }
  int64_t TickMilliseconds() override { return now_.load() / 1000; }
  bool InterceptSleep(int64_t microseconds) override;
  void SpinTurn(int64_t remaining) override;
  // A coarse timer unless told otherwise (the split the sleep margin
  // describes); SetPreciseTimer(true) models the real clock's.
  bool HasPreciseTimer() override { return precise_timer_.load(); }
  void SetPreciseTimer(bool precise) { precise_timer_.store(precise); }

  void Advance(int64_t microseconds) { now_.fetch_add(microseconds); }
  void Set(int64_t microseconds) { now_.store(microseconds); }
  int64_t Now() const { return now_.load(); }

  // Without a counter the clock reports Frequency() 0, so readers fall back
  // to the millisecond tick count.
  void SetHasCounter(bool has_counter) { has_counter_ = has_counter; }
  // When false, sleeps are recorded but leave the time where it is.
  void SetAdvanceOnSleep(bool advance) { advance_on_sleep_ = advance; }

  std::vector<int64_t> Sleeps() const;
  std::vector<int64_t> Spins() const;
  void ClearRecords();

 private:
  std::atomic<int64_t> now_;
  std::atomic<bool> has_counter_{true};
  std::atomic<bool> advance_on_sleep_{true};
  std::atomic<bool> precise_timer_{false};
  mutable std::mutex records_lock_;
  std::vector<int64_t> sleeps_;
  std::vector<int64_t> spins_;
};

// The installed clock (the real one unless a test installed another).
Clock& GetClock();
// Installs a clock; null restores the real clock. Returns the previous one.
// The caller keeps ownership and must uninstall it before destroying it.
Clock* InstallClock(Clock* clock);

// Installs a clock for the scope and restores the previous one afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : previous_(InstallClock(clock)) {}
  ~ScopedClock() { InstallClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace pal

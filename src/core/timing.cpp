#include "core/timing.h"

#include "core/process_messages.h"
#include "pal/clock.h"
#include "pal/sleep_timer.h"

namespace {

constexpr int32_t kDefaultSleepMargin = 10;
// The longest spin of a precise sleep on a precise timer (µs).
constexpr int64_t kPreciseTimerMaxSpin = 500;

// Every piece of timing state, in one place.
struct TimingState {
  // The clock base: the counter frequency (0 without a counter) and the start
  // value (a counter reading, or the tick count in milliseconds times 1000).
  std::atomic<bool> initialised{false};
  std::atomic<int64_t> frequency{0};
  std::atomic<int64_t> start{0};

  std::atomic<int32_t> sleep_margin{kDefaultSleepMargin};

  // The frame clock.
  std::atomic<int64_t> last_stamp{0};
  std::atomic<double> target{0.0};
  std::atomic<int64_t> delta{0};
};

TimingState g_timing;

// Counter ticks to microseconds without overflow: the whole seconds and the
// remainder are scaled separately (a nanosecond counter would otherwise
// overflow 64 bits after 2.5 hours).
int64_t TicksToMicroseconds(int64_t ticks, int64_t frequency) {
  const int64_t seconds = ticks / frequency;
  const int64_t rest = ticks % frequency;
  return seconds * 1000000 + rest * 1000000 / frequency;
}

}  // namespace

void Timing_Init() {
  pal::Clock& clock = pal::GetClock();
  const int64_t frequency = clock.Frequency();
  if (frequency > 0) {
    g_timing.frequency.store(frequency);
    g_timing.start.store(clock.Counter());
  } else {
    g_timing.frequency.store(0);
    g_timing.start.store(clock.TickMilliseconds() * 1000);
  }
  g_timing.initialised.store(true);
}

void Timing_Shutdown() {
  g_timing.initialised.store(false);
  g_timing.frequency.store(0);
  g_timing.start.store(0);
  g_timing.sleep_margin.store(kDefaultSleepMargin);
  g_timing.last_stamp.store(0);
  g_timing.target.store(0.0);
  g_timing.delta.store(0);
}

int64_t Timing_StartCount() {
  if (!g_timing.initialised.load()) Timing_Init();
  return g_timing.start.load();
}

int64_t Timing_Microseconds() {
  if (!g_timing.initialised.load()) Timing_Init();
  pal::Clock& clock = pal::GetClock();
  const int64_t frequency = g_timing.frequency.load();
  if (frequency > 0) {
    return TicksToMicroseconds(clock.Counter() - g_timing.start.load(), frequency);
  }
  return clock.TickMilliseconds() * 1000 - g_timing.start.load();
}

void Timing_Sleep(int64_t microseconds, bool precise) {
  if (microseconds <= 0) return;
  if (microseconds > kTimingMaxSleep) microseconds = kTimingMaxSleep;

  if (!precise) {
    pal::GetSleepTimer(pal::SleepMode::kPlain).Wait(microseconds * 10);
    return;
  }

  const int64_t start = Timing_Microseconds();
  const int64_t end = start + microseconds;
  const int64_t margin = g_timing.sleep_margin.load();
  pal::Clock& clock = pal::GetClock();
  if (clock.HasPreciseTimer()) {
    // The margin is there for coarse system timers that wake up to a whole
    // tick late. A precise timer sleeps to within min(margin, 0.5 ms) of the
    // end, so an idle frame spins that little at most.
    int64_t spin = margin * 1000;
    if (spin > kPreciseTimerMaxSpin) spin = kPreciseTimerMaxSpin;
    if (spin < 0) spin = 0;
    if (microseconds > spin) {
      pal::GetSleepTimer(pal::SleepMode::kPrecise).Wait((microseconds - spin) * 10);
    }
  } else {
    int64_t milliseconds = (microseconds - margin * 1000) / 1000;
    if (milliseconds < 0) milliseconds = 0;
    // A negative margin must not make the timer outlast the whole request.
    if (milliseconds > microseconds / 1000) milliseconds = microseconds / 1000;
    if (milliseconds > 0) {
      pal::GetSleepTimer(pal::SleepMode::kPrecise).Wait(milliseconds * 10000);
    }
  }
  // Spin out the rest; a clock that went backwards also ends the wait.
  for (;;) {
    ProcessMessages();
    const int64_t now = Timing_Microseconds();
    if (now < start || now >= end) break;
    clock.SpinTurn(end - now);
  }
}

void Timing_SetSleepMargin(int32_t milliseconds) { g_timing.sleep_margin.store(milliseconds); }

int32_t Timing_GetSleepMargin() { return g_timing.sleep_margin.load(); }

void Timing_Reset() {
  g_timing.last_stamp.store(g_timing.target.load() > 0.0 ? Timing_Microseconds() : 0);
  g_timing.delta.store(0);
}

void Timing_SetTargetFPS(double rate) {
  g_timing.target.store(rate > kTimingMaxTargetFPS ? kTimingMaxTargetFPS : rate);
  Timing_Reset();
}

double Timing_GetTargetFPS() { return g_timing.target.load(); }

void Timing_Update() {
  const double target = g_timing.target.load();
  const int64_t last = g_timing.last_stamp.load();
  int64_t stamp;
  if (target > 0.0) {
    // A fixed step of one frame of the game speed, truncated toward zero.
    // Rates so low that one frame would not fit in 64 bits are held at the
    // longest representable step.
    double step_value = (-1.0 / target) * 1000000.0;
    if (step_value < -9.0e18) step_value = -9.0e18;
    const int64_t step = static_cast<int64_t>(step_value);
    stamp = last - step;
  } else {
    stamp = Timing_Microseconds();
  }
  g_timing.delta.store(stamp - last);
  g_timing.last_stamp.store(stamp);
}

double Timing_GetFPS() {
  const double target = g_timing.target.load();
  if (target > 0.0) return target;
  const int64_t delta = g_timing.delta.load();
  if (delta >= 1) return 1000000.0 / static_cast<double>(delta);
  return 30.0;
}

int64_t Timing_GetDelta() { return g_timing.delta.load(); }

int64_t Timing_GetLastStamp() { return g_timing.last_stamp.load(); }

#include "core/timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "pal/clock.h"
#include "pal/message_pump.h"

namespace {

constexpr int64_t kStart = 1000000;

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_Shutdown();
    Timing_Init();
    pal::GetNullMessagePump().ResetCalls();
  }
  void TearDown() override { Timing_Shutdown(); }

  pal::FakeClock clock_{kStart};
  pal::ScopedClock scope_{&clock_};
};

TEST_F(TimingTest, MicrosecondsCountFromInit) {
  EXPECT_EQ(Timing_Microseconds(), 0);
  clock_.Advance(1234);
  EXPECT_EQ(Timing_Microseconds(), 1234);
}

TEST_F(TimingTest, StartCountIsTheReadingTakenAtInit) {
  const int64_t start = Timing_StartCount();
  EXPECT_EQ(start, clock_.Counter());
  clock_.Advance(5000);
  EXPECT_EQ(Timing_StartCount(), start);  // reading it does not restart the clock
  EXPECT_EQ(Timing_Microseconds(), 5000);
}

TEST_F(TimingTest, WithoutACounterTheClockStepsInTicks) {
  clock_.SetHasCounter(false);
  Timing_Init();
  EXPECT_EQ(Timing_Microseconds(), 0);
  clock_.Advance(1500);
  EXPECT_EQ(Timing_Microseconds(), 1000);
  clock_.Advance(500);
  EXPECT_EQ(Timing_Microseconds(), 2000);
}

// A nanosecond counter three hours after start: the naive
// (counter - start) * 1,000,000 would overflow 64 bits.
class NanosecondClock final : public pal::Clock {
 public:
  int64_t Frequency() override { return 1000000000; }
  int64_t Counter() override { return counter; }
  int64_t TickMilliseconds() override { return counter / 1000000; }
  int64_t counter = 0;
};

TEST_F(TimingTest, LongRunsDoNotOverflowTheConversion) {
  NanosecondClock nanoseconds;
  pal::ScopedClock scope(&nanoseconds);
  Timing_Init();
  const int64_t three_hours_us = 3LL * 3600 * 1000000;
  nanoseconds.counter = three_hours_us * 1000 + 999;
  EXPECT_EQ(Timing_Microseconds(), three_hours_us);
}

TEST_F(TimingTest, NonPositiveSleepsReturnAtOnce) {
  for (const bool precise : {false, true}) {
    for (const int64_t t : {int64_t{0}, int64_t{-5}, int64_t{-3000000}}) {
      Timing_Sleep(t, precise);
    }
  }
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_TRUE(clock_.Spins().empty());
  EXPECT_EQ(pal::GetNullMessagePump().Calls(), 0u);
  EXPECT_EQ(Timing_Microseconds(), 0);
}

TEST_F(TimingTest, PlainSleepWaitsOnTheTimerAndIsCutAtThreeSeconds) {
  Timing_Sleep(250, false);
  Timing_Sleep(5000000, false);
  EXPECT_EQ(clock_.Sleeps(), (std::vector<int64_t>{250, 3000000}));
  EXPECT_TRUE(clock_.Spins().empty());
  EXPECT_EQ(pal::GetNullMessagePump().Calls(), 0u);
}

struct PreciseCase {
  int64_t request;
  int32_t margin;
  std::vector<int64_t> timer;  // timer waits, microseconds
  std::vector<int64_t> spins;  // remaining time at each spin turn
  int64_t elapsed;
};

class PreciseSleepTest : public TimingTest, public ::testing::WithParamInterface<PreciseCase> {};

TEST_P(PreciseSleepTest, SplitsBetweenTimerAndSpin) {
  const PreciseCase& c = GetParam();
  Timing_SetSleepMargin(c.margin);
  Timing_Sleep(c.request, true);
  EXPECT_EQ(clock_.Sleeps(), c.timer);
  EXPECT_EQ(clock_.Spins(), c.spins);
  EXPECT_EQ(Timing_Microseconds(), c.elapsed);
  // The window messages are pumped on every turn of the spin.
  EXPECT_EQ(pal::GetNullMessagePump().Calls(), c.spins.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreciseSleepTest,
    ::testing::Values(
        // 12 ms with the margin 10: 2 ms on the timer, the rest spun.
        PreciseCase{12000, 10, {2000}, {10000}, 12000},
        // 9 ms is inside the margin: spin only.
        PreciseCase{9000, 10, {}, {9000}, 9000},
        // Whole milliseconds only: 10.999 ms leaves 0 for the timer.
        PreciseCase{10999, 10, {}, {10999}, 10999},
        PreciseCase{11000, 10, {1000}, {10000}, 11000},
        // No margin: all on the timer, nothing left to spin.
        PreciseCase{12000, 0, {12000}, {}, 12000},
        // A negative margin never makes the timer outlast the request.
        PreciseCase{12000, -5, {12000}, {}, 12000},
        // Cut at three seconds.
        PreciseCase{5000000, 10, {2990000}, {10000}, 3000000}));

// On a precise timer the margin is still the one set and read back, but the
// timer takes all but min(margin, 0.5 ms) of the wait, to the microsecond.
class PreciseTimerSleepTest : public TimingTest,
                              public ::testing::WithParamInterface<PreciseCase> {};

TEST_P(PreciseTimerSleepTest, SpinsAtMostHalfAMillisecond) {
  const PreciseCase& c = GetParam();
  clock_.SetPreciseTimer(true);
  Timing_SetSleepMargin(c.margin);
  Timing_Sleep(c.request, true);
  EXPECT_EQ(Timing_GetSleepMargin(), c.margin);
  EXPECT_EQ(clock_.Sleeps(), c.timer);
  EXPECT_EQ(clock_.Spins(), c.spins);
  EXPECT_EQ(Timing_Microseconds(), c.elapsed);
  EXPECT_EQ(pal::GetNullMessagePump().Calls(), c.spins.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreciseTimerSleepTest,
    ::testing::Values(
        // A frame at 60 with the default margin: 0.5 ms spun, not 10.
        PreciseCase{16666, 10, {16166}, {500}, 16666},
        PreciseCase{12000, 10, {11500}, {500}, 12000},
        // Shorter than the cap: all spun.
        PreciseCase{400, 10, {}, {400}, 400},
        // A margin below the cap is the spin.
        PreciseCase{12000, 0, {12000}, {}, 12000},
        // A negative margin spins nothing.
        PreciseCase{12000, -5, {12000}, {}, 12000},
        PreciseCase{5000000, 10, {2999500}, {500}, 3000000}));

TEST_F(TimingTest, TheRealClockHasAPreciseTimerAndTheFakeOneNotUnlessTold) {
  pal::RealClock real;
  EXPECT_TRUE(real.HasPreciseTimer());
  EXPECT_FALSE(clock_.HasPreciseTimer());
}

// A window message handler that turns the clock back during the spin.
class ClockRewindingPump final : public pal::MessagePump {
 public:
  explicit ClockRewindingPump(pal::FakeClock& clock) : clock_(clock) {}
  void PumpPending() override {
    ++calls;
    clock_.Set(0);
  }
  int calls = 0;

 private:
  pal::FakeClock& clock_;
};

TEST_F(TimingTest, PreciseSleepEndsWhenTheClockGoesBackwards) {
  ClockRewindingPump pump(clock_);
  pal::InstallMessagePump(&pump);
  Timing_Sleep(9000, true);
  pal::InstallMessagePump(nullptr);
  EXPECT_EQ(pump.calls, 1);
  EXPECT_TRUE(clock_.Spins().empty());
}

TEST_F(TimingTest, SleepMarginStartsAtTenAndShutdownRestoresIt) {
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
  Timing_SetSleepMargin(4);
  EXPECT_EQ(Timing_GetSleepMargin(), 4);
  Timing_Shutdown();
  EXPECT_EQ(Timing_GetSleepMargin(), 10);
}

TEST_F(TimingTest, FixedTargetStepsOneFrameOfTheGameSpeed) {
  clock_.Advance(500);
  Timing_SetTargetFPS(60);
  EXPECT_EQ(Timing_GetLastStamp(), 500);
  EXPECT_EQ(Timing_GetDelta(), 0);
  for (int frame = 1; frame <= 3; ++frame) {
    clock_.Advance(frame * 7000);  // real time does not matter
    Timing_Update();
    EXPECT_EQ(Timing_GetDelta(), 16666);
    EXPECT_EQ(Timing_GetLastStamp(), 500 + frame * 16666);
  }
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 60.0);
  EXPECT_DOUBLE_EQ(Timing_GetTargetFPS(), 60.0);
}

TEST_F(TimingTest, StepIsTruncatedTowardZero) {
  Timing_SetTargetFPS(7);  // 142857.14...
  Timing_Update();
  EXPECT_EQ(Timing_GetDelta(), 142857);
  Timing_SetTargetFPS(1e-300);  // a frame longer than 64 bits can count
  Timing_Update();
  EXPECT_GT(Timing_GetDelta(), 0);
}

TEST_F(TimingTest, RealTimeFollowsTheClock) {
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 30.0);  // no update yet
  Timing_SetTargetFPS(0);
  EXPECT_EQ(Timing_GetLastStamp(), 0);
  clock_.Advance(20000);
  Timing_Update();
  EXPECT_EQ(Timing_GetDelta(), 20000);
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 50.0);
  clock_.Advance(3);
  Timing_Update();
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 1000000.0 / 3.0);
  // A frame of no time falls back to 30.
  Timing_Update();
  EXPECT_EQ(Timing_GetDelta(), 0);
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 30.0);
}

TEST_F(TimingTest, ResetClearsTheDeltaAndChangingTheTargetResets) {
  Timing_SetTargetFPS(30);
  Timing_Update();
  EXPECT_EQ(Timing_GetDelta(), 33333);
  clock_.Advance(100);
  Timing_SetTargetFPS(60);
  EXPECT_EQ(Timing_GetDelta(), 0);
  EXPECT_EQ(Timing_GetLastStamp(), 100);
  Timing_SetTargetFPS(0);
  EXPECT_EQ(Timing_GetLastStamp(), 0);
  EXPECT_DOUBLE_EQ(Timing_GetFPS(), 30.0);
}

}  // namespace

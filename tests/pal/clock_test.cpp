/*
 * Checks the clocks behind pal::GetClock(). The real clock counts nanoseconds, may not run
 * backwards and declines to take over a sleep, while the fake one moves by explicit calls and by
 * the sleeps it intercepts. The last test installs fake clocks in nested scopes and follows
 * GetClock() back to the real one.
 */
#include "pal/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(RealClockTest, CountsNanosecondsForwards) {
  pal::RealClock clock;
  EXPECT_EQ(clock.Frequency(), 1000000000);
  const int64_t first = clock.Counter();
  const int64_t second = clock.Counter();
  EXPECT_GE(second, first);
  EXPECT_GE(clock.TickMilliseconds(), 0);
  EXPECT_FALSE(clock.InterceptSleep(100));
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  pal::FakeClock clock(5000);
  EXPECT_EQ(clock.Frequency(), 1000000);
  EXPECT_EQ(clock.Counter(), 5000);
  EXPECT_EQ(clock.Counter(), 5000);
  clock.Advance(1500);
  EXPECT_EQ(clock.Counter(), 6500);
  // The fake counter runs at 1,000,000 a second, so 6500 is 6.5 ms, and the tick drops the
  // fraction.
  EXPECT_EQ(clock.TickMilliseconds(), 6);
  clock.Set(100);
  EXPECT_EQ(clock.Now(), 100);
}

TEST(FakeClockTest, WithoutCounterReportsFrequencyZero) {
  pal::FakeClock clock(2500);
  clock.SetHasCounter(false);
  EXPECT_EQ(clock.Frequency(), 0);
  EXPECT_EQ(clock.TickMilliseconds(), 2);
}

TEST(FakeClockTest, SleepsAreRecordedAndAdvanceTheClock) {
  pal::FakeClock clock;
  EXPECT_TRUE(clock.InterceptSleep(250));
  EXPECT_TRUE(clock.InterceptSleep(1000));
  EXPECT_EQ(clock.Now(), 1250);
  // Sleeps use the counter's own unit: 250 + 1000 moves Now() to 1250.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{250, 1000}));

  clock.SetAdvanceOnSleep(false);
  // The sleep is still taken and recorded as the third entry, but time stays at 1250.
  EXPECT_TRUE(clock.InterceptSleep(400));
  EXPECT_EQ(clock.Now(), 1250);
  EXPECT_EQ(clock.Sleeps().size(), 3u);

  clock.SpinTurn(30);
  EXPECT_EQ(clock.Now(), 1280);
  EXPECT_EQ(clock.Spins(), (std::vector<int64_t>{30}));

  clock.ClearRecords();
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_TRUE(clock.Spins().empty());
}

TEST(FakeClockTest, SleepsFromSeveralThreadsAllCount) {
  pal::FakeClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 100; ++i) clock.InterceptSleep(10);
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads x 100 sleeps x 10 = 4000. An update lost between threads would leave the sum or the
  // record count short.
  EXPECT_EQ(clock.Now(), 4000);
  EXPECT_EQ(clock.Sleeps().size(), 400u);
}

TEST(ClockInstallTest, RealClockIsTheDefaultAndScopesRestore) {
  pal::Clock& before = pal::GetClock();
  EXPECT_NE(dynamic_cast<pal::RealClock*>(&before), nullptr);
  pal::FakeClock outer;
  {
    pal::ScopedClock scope_outer(&outer);
    EXPECT_EQ(&pal::GetClock(), &outer);
    // Declared before its scope, so the clock is still alive when scope_inner puts the outer one
    // back.
    pal::FakeClock inner;
    {
      pal::ScopedClock scope_inner(&inner);
      EXPECT_EQ(&pal::GetClock(), &inner);
    }
    EXPECT_EQ(&pal::GetClock(), &outer);
  }
  EXPECT_EQ(&pal::GetClock(), &before);
  // Installing null restores the real clock as well.
  pal::InstallClock(&outer);
  pal::InstallClock(nullptr);
  EXPECT_EQ(&pal::GetClock(), &before);
}

}  // namespace

/*
 * Checks waits given in units of 100 nanoseconds, first against a fake clock that records sleeps
 * in microseconds, then against real time. A ScopedClock puts the fake in place for one test, so
 * its waits can be compared exactly. The last test shares one engine timer between three threads,
 * which may wake late.
 */
#include "pal/sleep_timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pal/clock.h"

namespace {

TEST(SleepTimerTest, NonPositiveDueTimesReturnAtOnce) {
  pal::FakeClock clock;
  pal::ScopedClock scope(&clock);
  pal::SleepTimer timer;
  timer.Wait(0);
  timer.Wait(-20);
  EXPECT_EQ(timer.WaitCount(), 0u);
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(SleepTimerTest, FakeClockTakesTheWaitRoundedUpToMicroseconds) {
  pal::FakeClock clock;
  pal::ScopedClock scope(&clock);
  pal::SleepTimer timer;
  timer.Wait(2500);  // 250 microseconds
  timer.Wait(25);    // 2.5 microseconds: never shorter than asked
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{250, 3}));
  // The fake starts at 0 and moves on by each sleep: 250 + 3 = 253.
  EXPECT_EQ(clock.Now(), 253);
  EXPECT_EQ(timer.WaitCount(), 2u);
}

TEST(SleepTimerTest, EngineTimersAreTwoDistinctObjects) {
  pal::SleepTimer& plain = pal::GetSleepTimer(pal::SleepMode::kPlain);
  pal::SleepTimer& precise = pal::GetSleepTimer(pal::SleepMode::kPrecise);
  EXPECT_NE(&plain, &precise);
  EXPECT_EQ(&plain, &pal::GetSleepTimer(pal::SleepMode::kPlain));
}

// Real waits: only lower bounds, and every thread waiting on the same timer
// waits at least its own time.
TEST(SleepTimerTest, RealWaitsLastAtLeastTheirTimeOnEveryThread) {
  pal::RealClock real;
  pal::SleepTimer& timer = pal::GetSleepTimer(pal::SleepMode::kPlain);
  constexpr int64_t kWaitNanoseconds = 2000000;
  // Sized before the threads start, so each writes its own element without a lock.
  std::vector<int64_t> elapsed(3, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < elapsed.size(); ++i) {
    threads.emplace_back([&, i] {
      const int64_t start = real.Counter();
      // 2000000 / 100 = 20000 units, which is 2 ms.
      timer.Wait(kWaitNanoseconds / 100);
      elapsed[i] = real.Counter() - start;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int64_t e : elapsed) EXPECT_GE(e, kWaitNanoseconds);
}

}  // namespace

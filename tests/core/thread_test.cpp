/*
 * Checks the life of an engine thread record, the thread-local mark that identifies the main
 * thread, and the lock guard. A test starts a routine on a record, the routine finds its test data
 * through user_data, and a wait or stop hands back the exit code. The fixture sets up the
 * main-thread slot before each of its tests and removes it afterwards. The guard tests at the end
 * run without the fixture.
 */
#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pal/clock.h"
#include "pal/thread.h"

namespace {

class CThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread_InitMainThread(); }
  void TearDown() override {
    // Clears an injected failure that a test did not use up, so that it cannot hit a thread
    // started by the next test.
    pal::InjectThreadCreateFailure(0, 0);
    Thread_ShutdownMainThread();
  }
};

uint32_t ReturnAtOnce(CThread*) { return 42; }

// Loops until asked to stop, counting its turns.
uint32_t LoopUntilStopped(CThread* thread) {
  // The user data must be an atomic counter that outlives the thread.
  auto* turns = static_cast<std::atomic<int>*>(thread->user_data);
  while (!thread->StopRequested()) {
    turns->fetch_add(1);
    std::this_thread::yield();
  }
  return 7;
}

// Once this returns, the routine has surely been entered, so a test can check a live thread
// without racing its start.
void WaitForTurns(const std::atomic<int>& turns) {
  while (turns.load() == 0) std::this_thread::yield();
}

TEST_F(CThreadTest, NewRecordIsZeroedWithALock) {
  CThread thread;
  EXPECT_EQ(thread.handle, 0u);
  EXPECT_EQ(thread.last_error, 0u);
  EXPECT_FALSE(thread.stop_request.load());
  EXPECT_FALSE(thread.running.load());
  EXPECT_EQ(thread.user_data, nullptr);
  EXPECT_EQ(thread.routine, nullptr);
  EXPECT_NE(thread.lock, nullptr);
}

TEST_F(CThreadTest, RoutineReturningAtOnceLeavesRunningFalseAndIsWaitable) {
  CThread thread;
  int data = 0;
  ASSERT_TRUE(Thread_Start(&thread, ReturnAtOnce, &data));
  EXPECT_EQ(thread.user_data, &data);
  EXPECT_EQ(Thread_Wait(&thread), 42u);
  EXPECT_FALSE(thread.running.load());
  // The wait gives up the handle but keeps the exit code, which is why a second wait can still
  // return 42.
  EXPECT_EQ(thread.handle, 0u);
  // Waiting again returns at once with the same exit code.
  EXPECT_EQ(Thread_Wait(&thread), 42u);
  // The record can start a new thread after the wait.
  ASSERT_TRUE(Thread_Start(&thread, ReturnAtOnce, nullptr));
  EXPECT_EQ(Thread_Wait(&thread), 42u);
}

TEST_F(CThreadTest, StopRequestEndsAThreadThatHonoursIt) {
  CThread thread;
  std::atomic<int> turns{0};
  ASSERT_TRUE(Thread_Start(&thread, LoopUntilStopped, &turns));
  WaitForTurns(turns);
  EXPECT_TRUE(thread.running.load());
  // Raises the stop flag, waits, and returns the routine's own exit code. The flag stays raised
  // afterwards.
  EXPECT_EQ(Thread_Stop(&thread), 7u);
  EXPECT_FALSE(thread.running.load());
  EXPECT_TRUE(thread.stop_request.load());
}

TEST_F(CThreadTest, DestroyingALiveRecordStopsAndWaitsFirst) {
  std::atomic<int> turns{0};
  auto* thread = new CThread();
  ASSERT_TRUE(Thread_Start(thread, LoopUntilStopped, &turns));
  WaitForTurns(turns);
  // Must stop and wait before the record goes; a thread left running would
  // read the freed record (the address sanitizer reports that).
  delete thread;
}

TEST_F(CThreadTest, FailedCreationLeavesRunningFalseWithTheErrorCode) {
  CThread thread;
  // One creation fails with code 11, which must turn up in last_error.
  pal::InjectThreadCreateFailure(11, 1);
  EXPECT_FALSE(Thread_Start(&thread, ReturnAtOnce, nullptr));
  EXPECT_FALSE(thread.running.load());
  EXPECT_EQ(thread.last_error, 11u);
  EXPECT_EQ(thread.handle, 0u);
  EXPECT_EQ(Thread_Wait(&thread), 0u);  // nothing to wait for
}

TEST_F(CThreadTest, BadStartsAreRefusedWithACode) {
  // Without a record there is nowhere to store a code, so the return value alone tells of the
  // refusal.
  EXPECT_FALSE(Thread_Start(nullptr, ReturnAtOnce, nullptr));

  CThread no_routine;
  EXPECT_FALSE(Thread_Start(&no_routine, nullptr, nullptr));
  EXPECT_EQ(no_routine.last_error, pal::kThreadErrorInvalid);

  CThread live;
  std::atomic<int> turns{0};
  ASSERT_TRUE(Thread_Start(&live, LoopUntilStopped, &turns));
  // The refused start must leave the first thread alone: the stop below still gets 7 from the
  // loop, not 42.
  EXPECT_FALSE(Thread_Start(&live, ReturnAtOnce, nullptr));
  EXPECT_EQ(live.last_error, pal::kThreadErrorBusy);
  EXPECT_EQ(Thread_Stop(&live), 7u);
}

TEST_F(CThreadTest, ThreadSleepWaitsSixteenMilliseconds) {
  pal::FakeClock clock;
  pal::ScopedClock scope(&clock);
  Thread_Sleep();
  // The clock records microseconds, so 16 ms appears as 16000.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{16000}));
}

TEST_F(CThreadTest, MainThreadSlotHoldsOneAndEngineThreadsNull) {
  const uint32_t slot = Tls_ProcessSlot();
  ASSERT_NE(slot, pal::kNoTlsSlot);
  EXPECT_EQ(Tls_GetValue(slot), reinterpret_cast<void*>(1));
  EXPECT_TRUE(Thread_IsMainThread());

  struct Seen {
    // Both starting values differ from the expected ones, so the checks fail if the routine never
    // writes them.
    void* value = reinterpret_cast<void*>(99);
    bool main = true;
  } seen;
  CThread thread;
  ASSERT_TRUE(Thread_Start(
      &thread,
      [](CThread* self) -> uint32_t {
        auto* s = static_cast<Seen*>(self->user_data);
        s->value = Tls_GetValue(Tls_ProcessSlot());
        s->main = Thread_IsMainThread();
        return 0;
      },
      &seen));
  Thread_Wait(&thread);
  EXPECT_EQ(seen.value, nullptr);
  EXPECT_FALSE(seen.main);
}

TEST_F(CThreadTest, EntryPointClearsTheSlotBeforeTheRoutine) {
  // A thread that somehow carries the main mark has it cleared by the entry.
  CThread record;
  record.routine = [](CThread* self) -> uint32_t {
    *static_cast<void**>(self->user_data) = Tls_GetValue(Tls_ProcessSlot());
    return 3;
  };
  void* seen = reinterpret_cast<void*>(99);
  record.user_data = &seen;
  // The record is filled in by hand because Thread_Start is bypassed; the entry point must still
  // clear this flag when the routine returns.
  record.running.store(true);
  uint32_t result = 0;
  std::thread([&] {
    Tls_SetValue(reinterpret_cast<void*>(1));
    result = Thread_EntryPoint(&record);
  }).join();
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(seen, nullptr);
  EXPECT_FALSE(record.running.load());
}

TEST_F(CThreadTest, NoThreadIsMainBeforeTheSlotExists) {
  Thread_ShutdownMainThread();
  EXPECT_EQ(Tls_ProcessSlot(), pal::kNoTlsSlot);
  EXPECT_FALSE(Thread_IsMainThread());
  Thread_InitMainThread();
  EXPECT_TRUE(Thread_IsMainThread());
}

TEST(MutexGuardTest, GuardOnAbsentMutexNeitherLocksNorFails) {
  MutexGuard guard(static_cast<Mutex*>(nullptr));
  SUCCEED();
}

TEST(MutexGuardTest, IsReentrant) {
  Mutex mutex;
  mutex.Create();
  // The same thread takes the lock twice; a lock that is not recursive would hang at the inner
  // guard.
  MutexGuard outer(mutex);
  MutexGuard inner(mutex);
  EXPECT_TRUE(mutex.IsCreated());
}

TEST(MutexGuardTest, ThreadsRacingToCreateShareOneLock) {
  // No Create() beforehand: every thread's first Lock() races to make it.
  for (int round = 0; round < 20; ++round) {
    // A fresh mutex each round, since only the first lock can race to create it.
    Mutex mutex;
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          MutexGuard guard(mutex);
          ++counter;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The counter is not atomic, so two separate locks could lose increments and end below 4 * 500
    // = 2000.
    ASSERT_EQ(counter, 2000);
  }
}

TEST(MutexGuardTest, DestroyedMutexCanBeCreatedAgain) {
  Mutex mutex;
  mutex.Create();
  mutex.Destroy();
  EXPECT_FALSE(mutex.IsCreated());
  // Lock() creates the mutex again by itself, with no Create() call.
  EXPECT_TRUE(mutex.Lock());
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsCreated());
}

}  // namespace

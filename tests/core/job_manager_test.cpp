/*
 * Exercises the job manager in two ways: first with queues run by hand, so that order, counts and
 * return values are exact, then with real worker threads, where results are awaited. Tokens tie
 * the tasks together: a token is a reference count, a task can hold one until it has run or been
 * cancelled, and another task can wait until that token is gone. The fixture owns one manager at a
 * time, and a derived fixture puts a fake clock under it to measure the main thread's time budget.
 * The random source, the draw script, the task cost and the global manager are process-wide, so
 * each test sets what it needs and the state must be put back before the next one.
 */
#include "core/job_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "core/timing.h"
#include "services/engine_globals.h"
#include "pal/clock.h"
#include "pal/sleep_timer.h"
#include "pal/thread.h"
#include "value/error.h"

namespace {

using ::testing::HasSubstr;

// A manager whose workers are not started unless a test starts them, so
// every queue is run by hand.
class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread_InitMainThread(); }
  void TearDown() override {
    // The manager goes first because tasks still queued run while it shuts down, and they may need
    // the main-thread state released below.
    manager_.reset();
    // The random source and the injected thread failure belong to the process, not to the manager,
    // so without these resets they would carry over into the next test.
    JobManager::SetRandomSource(nullptr);
    pal::InjectThreadCreateFailure(0, 0);
    Thread_ShutdownMainThread();
  }

  // Builds an initialised manager with no worker thread started. A second call in one test
  // destroys the earlier manager on the assignment, before the new one's Init, so references and
  // queue pointers from the first call must not be used afterwards.
  JobManager& Make(uint32_t hardware_threads) {
    manager_ = std::make_unique<JobManager>();
    manager_->SetDestroyQueuesOnDelete(true);
    manager_->Init(hardware_threads);
    return *manager_;
  }

  // What the runtime error reporter wrote to standard output while f ran.
  // The main thread has no game loaded, so each report is fatal and ends
  // the reporting until the error state is reset: every report starts
  // afresh, without the dialog.
  template <typename F>
  static std::string ReportOf(F&& f) {
    Error_ResetState();
    Error_SetShowDialogs(false);
    // GoogleTest allows one capture of standard output at a time, so f must not start its own or
    // call ReportOf again.
    testing::internal::CaptureStdout();
    f();
    const std::string out = testing::internal::GetCapturedStdout();
    Error_ResetState();
    EngineGlobals_Reset();
    return out;
  }

  std::unique_ptr<JobManager> manager_;
};

// Records the order tasks ran in.
struct Log {
  // These vectors have no lock. Record and RecordCancel are therefore given only to queues without
  // a running worker thread; tasks for live workers report through atomics instead.
  std::vector<int> ran;
  std::vector<int> cancelled;
};
struct Entry {
  Log* log;
  int tag;
};
void Record(void* data) {
  auto* e = static_cast<Entry*>(data);
  e->log->ran.push_back(e->tag);
}
void RecordCancel(void* data) {
  auto* e = static_cast<Entry*>(data);
  e->log->cancelled.push_back(e->tag);
}
void Nothing(void*) {}

// Waits for a condition that worker threads bring about. The limit is only
// there to turn a hang into a failure.
template <typename Condition>
bool Eventually(Condition condition) {
  // Real time from the steady clock, so neither a change of the system time nor a fake clock can
  // shorten or stretch the limit. The condition is called over and over and should have no side
  // effects.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The expected counts follow max(1, hardware - 2): 4 threads give 2 workers and 16 give 14, while
// 1, 2 and 3 all end at the minimum of one. Worker queues are indexed from 0, and the main-thread
// queue carries index -1 and has no thread.
TEST_F(JobManagerTest, WorkerCountFollowsTheHardwareThreads) {
  const struct {
    uint32_t hardware;
    int32_t workers;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
  for (const auto& c : cases) {
    JobManager& manager = Make(c.hardware);
    EXPECT_EQ(manager.GetWorkerCount(), c.workers) << c.hardware << " hardware threads";
    for (int32_t i = 0; i < c.workers; ++i) {
      ASSERT_NE(manager.GetWorkerQueue(i), nullptr);
      EXPECT_EQ(manager.GetWorkerQueue(i)->GetIndex(), i);
      EXPECT_NE(manager.GetWorkerQueue(i)->GetThread(), nullptr);
      EXPECT_EQ(manager.GetWorkerQueue(i)->GetState(), kJobQueueRunning);
      EXPECT_EQ(manager.GetWorkerQueue(i)->GetCapacity(), 8u);
    }
    EXPECT_EQ(manager.GetWorkerQueue(c.workers), nullptr);
    ASSERT_NE(manager.GetMainThreadQueue(), nullptr);
    EXPECT_EQ(manager.GetMainThreadQueue()->GetIndex(), -1);
    EXPECT_EQ(manager.GetMainThreadQueue()->GetThread(), nullptr);
  }
  EXPECT_GE(Make(0).GetWorkerCount(), 1);  // asks the system
}

TEST_F(JobManagerTest, DispatchPrefersIdleThenShortestQueue) {
  JobManager& manager = Make(6);  // 4 workers, each sampled in turn
  std::vector<int32_t> chosen;
  for (int i = 0; i < 8; ++i) {
    // AddTask returns a task id, not the queue it chose, so the choice is found by comparing
    // pending counts before and after the call.
    std::vector<int32_t> before;
    for (int32_t q = 0; q < 4; ++q) before.push_back(manager.GetWorkerQueue(q)->GetPendingCount());
    ASSERT_GE(manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false), 0);
    for (int32_t q = 0; q < 4; ++q) {
      if (manager.GetWorkerQueue(q)->GetPendingCount() != before[q]) chosen.push_back(q);
    }
  }
  // The first four tasks each find the next empty queue. After that every queue holds one task and
  // the first of the shortest wins: queue 0 goes to two, which leaves queue 1 as the next
  // shortest, and so on.
  EXPECT_EQ(chosen, (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 0);
  EXPECT_EQ(manager.GetPendingTaskCount(), 8);

  // Forcing the main thread bypasses the workers.
  ASSERT_GE(manager.AddTask(Nothing, nullptr, -1, nullptr, 0, true), 0);
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 1);
  EXPECT_EQ(manager.GetPendingTaskCount(), 9);
}

// Draws come from a script so the sampled queues are known.
std::vector<int> g_draws;
// Counts draws since the last reset rather than holding a position in the script, which lets a
// test check how many draws a dispatch made. The script repeats when it runs out and must not be
// empty, since its size is the divisor.
size_t g_next_draw = 0;
int ScriptedRandom() {
  const int value = g_draws[g_next_draw % g_draws.size()];
  ++g_next_draw;
  return value;
}

TEST_F(JobManagerTest, DispatchSamplesEightRandomWorkersOnBigMachines) {
  JobManager& manager = Make(16);  // 14 workers
  JobManager::SetRandomSource(ScriptedRandom);
  auto pending = [&](int32_t q) { return manager.GetWorkerQueue(q)->GetPendingCount(); };

  // An idle queue is taken at the first draw (27 % 14 = 13).
  g_draws = {27};
  g_next_draw = 0;
  manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false);
  EXPECT_EQ(g_next_draw, 1u);
  EXPECT_EQ(pending(13), 1);

  // A busy draw goes on to the next; the same worker may come up twice.
  g_draws = {13, 13, 5};
  // Worker 13 already has a task, so both draws of 13 are passed over and the third draw finds
  // worker 5 idle.
  g_next_draw = 0;
  manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false);
  EXPECT_EQ(g_next_draw, 3u);
  EXPECT_EQ(pending(5), 1);

  // No idle queue among the samples: eight draws, the first of the shortest.
  g_draws = {13, 5, 13, 5, 13, 5, 5, 13, 2};
  // Workers 13 and 5 hold one task each, so none of the first eight draws is idle and the tie goes
  // to 13, drawn first. The ninth value names the idle worker 2: it would be chosen if sampling
  // went one draw too far.
  g_next_draw = 0;
  manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false);  // 13 -> 2 pending
  EXPECT_EQ(g_next_draw, 8u);
  EXPECT_EQ(pending(13), 2);
  g_next_draw = 0;
  manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false);  // 5 is now the shortest
  EXPECT_EQ(pending(5), 2);
  // Worker 2 was idle throughout, so its empty queue confirms that dispatch settles for the best
  // of its samples and does not search all workers.
  EXPECT_EQ(pending(2), 0);
}

TEST_F(JobManagerTest, FirstTokenAndFirstTaskIdAreZero) {
  // Init starts the process-wide task-id counter again, so ids are absolute.
  JobManager& manager = Make(4);
  EXPECT_EQ(manager.CreateTaskToken(), 0);
  EXPECT_EQ(manager.CreateTaskToken(), 1);
  EXPECT_EQ(manager.AddTask(Nothing, nullptr, -1, nullptr, 0, false), 0);
  EXPECT_EQ(manager.AddTask(Nothing, nullptr, -1, nullptr, 0, true), 1);
  // The queue's own AddTask takes the cancel function second and the data third, unlike the
  // manager's. Its id still continues the same sequence, so ids are unique across queues and entry
  // points.
  EXPECT_EQ(manager.GetMainThreadQueue()->AddTask(Nothing, nullptr, nullptr, -1, nullptr, 0), 2);
}

// A refused task gives -1, and -1 counts as complete, so code that waits on the returned id
// without checking it does not wait forever.
TEST_F(JobManagerTest, TaskWithoutFunctionIsRefused) {
  JobManager& manager = Make(4);
  EXPECT_EQ(manager.AddTask(nullptr, nullptr, -1, nullptr, 0, false), -1);
  EXPECT_EQ(manager.AddTask(nullptr, nullptr, -1, nullptr, 0, true), -1);
  EXPECT_EQ(manager.GetPendingTaskCount(), 0);
  EXPECT_TRUE(manager.IsTaskComplete(-1));
}

TEST_F(JobManagerTest, TokenReferenceCounts) {
  JobManager& manager = Make(4);
  const int32_t token = manager.CreateTaskToken();
  // Creating a token already counts as one reference, held by the creator, who has to release it.
  EXPECT_EQ(manager.GetTaskTokenCount(token), 1);
  EXPECT_TRUE(manager.AcquireTaskToken(token));
  EXPECT_EQ(manager.GetTaskTokenCount(token), 2);
  manager.ReleaseTaskToken(token);
  EXPECT_TRUE(manager.TaskTokenExists(token));
  manager.ReleaseTaskToken(token);  // the last release removes it
  EXPECT_FALSE(manager.TaskTokenExists(token));
  EXPECT_EQ(manager.GetTaskTokenCount(token), -1);

  const int32_t a = manager.CreateTaskToken();
  const int32_t b = manager.CreateTaskToken();
  manager.ReleaseTaskToken(a);
  // Only b still exists. A count of 2 reaches it, a count of 1 sees just the released a, and a
  // zero or negative count or a null list gives false.
  const int32_t list[] = {a, b};
  EXPECT_TRUE(manager.AnyTaskTokenExists(list, 2));
  EXPECT_FALSE(manager.AnyTaskTokenExists(list, 1));
  EXPECT_FALSE(manager.AnyTaskTokenExists(list, 0));
  EXPECT_FALSE(manager.AnyTaskTokenExists(list, -3));
  EXPECT_FALSE(manager.AnyTaskTokenExists(nullptr, 2));
}

TEST_F(JobManagerTest, TokenMisuseIsReported) {
  JobManager& manager = Make(4);
  const int32_t token = manager.CreateTaskToken();
  manager.ReleaseTaskToken(token);

  EXPECT_THAT(ReportOf([&] { manager.ReleaseTaskToken(token); }),
              HasSubstr("JobManager::ReleaseTaskToken() - token 0 doesn't exist\n"));
  // Starts as true so that the false checked below can only have come from the call.
  bool acquired = true;
  EXPECT_THAT(ReportOf([&] { acquired = manager.AcquireTaskToken(77); }),
              HasSubstr("JobManager::AcquireTaskToken() - token 77 doesn't exist\n"));
  EXPECT_FALSE(acquired);
}

// Traces the count: 1 from creation, 2 once the task is added, 1 after the creator's release, and
// gone after the task has run. A creator can thus let go right after queueing and leave the
// token's lifetime to the task.
TEST_F(JobManagerTest, TaskHoldsItsTokenUntilItHasRun) {
  JobManager& manager = Make(4);
  const int32_t token = manager.CreateTaskToken();
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  ASSERT_GE(manager.AddTask(Nothing, nullptr, token, nullptr, 0, true), 0);
  EXPECT_EQ(manager.GetTaskTokenCount(token), 2);
  manager.ReleaseTaskToken(token);  // the creator lets go; the task still holds it
  EXPECT_TRUE(manager.TaskTokenExists(token));
  EXPECT_TRUE(queue->RunNextTask());
  EXPECT_FALSE(manager.TaskTokenExists(token));
}

TEST_F(JobManagerTest, UnknownTokenOfATaskIsReportedAndKept) {
  JobManager& manager = Make(4);
  // The task is accepted although its token is unknown, and it keeps the number, which is why the
  // release after the run is reported as well. An ASSERT inside the lambda leaves only the lambda,
  // not the test.
  EXPECT_THAT(ReportOf([&] { ASSERT_GE(manager.AddTask(Nothing, nullptr, 55, nullptr, 0, true), 0); }),
              HasSubstr("JobManager::AcquireTaskToken() - token 55 doesn't exist\n"));
  bool ran = false;
  EXPECT_THAT(ReportOf([&] { ran = manager.GetMainThreadQueue()->RunNextTask(); }),
              HasSubstr("JobManager::ReleaseTaskToken() - token 55 doesn't exist\n"));
  EXPECT_TRUE(ran);
}

// RunNextTask returns false only when tasks are pending but all of them are blocked. It returns
// true both after running a task and on an empty queue, so a true result alone does not show that
// anything ran.
TEST_F(JobManagerTest, BlockedTaskIsOvertakenByALaterReadyTask) {
  JobManager& manager = Make(4);
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  const int32_t token = manager.CreateTaskToken();
  Log log;
  Entry blocked{&log, 1}, ready{&log, 2};
  ASSERT_GE(manager.AddTask(Record, &blocked, -1, &token, 1, true), 0);
  ASSERT_GE(manager.AddTask(Record, &ready, -1, nullptr, 0, true), 0);

  EXPECT_TRUE(queue->RunNextTask());
  EXPECT_EQ(log.ran, (std::vector<int>{2}));
  EXPECT_FALSE(queue->RunNextTask());  // only the blocked task is left
  EXPECT_EQ(queue->GetPendingCount(), 1);

  manager.ReleaseTaskToken(token);
  EXPECT_TRUE(queue->RunNextTask());
  EXPECT_EQ(log.ran, (std::vector<int>{2, 1}));
  EXPECT_TRUE(queue->RunNextTask());  // nothing pending
}

TEST_F(JobManagerTest, DependencyListIsCopied) {
  JobManager& manager = Make(4);
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  int32_t tokens[] = {manager.CreateTaskToken()};
  Log log;
  Entry e{&log, 1};
  ASSERT_GE(manager.AddTask(Record, &e, -1, tokens, 1, true), 0);
  tokens[0] = 999;  // the caller's array may change after the call
  // Had the queue kept a pointer to the array, it would now look up 999, find no such token and
  // treat the task as ready.
  EXPECT_FALSE(queue->RunNextTask());
  // The number is written out because the array no longer holds it; the first token of a fresh
  // manager is 0.
  manager.ReleaseTaskToken(0);
  EXPECT_TRUE(queue->RunNextTask());
  EXPECT_EQ(log.ran, (std::vector<int>{1}));
}

TEST_F(JobManagerTest, RingGrowsAcrossTheWrapAndKeepsOrder) {
  JobManager& manager = Make(4);
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  Log log;
  std::vector<Entry> entries;
  entries.reserve(32);
  // Tasks keep pointers into this vector, so it is filled completely before the first address is
  // taken; a later reallocation would leave queued tasks with dangling data.
  for (int i = 0; i < 32; ++i) entries.push_back({&log, i});
  int next = 0;
  for (; next < 6; ++next) queue->AddTask(Record, nullptr, &entries[next], -1, nullptr, 0);
  for (int i = 0; i < 5; ++i) queue->RunNextTask();  // head moves on to 5
  // One task is left at position 5 of 8, so the new ones run past the end of the ring and continue
  // at its start before it has to grow. 1 + 14 = 15 pending tasks need a capacity of 16, and
  // growth has to carry both parts over in queue order.
  for (; next < 20; ++next) queue->AddTask(Record, nullptr, &entries[next], -1, nullptr, 0);
  EXPECT_EQ(queue->GetPendingCount(), 15);
  EXPECT_EQ(queue->GetCapacity(), 16u);
  EXPECT_EQ(queue->GetHighWaterMark(), 15u);
  while (queue->GetPendingCount() > 0) queue->RunNextTask();
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(log.ran, expected);
}

TEST_F(JobManagerTest, CancelRemovesOneQueuedTask) {
  JobManager& manager = Make(4);
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  Log log;
  Entry a{&log, 1}, b{&log, 2}, c{&log, 3};
  queue->AddTask(Record, RecordCancel, &a, -1, nullptr, 0);
  // The task in the middle is the one cancelled, so the queue has to close a gap and still run the
  // first and the third in order.
  const int64_t middle = queue->AddTask(Record, RecordCancel, &b, -1, nullptr, 0);
  queue->AddTask(Record, nullptr, &c, -1, nullptr, 0);

  EXPECT_TRUE(manager.CancelTask(middle));
  EXPECT_EQ(log.cancelled, (std::vector<int>{2}));
  EXPECT_FALSE(manager.CancelTask(middle));
  EXPECT_FALSE(manager.CancelTask(12345));
  EXPECT_EQ(queue->GetPendingCount(), 2);
  while (queue->GetPendingCount() > 0) queue->RunNextTask();
  EXPECT_EQ(log.ran, (std::vector<int>{1, 3}));
}

TEST_F(JobManagerTest, CancelledTaskLetsGoOfItsToken) {
  JobManager& manager = Make(4);
  JobTaskQueue* queue = manager.GetMainThreadQueue();
  const int32_t token = manager.CreateTaskToken();
  const int64_t holder = manager.AddTask(Nothing, nullptr, token, nullptr, 0, true);
  // The queued holder now has the only reference. If cancelling it did not release the token, the
  // dependent task would stay blocked for good.
  manager.ReleaseTaskToken(token);
  Log log;
  Entry dependent{&log, 9};
  manager.AddTask(Record, &dependent, -1, &token, 1, true);

  EXPECT_TRUE(manager.CancelTask(holder));
  EXPECT_FALSE(manager.TaskTokenExists(token));
  EXPECT_TRUE(queue->RunNextTask());
  EXPECT_EQ(log.ran, (std::vector<int>{9}));
}

TEST_F(JobManagerTest, CancelFindsTasksOnWorkerQueues) {
  JobManager& manager = Make(6);
  Log log;
  Entry e{&log, 1};
  // Queue 3 is the last of the four workers, so the manager has to look through all of them to
  // find the id.
  const int64_t id = manager.GetWorkerQueue(3)->AddTask(Record, RecordCancel, &e, -1, nullptr, 0);
  EXPECT_FALSE(manager.IsTaskComplete(id));
  EXPECT_TRUE(manager.CancelTask(id));
  EXPECT_TRUE(manager.IsTaskComplete(id));
  EXPECT_EQ(log.cancelled, (std::vector<int>{1}));
  EXPECT_TRUE(log.ran.empty());
}

struct CompletionProbe {
  JobManager* manager;
  int64_t id = -1;
  // Starts as true, so the check fails if the task never ran or never wrote its answer.
  bool complete_while_running = true;
};

TEST_F(JobManagerTest, TaskIsCompleteOnlyOnceNeitherQueuedNorRunning) {
  JobManager& manager = Make(4);
  CompletionProbe probe{&manager};
  // The id is stored only after AddTask returns. That is in time here because the task waits for
  // RunNextTask below; on a live worker it could run before the id was set.
  probe.id = manager.AddTask(
      [](void* data) {
        auto* p = static_cast<CompletionProbe*>(data);
        p->complete_while_running = p->manager->IsTaskComplete(p->id);
      },
      &probe, -1, nullptr, 0, true);
  EXPECT_FALSE(manager.IsTaskComplete(probe.id));
  EXPECT_EQ(manager.GetMainThreadQueue()->GetRunningTask(), -1);
  EXPECT_TRUE(manager.GetMainThreadQueue()->RunNextTask());
  EXPECT_FALSE(probe.complete_while_running);
  EXPECT_TRUE(manager.IsTaskComplete(probe.id));
  EXPECT_EQ(manager.GetMainThreadQueue()->GetRunningTask(), -1);
  // An id that was never issued also counts as complete. Completion means neither queued nor
  // running, and does not tell a finished task from a cancelled or unknown one.
  EXPECT_TRUE(manager.IsTaskComplete(987654));
}

TEST_F(JobManagerTest, ShutdownRunsWhatIsStillQueued) {
  JobManager& manager = Make(4);
  Log log;
  Entry plain{&log, 1}, with_cancel{&log, 2}, on_main{&log, 3}, worker_plain{&log, 4};
  manager.GetWorkerQueue(1)->AddTask(Record, nullptr, &plain, -1, nullptr, 0);
  // A leftover task with a cancel function has that function called at shutdown instead of being
  // run, so tag 2 appears only among the cancelled.
  manager.GetWorkerQueue(1)->AddTask(Record, RecordCancel, &with_cancel, -1, nullptr, 0);
  manager.AddTask(Record, &on_main, -1, nullptr, 0, true);
  manager.GetWorkerQueue(0)->AddTask(Record, nullptr, &worker_plain, -1, nullptr, 0);

  manager.Shutdown();
  // Worker queues in order, then the main-thread queue.
  EXPECT_EQ(log.ran, (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(log.cancelled, (std::vector<int>{2}));
  EXPECT_EQ(manager.GetPendingTaskCount(), 0);
  for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
    EXPECT_EQ(manager.GetWorkerQueue(q)->GetState(), kJobQueueStopping);
  }
}

struct Chain {
  JobTaskQueue* queue;
  int runs = 0;
};
void ChainStep(void* data) {
  auto* c = static_cast<Chain*>(data);
  // The first and second runs each queue another step and the third does not. Shutdown must keep
  // going until the queue is empty; a single pass over the tasks present at the start would stop
  // after one run.
  if (++c->runs < 3) c->queue->AddTask(ChainStep, nullptr, c, -1, nullptr, 0);
}

TEST_F(JobManagerTest, ShutdownAlsoRunsTasksQueuedByLeftovers) {
  JobManager& manager = Make(4);
  Chain chain{manager.GetMainThreadQueue()};
  chain.queue->AddTask(ChainStep, nullptr, &chain, -1, nullptr, 0);
  manager.Shutdown();
  EXPECT_EQ(chain.runs, 3);
  EXPECT_EQ(manager.GetPendingTaskCount(), 0);
}

int64_t g_task_cost = 0;
pal::FakeClock* g_fake = nullptr;
// Stands in for work by moving the fake clock, so the time a task takes is exact and the test does
// not have to wait.
void CostlyTask(void*) { g_fake->Advance(g_task_cost); }

class MainThreadBudgetTest : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    g_fake = &clock_;
    // Timing is started again while the fake clock is already installed, because the fixture's
    // members are constructed before SetUp runs.
    Timing_Shutdown();
    Timing_Init();
  }
  void TearDown() override {
    manager_.reset();  // leftovers run at shutdown and still use the clock
    Timing_Shutdown();
    g_fake = nullptr;
    JobManagerTest::TearDown();
  }
  pal::FakeClock clock_{5000};
  // Declared after clock_ so that it is destroyed first and the installed pointer does not outlive
  // the clock.
  pal::ScopedClock scope_{&clock_};
};

// The return value is the unused part of the budget and does not go below zero, even for a
// negative budget.
TEST_F(MainThreadBudgetTest, EmptyQueueReturnsTheBudget) {
  JobManager& manager = Make(4);
  EXPECT_EQ(manager.RunMainThreadTasks(1000), 1000);
  EXPECT_EQ(manager.RunMainThreadTasks(0), 0);
  EXPECT_EQ(manager.RunMainThreadTasks(-50), 0);
}

TEST_F(MainThreadBudgetTest, TasksRunUntilTheBudgetIsSpent) {
  JobManager& manager = Make(4);
  // The budget limits when a task may start, not how long it may take: the fourth starts at 900
  // and overruns by 200, which is returned as 0. The second call runs the fifth task and has 1000
  // - 300 = 700 left.
  g_task_cost = 300;
  for (int i = 0; i < 5; ++i) manager.AddTask(CostlyTask, nullptr, -1, nullptr, 0, true);
  // 300, 600, 900 are inside 1000; the fourth task ends at 1200.
  EXPECT_EQ(manager.RunMainThreadTasks(1000), 0);
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 1);
  EXPECT_EQ(manager.RunMainThreadTasks(1000), 700);
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 0);
}

TEST_F(MainThreadBudgetTest, APendingTaskGetsOneTurnEvenWithoutBudget) {
  JobManager& manager = Make(4);
  g_task_cost = 10;
  manager.AddTask(CostlyTask, nullptr, -1, nullptr, 0, true);
  manager.AddTask(CostlyTask, nullptr, -1, nullptr, 0, true);
  EXPECT_EQ(manager.RunMainThreadTasks(0), 0);
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 1);
}

// The only task is blocked and never runs, so the 500 units on the clock come from the waiting
// itself. The call ends when the budget does and leaves the task queued for a later one.
TEST_F(MainThreadBudgetTest, BlockedTasksSpinOutTheBudget) {
  JobManager& manager = Make(4);
  const int32_t token = manager.CreateTaskToken();
  manager.AddTask(Nothing, nullptr, -1, &token, 1, true);
  EXPECT_EQ(manager.RunMainThreadTasks(500), 0);
  EXPECT_EQ(clock_.Now(), 5500);
  EXPECT_EQ(manager.GetMainThreadQueue()->GetPendingCount(), 1);
  EXPECT_TRUE(clock_.Sleeps().empty());  // the main-thread queue never sleeps
}

// ---- With worker threads running (real clock) ----------------------------

TEST_F(JobManagerTest, WorkersRunTheirTasks) {
  JobManager& manager = Make(4);
  manager.StartWorkers();
  std::atomic<int> done{0};
  std::vector<int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(manager.AddTask([](void* d) { static_cast<std::atomic<int>*>(d)->fetch_add(1); },
                                  &done, -1, nullptr, 0, false));
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == 40; }));
  // The counter rises inside the task function, shortly before the queue marks the task as
  // finished, so completion has to be awaited separately.
  ASSERT_TRUE(Eventually([&] {
    for (int64_t id : ids) {
      if (!manager.IsTaskComplete(id)) return false;
    }
    return true;
  }));
  EXPECT_EQ(manager.GetPendingTaskCount(), 0);
  manager.Shutdown();
  for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
    EXPECT_FALSE(manager.GetWorkerQueue(q)->GetThread()->running.load());
  }
}

// Idle workers wait for work instead of polling: while their queues stay
// empty they make no timer waits at all, and a task added later still wakes
// one and runs.
TEST_F(JobManagerTest, IdleWorkersWaitWithoutPollingAndWakeForWork) {
  JobManager& manager = Make(4);
  manager.StartWorkers();
  ASSERT_TRUE(Eventually([&] {
    for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
      if (manager.GetWorkerQueue(q)->GetState() != kJobQueueIdle) return false;
    }
    return true;
  }));
  // Read only after all workers report idle, so waits made while starting up are not counted. The
  // sleep below comes from the standard library and does not add to this timer's count.
  const uint64_t waits = pal::GetSleepTimer(pal::SleepMode::kPlain).WaitCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pal::GetSleepTimer(pal::SleepMode::kPlain).WaitCount(), waits)
      << "an idle worker made timer waits";
  std::atomic<int> done{0};
  for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
    // Adds to each queue directly rather than through dispatch, so every worker has to wake up by
    // itself.
    manager.GetWorkerQueue(q)->AddTask(
        [](void* d) { static_cast<std::atomic<int>*>(d)->fetch_add(1); }, nullptr, &done, -1,
        nullptr, 0);
  }
  ASSERT_TRUE(Eventually([&] { return done.load() == manager.GetWorkerCount(); }));
  manager.Shutdown();
  for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
    EXPECT_EQ(manager.GetWorkerQueue(q)->GetState(), kJobQueueStopping);
    EXPECT_FALSE(manager.GetWorkerQueue(q)->GetThread()->running.load());
  }
}

// Guards the moment when a worker has taken a task off its queue but not yet run it: if the task
// looked complete then, ran would still be false. The many rounds give that short gap a chance to
// show. Waiting for completion also keeps the round's local flag alive for as long as the task
// uses it.
TEST_F(JobManagerTest, CompleteOnAWorkerMeansTheFunctionHasRun) {
  JobManager& manager = Make(4);
  manager.StartWorkers();
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> ran{false};
    const int64_t id = manager.AddTask(
        [](void* d) { static_cast<std::atomic<bool>*>(d)->store(true); }, &ran, -1, nullptr, 0,
        false);
    ASSERT_TRUE(Eventually([&] { return manager.IsTaskComplete(id); }));
    ASSERT_TRUE(ran.load()) << "round " << round;
  }
}

TEST_F(JobManagerTest, WorkersHonourDependencies) {
  JobManager& manager = Make(4);
  manager.StartWorkers();
  struct Pair {
    std::atomic<bool> let_first_finish{false};
    std::atomic<bool> first_done{false};
    std::atomic<bool> second_ran{false};
    std::atomic<bool> second_saw_first_done{false};
  } pair;
  const int32_t token = manager.CreateTaskToken();
  manager.AddTask(
      [](void* d) {
        auto* p = static_cast<Pair*>(d);
        while (!p->let_first_finish.load()) std::this_thread::yield();
        p->first_done.store(true);
      },
      &pair, token, nullptr, 0, false);
  // This must follow the AddTask above, which takes the task's own reference. Released earlier,
  // the token would already be gone and the second task would not wait.
  manager.ReleaseTaskToken(token);  // only the first task holds it now
  manager.AddTask(
      [](void* d) {
        auto* p = static_cast<Pair*>(d);
        p->second_saw_first_done.store(p->first_done.load());
        p->second_ran.store(true);
      },
      &pair, -1, &token, 1, false);
  // Gives a worker that ignores the dependency time to run the second task. The first cannot
  // finish yet, so the check below cannot fail by bad timing.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(pair.second_ran.load());
  pair.let_first_finish.store(true);
  ASSERT_TRUE(Eventually([&] { return pair.second_ran.load(); }));
  EXPECT_TRUE(pair.second_saw_first_done.load());
  // Needs no further wait: the second task could start only once the token was gone.
  EXPECT_FALSE(manager.TaskTokenExists(token));
}

TEST_F(JobManagerTest, TokenMisuseOnAWorkerGoesToTheConsoleOnly) {
  JobManager& manager = Make(3);  // one worker
  manager.StartWorkers();
  struct Probe {
    JobManager* manager;
    std::atomic<bool> main_thread{true};
    std::atomic<bool> returned{false};
  } probe{&manager};
  testing::internal::CaptureStdout();
  const int64_t id = manager.AddTask(
      [](void* d) {
        auto* p = static_cast<Probe*>(d);
        p->main_thread.store(Thread_IsMainThread());
        p->manager->ReleaseTaskToken(4242);  // reported, never thrown here
        p->returned.store(true);
      },
      &probe, -1, nullptr, 0, false);
  // The result is kept and the capture ended before it is asserted, since a failing ASSERT returns
  // at once and would leave standard output captured.
  const bool finished = Eventually([&] { return manager.IsTaskComplete(id); });
  const std::string output = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(probe.main_thread.load());
  EXPECT_TRUE(probe.returned.load());
  EXPECT_EQ(output, "JobManager::ReleaseTaskToken() - token 4242 doesn't exist\n");
}

TEST_F(JobManagerTest, WorkerThatCouldNotStartKeepsItsTasksUntilShutdown) {
  JobManager& manager = Make(4);  // 2 workers
  // One failure is injected and the workers start in order, so worker 0 gets it, with 11 as its
  // last error, and worker 1 starts normally.
  pal::InjectThreadCreateFailure(11, 1);
  manager.StartWorkers();
  CThread* failed = manager.GetWorkerQueue(0)->GetThread();
  EXPECT_FALSE(failed->running.load());
  EXPECT_EQ(failed->last_error, 11u);
  EXPECT_NE(manager.GetWorkerQueue(1)->GetThread()->handle, 0u);

  Log log;
  Entry e{&log, 1};
  manager.GetWorkerQueue(0)->AddTask(Record, nullptr, &e, -1, nullptr, 0);
  EXPECT_EQ(manager.GetWorkerQueue(0)->GetPendingCount(), 1);
  manager.Shutdown();
  EXPECT_EQ(log.ran, (std::vector<int>{1}));
}

// Workers asked to start with their first task start no thread until a task
// comes: a queue with a task queued before the request starts at once, the
// rest stay idle without a thread, a task sent later starts exactly the
// worker it went to, and a shutdown joins only the workers that started.
TEST_F(JobManagerTest, WorkersStartedOnFirstTaskStartOnlyWithWork) {
  JobManager& manager = Make(5);  // 3 workers
  std::atomic<int> done{0};
  const auto count = [](void* d) { static_cast<std::atomic<int>*>(d)->fetch_add(1); };
  // Placed on the last queue, before start on first task is requested, so the request itself has
  // to notice the waiting task and start worker 2 but not the other two.
  manager.GetWorkerQueue(2)->AddTask(count, nullptr, &done, -1, nullptr, 0);
  manager.StartWorkersOnFirstTask();
  ASSERT_TRUE(Eventually([&] { return done.load() == 1; }));
  EXPECT_NE(manager.GetWorkerQueue(2)->GetThread()->handle, 0u);
  for (int32_t q : {0, 1}) {
    EXPECT_EQ(manager.GetWorkerQueue(q)->GetThread()->handle, 0u) << "worker " << q;
    EXPECT_EQ(manager.GetWorkerQueue(q)->GetState(), kJobQueueIdle) << "worker " << q;
  }
  // Dispatch takes the first idle queue: worker 0.
  const int64_t id = manager.AddTask(count, &done, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return manager.IsTaskComplete(id); }));
  EXPECT_EQ(done.load(), 2);
  EXPECT_NE(manager.GetWorkerQueue(0)->GetThread()->handle, 0u);
  EXPECT_EQ(manager.GetWorkerQueue(1)->GetThread()->handle, 0u);
  manager.Shutdown();
  for (int32_t q = 0; q < manager.GetWorkerCount(); ++q) {
    // A handle of 0 means that no thread is held: either it was never created, as for worker 1, or
    // it has been joined, as for workers 0 and 2.
    EXPECT_EQ(manager.GetWorkerQueue(q)->GetThread()->handle, 0u) << "worker " << q << " not joined";
    EXPECT_FALSE(manager.GetWorkerQueue(q)->GetThread()->running.load());
  }
  // After the shutdown a task starts nothing: it runs with the leftovers of
  // the next shutdown.
  Log log;
  Entry e{&log, 7};
  manager.GetWorkerQueue(1)->AddTask(Record, nullptr, &e, -1, nullptr, 0);
  EXPECT_EQ(manager.GetWorkerQueue(1)->GetThread()->handle, 0u);
  manager.GetWorkerQueue(1)->Shutdown();
  EXPECT_EQ(log.ran, (std::vector<int>{7}));
}

TEST(JobManagerGlobalTest, TheEnginesManagerStartsNoWorkerBeforeItsFirstTask) {
  JobManager* manager = JobManager_Startup(5);
  for (int32_t q = 0; q < manager->GetWorkerCount(); ++q) {
    EXPECT_EQ(manager->GetWorkerQueue(q)->GetThread()->handle, 0u) << "worker " << q;
  }
  std::atomic<bool> ran{false};
  const int64_t id = manager->AddTask([](void* d) { static_cast<std::atomic<bool>*>(d)->store(true); },
                                      &ran, -1, nullptr, 0, false);
  ASSERT_TRUE(Eventually([&] { return manager->IsTaskComplete(id); }));
  EXPECT_TRUE(ran.load());
  // The global manager outlives a test unless it is destroyed, and the next test expects to begin
  // without one.
  JobManager_Destroy();
}

TEST(JobManagerGlobalTest, StartupAndDestroyOwnTheGlobalManager) {
  EXPECT_EQ(g_JobManager, nullptr);
  JobManager* manager = JobManager_Startup(3);
  EXPECT_EQ(g_JobManager, manager);
  EXPECT_EQ(manager->GetWorkerCount(), 1);
  // A standalone queue answers token questions through the global manager.
  JobTaskQueue queue(-1, false);
  const int32_t token = manager->CreateTaskToken();
  queue.AddTask(Nothing, nullptr, nullptr, token, nullptr, 0);
  EXPECT_EQ(manager->GetTaskTokenCount(token), 2);
  // Has to run before JobManager_Destroy, because this queue releases the task's token through the
  // global manager.
  queue.RunNextTask();
  EXPECT_EQ(manager->GetTaskTokenCount(token), 1);
  JobManager_Destroy();
  EXPECT_EQ(g_JobManager, nullptr);
  JobManager_Destroy();  // a second call is harmless
}

}  // namespace

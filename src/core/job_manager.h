// The job manager: background work on worker threads, plus one queue that
// only the main thread runs, within a time budget, while the main loop waits
// out the rest of a frame.
//
// Every worker owns one JobTaskQueue and runs only that queue. A task may
// depend on task tokens: reference-counted numbers. A task that holds a token
// releases it when it has run (or was cancelled), and a task whose dependency
// tokens still exist is skipped, so a later ready task of the same queue may
// overtake it (queued tasks therefore do not keep their order).
//
// Lock order: queue lock, then token lock (the ready test holds both). A
// task's function runs with no lock held.
//
// Runtime errors of token misuse go through Error_Raise; on a worker thread
// that only writes to the debug console (nothing is thrown into a worker).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/hash_map.h"
#include "core/mutex.h"

class CThread;
class JobManager;

using JobFunction = void (*)(void* user_data);

// One queued piece of work. Allocated through the memory manager and freed
// after it has run or been cancelled.
struct JobTask {
  int64_t id = -1;
  JobFunction function = nullptr;
  // Called with the user data instead of the function when the task is
  // cancelled or still queued at shutdown.
  JobFunction cancel_function = nullptr;
  void* user_data = nullptr;
  // The token this task holds and releases when it has run; -1 for none.
  int32_t token = -1;
  // The task's own copy of its dependency tokens, or null.
  int32_t* dependency_tokens = nullptr;
  int32_t dependency_count = 0;
};

// Queue states.
enum : int32_t {
  kJobQueueRunning = 1,  // a task was pending on the last turn (and as created)
  kJobQueueIdle = 2,     // nothing pending
  kJobQueueStopping = 3, // set by shutdown
};

class JobTaskQueue {
 public:
  // index is the worker's number (-1 for the main-thread queue). A queue
  // without a thread is run by whoever calls RunOrSleep. The manager answers
  // the token questions; null means the global job manager.
  JobTaskQueue(int32_t index, bool with_thread, JobManager* manager = nullptr);
  // Shutdown, then the thread record, the lock and the ring are freed.
  ~JobTaskQueue();
  JobTaskQueue(const JobTaskQueue&) = delete;
  JobTaskQueue& operator=(const JobTaskQueue&) = delete;

  // Queues a task; returns its id, or -1 (no function, or out of memory).
  int64_t AddTask(JobFunction function, JobFunction cancel_function, void* user_data,
                  int32_t token, const int32_t* dependency_tokens, int32_t dependency_count);
  // One turn of a worker: runs a ready task. When nothing ran, a queue with
  // a thread waits: with nothing pending until a task arrives or the queue
  // stops (an idle worker costs nothing), with only blocked tasks pending
  // 250 microseconds (their tokens belong to other queues). True when a task
  // ran.
  bool RunOrSleep();
  // Runs the first ready task. True when one ran or nothing is pending;
  // false when every pending task is blocked.
  bool RunNextTask();
  // Removes a queued task, calling its cancel function. True when found.
  bool CancelTask(int64_t id);
  // True when the id is neither running nor queued here.
  bool IsTaskComplete(int64_t id);
  // Stops the thread (stop request, wait), then every task still queued runs
  // its cancel function, or its function when it has none.
  void Shutdown();
  // Starts the queue's worker thread with the first task queued from now on
  // (at once when tasks are pending already), so a run that never queues
  // background work starts no thread. Until then the queue counts as idle.
  void StartWorkerOnFirstTask();

  int32_t GetPendingCount() const { return pending_.load(); }
  int32_t GetState() const { return state_.load(); }
  int64_t GetRunningTask() const { return running_task_.load(); }
  int32_t GetIndex() const { return index_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetHighWaterMark() const { return high_water_mark_; }
  CThread* GetThread() const { return thread_; }

 private:
  JobManager* Manager() const;
  // Doubles the ring (2 when it was empty); false when out of memory.
  bool GrowRing();
  // Releases a task's held token, then frees its dependencies and the record.
  void FinishTask(JobTask* task);
  // Wakes the worker waiting in RunOrSleep (a task arrived, or the queue stops).
  void WakeWorker();
  // The worker's wait with nothing pending.
  void WaitForWork();
  // Starts the worker when StartWorkerOnFirstTask asked for it and the
  // queue is not stopping.
  void StartAskedWorker();

  CThread* thread_ = nullptr;
  JobTask** ring_ = nullptr;
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  std::atomic<int32_t> pending_{0};
  uint32_t capacity_ = 0;
  uint32_t high_water_mark_ = 0;
  int32_t index_ = -1;
  std::atomic<int32_t> state_{kJobQueueRunning};
  std::atomic<int64_t> running_task_{-1};
  Mutex lock_;
  JobManager* manager_ = nullptr;
  // The idle worker's wait. A waker changes what the worker waits for
  // (pending, state) first and then takes wake_lock_ to notify, so a worker
  // that tested under wake_lock_ and is about to wait never misses it.
  std::mutex wake_lock_;
  std::condition_variable wake_;
  // Set by StartWorkerOnFirstTask until the worker is started (or the queue
  // stops); the start itself and the stop's clearing hold start_lock_.
  std::atomic<bool> start_asked_{false};
  std::mutex start_lock_;
};

class JobManager {
 public:
  JobManager() = default;
  // Stops the workers when that has not been done; destroys the queues when
  // the destroy-queues flag is set.
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // Creates max(hardware threads - 2, 1) worker queues and the main-thread
  // queue. hardware_threads 0 asks the system (std::thread::hardware_concurrency).
  // The task-id counter starts again at 0.
  void Init(uint32_t hardware_threads = 0);
  // Starts the thread of every worker queue.
  void StartWorkers();
  // Starts each worker queue's thread with its first task instead.
  void StartWorkersOnFirstTask();

  // Sends a task to the main-thread queue (no workers, or force_main_thread)
  // or to a sampled worker queue: the first idle one, else the shortest.
  int64_t AddTask(JobFunction function, void* user_data, int32_t token,
                  const int32_t* dependency_tokens, int32_t dependency_count,
                  bool force_main_thread);
  // Runs main-thread tasks for at most the budget (microseconds of
  // Timing_Microseconds; at least one turn when a task is pending); returns
  // the unused budget, not below 0.
  int64_t RunMainThreadTasks(int64_t budget);
  bool CancelTask(int64_t id);
  bool IsTaskComplete(int64_t id);
  int32_t GetPendingTaskCount() const;

  // A new token with reference count 1.
  int32_t CreateTaskToken();
  // Reference count + 1; false (and a runtime error) for an unknown token.
  bool AcquireTaskToken(int32_t token);
  // Reference count - 1; the token is removed at the last release.
  void ReleaseTaskToken(int32_t token);
  bool TaskTokenExists(int32_t token);
  bool AnyTaskTokenExists(const int32_t* tokens, int32_t count);
  // The token's reference count, or -1 when it does not exist.
  int32_t GetTaskTokenCount(int32_t token);

  void Shutdown();

  int32_t GetWorkerCount() const { return worker_count_; }
  JobTaskQueue* GetWorkerQueue(int32_t index) const;
  JobTaskQueue* GetMainThreadQueue() const { return main_queue_; }
  void SetDestroyQueuesOnDelete(bool destroy) { destroy_queues_ = destroy; }

  // The random source of dispatch sampling (std::rand by default); tests
  // install their own to make the draws known. Null restores std::rand.
  static void SetRandomSource(int (*random)());

 private:
  void DestroyQueues();

  JobTaskQueue** worker_queues_ = nullptr;
  int32_t worker_count_ = 0;
  JobTaskQueue* main_queue_ = nullptr;
  std::atomic<int32_t> next_token_{0};
  CHashMapIntInt token_map_;
  Mutex token_lock_;
  // When set, destroying the manager also destroys the queues.
  bool destroy_queues_ = false;
  std::atomic<bool> shut_down_{true};
};

// The worker thread's routine; its user data is the worker's queue.
uint32_t JobWorker_ThreadMain(CThread* thread);

// The one job manager of the engine, null while none exists.
extern JobManager* g_JobManager;
// Engine start-up: creates the global manager (owning its queues), runs Init
// with the given hardware thread count, and has each worker start with its
// first task.
JobManager* JobManager_Startup(uint32_t hardware_threads = 0);
// Engine shutdown: shuts the global manager down and destroys it.
void JobManager_Destroy();

// Next task ids (process-wide counter); JobManager::Init resets it.
int64_t JobTask_NextId();
void JobTask_ResetIds();

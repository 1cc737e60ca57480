// One queue of the job manager: a ring of task pointers under the queue's
// lock, run by its worker thread (or, for the main-thread queue, by the main
// loop).
#include <new>
#include <vector>

#include "core/error_hook.h"
#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "core/timing.h"
#include "pal/sleep_timer.h"

namespace {

constexpr uint32_t kInitialRingCapacity = 8;
// How long a worker whose pending tasks are all blocked waits before it
// looks at them again.
constexpr int64_t kBlockedPollMicroseconds = 250;

std::atomic<int64_t> g_next_task_id{0};

void FreeTaskRecord(JobTask* task) {
  if (!task) return;
  MemoryManager::Free(task->dependency_tokens);
  task->~JobTask();
  MemoryManager::Free(task);
}

bool IsReady(JobManager* manager, const JobTask* task) {
  if (task->dependency_count <= 0 || !task->dependency_tokens || !manager) return true;
  return !manager->AnyTaskTokenExists(task->dependency_tokens, task->dependency_count);
}

}  // namespace

int64_t JobTask_NextId() { return g_next_task_id.fetch_add(1); }
void JobTask_ResetIds() { g_next_task_id.store(0); }

JobTaskQueue::JobTaskQueue(int32_t index, bool with_thread, JobManager* manager)
    : index_(index), manager_(manager) {
  lock_.Create();
  ring_ = static_cast<JobTask**>(
      MemoryManager::Alloc(sizeof(JobTask*) * kInitialRingCapacity, __FILE__, __LINE__));
  capacity_ = ring_ ? kInitialRingCapacity : 0;
  if (with_thread) thread_ = new (std::nothrow) CThread();
}

JobTaskQueue::~JobTaskQueue() {
  Shutdown();
  delete thread_;
  thread_ = nullptr;
  lock_.Destroy();
  MemoryManager::Free(ring_);
  ring_ = nullptr;
}

JobManager* JobTaskQueue::Manager() const { return manager_ ? manager_ : g_JobManager; }

bool JobTaskQueue::GrowRing() {
  const uint32_t old_capacity = capacity_;
  const uint32_t new_capacity = old_capacity == 0 ? 2 : old_capacity * 2;
  if (new_capacity <= old_capacity) return false;
  auto* ring = static_cast<JobTask**>(
      MemoryManager::Realloc(ring_, sizeof(JobTask*) * static_cast<size_t>(new_capacity)));
  if (!ring) return false;
  ring_ = ring;
  capacity_ = new_capacity;
  // A wrapped ring keeps its order by moving the entries before the tail
  // behind the old end.
  if (tail_ < head_) {
    for (uint32_t i = 0; i < tail_; ++i) ring_[old_capacity + i] = ring_[i];
    tail_ += old_capacity;
  }
  return true;
}

void JobTaskQueue::FinishTask(JobTask* task) {
  if (!task) return;
  if (task->token != -1) {
    if (JobManager* manager = Manager()) manager->ReleaseTaskToken(task->token);
  }
  FreeTaskRecord(task);
}

int64_t JobTaskQueue::AddTask(JobFunction function, JobFunction cancel_function, void* user_data,
                              int32_t token, const int32_t* dependency_tokens,
                              int32_t dependency_count) {
  if (!function) return -1;
  JobManager* manager = Manager();

  // The token is taken before anything is allocated, so an error report that
  // unwinds leaves nothing behind. An unknown token is reported and the task
  // keeps it all the same.
  bool token_acquired = false;
  if (token >= 0) {
    if (manager) {
      token_acquired = manager->AcquireTaskToken(token);
    } else {
      CoreError_Raise("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
    }
  }
  auto give_back_token = [&] {
    if (token_acquired) manager->ReleaseTaskToken(token);
  };

  void* block = MemoryManager::Alloc(sizeof(JobTask), __FILE__, __LINE__);
  if (!block) {
    give_back_token();
    return -1;
  }
  JobTask* task = new (block) JobTask();
  task->function = function;
  task->cancel_function = cancel_function;
  task->user_data = user_data;
  task->token = token >= 0 ? token : -1;
  if (dependency_tokens && dependency_count > 0) {
    task->dependency_tokens = static_cast<int32_t*>(MemoryManager::Alloc(
        sizeof(int32_t) * static_cast<size_t>(dependency_count), __FILE__, __LINE__));
    if (!task->dependency_tokens) {
      FreeTaskRecord(task);
      give_back_token();
      return -1;
    }
    for (int32_t i = 0; i < dependency_count; ++i) task->dependency_tokens[i] = dependency_tokens[i];
    task->dependency_count = dependency_count;
  }
  task->id = JobTask_NextId();
  const int64_t id = task->id;

  {
    MutexGuard guard(lock_);
    const uint32_t pending = static_cast<uint32_t>(pending_.load());
    // One slot always stays free, so head = tail only ever means empty.
    if (capacity_ == 0 || pending >= capacity_ - 1) {
      if (!GrowRing()) {
        FreeTaskRecord(task);
        give_back_token();
        return -1;
      }
    }
    ring_[tail_] = task;
    tail_ = (tail_ + 1) % capacity_;
    const int32_t now_pending = pending_.fetch_add(1) + 1;
    if (static_cast<uint32_t>(now_pending) > high_water_mark_) {
      high_water_mark_ = static_cast<uint32_t>(now_pending);
    }
  }
  if (start_asked_.load()) StartAskedWorker();
  if (thread_) WakeWorker();
  return id;
}

void JobTaskQueue::StartWorkerOnFirstTask() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> hold(start_lock_);
    if (state_.load() == kJobQueueStopping) return;
    start_asked_.store(true);
  }
  // What the worker's first turn would find: nothing pending, so idle.
  int32_t running = kJobQueueRunning;
  if (pending_.load() == 0) state_.compare_exchange_strong(running, kJobQueueIdle);
  // A task queued before the request (or while it was made) starts it now;
  // one queued after it starts it in AddTask.
  if (pending_.load() > 0) StartAskedWorker();
}

void JobTaskQueue::StartAskedWorker() {
  std::lock_guard<std::mutex> hold(start_lock_);
  if (!start_asked_.load()) return;
  start_asked_.store(false);
  if (state_.load() == kJobQueueStopping) return;
  // A worker that cannot be started leaves its queue unrun; its tasks stay
  // queued until shutdown.
  Thread_Start(thread_, JobWorker_ThreadMain, this);
}

bool JobTaskQueue::RunNextTask() {
  if (pending_.load() == 0) return true;
  JobManager* manager = Manager();
  JobTask* task = nullptr;
  {
    MutexGuard guard(lock_);
    uint32_t position = head_;
    while (position != tail_) {
      if (IsReady(manager, ring_[position])) {
        task = ring_[position];
        break;
      }
      position = (position + 1) % capacity_;
    }
    if (!task) return false;
    if (position != head_) ring_[position] = ring_[head_];
    ring_[head_] = nullptr;
    head_ = (head_ + 1) % capacity_;
    pending_.fetch_sub(1);
    // Marked running before the lock is let go, so IsTaskComplete never
    // sees the task as neither queued nor running before it has run.
    running_task_.store(task->id);
  }

  // Clears the running mark and frees the task even if the function or the
  // token release unwinds.
  struct RunningTask {
    JobTaskQueue* queue;
    JobTask* task;
    ~RunningTask() {
      queue->running_task_.store(-1);
      FreeTaskRecord(task);
    }
  } running{this, task};

  task->function(task->user_data);
  if (task->token != -1 && manager) manager->ReleaseTaskToken(task->token);
  return true;
}

void JobTaskQueue::WakeWorker() {
  { std::lock_guard<std::mutex> hold(wake_lock_); }
  wake_.notify_one();
}

void JobTaskQueue::WaitForWork() {
  std::unique_lock<std::mutex> hold(wake_lock_);
  wake_.wait(hold, [this] {
    return pending_.load() > 0 || state_.load() == kJobQueueStopping || thread_->StopRequested();
  });
}

bool JobTaskQueue::RunOrSleep() {
  if (pending_.load() > 0) {
    int32_t idle = kJobQueueIdle;
    state_.compare_exchange_strong(idle, kJobQueueRunning);
    if (RunNextTask()) return true;
    if (thread_) Timing_Sleep(kBlockedPollMicroseconds, false);
    return false;
  }
  // A stopping queue stays stopping (the worker leaves at its next look at
  // the stop request).
  int32_t running = kJobQueueRunning;
  state_.compare_exchange_strong(running, kJobQueueIdle);
  if (thread_) WaitForWork();
  return false;
}

bool JobTaskQueue::CancelTask(int64_t id) {
  if (id < 0) return false;
  JobTask* task = nullptr;
  {
    MutexGuard guard(lock_);
    uint32_t position = head_;
    while (position != tail_ && ring_[position]->id != id) position = (position + 1) % capacity_;
    if (position == tail_) return false;
    task = ring_[position];
    uint32_t next = (position + 1) % capacity_;
    while (next != tail_) {
      ring_[position] = ring_[next];
      position = next;
      next = (next + 1) % capacity_;
    }
    ring_[position] = nullptr;
    tail_ = (tail_ + capacity_ - 1) % capacity_;
    pending_.fetch_sub(1);
  }
  // The cancel function runs outside the lock, so it may use the queue.
  if (task->cancel_function) task->cancel_function(task->user_data);
  // A cancelled task lets go of its token too, or tasks that depend on it
  // would stay blocked for ever.
  FinishTask(task);
  return true;
}

bool JobTaskQueue::IsTaskComplete(int64_t id) {
  // A refused task (-1) never existed.
  if (id < 0) return true;
  if (running_task_.load() == id) return false;
  MutexGuard guard(lock_);
  for (uint32_t position = head_; position != tail_; position = (position + 1) % capacity_) {
    if (ring_[position]->id == id) return false;
  }
  // Taken out while we waited for the lock: it is running now or has run.
  return running_task_.load() != id;
}

void JobTaskQueue::Shutdown() {
  {
    // A worker not started yet never will be.
    std::lock_guard<std::mutex> hold(start_lock_);
    state_.store(kJobQueueStopping);
    start_asked_.store(false);
  }
  if (thread_) {
    thread_->RequestStop();
    WakeWorker();
    Thread_Wait(thread_);
  }
  // The leftovers run outside the lock; whatever they queue in turn is run
  // by the next round.
  std::vector<JobTask*> left;
  for (;;) {
    left.clear();
    {
      MutexGuard guard(lock_);
      for (uint32_t position = head_; position != tail_; position = (position + 1) % capacity_) {
        left.push_back(ring_[position]);
        ring_[position] = nullptr;
      }
      pending_.store(0);
      head_ = 0;
      tail_ = 0;
    }
    if (left.empty()) break;
    for (JobTask* task : left) {
      JobFunction run = task->cancel_function ? task->cancel_function : task->function;
      run(task->user_data);
      FinishTask(task);
    }
  }
}

uint32_t JobWorker_ThreadMain(CThread* thread) {
  auto* queue = static_cast<JobTaskQueue*>(thread->user_data);
  if (!queue) return 0;
  pal::SleepTimer_UseRealTimeOnThisThread();
  while (!thread->StopRequested()) queue->RunOrSleep();
  return 0;
}

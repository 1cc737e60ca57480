/*
 * Spreads tasks over worker queues and one main-thread queue, and keeps the token counts that
 * decide when a blocked task may run. A caller creates a token and passes it along with a task or
 * as a dependency of another; the token leaves the map at its last release. Init builds the queues
 * and has to come before the workers are started; until then AddTask returns -1. Token counts
 * change under token_lock_, while pending counts are read without a lock.
 */
#include "core/job_manager.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "core/error_hook.h"
#include "core/thread.h"
#include "core/timing.h"
#include "pal/clock.h"

JobManager* g_JobManager = nullptr;

namespace {

// Dispatch looks at no more than this many queues.
constexpr int32_t kMaxSampledQueues = 8;
constexpr uint32_t kTokenMapCapacity = 8;

std::atomic<int (*)()> g_random_source{nullptr};

int DrawRandom() {
  // The pointer is read once, so a change of source between the test and the call cannot turn it
  // null.
  int (*random)() = g_random_source.load();
  return random ? random() : std::rand();
}

}  // namespace

void JobManager::SetRandomSource(int (*random)()) { g_random_source.store(random); }

JobManager::~JobManager() {
  if (!shut_down_.load()) Shutdown();
  // The queues go before the token map, because a queue that finishes its tasks releases their
  // tokens through it.
  if (destroy_queues_) DestroyQueues();
  token_map_.Destroy();
}

void JobManager::DestroyQueues() {
  for (int32_t i = 0; i < worker_count_; ++i) delete worker_queues_[i];
  delete[] worker_queues_;
  worker_queues_ = nullptr;
  worker_count_ = 0;
  delete main_queue_;
  main_queue_ = nullptr;
}

void JobManager::Init(uint32_t hardware_threads) {
  // A second Init starts afresh instead of leaking the first set of queues.
  if (worker_queues_ || main_queue_) {
    Shutdown();
    DestroyQueues();
  }
  if (hardware_threads == 0) hardware_threads = std::thread::hardware_concurrency();
  // Two threads are left out of the count: 8 give 6 workers, while 3 or fewer, or an unknown count
  // of 0, give 1.
  const uint32_t workers = hardware_threads > 3 ? hardware_threads - 2 : 1;

  JobTask_ResetIds();
  worker_count_ = static_cast<int32_t>(workers);
  worker_queues_ = new JobTaskQueue*[workers];
  for (uint32_t i = 0; i < workers; ++i) {
    worker_queues_[i] = new JobTaskQueue(static_cast<int32_t>(i), true, this);
  }
  main_queue_ = new JobTaskQueue(-1, false, this);

  next_token_.store(0);
  // The map may have grown or still hold old tokens, so it is emptied and its capacity set back
  // before Init, which reads that field.
  token_map_.Destroy();
  token_map_.capacity = kTokenMapCapacity;
  token_map_.Init();
  token_lock_.Create();
  shut_down_.store(false);
}

void JobManager::StartWorkers() {
  for (int32_t i = 0; i < worker_count_; ++i) {
    JobTaskQueue* queue = worker_queues_[i];
    CThread* thread = queue->GetThread();
    if (!thread) continue;
    // A worker that cannot be started leaves its queue unrun; its tasks stay
    // queued until shutdown.
    Thread_Start(thread, JobWorker_ThreadMain, queue);
  }
}

void JobManager::StartWorkersOnFirstTask() {
  for (int32_t i = 0; i < worker_count_; ++i) worker_queues_[i]->StartWorkerOnFirstTask();
}

JobTaskQueue* JobManager::GetWorkerQueue(int32_t index) const {
  if (index < 0 || index >= worker_count_) return nullptr;
  return worker_queues_[index];
}

int64_t JobManager::AddTask(JobFunction function, void* user_data, int32_t token,
                            const int32_t* dependency_tokens, int32_t dependency_count,
                            bool force_main_thread) {
  JobTaskQueue* queue = nullptr;
  if (worker_count_ == 0 || force_main_thread) {
    queue = main_queue_;
  } else {
    // With up to 8 workers each queue is looked at in order; with more, 8 random draws are made,
    // which may hit one queue twice. Pending counts of 3, 1 and 2 choose the second queue; a count
    // of 0 ends the search at once.
    const int32_t samples = worker_count_ < kMaxSampledQueues ? worker_count_ : kMaxSampledQueues;
    int32_t best_pending = 0;
    for (int32_t i = 0; i < samples; ++i) {
      // The unsigned cast keeps the index in range even for a negative draw.
      JobTaskQueue* candidate =
          worker_count_ <= kMaxSampledQueues
              ? worker_queues_[i]
              : worker_queues_[static_cast<uint32_t>(DrawRandom()) %
                               static_cast<uint32_t>(worker_count_)];
      const int32_t pending = candidate->GetPendingCount();
      if (pending == 0) {
        queue = candidate;
        break;
      }
      if (!queue || pending < best_pending) {
        queue = candidate;
        best_pending = pending;
      }
    }
  }
  if (!queue) return -1;
  // No cancel function is passed, so a task still queued at shutdown runs its function instead.
  return queue->AddTask(function, nullptr, user_data, token, dependency_tokens, dependency_count);
}

int64_t JobManager::RunMainThreadTasks(int64_t budget) {
  if (main_queue_ && main_queue_->GetPendingCount() > 0) {
    const int64_t start = Timing_Microseconds();
    int64_t now = start;
    // A budget too large to add to start is capped, as the signed sum would overflow. From start
    // 1000, a budget of 500 ends at 1500.
    const int64_t end = start > 0 && budget > INT64_MAX - start ? INT64_MAX : start + budget;
    // Blocked tasks are retried without sleeping: this queue has no thread.
    // A turn that ran nothing is a busy wait, which lets a fake clock move.
    do {
      const bool ran = main_queue_->RunOrSleep();
      now = Timing_Microseconds();
      if (!ran && now < end && main_queue_->GetPendingCount() > 0) {
        pal::GetClock().SpinTurn(end - now);
        now = Timing_Microseconds();
      }
    } while (main_queue_->GetPendingCount() > 0 && now < end);
    // A long task can overrun the end: 500 less 700 spent is -200, which is returned as 0.
    budget -= now - start;
  }
  return budget > 0 ? budget : 0;
}

bool JobManager::CancelTask(int64_t id) {
  for (int32_t i = 0; i < worker_count_; ++i) {
    if (worker_queues_[i]->CancelTask(id)) return true;
  }
  return main_queue_ && main_queue_->CancelTask(id);
}

// An id counts as complete only when no queue has it queued or running, so an id no queue knows is
// complete too.
bool JobManager::IsTaskComplete(int64_t id) {
  for (int32_t i = 0; i < worker_count_; ++i) {
    if (!worker_queues_[i]->IsTaskComplete(id)) return false;
  }
  return !main_queue_ || main_queue_->IsTaskComplete(id);
}

int32_t JobManager::GetPendingTaskCount() const {
  int32_t total = 0;
  for (int32_t i = 0; i < worker_count_; ++i) total += worker_queues_[i]->GetPendingCount();
  if (main_queue_) total += main_queue_->GetPendingCount();
  return total;
}

int32_t JobManager::CreateTaskToken() {
  MutexGuard guard(token_lock_);
  // After INT32_MAX the counter turns negative and is set back to 0, so tokens are never negative
  // and -1 stays free to mean none.
  const int32_t token = next_token_.fetch_add(1);
  if (next_token_.load() < 0) next_token_.store(0);
  token_map_.Insert(token, 1);
  return token;
}

bool JobManager::AcquireTaskToken(int32_t token) {
  bool found = false;
  {
    MutexGuard guard(token_lock_);
    if (auto* entry = token_map_.Find(token)) {
      ++entry->value;
      found = true;
    }
  }
  // Reported after the lock is let go: the report may unwind.
  if (!found) CoreError_Raise("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
  return found;
}

void JobManager::ReleaseTaskToken(int32_t token) {
  bool found = false;
  int32_t count = 0;
  {
    MutexGuard guard(token_lock_);
    const int32_t index = token_map_.FindIndex(token);
    if (index >= 0) {
      found = true;
      // With two holders, 2 becomes 1 and is stored; the next release gives 0 and removes the
      // entry, which is what lets dependent tasks run. A negative result is not stored, only
      // reported below.
      count = token_map_.ValueAt(static_cast<uint32_t>(index)) - 1;
      if (count == 0) {
        token_map_.DeleteAt(index);
      } else if (count > 0) {
        token_map_.SetValueAt(static_cast<uint32_t>(index), count);
      }
    }
  }
  if (!found) {
    CoreError_Raise("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
  } else if (count < 0) {
    CoreError_Raise(
        "JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
        "acquire?\n",
        token, count);
  }
}

bool JobManager::TaskTokenExists(int32_t token) {
  MutexGuard guard(token_lock_);
  return token_map_.FindIndex(token) >= 0;
}

bool JobManager::AnyTaskTokenExists(const int32_t* tokens, int32_t count) {
  if (!tokens || count <= 0) return false;
  // One lock covers the whole list, so the answer describes a single moment for all its tokens.
  MutexGuard guard(token_lock_);
  for (int32_t i = 0; i < count; ++i) {
    if (token_map_.FindIndex(tokens[i]) >= 0) return true;
  }
  return false;
}

int32_t JobManager::GetTaskTokenCount(int32_t token) {
  MutexGuard guard(token_lock_);
  const int32_t index = token_map_.FindIndex(token);
  return index < 0 ? -1 : token_map_.ValueAt(static_cast<uint32_t>(index));
}

void JobManager::Shutdown() {
  for (int32_t i = 0; i < worker_count_; ++i) worker_queues_[i]->Shutdown();
  if (main_queue_) main_queue_->Shutdown();
  shut_down_.store(true);
}

JobManager* JobManager_Startup(uint32_t hardware_threads) {
  JobManager_Destroy();
  g_JobManager = new JobManager();
  g_JobManager->SetDestroyQueuesOnDelete(true);
  g_JobManager->Init(hardware_threads);
  g_JobManager->StartWorkersOnFirstTask();
  return g_JobManager;
}

void JobManager_Destroy() {
  if (!g_JobManager) return;
  JobManager* manager = g_JobManager;
  // Shutdown may run queued tasks, so the global stays set until it returns; it is cleared before
  // the delete so that it never points to a destroyed manager.
  manager->Shutdown();
  g_JobManager = nullptr;
  delete manager;
}

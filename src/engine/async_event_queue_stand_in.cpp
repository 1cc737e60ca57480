// stand-in: see async_event_queue_stand_in.h.
#include "engine/async_event_queue_stand_in.h"

#include <mutex>
#include <utility>

namespace {

// Keeps posted async events in one process-wide list, in posting order and under one lock, until a
// caller takes or clears them; nothing here fires them.
struct AsyncQueue {
  std::recursive_mutex lock;
  std::vector<AsyncEventEntry> entries;
};
// Built on first call, so a post made during static initialisation still finds a constructed
// queue.
AsyncQueue& Queue() {
  static AsyncQueue queue;
  return queue;
}

}  // namespace

void AsyncEvent_Post(int32_t map_index, int32_t subtype) {
  AsyncEvent_PostWithBuffer(map_index, -1, subtype);
}

void AsyncEvent_PostWithBuffer(int32_t map_index, int32_t buffer_index, int32_t subtype) {
  AsyncQueue& q = Queue();
  std::lock_guard<std::recursive_mutex> guard(q.lock);
  q.entries.push_back(AsyncEventEntry{map_index, buffer_index, subtype});
}

std::vector<AsyncEventEntry> AsyncEvent_Queued() {
  AsyncQueue& q = Queue();
  std::lock_guard<std::recursive_mutex> guard(q.lock);
  // The copy is made before the guard unlocks, and the entries stay queued.
  return q.entries;
}

std::vector<AsyncEventEntry> AsyncEvent_TakeQueued() {
  AsyncQueue& q = Queue();
  std::lock_guard<std::recursive_mutex> guard(q.lock);
  std::vector<AsyncEventEntry> taken;
  // Swapping under the lock empties the queue in one step, so a concurrent post lands in this
  // batch or the next, never both.
  taken.swap(q.entries);
  return taken;
}

void AsyncEvent_StandInReset() {
  AsyncQueue& q = Queue();
  std::lock_guard<std::recursive_mutex> guard(q.lock);
  q.entries.clear();
  q.entries.shrink_to_fit();
}

#include "core/mutex.h"

#include <cstdlib>
#include <new>

#include "pal/lock.h"

void Mutex::Create() {
  if (cs_.load(std::memory_order_acquire)) return;
  // The critical section lives on the system heap, never in memory of the
  // engine's own allocator, so locks can be made while the allocator runs.
  void* block = std::malloc(sizeof(pal::RecursiveLock));
  if (!block) return;
  pal::RecursiveLock* made = new (block) pal::RecursiveLock();
  pal::RecursiveLock* expected = nullptr;
  if (!cs_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    // Another thread created it first.
    made->~RecursiveLock();
    std::free(block);
  }
}

Mutex* Mutex_NewLasting() {
  Mutex* m = new Mutex();
  m->Create();
  return m;
}

void Mutex::Destroy() {
  pal::RecursiveLock* cs = cs_.exchange(nullptr, std::memory_order_acq_rel);
  if (!cs) return;
  cs->~RecursiveLock();
  std::free(cs);
}

bool Mutex::Lock() {
  if (!cs_.load(std::memory_order_acquire)) Create();
  if (pal::RecursiveLock* cs = cs_.load(std::memory_order_acquire)) cs->lock();
  return true;
}

void Mutex::Unlock() {
  if (pal::RecursiveLock* cs = cs_.load(std::memory_order_acquire)) cs->unlock();
}

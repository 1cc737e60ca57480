#include "core/mutex.h"

#include <cstdlib>
#include <new>

#include "pal/lock.h"

void Mutex::Create() {
  if (cs_) return;
  // The critical section lives on the system heap, never in memory of the
  // engine's own allocator, so locks can be made while the allocator runs.
  void* block = std::malloc(sizeof(pal::RecursiveLock));
  if (!block) return;
  cs_ = new (block) pal::RecursiveLock();
}

void Mutex::Destroy() {
  if (!cs_) return;
  cs_->~RecursiveLock();
  std::free(cs_);
  cs_ = nullptr;
}

bool Mutex::Lock() {
  if (!cs_) Create();
  if (cs_) cs_->lock();
  return true;
}

void Mutex::Unlock() {
  if (cs_) cs_->unlock();
}

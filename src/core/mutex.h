// The engine's lock wrapper: a re-entrant critical section held in its own
// system-heap allocation, and its scoped guard.
#pragma once

#include <atomic>

namespace pal {
class RecursiveLock;
}

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() { Destroy(); }

  // Allocates and initialises the critical section (idempotent, and safe when
  // several threads race to create it: one wins, the others use its lock).
  void Create();
  // Deletes and frees the critical section; the Mutex can be created again.
  // Must not be called while any thread holds or waits for the lock.
  void Destroy();
  // Creates the critical section on first use.
  bool Lock();
  void Unlock();
  bool IsCreated() const { return cs_.load(std::memory_order_acquire) != nullptr; }

  // std::lock_guard / std::scoped_lock compatibility.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::atomic<pal::RecursiveLock*> cs_{nullptr};
};

// A created mutex that is never destroyed, for the locks of a function-local
// static that late work during the process's exit may still take.
Mutex* Mutex_NewLasting();

// Locks the mutex for the scope; an absent (null) mutex is neither locked nor
// an error.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex* mutex) : mutex_(mutex) {
    if (mutex_) mutex_->Lock();
  }
  explicit MutexGuard(Mutex& mutex) : MutexGuard(&mutex) {}
  ~MutexGuard() {
    if (mutex_) mutex_->Unlock();
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* mutex_;
};

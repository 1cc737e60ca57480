// The platform's recursive lock: what the engine calls a critical section.
//
// Constant-initialised and trivially destructible, so a lock declared at
// namespace scope is usable before main and is never torn down at exit (the
// memory manager's locks rely on this).
#pragma once

#include <pthread.h>

namespace pal {

class RecursiveLock {
 public:
  constexpr RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }
  bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

 private:
  pthread_mutex_t m_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Scoped hold of a RecursiveLock.
class LockHold {
 public:
  explicit LockHold(RecursiveLock& lock) : lock_(lock) { lock_.lock(); }
  ~LockHold() { lock_.unlock(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  RecursiveLock& lock_;
};

}  // namespace pal

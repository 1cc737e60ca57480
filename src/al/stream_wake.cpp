// The streaming sources' wake-up.
#include "al/stream_wake.h"

#include <chrono>

#include "al/al.h"
#include "al/al_internal.h"

void AL_StreamWake::Signal() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Signals given before the waiter runs merge into one, so a waiter must look at all its
    // sources after waking.
    if (pending_) return;
    pending_ = true;
  }
  ready_.notify_one();
}

bool AL_StreamWake::Wait(int64_t timeoutNs) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate catches a signal given before the wait began and ignores spurious wake-ups.
  const bool signalled = ready_.wait_for(hold, std::chrono::nanoseconds(timeoutNs), [this] { return pending_; });
  pending_ = false;
  return signalled;
}

std::mutex& AL_StreamWakeSignalLock() {
  static std::mutex* lock = new std::mutex();  // lives to the process's end
  return *lock;
}

void ZZAL_SourceSetWake(int32_t id, AL_StreamWake* wake) {
  AL_WithContext([&](ALCcontext_struct* c) {
    if (ALsource_struct* s = AL_FindSource(c, id)) s->wake = wake;
  });
  if (wake == nullptr) {
    // Taking the lock waits until signals being given are finished.
    std::lock_guard<std::mutex> passed(AL_StreamWakeSignalLock());
  }
}

// A wake-up for the thread that feeds streaming sources: the mixer signals it
// when one of its sources finishes a queued buffer or runs dry, and the
// thread waits on it between its passes instead of polling every source.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class AL_StreamWake {
 public:
  // Marks the wake-up pending and wakes the waiter.
  void Signal();
  // Waits until a signal is pending or `timeoutNs` have passed; takes the
  // pending signal. True when signalled.
  bool Wait(int64_t timeoutNs);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool pending_ = false;
};

// Attaches `wake` to source `id`; nullptr detaches it, and returns once no
// signal to the wake it had is still being given (the wake may then go).
void ZZAL_SourceSetWake(int32_t id, AL_StreamWake* wake);

// Held by the mixer while it gives the signals it collected under the
// context; a detach passes through it.
std::mutex& AL_StreamWakeSignalLock();

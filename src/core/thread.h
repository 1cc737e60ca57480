// The engine's thread record and the process's thread-local slot.
//
// A thread the engine starts is described by a CThread owned by whoever
// started it (a job worker's queue, the collector, the debugger link). The
// owner asks it to stop through the stop request and then waits for it; the
// thread body reads the request under the record's lock once per unit of
// work.
//
// One thread-local slot tells the main thread from the others: the main
// thread stores 1 in it (Thread_InitMainThread), every thread started through
// Thread_EntryPoint stores null, and threads started any other way read null.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/mutex.h"

class CThread;

// A thread body: called with its own record; the result is the exit code.
using ThreadRoutine = uint32_t (*)(CThread* thread);

class CThread {
 public:
  CThread();
  // A thread that is still live is asked to stop and waited for first, so a
  // record is never freed under its own thread.
  ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Sets the stop request under the lock.
  void RequestStop();
  // Reads the stop request under the lock.
  bool StopRequested();

  // The platform thread, 0 before the start and after the wait.
  uint64_t handle = 0;
  // The system's error code when the thread could not be created.
  uint32_t last_error = 0;
  std::atomic<bool> stop_request{false};
  // True from Thread_Start until the routine has returned.
  std::atomic<bool> running{false};
  // Handed over by the owner (a job worker's task queue, for example).
  void* user_data = nullptr;
  ThreadRoutine routine = nullptr;
  // Created with the record through the memory manager; null when that
  // allocation failed (the record then works without locking).
  Mutex* lock = nullptr;
  // The routine's result, kept by Thread_Wait.
  uint32_t exit_code = 0;
};

// Stores routine and user data, sets running and starts the thread at normal
// priority. On failure last_error holds the system's code, running is false
// and the result is false. A record whose thread is still live (started and
// not waited for) is refused with the busy code.
bool Thread_Start(CThread* thread, ThreadRoutine routine, void* user_data);
// The body of every engine thread: clears the thread-local slot, runs the
// routine, clears running and returns the routine's result.
uint32_t Thread_EntryPoint(CThread* thread);
// Waits without time limit for the thread to end; returns its exit code. A
// record that was never started (or was waited for already) returns at once.
uint32_t Thread_Wait(CThread* thread);
// Stop request under the lock, then Thread_Wait.
uint32_t Thread_Stop(CThread* thread);
// Sleeps 16 milliseconds.
void Thread_Sleep();

// The process's thread-local slot. Tls_Alloc allocates a slot and makes it
// the process's slot when there is none yet (pal::kNoTlsSlot on failure).
uint32_t Tls_Alloc();
// Stores into the process's slot for the calling thread.
void Tls_SetValue(void* value);
void* Tls_GetValue(uint32_t slot);
void Tls_Free(uint32_t slot);
// The process's slot, or pal::kNoTlsSlot when none is allocated.
uint32_t Tls_ProcessSlot();

// Engine start-up: allocates the process's slot (when needed) and stores 1 in
// it for the calling thread, which becomes the main thread.
void Thread_InitMainThread();
// Engine shutdown: frees the process's slot.
void Thread_ShutdownMainThread();
// True on the thread that ran Thread_InitMainThread. Before that (no slot)
// no thread counts as the main thread.
bool Thread_IsMainThread();

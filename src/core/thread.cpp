/*
 * Runs routines on platform threads and recognises the main thread by a mark in a thread-local
 * slot. Thread_Start leads through EntryTrampoline to Thread_EntryPoint, and the routine's result
 * comes back through the join in Thread_Wait. Stopping is cooperative: a routine that never polls
 * StopRequested keeps Thread_Stop waiting.
 */
#include "core/thread.h"

#include <new>

#include "core/memory_manager.h"
#include "pal/sleep_timer.h"
#include "pal/thread.h"

namespace {
// The process's thread-local slot (owned by this file; see Thread_InitMainThread).
std::atomic<uint32_t> g_tls_slot{pal::kNoTlsSlot};

// Only compared, never dereferenced; it just has to differ from the null that Thread_EntryPoint
// stores.
void* MainThreadMark() { return reinterpret_cast<void*>(uintptr_t{1}); }

void* EntryTrampoline(void* argument) {
  const uint32_t result = Thread_EntryPoint(static_cast<CThread*>(argument));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}
}  // namespace

CThread::CThread() {
  void* block = MemoryManager::Alloc(sizeof(Mutex), __FILE__, __LINE__);
  if (block) {
    lock = new (block) Mutex();
    lock->Create();
  }
}

CThread::~CThread() {
  // The thread is joined before the lock goes away, since its routine may still be taking it in
  // StopRequested.
  if (handle != 0) Thread_Stop(this);
  if (lock) {
    lock->~Mutex();
    MemoryManager::Free(lock);
    lock = nullptr;
  }
}

void CThread::RequestStop() {
  MutexGuard guard(lock);
  stop_request.store(true);
}

bool CThread::StopRequested() {
  MutexGuard guard(lock);
  return stop_request.load();
}

bool Thread_Start(CThread* thread, ThreadRoutine routine, void* user_data) {
  if (!thread) return false;
  if (!routine) {
    thread->last_error = pal::kThreadErrorInvalid;
    return false;
  }
  if (thread->handle != 0) {
    thread->last_error = pal::kThreadErrorBusy;
    return false;
  }
  thread->routine = routine;
  thread->user_data = user_data;
  thread->exit_code = 0;
  // Set before the thread exists; set afterwards, it could overwrite the false stored by a routine
  // that had already finished.
  thread->running.store(true);
  pal::ThreadHandle handle = 0;
  const uint32_t error = pal::CreateThread(EntryTrampoline, thread, &handle);
  if (error != 0) {
    thread->last_error = error;
    thread->running.store(false);
    return false;
  }
  thread->handle = handle;
  return true;
}

uint32_t Thread_EntryPoint(CThread* thread) {
  if (!thread) return 0;
  const uint32_t slot = g_tls_slot.load();
  if (slot != pal::kNoTlsSlot) pal::TlsSet(slot, nullptr);
  const uint32_t result = thread->routine ? thread->routine(thread) : 0;
  thread->running.store(false);
  return result;
}

uint32_t Thread_Wait(CThread* thread) {
  if (!thread || thread->handle == 0) return thread ? thread->exit_code : 0;
  void* result = pal::JoinThread(thread->handle);
  // Prevents a second join, allows a new Thread_Start, and makes later waits return the saved exit
  // code.
  thread->handle = 0;
  thread->exit_code = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
  return thread->exit_code;
}

uint32_t Thread_Stop(CThread* thread) {
  if (!thread) return 0;
  thread->RequestStop();
  return Thread_Wait(thread);
}

void Thread_Sleep() { pal::GetSleepTimer(pal::SleepMode::kPlain).Wait(16 * 10000); }

uint32_t Tls_Alloc() {
  const uint32_t slot = pal::TlsAlloc();
  if (slot == pal::kNoTlsSlot) return slot;
  uint32_t none = pal::kNoTlsSlot;
  // Only the first slot allocated becomes the process slot; later ones leave it alone.
  g_tls_slot.compare_exchange_strong(none, slot);
  return slot;
}

void Tls_SetValue(void* value) { pal::TlsSet(g_tls_slot.load(), value); }

void* Tls_GetValue(uint32_t slot) { return pal::TlsGet(slot); }

void Tls_Free(uint32_t slot) {
  if (slot == pal::kNoTlsSlot) return;
  uint32_t expected = slot;
  // Forgets the process slot only if it is the one being freed, and does so before the release.
  g_tls_slot.compare_exchange_strong(expected, pal::kNoTlsSlot);
  pal::TlsFree(slot);
}

uint32_t Tls_ProcessSlot() { return g_tls_slot.load(); }

void Thread_InitMainThread() {
  if (g_tls_slot.load() == pal::kNoTlsSlot) Tls_Alloc();
  // Marks whichever thread calls this, so it has to run on the main thread.
  Tls_SetValue(MainThreadMark());
}

void Thread_ShutdownMainThread() { Tls_Free(g_tls_slot.load()); }

bool Thread_IsMainThread() {
  const uint32_t slot = g_tls_slot.load();
  return slot != pal::kNoTlsSlot && pal::TlsGet(slot) == MainThreadMark();
}

// Platform threads and thread-local storage (POSIX threads underneath).
// The engine's thread record (core/thread.h) is built on these.
#pragma once

#include <cstdint>

namespace pal {

// An opaque handle of a joinable thread; 0 is no thread.
using ThreadHandle = uint64_t;
using ThreadRoutine = void* (*)(void* argument);

// Error codes kept in a thread record (errno values of the platform).
constexpr uint32_t kThreadErrorBusy = 16;     // the record already has a live thread
constexpr uint32_t kThreadErrorInvalid = 22;  // no record or no routine

// Starts a joinable thread with the default stack size running
// routine(argument) at normal priority. Returns 0 and stores the handle, or
// the system's error code (the handle is left 0).
uint32_t CreateThread(ThreadRoutine routine, void* argument, ThreadHandle* handle);
// Waits without time limit for the thread to end and releases the handle;
// returns the routine's result.
void* JoinThread(ThreadHandle handle);
// The calling thread's id.
uint64_t CurrentThreadId();

// The processors the process may run on (its affinity mask), at least 1.
unsigned UsableProcessorCount();

// Test hook: the next `count` thread creations fail with `error_code` (a count
// of 0 switches the failure off).
void InjectThreadCreateFailure(uint32_t error_code, int count);

// Thread-local storage slots. kNoTlsSlot is what a failed allocation gives.
constexpr uint32_t kNoTlsSlot = 0xFFFFFFFFu;
uint32_t TlsAlloc();
void TlsFree(uint32_t slot);
// Slots hold null on every thread until the thread stores something.
void* TlsGet(uint32_t slot);
bool TlsSet(uint32_t slot, void* value);

}  // namespace pal

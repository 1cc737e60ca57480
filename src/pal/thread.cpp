#include "pal/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace pal {

namespace {
static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle));
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));

std::atomic<int> g_fail_count{0};
std::atomic<uint32_t> g_fail_error{0};

ThreadHandle ToHandle(pthread_t thread) {
  ThreadHandle handle = 0;
  std::memcpy(&handle, &thread, sizeof(thread));
  return handle;
}

pthread_t FromHandle(ThreadHandle handle) {
  pthread_t thread{};
  std::memcpy(&thread, &handle, sizeof(thread));
  return thread;
}

// Consumes one injected failure, if any is pending.
bool TakeInjectedFailure() {
  int count = g_fail_count.load();
  while (count > 0) {
    if (g_fail_count.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}
}  // namespace

uint32_t CreateThread(ThreadRoutine routine, void* argument, ThreadHandle* handle) {
  if (!routine || !handle) return kThreadErrorInvalid;
  *handle = 0;
  if (TakeInjectedFailure()) return g_fail_error.load();
  // New threads inherit the normal scheduling policy and priority of the
  // process, which is the priority the engine asks for.
  pthread_t thread{};
  const int error = pthread_create(&thread, nullptr, routine, argument);
  if (error != 0) return static_cast<uint32_t>(error);
  // On this platform a pthread_t is the address of the thread's control
  // block, never 0, so 0 can stand for "no thread".
  *handle = ToHandle(thread);
  return 0;
}

void* JoinThread(ThreadHandle handle) {
  if (handle == 0) return nullptr;
  void* result = nullptr;
  pthread_join(FromHandle(handle), &result);
  return result;
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

unsigned UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

void InjectThreadCreateFailure(uint32_t error_code, int count) {
  g_fail_error.store(error_code);
  g_fail_count.store(count > 0 ? count : 0);
}

uint32_t TlsAlloc() {
  pthread_key_t key{};
  if (pthread_key_create(&key, nullptr) != 0) return kNoTlsSlot;
  return static_cast<uint32_t>(key);
}

void TlsFree(uint32_t slot) {
  if (slot == kNoTlsSlot) return;
  pthread_key_delete(static_cast<pthread_key_t>(slot));
}

void* TlsGet(uint32_t slot) {
  if (slot == kNoTlsSlot) return nullptr;
  return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

bool TlsSet(uint32_t slot, void* value) {
  if (slot == kNoTlsSlot) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

}  // namespace pal

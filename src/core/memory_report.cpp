// The memory manager's figures: the memory report, the free bytes of the
// pools, the pool checks, the statistics and the failure report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/console.h"
#include "core/memory_bucket.h"
#include "core/memory_internal.h"
#include "core/memory_manager.h"
#include "pal/stack_trace.h"
#include "pal/system_heap.h"

namespace {

using memory::g_state;

// Set while this thread writes a failure report, so that an allocation that
// fails inside the report (the console, the callback) does not report again.
constinit thread_local bool t_reporting = false;

void PrintFigure(const char* format, int64_t value) {
  if (value == 0) return;
  const float megabytes = static_cast<float>(value) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
  OutputConsole.Output(format, static_cast<long long>(value), static_cast<unsigned long long>(value),
                       static_cast<double>(megabytes));
}

}  // namespace

void MemoryManager::DumpMemory(MemoryReportCallback callback, void* user, bool quiet) {
  // The figures are gathered first and handed out afterwards with no lock of
  // the manager held: the console and the callback may allocate, and no
  // bucket lock may be taken inside the global lock (a refill takes them the
  // other way round).
  int64_t free_bytes = BucketFreeBytes();
  if (MemoryPoolCountHook cells = g_state.value_cell_free.load()) free_bytes += 16 * cells();
  int64_t peak;
  int64_t used;
  {
    pal::LockHold hold(g_state.global);
    peak = g_state.peak_bytes;
    used = pal::SystemHeapBytesInUse();
  }
  const int64_t total_used = used - free_bytes;

  if (callback != nullptr) {
    if (total_used != 0) callback(user, "totalUsed", total_used);
    if (free_bytes != 0) callback(user, "free", free_bytes);
    if (peak != 0) callback(user, "peakUsage", peak);
  }
  if (!quiet) {
    PrintFigure("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", total_used);
    PrintFigure("Free memory = %lld (0x%08llx) bytes %.2fMB\n", free_bytes);
    PrintFigure("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak);
  }
}

int64_t MemoryManager::BucketFreeBytes() {
  // Each count is read on its own (without the bucket lock: the counts are
  // atomics written under it), so this may run inside any bucket's refill.
  int64_t total = 0;
  for (int i = 0; i < memory::kClassCount; ++i) {
    const CBucketBase* bucket = memory::kClassBuckets[i];
    total += (bucket->FreeCount() + memory::CachedBlocks(i)) * bucket->ElementSize();
  }
  if (MemoryPoolCountHook stack_blocks = g_state.stack_block_free.load()) {
    total += stack_blocks() * memory::kStackBlockSize;
  }
  return total;
}

void MemoryManager::ValidateBuckets() {
  for (CBucketBase* bucket : memory::kClassBuckets) bucket->Validate();
  if (MemoryPoolValidateHook validate = g_state.stack_block_validate.load()) validate();
}

void MemoryManager::GetStats(MemoryStats* stats) {
  if (stats == nullptr) return;
  {
    pal::LockHold hold(g_state.global);
    stats->large_bytes = g_state.large_bytes;
    stats->large_bytes32 = g_state.large_bytes32;
    stats->large_blocks = g_state.large_blocks;
    stats->peak_bytes = g_state.peak_bytes;
  }
  for (int i = 0; i < memory::kClassCount; ++i) {
    const CBucketBase* bucket = memory::kClassBuckets[i];
    const auto cached = static_cast<uint32_t>(memory::CachedBlocks(i));
    MemoryStats::Class& c = stats->classes[i];
    c.element_size = bucket->ElementSize();
    c.pool_bytes = bucket->PoolBytes();
    c.pools = bucket->PoolCount();
    c.in_use = bucket->InUseCount() - cached;
    c.free = bucket->FreeCount() + cached;
  }
}

void MemoryManager::ReportAllocationFailure(size_t size) {
  if (t_reporting) return;
  struct Reporting {
    Reporting() { t_reporting = true; }
    ~Reporting() { t_reporting = false; }
  } reporting;
  DumpMemory(nullptr, nullptr, false);
  char text[1024];
  std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(size));
  if (OutOfMemoryCallback callback = GetOutOfMemoryCallback()) {
    try {
      callback(text, true);
    } catch (...) {
      // The callback must not throw; the allocation fails all the same.
    }
  } else {
    DebugOutputConsole.Output("%s", text);
  }
}

char* MemoryManager::GetStackTrace() {
  constexpr int kMaxFrames = 100;
  void* frames[kMaxFrames];
  // frames[0] is this routine itself, which the text leaves out.
  const int count = pal::CaptureStackTrace(frames, kMaxFrames);
  auto* symbols = static_cast<pal::FrameSymbol*>(std::malloc(sizeof(pal::FrameSymbol) * (count > 0 ? count : 1)));
  if (symbols == nullptr) return nullptr;
  if (!pal::ResolveStackTrace(frames, count, symbols)) {
    std::free(symbols);
    return nullptr;
  }
  size_t capacity = 1;
  for (int i = 0; i < count; ++i) capacity += std::strlen(symbols[i].name) + 40;
  auto* text = static_cast<char*>(std::malloc(capacity));
  if (text != nullptr) {
    size_t used = 0;
    text[0] = '\0';
    // Depth counted from the outermost frame (0); the address as the
    // report has always printed it, its low 32 bits.
    for (int i = 1; i < count; ++i) {
      const int written = std::snprintf(text + used, capacity - used, "%i: %s - 0x%0X\r\n", count - 1 - i,
                                        symbols[i].name, static_cast<unsigned>(symbols[i].address));
      if (written < 0 || static_cast<size_t>(written) >= capacity - used) break;
      used += static_cast<size_t>(written);
    }
  }
  std::free(symbols);
  return text;
}

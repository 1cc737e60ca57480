#include "pal/system_heap.h"

#include <malloc.h>

namespace pal {

int64_t SystemHeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

void SystemHeap_KeepFreedMemory() {
  // Freed memory above the top is kept up to 128 MiB; each growth asks 16 MiB
  // more than it needs; blocks below 32 MiB (the largest threshold the heap
  // allows) come from the heap itself.
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace pal

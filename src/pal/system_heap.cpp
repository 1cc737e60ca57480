#include "pal/system_heap.h"

#include <malloc.h>

namespace pal {

int64_t SystemHeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

void SystemHeap_KeepFreedMemory() {
  // Freed memory above the top is kept up to 128 MiB; blocks below 32 MiB
  // (the largest threshold the heap allows) come from the heap itself. Each
  // growth asks only what it needs (no extra padding): a cleared block that
  // grows the heap is then left to the system's zero pages, where a block
  // cut from padding would be cleared byte by byte and every page touched
  // (the C library pads each growth by 128 KiB unless told otherwise).
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  mallopt(M_TOP_PAD, 0);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace pal

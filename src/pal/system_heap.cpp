#include "pal/system_heap.h"

#include <malloc.h>

namespace pal {

int64_t SystemHeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

}  // namespace pal

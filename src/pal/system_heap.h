// Figures of the system heap (the C library's malloc).
#pragma once

#include <cstdint>

namespace pal {

// Bytes in use in the system heap: the chunks handed out in every arena plus
// the separately mapped ones (glibc's mallinfo2).
int64_t SystemHeapBytesInUse();

// Asks the system heap to keep what is freed for the next requests rather
// than handing the top of the heap back to the system on every free (and to
// serve blocks up to 32 MiB from the heap, not from fresh mappings). A frame
// that makes and frees large blocks - the GL driver's buffers of each draw -
// would otherwise have the system map and zero those pages again every time.
// The program calls it once at start-up; tests and tools keep the defaults.
void SystemHeap_KeepFreedMemory();

}  // namespace pal

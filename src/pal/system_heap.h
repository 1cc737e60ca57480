// Figures of the system heap (the C library's malloc).
#pragma once

#include <cstdint>

namespace pal {

// Bytes in use in the system heap: the chunks handed out in every arena plus
// the separately mapped ones (glibc's mallinfo2).
int64_t SystemHeapBytesInUse();

}  // namespace pal

// The memory this process holds for itself alone.
#pragma once

#include <cstdint>

namespace pal {

// The process's private bytes: its anonymous memory, resident or swapped out
// (RssAnon + VmSwap of /proc/self/status). -1 when they cannot be read.
int64_t Process_PrivateBytes();

}  // namespace pal

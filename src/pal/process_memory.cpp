/*
 * Sums the resident and swapped anonymous kB figures from the kernel's status text and returns
 * them in bytes.
 */
#include "pal/process_memory.h"

#include <cstdio>
#include <cstring>

namespace pal {

int64_t Process_PrivateBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long anon_kb = -1;
  long long swap_kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    long long kb = 0;
    if (std::sscanf(line, "RssAnon: %lld kB", &kb) == 1) anon_kb = kb;
    else if (std::sscanf(line, "VmSwap: %lld kB", &kb) == 1) swap_kb = kb;
  }
  std::fclose(status);
  // VmSwap may be absent and counts as 0; RssAnon is required.
  if (anon_kb < 0) return -1;
  return static_cast<int64_t>(anon_kb + swap_kb) * 1024;
}

}  // namespace pal

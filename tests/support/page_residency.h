// Which pages the kernel has faulted in (mincore), for the tests of the pools
// that touch a block's pages only as they hand its parts out.
#pragma once

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace test_support {

// Makes each new large block a fresh mapping of its own, faulted in page by
// page (no transparent huge pages). False when pages are not 4 KB, which the
// tests' address arithmetic assumes.
inline bool UseFreshSmallPageMappings() {
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return sysconf(_SC_PAGESIZE) == 4096;
}

// True when the page holding the address is resident (or cannot be asked).
inline bool PageResident(uintptr_t at) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  unsigned char in_core = 0;
  if (mincore(reinterpret_cast<void*>(at & ~uintptr_t{page - 1}), page, &in_core) != 0) return true;
  return (in_core & 1) != 0;
}

}  // namespace test_support

// Small blocks of memory shared between processes: an anonymous shared
// memory file (memfd) mapped read-write, whose descriptor stays open across
// exec so that a started program can map the same block.
#pragma once

#include <cstddef>

namespace pal {

struct SharedMemory {
  int fd = -1;                // the memory file's descriptor; -1 none
  void* address = nullptr;    // the mapped view; null none
  size_t size = 0;            // bytes mapped
};

// Creates a zero-filled block of `size` bytes and maps it. Returns 0, or the
// system error (errno) with nothing left open.
int SharedMemory_Create(size_t size, SharedMemory* out);

// Maps `size` bytes of an inherited block. The descriptor must name an
// anonymous shared memory file (a memfd) at least `size` bytes long; anything
// else (a closed descriptor, a pipe, an ordinary file) is refused with EBADF
// or EINVAL and left as it is. Returns 0 or the system error.
int SharedMemory_MapInherited(int fd, size_t size, SharedMemory* out);

// Unmaps the view and closes the descriptor; the record becomes empty.
void SharedMemory_Close(SharedMemory* memory);

}  // namespace pal

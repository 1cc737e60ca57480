/*
 * Makes and maps memory blocks that processes share through an inherited memfd descriptor. One
 * process creates the block, and another that has inherited the descriptor maps the same pages.
 * Results are 0 or an errno value, and on failure *out stays empty.
 */
#include "pal/shared_memory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pal {

namespace {

// True when the descriptor names a memfd ("/memfd:<name> (deleted)").
bool IsMemoryFile(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256];
  // readlink adds no terminator, so one byte is kept for it.
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strncmp(target, "/memfd:", 7) == 0;
}

}  // namespace

int SharedMemory_Create(size_t size, SharedMemory* out) {
  *out = SharedMemory{};
  if (size == 0) return EINVAL;
  // No MFD_CLOEXEC: the descriptor is handed on to relaunched engines.
  int fd = memfd_create("vesker-shared-block", 0);
  if (fd < 0) return errno;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // Saved first, since close may overwrite errno.
    int error = errno;
    close(fd);
    return error;
  }
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    int error = errno;
    close(fd);
    return error;
  }
  *out = SharedMemory{fd, address, size};
  return 0;
}

int SharedMemory_MapInherited(int fd, size_t size, SharedMemory* out) {
  *out = SharedMemory{};
  if (fd < 0 || size == 0) return EBADF;
  struct stat info;
  if (fstat(fd, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || !IsMemoryFile(fd)) return EINVAL;
  // Touching pages beyond the file's end would raise SIGBUS.
  if (info.st_size < 0 || static_cast<size_t>(info.st_size) < size) return EINVAL;
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // On failure the inherited descriptor stays open and remains the caller's.
  if (address == MAP_FAILED) return errno;
  *out = SharedMemory{fd, address, size};
  return 0;
}

// Resetting the fields makes a second close harmless.
void SharedMemory_Close(SharedMemory* memory) {
  if (memory->address != nullptr) munmap(memory->address, memory->size);
  if (memory->fd >= 0) close(memory->fd);
  *memory = SharedMemory{};
}

}  // namespace pal

/*
 * Over-allocates so that a zeroed block can be shifted to its alignment, and frees it through the
 * pointer stored below it.
 */
#include "al/audio_alloc.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

void* Audio_AlignedCalloc(size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  if (size > std::numeric_limits<size_t>::max() - alignment - 8) return nullptr;
  const size_t total = size + alignment + 8;
  auto* raw = static_cast<uint8_t*>(::operator new(total, std::nothrow));
  if (raw == nullptr) return nullptr;
  std::memset(raw, 0, total);
  uintptr_t at = reinterpret_cast<uintptr_t>(raw) + 8;
  // Raw 0x1000 gives 0x1008 here, which alignment 16 moves up to 0x1010; the spare alignment + 8
  // bytes in total make room for it.
  if (alignment > 1) at = (at + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  auto* block = reinterpret_cast<uint8_t*>(at);
  std::memcpy(block - 8, &raw, sizeof(raw));
  return block;
}

void Audio_AlignedFree(void* block) {
  if (block == nullptr) return;
  uint8_t* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - 8, sizeof(raw));
  ::operator delete(raw);
}

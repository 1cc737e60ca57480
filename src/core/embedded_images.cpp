/*
 * Checks the built-in image table once, then answers lookups by index straight from it, without
 * copying. EmbeddedImages_Init has to succeed first: until then the count in g_embedded is 0 and
 * the index lookups refuse every index.
 */
#include "core/embedded_images.h"

#include <cstring>

extern const uint8_t kEmbeddedImageTable[];
extern const size_t kEmbeddedImageTableSize;

namespace {

struct EmbeddedState {
  int32_t count = 0;
  uint64_t sizes_sum = 0;
};
EmbeddedState g_embedded;

// Copied bytewise because the table is a plain byte array and need not be aligned for a 32-bit
// read.
uint32_t ReadU32(size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, kEmbeddedImageTable + at, 4);
  return v;
}

}  // namespace

bool EmbeddedImages_Init() {
  g_embedded = EmbeddedState{};
  if (kEmbeddedImageTableSize < 4) return false;
  const uint64_t count = ReadU32(0);
  // The 64-bit arithmetic cannot wrap for any 32-bit count; 17 entries need 4 + 17 * 8 = 140
  // bytes.
  if (4 + count * 8 > kEmbeddedImageTableSize) return false;
  uint64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t size = ReadU32(4 + i * 8), offset = ReadU32(8 + i * 8);
    if (offset + size > kEmbeddedImageTableSize) return false;
    sum += size;
  }
  // Stored only after every entry has passed, so a failed check leaves no images.
  g_embedded.count = static_cast<int32_t>(count);
  g_embedded.sizes_sum = sum;
  return true;
}

int32_t EmbeddedImages_Count() { return g_embedded.count; }

const uint8_t* EmbeddedImages_GetData(int32_t i) {
  if (i < 0 || i >= g_embedded.count) return nullptr;
  return kEmbeddedImageTable + ReadU32(8 + static_cast<size_t>(i) * 8);
}

uint32_t EmbeddedImages_GetSize(int32_t i) {
  if (i < 0 || i >= g_embedded.count) return 0;
  return ReadU32(4 + static_cast<size_t>(i) * 8);
}

bool EmbeddedImages_Contains(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  const auto start = reinterpret_cast<uintptr_t>(kEmbeddedImageTable);
  return a >= start && a - start < g_embedded.sizes_sum;
}

// MurmurHash3, the x86 32-bit variant. The engine hashes text keys of its hash
// maps and asset names with it, always with seed 0.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Defined inline: the hash maps' text-key lookups hash on every find.
//
// Murmur3_32: the hash of `length` bytes with an explicit seed (bytes may be
// null only when length is 0). Hash_Murmur3: seed 0 over `length` bytes.
// MurmurHash3_String: seed 0 over the bytes before the terminating NUL; a null
// text hashes as the empty text (0).

namespace murmur3_detail {

inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline uint32_t FinalMix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

constexpr uint32_t kC1 = 0xCC9E2D51u;
constexpr uint32_t kC2 = 0x1B873593u;

inline uint32_t MixBlock(uint32_t k) {
  k *= kC1;
  k = Rotl32(k, 15);
  k *= kC2;
  return k;
}

}  // namespace murmur3_detail

inline uint32_t Murmur3_32(const void* bytes, size_t length, uint32_t seed) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  uint32_t h = seed;
  if (data == nullptr) length = 0;
  const size_t blocks = length / 4;

  // Blocks are read little-endian whatever the host, as the published variant
  // does on x86.
  for (size_t i = 0; i < blocks; ++i) {
    const uint8_t* p = data + i * 4;
    uint32_t k;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&k, p, 4);
    } else {
      k = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
          (uint32_t(p[3]) << 24);
    }
    h ^= murmur3_detail::MixBlock(k);
    h = murmur3_detail::Rotl32(h, 13);
    h = h * 5 + 0xE6546B64u;
  }

  const uint8_t* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (length & 3) {
    case 3:
      k ^= uint32_t(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= murmur3_detail::MixBlock(k);
      break;
    default:
      break;
  }

  // The published variant mixes in the length as a 32-bit int.
  h ^= static_cast<uint32_t>(length);
  return murmur3_detail::FinalMix(h);
}

inline uint32_t Hash_Murmur3(const void* bytes, size_t length) { return Murmur3_32(bytes, length, 0); }

inline uint32_t MurmurHash3_String(const char* text) {
  if (text == nullptr) return 0;
  return Murmur3_32(text, std::strlen(text), 0);
}

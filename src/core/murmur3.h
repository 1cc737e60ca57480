// MurmurHash3, the x86 32-bit variant. The engine hashes text keys of its hash
// maps and asset names with it, always with seed 0.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of `length` bytes with an explicit seed (bytes may be null only
// when length is 0).
uint32_t Murmur3_32(const void* bytes, size_t length, uint32_t seed);

// Seed 0 over `length` bytes.
uint32_t Hash_Murmur3(const void* bytes, size_t length);

// Seed 0 over the bytes before the terminating NUL; a null text hashes as the
// empty text (0).
uint32_t MurmurHash3_String(const char* text);

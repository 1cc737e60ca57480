// The engine's CRC-32 register over the reflected polynomial 0xEDB88320.
// The register starts at 0xFFFFFFFF and is returned as it stands, without the
// final inversion of the usual CRC-32: every result is the bitwise complement
// of the common CRC-32 of the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The tables are built by the compiler: nothing to do (kept for callers).
void CRC32_InitTable();
// True when every table entry equals its recomputed value.
bool CRC32_CheckTable();
// Over the bytes before the NUL; a null text gives 0xFFFFFFFF.
uint32_t CRC32_String(const char* text);
// Over `length` bytes; null bytes give 0xFFFFFFFF.
uint32_t CRC32_Buffer(const void* bytes, size_t length);
// Over the 4 bytes of the value, little-endian.
uint32_t CRC32_Int32(int32_t value);
// Over the 8 bytes of the value, little-endian.
uint32_t CRC32_Int64(int64_t value);

#include "core/crc32.h"

#include <cstring>

namespace {

// The table depends on nothing but the polynomial: the compiler builds it,
// so it is part of the program's read-only data and no start builds it.
// slices[k][n] is the register change of byte n followed by k zero bytes,
// so eight bytes are folded in with one lookup each (slices[0] is the
// classic table).
struct Crc32Table {
  uint32_t entries[256];
  uint32_t slices[8][256];
};

constexpr uint32_t TableEntry(uint32_t n) {
  for (int bit = 0; bit < 8; ++bit) n = (n & 1) ? (n >> 1) ^ 0xEDB88320u : (n >> 1);
  return n;
}

constexpr Crc32Table BuildTable() {
  Crc32Table table{};
  for (uint32_t n = 0; n < 256; ++n) table.entries[n] = table.slices[0][n] = TableEntry(n);
  for (int k = 1; k < 8; ++k) {
    for (uint32_t n = 0; n < 256; ++n) {
      const uint32_t prev = table.slices[k - 1][n];
      table.slices[k][n] = (prev >> 8) ^ table.entries[prev & 0xFF];
    }
  }
  return table;
}

constexpr Crc32Table kTable = BuildTable();

const Crc32Table& Table() { return kTable; }

uint32_t Run(const uint8_t* bytes, size_t length) {
  const uint32_t* table = Table().entries;
  const uint32_t(*s)[256] = Table().slices;
  uint32_t reg = 0xFFFFFFFFu;
  // Eight bytes at a time (the words read little-endian, as the register
  // consumes the low byte first), then the rest byte by byte.
  while (length >= 8) {
    uint8_t b[8];
    std::memcpy(b, bytes, 8);
    const uint32_t lo = reg ^ (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                               uint32_t(b[3]) << 24);
    reg = s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(lo >> 16) & 0xFF] ^ s[4][lo >> 24] ^
          s[3][b[4]] ^ s[2][b[5]] ^ s[1][b[6]] ^ s[0][b[7]];
    bytes += 8;
    length -= 8;
  }
  for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ table[(reg ^ bytes[i]) & 0xFF];
  return reg;
}

}  // namespace

void CRC32_InitTable() {}

bool CRC32_CheckTable() {
  const uint32_t* table = Table().entries;
  for (uint32_t n = 0; n < 256; ++n) {
    if (table[n] != TableEntry(n)) return false;
  }
  return true;
}

uint32_t CRC32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  return Run(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

uint32_t CRC32_Buffer(const void* bytes, size_t length) {
  if (bytes == nullptr) return 0xFFFFFFFFu;
  return Run(static_cast<const uint8_t*>(bytes), length);
}

uint32_t CRC32_Int32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Run(bytes, sizeof(bytes));
}

uint32_t CRC32_Int64(int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(v >> (8 * i));
  return Run(bytes, sizeof(bytes));
}

/*
 * Packs values of up to eight bits into a byte buffer and unpacks them, each side advancing its
 * own bit cursor. Nothing records widths, so reads must repeat the widths and order of the writes.
 */
#include "rollback/bitvector.h"

#include "rollback/rollback_log.h"

namespace rollback {

void BitVectorWriter::Write(uint8_t val, int number_of_bits) {
  ROLLBACK_ASSERT(val < (1 << number_of_bits));
  ROLLBACK_ASSERT((_offset + number_of_bits) <= _size);
  for (int j = 0; j < number_of_bits; ++j) {
    uint8_t mask = static_cast<uint8_t>(1u << (_offset % 8));
    if ((val >> j) & 1) {
      data_[_offset / 8] |= mask;
    } else {
      // Zero bits are cleared explicitly, so the buffer need not be zeroed beforehand.
      data_[_offset / 8] &= static_cast<uint8_t>(~mask);
    }
    ++_offset;
  }
}

uint8_t BitVectorReader::Read(int number_of_bits) {
  ROLLBACK_ASSERT((_offset + number_of_bits) <= _total_number_of_bits);
  unsigned val = 0;
  for (int j = 0; j < number_of_bits; ++j) {
    if ((data_[_offset / 8] >> (_offset % 8)) & 1) val |= 1u << j;
    ++_offset;
  }
  return static_cast<uint8_t>(val);
}

}  // namespace rollback

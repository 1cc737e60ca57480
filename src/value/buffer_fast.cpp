// The fast buffer: bytes only, no alignment, conversions or kind checks.
#include "value/arg_getters.h"
#include "value/buffer.h"

// Moves single bytes between values and the block: Write and Read advance the shared position,
// Peek and Poke take an offset and leave it alone.
int32_t Buffer_Fast::Write(int32_t type, const RValue* value) {
  if (type != BUFFER_TYPE_U8) return -4;
  if (m_position >= m_size) return -2;
  if (m_position >= m_usedSize) m_usedSize = m_position + 1;
  // Keeps the low 8 bits: 300 is stored as 44, -1 as 255.
  m_data[m_position++] = static_cast<uint8_t>(ZZGetInt32(value, 0));
  return 0;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* out) {
  RValue_SetReal(out, 0.0);
  if (type != BUFFER_TYPE_U8) return -4;
  // Bounded by the size, not the used size, so bytes beyond the high-water mark still read.
  if (m_position >= m_size) return -2;
  RValue_SetReal(out, m_data[m_position++]);
  return 0;
}

void Buffer_Fast::Peek(int64_t offset, int32_t type, RValue* out) {
  // Stays 0 for a refused type or offset.
  RValue_SetReal(out, 0.0);
  if (type == BUFFER_TYPE_U8 && offset >= 0 && offset < m_size) RValue_SetReal(out, m_data[offset]);
}

void Buffer_Fast::Poke(int64_t offset, int32_t type, const RValue* value) {
  if (type != BUFFER_TYPE_U8 || offset < 0 || offset >= m_size) return;
  // With 4 bytes used, a poke at 9 makes it 10, gap included.
  if (offset + 1 > m_usedSize) m_usedSize = offset + 1;
  m_data[offset] = static_cast<uint8_t>(ZZGetInt32(value, 0));
}

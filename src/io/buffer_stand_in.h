// The byte buffer object: typed little-endian reads and writes at a position.
// stand-in: the buffer subsystem (buffer kinds, the buffer table and built-ins,
// external memory, compression, files) is not built yet. This is a growable
// buffer with an alignment, the typed write and read of the data types the
// saved forms use (5 u32, 6 s32, 9 f64, 11 string with NUL, 12 u64) and the
// scratch value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/rvalue.h"

enum : int32_t {
  BUFFER_TYPE_U32 = 5,
  BUFFER_TYPE_S32 = 6,
  BUFFER_TYPE_F64 = 9,
  BUFFER_TYPE_STRING = 11,
  BUFFER_TYPE_U64 = 12,
};

class IBuffer {
 public:
  explicit IBuffer(int32_t alignment = 1);
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Aligns the position, then writes one item of the data type taken from
  // the value (5, 6: the number as a 32-bit integer; 9: the number; 11: the
  // string's text; 12: the 8 payload bytes). Returns 0, or -1 for a data type
  // it does not know.
  virtual int32_t Write(int32_t type, const RValue* value);
  // Aligns the position, then reads one item into the value (5, 6, 9: a
  // number; 11: a new string; 12: kind int64 with the 8 bytes). A read past
  // the end leaves the error value (undefined) and returns -1.
  virtual int32_t Read(int32_t type, RValue* out);
  // Data type 11; a null text is written as the one-byte text 0x04.
  void WriteString(const char* text);
  // Data type 11 as a new memory-manager copy of the text; null when the item
  // read is no string.
  char* ReadString();

  // The buffer's own value through which data type 6 can travel.
  RValue m_scratch{};

  size_t Size() const { return m_data.size(); }
  size_t Tell() const { return m_position; }
  void Seek(size_t position) { m_position = position <= m_data.size() ? position : m_data.size(); }
  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t>& MutableData() { return m_data; }

 private:
  void Align();
  void Put(const void* bytes, size_t count);
  bool Get(void* bytes, size_t count);

  std::vector<uint8_t> m_data;
  size_t m_position = 0;
  int32_t m_alignment = 1;
};

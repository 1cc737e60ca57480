// The byte buffer object: typed little-endian reads and writes at a position.
// The saved forms of values (serialise.h) and of the global variables write
// into it; the buffer subsystem (io/buffer_stand_in.h) names buffers by index.
// A buffer has one of the four kinds and an alignment; it knows the typed
// write and read of the data types the saved forms use (5 u32, 6 s32, 9 f64,
// 11 string with NUL, 12 u64; 13 text without NUL for writes), raw byte
// reads, seeks and the scratch value. The size of a buffer is its capacity:
// a buffer made with the alignment-only constructor starts empty and grows by
// exactly what is written. (What the buffer subsystem adds is listed in
// io/buffer_stand_in.h.)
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
  BUFFER_TYPE_TEXT = 13,
};

// Buffer kinds: fixed size, grow (enlarges when a write needs room), wrap
// (positions wrap around the size), fast (fixed, bytes only).
enum : int32_t {
  BUFFER_KIND_FIXED = 0,
  BUFFER_KIND_GROW = 1,
  BUFFER_KIND_WRAP = 2,
  BUFFER_KIND_FAST = 3,
};

// Seek bases.
enum : int32_t {
  BUFFER_SEEK_START = 0,
  BUFFER_SEEK_RELATIVE = 1,
  BUFFER_SEEK_END = 2,
};

class IBuffer {
 public:
  // A grow buffer that starts empty.
  explicit IBuffer(int32_t alignment = 1);
  // A buffer of `size` zero bytes of the kind (an unknown kind is grow).
  IBuffer(int32_t size, int32_t kind, int32_t alignment);
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Aligns the position, then writes one item of the data type taken from
  // the value (5, 6: the number as a 32-bit integer; 9: the number; 11: the
  // string's text with its zero byte; 13: the text without it; 12: the 8
  // payload bytes). Returns 0, -1 for a data type it does not know, -2 when
  // a buffer that cannot grow has no room for the item (nothing written).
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

  // Copies up to `length` bytes from the position into dst and advances:
  // a wrap buffer wraps around its end, the other kinds stop there. Returns
  // the number of bytes copied.
  size_t ReadBytes(void* dst, size_t length);
  // Moves the position to base (0 start, 1 the position, 2 the end) plus the
  // offset, kept within 0..size (a wrap buffer takes it modulo its size).
  // Returns the new position.
  size_t Seek(int32_t base, int64_t offset);

  // The buffer's own value through which data type 6 can travel.
  RValue m_scratch{};

  int32_t Kind() const { return m_kind; }
  size_t Size() const { return m_data.size(); }
  size_t Tell() const { return m_position; }
  void Seek(size_t position) { m_position = position <= m_data.size() ? position : m_data.size(); }
  const std::vector<uint8_t>& Data() const { return m_data; }
  std::vector<uint8_t>& MutableData() { return m_data; }

 private:
  void Align();
  bool Put(const void* bytes, size_t count);
  bool PutString(const char* text);
  bool Get(void* bytes, size_t count);

  std::vector<uint8_t> m_data;
  size_t m_position = 0;
  int32_t m_alignment = 1;
  int32_t m_kind = BUFFER_KIND_GROW;
};

// ---- Buffers over external memory --------------------------------------------

// Constructs a byte buffer in `storage` (at least sizeof(IBuffer) bytes)
// over `size` bytes of caller-owned memory: alignment = the smallest power of
// two at or above (alignment AND 511), 1 for 0 and 1; positions 0. The
// breakpoint check builds one over a condition (kind 3, alignment 1, not
// owning the memory). Destroy it with ~IBuffer and free the storage.
// stand-in: reading the memory in place, the buffer kind and the owns-memory
// flag are not built; this buffer holds a copy of the bytes and never frees
// the caller's memory.
IBuffer* Buffer_InitExternal(void* storage, void* memory, int32_t size, int32_t kind,
                             int32_t alignment, bool owns_memory);

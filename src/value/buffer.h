// The byte buffer object: a block of memory with a read/write position, a
// high-water mark of written bytes (the used size) and a kind that decides
// what happens at the end of the block. Every byte-level format of the engine
// passes through it: the saved forms of values and variables (serialise.h,
// vm/variables.h), the buffer built-ins and asynchronous groups (io/), file
// handles, zip archives, recordings and packets.
//
// The typed operations, seeks and raw helpers live here (buffer.cpp,
// buffer_fast.cpp, buffer_half.cpp); the range operations (copies, fill,
// files, base64, digests, compression, surfaces) and the table of buffers that
// scripts see are the files subsystem's (io/buffer_*.cpp, io/buffer_table.h).
//
// Invariants: 0 <= used size <= size <= kBufferMaxSize; the position is
// >= 0 and at most kBufferMaxPosition (seeks clamp there), so position +
// length never overflows 64 bits; the block holds size + alignment bytes and
// data is the block rounded up to the alignment.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "value/convert.h"
#include "value/rvalue.h"

// Data types.
enum : int32_t {
  BUFFER_TYPE_U8 = 1,
  BUFFER_TYPE_S8 = 2,
  BUFFER_TYPE_U16 = 3,
  BUFFER_TYPE_S16 = 4,
  BUFFER_TYPE_U32 = 5,
  BUFFER_TYPE_S32 = 6,
  BUFFER_TYPE_F16 = 7,
  BUFFER_TYPE_F32 = 8,
  BUFFER_TYPE_F64 = 9,
  BUFFER_TYPE_BOOL = 10,
  BUFFER_TYPE_STRING = 11,
  BUFFER_TYPE_U64 = 12,
  BUFFER_TYPE_TEXT = 13,
};

// Buffer kinds: fixed size, grow (enlarges when a write needs room), wrap
// (positions wrap around the size), fast (bytes only, no alignment), vertex
// buffer (behaves as fixed).
enum : int32_t {
  BUFFER_KIND_FIXED = 0,
  BUFFER_KIND_GROW = 1,
  BUFFER_KIND_WRAP = 2,
  BUFFER_KIND_FAST = 3,
  BUFFER_KIND_VBUFFER = 4,
};

// Seek bases.
enum : int32_t {
  BUFFER_SEEK_START = 0,
  BUFFER_SEEK_RELATIVE = 1,
  BUFFER_SEEK_END = 2,
};

// Sizes above this are refused (creation, resize, growth): a write that
// would need more returns -2.
constexpr int64_t kBufferMaxSize = 0x7FFFFFFF;
// Positions are clamped here.
constexpr int64_t kBufferMaxPosition = 0x7FFFFFFF;

// A number truncated toward zero to 64 bits; INT64_MIN for NaN and numbers
// outside the 64-bit range. Its low 32 bits are Real_ToInt32Wrapped's result
// for every number (INT64_MIN's are zero), without its range tests on x86-64.
inline int64_t Buffer_TruncatedBits(double d) {
#if defined(__x86_64__)
  return _mm_cvttsd_si64(_mm_set_sd(d));
#else
  constexpr double kTwo63 = 9223372036854775808.0;
  return d > -kTwo63 && d < kTwo63 ? static_cast<int64_t>(d) : INT64_MIN;
#endif
}

// The byte size of a data type (0 for 11, 13 and invalid types).
int32_t Buffer_SizeOfType(int32_t type);
// IEEE 754 binary16 from a double (rounded to single precision first) and
// back to the binary32 bit pattern.
uint16_t FloatToHalf(double x);
uint32_t HalfToFloat(uint16_t h);

class IBuffer {
 public:
  // A grow buffer of size 0 (the saved forms write into it).
  // Unlike a script's grow buffer it grows by exactly what is written, so its
  // block is the saved bytes and nothing more.
  explicit IBuffer(int32_t alignment = 1);
  // A zero-filled buffer of the size (negative: 0, capped at kBufferMaxSize)
  // and kind; alignment as stored: the smallest power of two not below
  // (alignment AND 0x1FF).
  IBuffer(int64_t size, int32_t kind, int32_t alignment);
  // A buffer holding a copy of `size` bytes, its used size all of them. The
  // block is not cleared first, as every byte of it is written.
  struct CopyTag {};
  IBuffer(CopyTag, const void* bytes, int64_t size, int32_t kind, int32_t alignment);
  // A buffer of no bytes whose in-line writes and reads all refuse, built
  // as a constant (the buffer table's marker of a free or reserved slot, so
  // that a slot read in line is never null).
  struct RefusingTag {};
  constexpr explicit IBuffer(RefusingTag)
      : m_inLineSize(kRefusedInLine), m_unalignedInLineSize(kRefusedInLine), m_kind(BUFFER_KIND_FIXED) {}
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // ---- Typed access (return codes: 0 done, -1 invalid type or no text,
  // -2 no room, -4 type refused by a fast buffer or WriteArray) ----
  virtual int32_t Write(int32_t type, const RValue* value);
  // Raw bytes at the position, type 1 only; grows a grow buffer.
  virtual int32_t WriteArray(int32_t type, const uint8_t* src, int64_t count);
  // After -1 the out value is -3 for a read past the end, 0 otherwise.
  virtual int32_t Read(int32_t type, RValue* out);
  // Write and Read as the script built-ins call them: a number of a fixed
  // size in a standard buffer that does not wrap, its bytes fitting at the
  // aligned position, is written or read here with the same bytes, result
  // and position, without the general path's switches; anything else goes
  // to Write or Read.
  int32_t WriteValue(int32_t type, const RValue* value) {
    if (RValue_GetKind(value) == VALUE_REAL && WriteNumberInLine(type, value->val)) return 0;
    return Write(type, value);
  }
  // WriteValue's own part: a number of a fixed size written in a standard
  // buffer that does not wrap when its bytes fit at the aligned position
  // (true: written, as Write would write it, code 0); false, with nothing
  // changed, for anything Write must do.
  bool WriteNumberInLine(int32_t type, double d) {
    const int64_t at = AlignedPosition();
    switch (type) {
      case BUFFER_TYPE_U8:
      case BUFFER_TYPE_S8:
        return PutAt(at, static_cast<uint8_t>(Buffer_TruncatedBits(d)));
      case BUFFER_TYPE_S16:
        return PutAt(at, static_cast<uint16_t>(Buffer_TruncatedBits(d)));
      case BUFFER_TYPE_S32:
        return PutAt(at, static_cast<uint32_t>(Buffer_TruncatedBits(d)));
      case BUFFER_TYPE_F32:
        // Numbers beyond the float range (and NaN) take the general path.
        return (d >= -static_cast<double>(FLT_MAX) && d <= static_cast<double>(FLT_MAX)) &&
               PutAt(at, static_cast<float>(d));
      case BUFFER_TYPE_F64:
        return PutAt(at, d);
      default:
        return false;
    }
  }
  // WriteNumberInLine of the two commonest types, without its switch.
  // A buffer of alignment 1 writes at its position, tested against a size of
  // its own: a run of writes then waits on no arithmetic between one write's
  // stored position and the next one's.
  bool WriteByteInLine(double d) {
    const auto v = static_cast<uint8_t>(Buffer_TruncatedBits(d));
    return PutWithin(m_position, m_unalignedInLineSize, v) || PutAt(AlignedPosition(), v);
  }
  bool WriteDoubleInLine(double d) {
    return PutWithin(m_position, m_unalignedInLineSize, d) || PutAt(AlignedPosition(), d);
  }
  int32_t ReadValue(int32_t type, RValue* out) {
    const int64_t at = AlignedPosition();
    bool done = false;
    switch (type) {
      case BUFFER_TYPE_U8: done = TakeAt<uint8_t>(at, out); break;
      case BUFFER_TYPE_S8: done = TakeAt<int8_t>(at, out); break;
      case BUFFER_TYPE_U16: done = TakeAt<uint16_t>(at, out); break;
      case BUFFER_TYPE_S16: done = TakeAt<int16_t>(at, out); break;
      case BUFFER_TYPE_U32: done = TakeAt<uint32_t>(at, out); break;
      case BUFFER_TYPE_S32: done = TakeAt<int32_t>(at, out); break;
      case BUFFER_TYPE_F32: done = TakeAt<float>(at, out); break;
      case BUFFER_TYPE_F64: done = TakeAt<double>(at, out); break;
      default: break;
    }
    if (done) return 0;
    return Read(type, out);
  }
  // Base 0 from the start, 1 from the position, 2 back from the end; returns
  // the new position.
  virtual int64_t Seek(int32_t base, int64_t offset);
  // At an offset, no alignment, the position untouched; out untouched when
  // the value does not fit.
  virtual void Peek(int64_t offset, int32_t type, RValue* out);
  virtual void Poke(int64_t offset, int32_t type, const RValue* value);

  // ---- Range operations (io/buffer_*.cpp) ----
  // The used range written whole through the save-area policy.
  virtual bool Save(const char* name, int64_t offset, int64_t size);
  virtual bool Load(const char* name, int64_t src_offset, int64_t size, int64_t dst_offset);
  virtual void Base64Encode(RValue* out, int64_t offset, int64_t size);
  virtual bool Base64Decode(const char* text, int64_t dst_offset, int64_t size);
  virtual void MD5(RValue* out, int64_t offset, int64_t size);
  virtual void SHA1(RValue* out, int64_t offset, int64_t size);
  virtual void CRC32(RValue* out, int64_t offset, int64_t size);
  // Replaces the block keeping the bytes that fit; false (nothing changed)
  // for a size outside 0..kBufferMaxSize or a failed allocation.
  virtual bool Resize(int64_t new_size);
  virtual void Copy(int64_t src_offset, int64_t size, IBuffer* dst, int64_t dst_offset);
  virtual void Fill(int64_t offset, int64_t size, int32_t type, const RValue* value, int64_t stride,
                    bool zero_gaps);
  virtual void GetSurface(int32_t surface);
  virtual void SetSurface(int32_t surface, int64_t offset);
  // New memory-manager blocks the caller frees; null on failure.
  virtual uint8_t* Compress(int64_t offset, int64_t size, int64_t* out_size);
  virtual uint8_t* Decompress(int64_t* out_size);
  // Decompress with its output capped at `cap` bytes (Decompress caps at
  // kBufferMaxSize): a stream that inflates to more fails.
  uint8_t* DecompressCapped(int64_t* out_size, int64_t cap);

  // ---- Raw helpers (no alignment) ----
  // Returns the number of bytes written.
  int64_t WriteBytes(const void* src, int64_t element_size, int64_t count);
  // Returns the number of bytes copied.
  int64_t ReadBytes(void* dst, int64_t length);
  // Data type 11 (a null text is the one-byte text 0x04); Write's code.
  int32_t WriteString(const char* text);
  // A number as the given data type (Write of a real value); Write's code.
  int32_t WriteNumber(int32_t type, double value);
  // Data type 11 as a new memory-manager copy of the text; null when what
  // was read is no string.
  char* ReadString();
  // Data type 6 through the scratch value; -3 for a read past the end.
  int32_t ReadInt32();

  // The buffer's own working value.
  RValue m_scratch{};
  // Asynchronous operations using this buffer that have not completed; a
  // buffer with pending loads cannot be deleted by scripts.
  int32_t m_pendingLoads = 0;
  // Sounds playing straight from this buffer's bytes (buffer sounds and
  // queued pieces); a buffer in use cannot be deleted or resized.
  int32_t m_useCount = 0;
  // The engine part that keeps this buffer for itself in the buffer table
  // (null: a script's, or nobody's). A part that remembers the index of its
  // buffer checks the mark before it writes into or frees the buffer there:
  // a script may have deleted it, and a buffer of the script's taken the
  // index.
  const void* m_owner = nullptr;

  int32_t Kind() const { return m_kind; }
  int32_t Alignment() const { return m_alignment; }
  size_t Size() const { return static_cast<size_t>(m_size); }
  size_t Tell() const { return static_cast<size_t>(m_position); }
  size_t UsedSize() const { return static_cast<size_t>(m_usedSize); }
  int32_t WrapOrigin() const { return m_wrapOrigin; }
  bool OwnsBlock() const { return m_ownsBlock; }
  uint8_t* DataPtr() { return m_data; }
  const uint8_t* DataPtr() const { return m_data; }
  // Moves the position (clamped to 0..kBufferMaxPosition), nothing else.
  void SetPosition(int64_t position);
  void Seek(size_t position) { SetPosition(static_cast<int64_t>(position)); }
  // used size := min(max(used size, n), size).
  void RaiseUsedSize(int64_t n);
  // The used bytes as a copy.
  std::vector<uint8_t> UsedBytes() const;
  // Resizes the block to exactly n bytes holding a copy of the bytes; the
  // used size becomes n, the position is kept.
  void AssignBytes(const void* bytes, int64_t n);

 protected:
  friend IBuffer* Buffer_InitExternal(void* storage, void* memory, int64_t size, int32_t kind,
                                      int32_t alignment, bool owns_memory);
  struct ExternalTag {};
  IBuffer(ExternalTag, void* memory, int64_t size, int32_t kind, int32_t alignment, bool owns);

  void AlignPosition();
  // The position AlignPosition gives a buffer that does not wrap.
  int64_t AlignedPosition() const {
    // The stored alignment is a power of two (1 leaves the position as is).
    return (m_position + m_alignUp) & m_alignMask;
  }
  // The bytes of v at `at` when they fit in the in-line size: the position
  // moves past them and the used size follows.
  template <class T>
  bool PutAt(int64_t at, T v) {
    return PutWithin(at, m_inLineSize, v);
  }
  // PutAt against the given in-line size.
  template <class T>
  bool PutWithin(int64_t at, int64_t size, T v) {
    // at <= kBufferMaxPosition: the end cannot overflow.
    const int64_t end = at + static_cast<int64_t>(sizeof(T));
    if (end > size) return false;
    std::memcpy(m_data + at, &v, sizeof(T));
    m_position = end;
    if (end > m_usedSize) m_usedSize = end;
    return true;
  }
  // The value of type T at `at` into *out when its bytes fit in the in-line size (as
  // Read gives it: a number for the floating types, int64 for u32, int32 for
  // the rest); the position moves past them.
  template <class T>
  bool TakeAt(int64_t at, RValue* out) {
    if (at > m_inLineSize - static_cast<int64_t>(sizeof(T))) return false;
    T v;
    std::memcpy(&v, m_data + at, sizeof(T));
    m_position = at + static_cast<int64_t>(sizeof(T));
    if constexpr (std::is_floating_point_v<T>) {
      RValue_SetReal(out, v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      RValue_SetInt64(out, v);
    } else {
      RValue_SetInt32(out, v);
    }
    return true;
  }
  // One wrap step for a position at or past the size (size > 0).
  void WrapForward();
  // Grows a grow buffer so that `needed` bytes fit (doubling from the size,
  // from 4 when 0); false when that would pass kBufferMaxSize.
  bool GrowFor(int64_t needed);
  // Builds the bytes of a typed value into out (at most 8 bytes) or points
  // *text at the text (types 11, 13); returns the length, -1 for no text or
  // an invalid type. `fill` reads types 1-6 as int32 all alike.
  int64_t EncodeValue(int32_t type, const RValue* value, uint8_t out[8], const char** text,
                      bool fill) const;
  void DecodeValue(int32_t type, const uint8_t* bytes, RValue* out) const;
  void TextAt(int64_t offset, RValue* out, int64_t* length) const;

  // The in-line size of a buffer that wraps or is fast: below any position
  // minus the widest type, so every in-line bound test refuses.
  static constexpr int64_t kRefusedInLine = -16;
  // m_size and, for the kinds whose numbers may be written and read in line
  // (neither wrap nor fast), the in-line size with it.
  void SetSize(int64_t n) {
    m_size = n;
    m_inLineSize = m_kind == BUFFER_KIND_WRAP || m_kind == BUFFER_KIND_FAST ? kRefusedInLine : n;
    m_unalignedInLineSize = m_alignment == 1 ? m_inLineSize : kRefusedInLine;
  }

  uint8_t* m_raw = nullptr;   // the block as allocated, or the caller's memory
  int64_t m_allocated = 0;    // size + alignment
  uint8_t* m_data = nullptr;  // first usable byte
  // The size the in-line writes and reads test against: m_size, or
  // kRefusedInLine for a kind that wraps or is fast (set with m_size).
  int64_t m_inLineSize = 0;
  // m_inLineSize for a buffer of alignment 1, kRefusedInLine otherwise.
  int64_t m_unalignedInLineSize = 0;
  int64_t m_size = 0;
  int32_t m_alignment = 1;
  int32_t m_kind = BUFFER_KIND_GROW;
  // The alignment less one and its mask, for AlignedPosition (set from
  // m_alignment, which no constructor leaves to be set later).
  int64_t m_alignUp = int64_t{m_alignment} - 1;
  int64_t m_alignMask = -int64_t{m_alignment};
  int64_t m_position = 0;
  int64_t m_usedSize = 0;
  int32_t m_wrapOrigin = 0;   // offset of the alignment grid of a wrap buffer
  bool m_ownsBlock = true;
  bool m_growExact = false;   // growth to exactly what is needed (saved forms)
  int64_t m_spare = 0;        // an exact-growth block's usable bytes (at least m_size)
};

// The byte-stream kind: data type 1 only, no alignment, no growth or wrap.
class Buffer_Fast : public IBuffer {
 public:
  Buffer_Fast(int64_t size, int32_t alignment) : IBuffer(size, BUFFER_KIND_FAST, alignment) {}
  int32_t Write(int32_t type, const RValue* value) override;
  int32_t Read(int32_t type, RValue* out) override;
  void Peek(int64_t offset, int32_t type, RValue* out) override;
  void Poke(int64_t offset, int32_t type, const RValue* value) override;
};

// The stored alignment for a requested one.
int32_t Buffer_StoredAlignment(int32_t alignment);

// Constructs a buffer in `storage` (at least sizeof(IBuffer) bytes) over
// `size` bytes of caller memory, read and written in place (no rounding);
// the memory is freed with the buffer only when owns_memory is set. Destroy
// it with ~IBuffer and free the storage.
IBuffer* Buffer_InitExternal(void* storage, void* memory, int64_t size, int32_t kind,
                             int32_t alignment, bool owns_memory);
// The same as a heap object (delete it as any buffer).
IBuffer* Buffer_NewExternal(void* memory, int64_t size, int32_t kind, int32_t alignment,
                            bool owns_memory);

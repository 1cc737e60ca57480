// CStream: the engine's growable in-memory byte stream.
//
// Writers append little-endian items at the position, readers read them back
// from the position. Encodings (no alignment, no type tags):
//   int32 4 bytes, int64 8, double 8 (the IEEE bits),
//   bool 4 (the value's low byte, then three zero bytes; read as int32 != 0),
//   string: int32 byte length n (0 for a null text), then n bytes, no terminator,
//   block: int32 byte length n, then n bytes.
// A compressed block is a block holding a zlib stream (zlib header, 15-bit
// window, deflate, memory level 8, default strategy and level); its length is
// the size of the stream that received the compressed bytes, so zero bytes may
// follow the zlib data inside the block.
// Hex text: two uppercase hex digits per byte, high nibble first.
//
// Invariants: size is the number of bytes in the data block (data is null when
// size is 0) and readers treat it as the end of the data. A stream built by
// writing has size >= position and zeros between position and size. Growth:
// when fewer than n bytes remain at the position, the block is reallocated to
// the larger of 2 x size and position + n (new bytes zero-filled). An external
// stream never frees or resizes its block.
//
// Every length read from the stream is checked against the bytes that remain
// before it is used: a negative length is refused and a length past the end
// reads only what is there.
#pragma once

#include <cstdint>

class CStream {
 public:
  // A zero-filled owned block of the given size (none for 0 or less).
  explicit CStream(int64_t size = 0);
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  // A negative position is taken as 0.
  void SetPosition(int64_t position) { position_ = position < 0 ? 0 : position; }
  int64_t GetPosition() const { return position_; }
  void Rewind() { position_ = 0; }
  uint8_t* GetData() const { return data_; }
  int64_t GetSize() const { return size_; }
  bool IsExternal() const { return external_; }
  void SetExternal(bool external) { external_ = external; }

  // Uses the block as the data with that size, position 0; the external flag
  // is unchanged (an owned block must come from the memory manager). A
  // previously owned, different block is freed.
  void Attach(void* block, int64_t size);
  // Grows by the growth rule so that n bytes fit at the position; returns n,
  // or 0 when the block cannot grow (allocation failure, external block).
  int64_t EnsureSpace(int64_t n);

  // n raw bytes; n <= 0 or null bytes write nothing. Returns n, or 0.
  int WriteBytes(const void* bytes, int n);
  void WriteInteger(int32_t value);
  void WriteInt64(int64_t value);
  void WriteReal(double value);
  void WriteBool(bool value);
  void WriteString(const char* text);

  // A read at or past the size returns 0 / false / null and leaves the
  // position; a fixed-size read needs its whole width before the size.
  int32_t ReadInteger();
  int64_t ReadInt64();
  double ReadReal();
  bool ReadBool();
  // A new zero-terminated memory-manager text the caller frees; null for a
  // length of 0 or a negative length. When fewer than 4 bytes remain they are
  // taken as the length's low bytes.
  char* ReadString();
  // Copies min(n, remaining) bytes; returns the count (0 for a null buffer).
  int ReadBytes(void* buffer, int n);
  // Reads a block's length (0 at the end) and moves past the block; returns
  // the new position.
  int64_t SkipBlock();
  // A new stream holding a copy of the next block's bytes, positioned at 0.
  CStream* ReadSubStream();

  // n > 0 with share: the destination becomes an external view of the
  // source's next min(n, remaining) bytes (its size and position that count).
  // n > 0 without share: those bytes are appended to the destination.
  // n = 0: the whole source from its start is appended and the source's
  // position becomes its size. n < 0 does nothing.
  static void CopyFrom(CStream* destination, CStream* source, int n, bool share);
  static void CopyFrom(CStream* destination, CStream* source, int n) {
    CopyFrom(destination, source, n, false);
  }

  // Replaces the data with the file's bytes after the first skip, position 0.
  // The name goes through the save-area path policy, then the bundle policy;
  // nothing changes (false) when no file is found or skip is out of range.
  bool LoadFromFile(const char* name, int skip);
  // Writes the first position bytes to the name as given ("wb", no path
  // policy). False when there is no data or the file does not open.
  bool SaveToFile(const char* name) const;

  // Inflates the bytes from the position to the size and appends the output
  // to the destination. 0 done; -4 no inflate state; -1 the destination
  // cannot grow; otherwise the zlib error (-3 for bad data, a dictionary
  // request or input that ends too early).
  int Inflate(CStream* destination);
  // Deflates the bytes from the position to the size into the destination.
  // 0 done; -1 the destination cannot grow; otherwise the set-up error.
  int Deflate(CStream* destination);
  // Reads a compressed block from the source; a new stream with the inflated
  // bytes at position 0 (the caller deletes it), or null.
  static CStream* ZDecompress(CStream* source);
  // Deflates the whole source and writes a compressed block to the
  // destination; the source's position is kept. Returns 0 or the Deflate error
  // (nothing is written then).
  static int ZCompress(CStream* destination, CStream* source);

  // *out = a new memory-manager text of the first position bytes in hex, or
  // null when the position is 0 or less. Returns whether a text was made.
  bool ToHexString(char** out) const;
  // Replaces the data with the bytes of the text's leading run of complete
  // hex digit pairs, position 0. A null or empty text changes nothing.
  void FromHexString(const char* text);

 private:
  // Bytes between the position and the size (0 when the position is past it).
  int64_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }
  bool WriteFixed(const void* bytes, int width);
  bool ReadFixed(void* out, int width);
  void FreeOwned();

  bool external_ = false;
  int64_t size_ = 0;
  int64_t position_ = 0;
  uint8_t* data_ = nullptr;
};

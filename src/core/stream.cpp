/*
 * Keeps a byte stream in one memory block. Typed writes go through WriteFixed, which has
 * EnsureSpace grow the block, and fixed-size reads through ReadFixed, which refuses when too few
 * bytes remain. Both work at the same position, so a stream just written has to be rewound before
 * it is read. FreeOwned consults the external flag, so the flag must still describe the old block
 * when it runs. ZCompress deflates into a temporary stream and copies that out behind a length;
 * ZDecompress inflates through a view of the source's bytes.
 */
#include "core/stream.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/file_open.h"
#include "core/file_policy.h"
#include "core/hex.h"
#include "core/memory_manager.h"

static_assert(std::endian::native == std::endian::little,
              "the stream's items are copied as little-endian host values");

namespace {

// Positions and sizes are used as 32-bit values by the readers and writers.
constexpr int64_t kMaxStreamSize = 0x7FFFFFFF;
constexpr unsigned kZChunk = 16384;

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  // Widened before multiplying, so the product is not cut to zlib's 32-bit uInt.
  return MemoryManager::Alloc(static_cast<size_t>(items) * size, __FILE__, __LINE__, true);
}
void ZFree(voidpf, voidpf p) { MemoryManager::Free(p); }

}  // namespace

CStream::CStream(int64_t size) {
  if (size > 0 && size <= kMaxStreamSize) {
    data_ = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(size), __FILE__, __LINE__, true));
    // A refused size or failed allocation leaves size 0; callers such as ReadSubStream compare
    // GetSize with what they asked for to notice it.
    if (data_) size_ = size;
  }
}

CStream::~CStream() {
  FreeOwned();
  size_ = 0;
}

void CStream::FreeOwned() {
  if (!external_ && data_) MemoryManager::Free(data_);
  data_ = nullptr;
}

void CStream::Attach(void* block, int64_t size) {
  // Attaching the block already held only changes its size and rewinds; freeing it here would
  // leave the stream on released memory.
  if (block != data_) FreeOwned();
  data_ = static_cast<uint8_t*>(block);
  size_ = (block && size > 0) ? size : 0;
  position_ = 0;
}

int64_t CStream::EnsureSpace(int64_t n) {
  if (n <= 0) return 0;
  if (Remaining() >= n) return n;
  // An external stream may still overwrite bytes inside its view, as the check above passes then;
  // only growth is refused.
  if (external_) return 0;
  const int64_t needed = position_ + n;
  if (needed > kMaxStreamSize) return 0;
  // With size 10 and position 8, writing 4 bytes needs 12 and grows to 20. With the position set
  // to 100, it needs 104 and grows to 104, and the gap reads as zeros.
  const int64_t grown = std::min(std::max(2 * size_, needed), kMaxStreamSize);
  // The memory manager zero-fills the bytes a reallocation adds.
  void* block = MemoryManager::Realloc(data_, static_cast<size_t>(grown));
  if (!block) return 0;
  data_ = static_cast<uint8_t*>(block);
  size_ = grown;
  return n;
}

bool CStream::WriteFixed(const void* bytes, int width) {
  // The whole item must fit: a stream that could not grow is left as it is
  // rather than written past its end.
  if (EnsureSpace(width) != width || Remaining() < width) return false;
  std::memcpy(data_ + position_, bytes, static_cast<size_t>(width));
  position_ += width;
  return true;
}

int CStream::WriteBytes(const void* bytes, int n) {
  if (!bytes || n <= 0) return 0;
  return WriteFixed(bytes, n) ? n : 0;
}

void CStream::WriteInteger(int32_t value) { WriteFixed(&value, 4); }
void CStream::WriteInt64(int64_t value) { WriteFixed(&value, 8); }
void CStream::WriteReal(double value) { WriteFixed(&value, 8); }

void CStream::WriteBool(bool value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value ? 1 : 0), 0, 0, 0};
  WriteFixed(bytes, 4);
}

void CStream::WriteString(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length > static_cast<size_t>(kMaxStreamSize)) return;
  const int32_t n = static_cast<int32_t>(length);
  // Length and bytes go in together, so a failed growth never leaves a
  // length without its text.
  if (EnsureSpace(4 + static_cast<int64_t>(n)) == 0) return;
  WriteInteger(n);
  if (n > 0) WriteBytes(text, n);
}

bool CStream::ReadFixed(void* out, int width) {
  if (Remaining() < width) return false;
  std::memcpy(out, data_ + position_, static_cast<size_t>(width));
  position_ += width;
  return true;
}

int32_t CStream::ReadInteger() {
  int32_t v = 0;
  return ReadFixed(&v, 4) ? v : 0;
}

int64_t CStream::ReadInt64() {
  int64_t v = 0;
  return ReadFixed(&v, 8) ? v : 0;
}

double CStream::ReadReal() {
  double v = 0.0;
  return ReadFixed(&v, 8) ? v : 0.0;
}

bool CStream::ReadBool() { return ReadInteger() != 0; }

char* CStream::ReadString() {
  if (Remaining() <= 0) return nullptr;
  uint32_t raw = 0;
  const int64_t width = std::min<int64_t>(4, Remaining());
  // Built byte by byte because fewer than 4 bytes may be left. If the stream ends in 05 00, the
  // length is 5 but nothing remains, so the caller gets an empty text, not null.
  for (int64_t i = 0; i < width; ++i) raw |= static_cast<uint32_t>(data_[position_ + i]) << (8 * i);
  position_ += width;
  const int32_t length = static_cast<int32_t>(raw);
  // The length bytes stay consumed here, so the next read starts after them.
  if (length <= 0) return nullptr;
  // The text holds at most what remains; a length past the end does not
  // become an allocation of that size.
  const int64_t take = std::min<int64_t>(length, Remaining());
  char* text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(take) + 1, __FILE__, __LINE__, true));
  if (!text) return nullptr;
  if (take > 0) std::memcpy(text, data_ + position_, static_cast<size_t>(take));
  text[take] = 0;
  position_ += take;
  return text;
}

int CStream::ReadBytes(void* buffer, int n) {
  if (!buffer || n <= 0) return 0;
  const int64_t take = std::min<int64_t>(n, Remaining());
  if (take <= 0) return 0;
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(take));
  position_ += take;
  return static_cast<int>(take);
}

int64_t CStream::SkipBlock() {
  const int32_t length = ReadInteger();
  if (length > 0) position_ += std::min<int64_t>(length, Remaining());
  return position_;
}

CStream* CStream::ReadSubStream() {
  const int32_t length = ReadInteger();
  const int64_t take = length > 0 ? std::min<int64_t>(length, Remaining()) : 0;
  auto* sub = new CStream(take);
  if (take > 0 && sub->GetSize() == take) std::memcpy(sub->data_, data_ + position_, static_cast<size_t>(take));
  // Moves past the block even if the copy could not be allocated, so the caller's next read stays
  // aligned; the returned stream is then empty.
  position_ += take;
  return sub;
}

void CStream::CopyFrom(CStream* destination, CStream* source, int n, bool share) {
  if (!destination || !source || n < 0) return;
  if (n > 0) {
    const int64_t take = std::min<int64_t>(n, source->Remaining());
    if (share) {
      if (destination == source) return;
      // Must come before the flag is set: FreeOwned skips external blocks, and the destination's
      // own block would leak.
      destination->FreeOwned();
      destination->external_ = true;
      // The view points into the source's block, so it is valid only while the source neither
      // reallocates nor frees that block.
      destination->data_ = take > 0 ? source->data_ + source->position_ : nullptr;
      destination->size_ = take;
      // The view starts at its end, as after a write; rewind it before reading, as ZDecompress
      // does.
      destination->position_ = take;
      source->position_ += take;
      return;
    }
    if (take <= 0) return;
    if (destination == source) {
      // Appending a stream to itself may move its block; copy the bytes first.
      CStream copy(take);
      if (copy.GetSize() != take) return;
      std::memcpy(copy.data_, source->data_ + source->position_, static_cast<size_t>(take));
      // Moved first, so the copy lands right after the bytes it came from: ABCD at position 0 with
      // n = 2 becomes ABAB.
      source->position_ += take;
      destination->WriteBytes(copy.data_, static_cast<int>(take));
      return;
    }
    // The source advances only when the whole piece was written, so a failed append can be
    // repeated.
    if (destination->WriteBytes(source->data_ + source->position_, static_cast<int>(take)) == take) {
      source->position_ += take;
    }
    return;
  }
  // n = 0: the whole source from its start.
  const int64_t size = source->size_;
  if (size > 0) {
    if (destination == source) {
      CStream copy(size);
      if (copy.GetSize() != size) return;
      std::memcpy(copy.data_, source->data_, static_cast<size_t>(size));
      destination->WriteBytes(copy.data_, static_cast<int>(size));
    } else {
      destination->WriteBytes(source->data_, static_cast<int>(size));
    }
  }
  source->position_ = source->size_;
}

bool CStream::LoadFromFile(const char* name, int skip) {
  if (!name || skip < 0) return false;
  // A file in the save area takes precedence over one of the same name in the bundle.
  char* path = FilePolicy_MapToSaveArea(name);
  if (!path || !LoadSave_FileExists(path)) {
    MemoryManager::Free(path);
    path = FilePolicy_MapToBundle(name);
    if (!path || !LoadSave_FileExists(path)) {
      MemoryManager::Free(path);
      return false;
    }
  }
  size_t length = 0;
  char* bytes = LoadSave_ReadFile(path, &length);
  MemoryManager::Free(path);
  if (!bytes) return false;
  // A skip equal to the length is accepted and gives an empty stream with null data.
  if (static_cast<size_t>(skip) > length || length - skip > static_cast<size_t>(kMaxStreamSize)) {
    MemoryManager::Free(bytes);
    return false;
  }
  const size_t size = length - static_cast<size_t>(skip);
  uint8_t* block = nullptr;
  if (size > 0) {
    // The kept bytes move to a block of their own, since a pointer into the middle of the file
    // buffer could not be freed later.
    block = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
    if (!block) {
      MemoryManager::Free(bytes);
      return false;
    }
    std::memcpy(block, bytes + skip, size);
  }
  MemoryManager::Free(bytes);
  // Everything that can fail is done by now, so a false return leaves the old data untouched. The
  // flag is cleared only afterwards, or a borrowed block would be freed.
  FreeOwned();
  external_ = false;
  data_ = block;
  size_ = static_cast<int64_t>(size);
  position_ = 0;
  return true;
}

bool CStream::SaveToFile(const char* name) const {
  if (!data_ || !name) return false;
  FILE* f = LoadSave_fopen_utf8(name, "wb");
  if (!f) return false;
  // The position can have been set past the block; only the block is written.
  const size_t count = static_cast<size_t>(std::clamp<int64_t>(position_, 0, size_));
  const bool ok = std::fwrite(data_, 1, count, f) == count;
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed save.
  return std::fclose(f) == 0 && ok;
}

int CStream::Inflate(CStream* destination) {
  if (!destination) return -1;
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  const int init = inflateInit(&zs);
  if (init != Z_OK) return init == Z_MEM_ERROR ? -4 : init;
  uint8_t in[kZChunk];
  uint8_t out[kZChunk];
  int ret = Z_OK;
  do {
    const int64_t avail = std::min<int64_t>(kZChunk, Remaining());
    if (avail <= 0) break;  // the input ends before the zlib stream does
    std::memcpy(in, data_ + position_, static_cast<size_t>(avail));
    // Input is taken in whole chunks, so after success the position can lie beyond the end of the
    // zlib data.
    position_ += avail;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(avail);
    do {
      zs.next_out = out;
      zs.avail_out = kZChunk;
      ret = inflate(&zs, Z_NO_FLUSH);
      // Z_NEED_DICT is a positive code and would otherwise pass for progress. Z_BUF_ERROR is let
      // through below, as it only means that more input or output room is needed.
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
        inflateEnd(&zs);
        return ret;
      }
      const int have = static_cast<int>(kZChunk - zs.avail_out);
      if (have > 0 && destination->WriteBytes(out, have) != have) {
        inflateEnd(&zs);
        return -1;
      }
    } while (zs.avail_out == 0);
  } while (ret != Z_STREAM_END);
  inflateEnd(&zs);
  return ret == Z_STREAM_END ? 0 : Z_DATA_ERROR;
}

int CStream::Deflate(CStream* destination) {
  if (!destination) return -1;
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  const int init = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) return init;
  uint8_t in[kZChunk];
  uint8_t out[kZChunk];
  int flush = Z_NO_FLUSH;
  do {
    const int64_t avail = std::min<int64_t>(kZChunk, Remaining());
    if (avail > 0) std::memcpy(in, data_ + position_, static_cast<size_t>(avail));
    position_ += avail;
    // Z_FINISH goes with the last chunk: 20000 bytes are fed as 16384 with Z_NO_FLUSH, then 3616
    // with Z_FINISH. Empty input finishes at once and still yields a valid zlib stream.
    flush = Remaining() == 0 ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(avail);
    do {
      zs.next_out = out;
      zs.avail_out = kZChunk;
      deflate(&zs, flush);
      const int have = static_cast<int>(kZChunk - zs.avail_out);
      if (have > 0 && destination->WriteBytes(out, have) != have) {
        deflateEnd(&zs);
        return -1;
      }
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return 0;
}

CStream* CStream::ZDecompress(CStream* source) {
  if (!source) return nullptr;
  const int64_t start = source->position_;
  const int32_t n = source->ReadInteger();
  DebugOutputConsole.Output("ZDecompressStream %d\n", n);
  if (n < 0 || n > source->Remaining()) {
    // A negative or truncated block is refused and not consumed.
    source->position_ = start;
    DebugOutputConsole.Output("Done ZDecompressStream\n");
    return nullptr;
  }
  CStream input(0);
  if (n > 0) {
    // Shares the source's bytes instead of copying them and moves the source past the block, where
    // it stays even if inflating fails.
    CopyFrom(&input, source, n, true);
  } else {
    CopyFrom(&input, source, 0, false);
  }
  input.Rewind();
  auto* result = new CStream(0);
  const int status = input.Inflate(result);
  DebugOutputConsole.Output("Done ZDecompressStream\n");
  if (status != 0) {
    delete result;
    return nullptr;
  }
  result->position_ = 0;
  return result;
}

int CStream::ZCompress(CStream* destination, CStream* source) {
  if (!destination || !source) return -1;
  const int64_t saved = source->position_;
  source->position_ = 0;
  CStream compressed(0);
  const int status = source->Deflate(&compressed);
  // Restored before the status check, so a failed Deflate keeps the position too.
  source->position_ = saved;
  if (status != 0) return status;
  // The size includes growth slack. Output of 20000 bytes written as 16384 and 3616 doubles the
  // block to 32768, so n is 32768 with 12768 zeros at the end; Inflate stops at the zlib end and
  // ignores them.
  const int32_t n = static_cast<int32_t>(compressed.size_);
  // Room for length and data is secured together, so a failure cannot leave a length without its
  // block.
  if (destination->EnsureSpace(4 + static_cast<int64_t>(n)) == 0) return -1;
  destination->WriteInteger(n);
  destination->WriteBytes(compressed.data_, n);
  return 0;
}

bool CStream::ToHexString(char** out) const {
  if (!out) return false;
  *out = nullptr;
  // The position may have been set past the block, so it is capped at the size.
  const int64_t count = std::min(position_, size_);
  if (count <= 0 || !data_) return false;
  char* text = static_cast<char*>(MemoryManager::Alloc(static_cast<size_t>(count) * 2 + 1, __FILE__, __LINE__, false));
  if (!text) return false;
  for (int64_t i = 0; i < count; ++i) {
    text[2 * i] = Hex_DigitChar(data_[i] >> 4);
    text[2 * i + 1] = Hex_DigitChar(data_[i]);
  }
  text[2 * count] = 0;
  *out = text;
  return true;
}

void CStream::FromHexString(const char* text) {
  if (!text || !text[0]) return;
  // The second digit is looked at only if the first is one, so the scan cannot pass the
  // terminator. "0AFFg1" gives 2 bytes, "ABC" gives 1 and drops the C, and "xyz" gives none and
  // empties the stream.
  int64_t digits = 0;
  while (digits < 2 * kMaxStreamSize && Hex_IsDigit(text[digits]) && Hex_IsDigit(text[digits + 1])) digits += 2;
  const int64_t count = digits / 2;
  uint8_t* block = nullptr;
  if (count > 0) {
    // An external block is someone else's: the bytes go into a block of our own.
    block = static_cast<uint8_t*>(external_ ? MemoryManager::Alloc(static_cast<size_t>(count), __FILE__, __LINE__, true)
                                            : MemoryManager::Realloc(data_, static_cast<size_t>(count)));
    if (!block) return;
  } else {
    FreeOwned();
  }
  // Cleared only now, because the choice of allocation and FreeOwned above both depend on the old
  // value.
  external_ = false;
  data_ = block;
  size_ = count;
  position_ = 0;
  for (int64_t i = 0; i < count; ++i) {
    data_[i] = static_cast<uint8_t>(Hex_DigitValue(text[2 * i]) * 16 + Hex_DigitValue(text[2 * i + 1]));
  }
}

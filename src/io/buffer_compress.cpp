// zlib compression and decompression of a buffer's bytes.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "io/buffer_range.h"

uint8_t* IBuffer::Compress(int64_t offset, int64_t size, int64_t* out_size) {
  if (out_size != nullptr) *out_size = 0;
  if (!Buffer_UsedRange(*this, &offset, &size)) return nullptr;
  // deflateBound covers what the stream can need; at least the classic
  // length + 1% + 12. The block is not zero-filled: deflate writes every
  // byte that is handed on.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  const uint64_t capacity =
      std::max<uint64_t>(deflateBound(&stream, static_cast<uLong>(size)), static_cast<uint64_t>(size + size / 100 + 12));
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, false));
  if (out == nullptr) {
    deflateEnd(&stream);
    return nullptr;
  }
  // The range is read in place: deflate never writes to its input.
  stream.next_in = m_data + offset;
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(capacity);
  const int result = deflate(&stream, Z_FINISH);
  const uint64_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    MemoryManager::Free(out);
    return nullptr;
  }
  // The block is handed over as it is: its tail past the stream is never
  // read. Only a stream that left most of the block unused moves into a
  // block of its own size, so a well-compressed range does not keep the
  // input's size alive; that copy is at most a quarter of the input.
  if (produced < capacity / 4) {
    auto* shrunk = static_cast<uint8_t*>(
        MemoryManager::Alloc(static_cast<size_t>(std::max<uint64_t>(produced, 1)), __FILE__, __LINE__, false));
    if (shrunk != nullptr) {
      std::memcpy(shrunk, out, static_cast<size_t>(produced));
      MemoryManager::Free(out);
      out = shrunk;
    }
  }
  if (out_size != nullptr) *out_size = static_cast<int64_t>(produced);
  return out;
}

uint8_t* IBuffer::Decompress(int64_t* out_size) { return DecompressCapped(out_size, kBufferMaxSize); }

// Inflated output is capped: a small stream that claims gigabytes ends in a
// failure, not in an allocation of everything the machine has.
uint8_t* IBuffer::DecompressCapped(int64_t* out_size, int64_t cap) {
  if (out_size != nullptr) *out_size = 0;
  // One byte of room past the cap tells a stream that ends exactly at it
  // from one that goes on.
  const int64_t limit = std::clamp<int64_t>(cap, 1, kBufferMaxSize);
  const int64_t room = limit + 1;
  if (m_data == nullptr || m_usedSize <= 0) return nullptr;
  z_stream stream{};
  const int init = inflateInit2(&stream, 15);
  if (init != Z_OK) {
    DebugOutputConsole.Output("inflateInit failed with error:%d\n", init);
    return nullptr;
  }
  const int64_t step = std::min<int64_t>(std::max<int64_t>(8192, 2 * m_usedSize), room);
  int64_t capacity = step;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(capacity), __FILE__, __LINE__, false));
  if (out == nullptr) {
    inflateEnd(&stream);
    return nullptr;
  }
  stream.next_in = m_data;
  stream.avail_in = static_cast<uInt>(m_usedSize);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(capacity);
  int result = Z_OK;
  for (;;) {
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    if (stream.avail_out != 0) {
      // No output room was wanted: the input ended before the stream did.
      result = Z_DATA_ERROR;
      stream.msg = const_cast<char*>("truncated stream");
      break;
    }
    if (capacity >= room) {
      result = Z_MEM_ERROR;
      stream.msg = const_cast<char*>("output larger than a buffer can hold");
      break;
    }
    const int64_t grown = std::min(capacity + step, room);
    auto* bigger = static_cast<uint8_t*>(MemoryManager::Realloc(out, static_cast<size_t>(grown)));
    if (bigger == nullptr) {
      result = Z_MEM_ERROR;
      break;
    }
    out = bigger;
    stream.next_out = out + capacity;
    stream.avail_out = static_cast<uInt>(grown - capacity);
    capacity = grown;
  }
  if (result == Z_STREAM_END && static_cast<int64_t>(stream.total_out) > limit) {
    result = Z_MEM_ERROR;
    stream.msg = const_cast<char*>("output larger than a buffer can hold");
  }
  if (result != Z_STREAM_END) {
    DebugOutputConsole.Output("inflate failed with error:%d %s\n", result, stream.msg != nullptr ? stream.msg : "");
    inflateEnd(&stream);
    MemoryManager::Free(out);
    return nullptr;
  }
  if (out_size != nullptr) *out_size = static_cast<int64_t>(stream.total_out);
  inflateEnd(&stream);
  return out;
}

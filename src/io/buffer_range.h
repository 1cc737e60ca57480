// Copies between buffers and plain memory (the buffers' range operations are
// members of IBuffer, value/buffer.h; these two serve other subsystems too:
// vertex buffers, extension callbacks, zip archives).
#pragma once

#include <cstdint>
#include <vector>

#include "value/buffer.h"

// Copies size bytes (all source bytes when size < 0) of the source from the
// source offset into the destination at the destination offset; returns the
// destination offset after the last byte (reduced modulo the destination
// size when the copy wrapped), or -1 when nothing could be copied. Callers
// pass may_grow = (destination is a grow buffer or of size 0), dst_wraps =
// (destination is a wrap buffer), src_wraps = (source is a wrap buffer).
int64_t Buffer_CopyMemory(IBuffer* dst, const uint8_t* src, int64_t src_length, int64_t src_offset, int64_t size,
                          int64_t dst_offset, bool may_grow, bool dst_wraps, bool src_wraps);
// Copies min(capacity, size) bytes of a buffer's memory into plain memory;
// returns the number copied.
int64_t Buffer_CopyOut(uint8_t* dst, int64_t capacity, const uint8_t* src, int64_t src_length, int64_t src_offset,
                       int64_t size, bool src_wraps);

// The used range of a buffer: offset clamped into the used bytes, size cut
// at their end (negative: to the end). False for an empty range.
bool Buffer_UsedRange(const IBuffer& b, int64_t* offset, int64_t* size);
// The whole range: a wrap buffer brings the offset into the block and keeps
// the length (reading goes on at byte 0); other kinds clamp and cut.
bool Buffer_WholeRange(const IBuffer& b, int64_t* offset, int64_t* size);
// Calls visit(bytes, n) for the pieces of a whole range (continuing at byte 0
// on a wrap buffer). A range that laps a small block many times is visited
// in pieces of a copy holding whole laps, not one call per lap.
template <typename Visit>
void Buffer_VisitRange(const IBuffer& b, int64_t offset, int64_t size, Visit visit) {
  const int64_t block = static_cast<int64_t>(b.Size());
  constexpr int64_t kLapsPiece = 65536;
  if (block > 0 && block <= kLapsPiece / 2 && size > 2 * kLapsPiece) {
    const int64_t piece = kLapsPiece / block * block;
    std::vector<uint8_t> laps(static_cast<size_t>(piece));
    for (int64_t i = 0; i < piece; ++i) laps[static_cast<size_t>(i)] = b.DataPtr()[(offset + i) % block];
    // Each piece is whole laps, so every piece starts at the offset.
    for (; size >= piece; size -= piece) visit(laps.data(), piece);
    if (size > 0) visit(laps.data(), size);
    return;
  }
  while (size > 0 && block > 0) {
    const int64_t piece = size < block - offset ? size : block - offset;
    visit(b.DataPtr() + offset, piece);
    size -= piece;
    offset = (offset + piece) % block;
  }
}

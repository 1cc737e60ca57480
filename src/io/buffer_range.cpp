// Range copies and fills of the buffer.
#include "io/buffer_range.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t Mod(int64_t a, int64_t n) {
  const int64_t r = a % n;
  return r < 0 ? r + n : r;
}

}  // namespace

bool Buffer_UsedRange(const IBuffer& b, int64_t* offset, int64_t* size) {
  const auto used = static_cast<int64_t>(b.UsedSize());
  if (used <= 0) return false;
  *offset = std::clamp<int64_t>(*offset, 0, used - 1);
  if (*size < 0 || *offset + *size > used) *size = used - *offset;
  return *size > 0;
}

bool Buffer_WholeRange(const IBuffer& b, int64_t* offset, int64_t* size) {
  const auto n = static_cast<int64_t>(b.Size());
  if (n <= 0) return false;
  if (*size < 0) *size = n;
  if (b.Kind() == BUFFER_KIND_WRAP) {
    *offset = Mod(*offset, n);
  } else {
    *offset = std::clamp<int64_t>(*offset, 0, n - 1);
    *size = std::min(*size, n - *offset);
  }
  return *size > 0;
}

int64_t Buffer_CopyMemory(IBuffer* dst, const uint8_t* src, int64_t src_length, int64_t src_offset, int64_t size,
                          int64_t dst_offset, bool may_grow, bool dst_wraps, bool src_wraps) {
  if (dst == nullptr || src == nullptr || src_length <= 0) return -1;
  int64_t n = size < 0 ? src_length : size;
  bool split = false;
  if (src_wraps) {
    src_offset = Mod(src_offset, src_length);
    split = src_offset + n > src_length;
  } else {
    src_offset = std::clamp<int64_t>(src_offset, 0, src_length - 1);
    n = std::min(n, src_length - src_offset);
  }
  n = std::min(n, kBufferMaxSize);
  int64_t d = 0;
  if (may_grow && dst->Kind() == BUFFER_KIND_GROW) {
    d = std::max<int64_t>(dst_offset, 0);
    if (d + n > static_cast<int64_t>(dst->Size()) && !dst->Resize(d + n)) return -1;
  } else {
    const auto dsize = static_cast<int64_t>(dst->Size());
    if (dsize <= 0) return -1;
    if (dst_wraps) {
      d = Mod(dst_offset, dsize);
      split = split || d + n > dsize;
    } else {
      d = std::max<int64_t>(dst_offset, 0);
      if (d >= dsize) return -1;
      n = std::min(n, dsize - d);
    }
  }
  const auto dsize = static_cast<int64_t>(dst->Size());
  uint8_t* out = dst->DataPtr();
  if (!split) {
    if (n > 0) std::memcpy(out + d, src + src_offset, static_cast<size_t>(n));
    d += n;
    dst->RaiseUsedSize(d);
    return d;
  }
  if (dst_wraps && n > dsize) {
    // Every byte before the last lap of the destination is written again
    // by that lap: start there (the same bytes, used size and end).
    const int64_t passed = n - dsize;
    src_offset = src_wraps ? (src_offset + passed) % src_length : src_offset + passed;
    d = (d + passed) % dsize;
    n = dsize;
  }
  while (n > 0) {
    const int64_t piece = std::min({n, dsize - d, src_length - src_offset});
    std::memcpy(out + d, src + src_offset, static_cast<size_t>(piece));
    n -= piece;
    dst->RaiseUsedSize(d + piece);
    d = (d + piece) % dsize;
    src_offset = (src_offset + piece) % src_length;
  }
  return d;
}

int64_t Buffer_CopyOut(uint8_t* dst, int64_t capacity, const uint8_t* src, int64_t src_length, int64_t src_offset,
                       int64_t size, bool src_wraps) {
  if (dst == nullptr || capacity <= 0 || src == nullptr || src_length <= 0) return 0;
  int64_t n = size < 0 ? src_length : size;
  if (src_wraps) {
    src_offset = Mod(src_offset, src_length);
  } else {
    src_offset = std::clamp<int64_t>(src_offset, 0, src_length - 1);
    n = std::min(n, src_length - src_offset);
  }
  const int64_t count = std::min(capacity, n);
  int64_t done = 0;
  while (done < count) {
    const int64_t piece = std::min(count - done, src_length - src_offset);
    std::memcpy(dst + done, src + src_offset, static_cast<size_t>(piece));
    done += piece;
    src_offset = (src_offset + piece) % src_length;
  }
  return count;
}

void IBuffer::Copy(int64_t src_offset, int64_t size, IBuffer* dst, int64_t dst_offset) {
  if (dst == nullptr) return;
  if (std::min(size, m_usedSize - std::min(src_offset, m_usedSize)) == 0) return;
  Buffer_CopyMemory(dst, m_data, m_size, src_offset, size, dst_offset,
                    dst->Kind() == BUFFER_KIND_GROW || dst->Size() == 0, dst->Kind() == BUFFER_KIND_WRAP,
                    m_kind == BUFFER_KIND_WRAP);
}

void IBuffer::Fill(int64_t offset, int64_t size, int32_t type, const RValue* value, int64_t stride,
                   bool zero_gaps) {
  if (m_size <= 0 || type < 1 || type > 13) return;
  uint8_t bytes[8];
  const char* text = nullptr;
  int64_t length = EncodeValue(type, value, bytes, &text, true);
  if (length < 0) return;
  // A type 11 text carries its NUL; copy it into one block with it.
  std::vector<uint8_t> textBytes;
  const uint8_t* v = bytes;
  if (text != nullptr) {
    textBytes.assign(text, text + std::strlen(text));
    if (type == BUFFER_TYPE_STRING) textBytes.push_back(0);
    v = textBytes.data();
  }
  if (size < 0) size = m_size;
  if (m_kind == BUFFER_KIND_WRAP) {
    offset = Mod(offset, m_size);
  } else {
    if (offset < 0 || offset >= m_size) return;
    size = std::min(size, m_size - offset);
  }
  if (stride > 0) length = std::min(length, stride);
  const int64_t step = stride > 0 ? stride : m_alignment;
  // Walk the range: r counts bytes from its start, p = (offset + r) mod size.
  auto slotStart = [&](int64_t r) {
    if (stride > 0) return r % stride == 0;
    return ((offset + r) % m_size) % step == 0;
  };
  // A wrap range longer than the block walks the same steps lap after lap:
  // with the slots counted from the block, a step depends only on where it
  // starts while the range still has a block and a value left to run. Once
  // a step start repeats (a mark is set after 1, 2, 4, ... steps), the
  // cycles whose bytes the last whole cycle before the end writes again are
  // passed over.
  const bool laps = m_kind == BUFFER_KIND_WRAP && stride <= 0 && size > m_size;
  const int64_t settled = std::max<int64_t>(length, m_size);
  int64_t markP = -1, markR = 0, power = 1, steps = 0;
  int64_t r = 0;
  while (r < size) {
    if (laps && markP >= -1) {
      const int64_t at = (offset + r) % m_size;
      if (at == markP) {
        const int64_t cycle = r - markR;
        const int64_t skipped = (size - r - cycle - settled) / cycle;
        if (skipped > 0) r += skipped * cycle;
        markP = -2;  // no further marks
      } else if (++steps >= power) {
        markP = at;
        markR = r;
        power *= 2;
        steps = 0;
      }
    }
    const int64_t p = (offset + r) % m_size;
    if (length > 0 && slotStart(r) && size - r >= length) {
      if (p + length <= m_size) {
        std::memcpy(m_data + p, v, static_cast<size_t>(length));
        RaiseUsedSize(p + length);
      } else {
        for (int64_t i = 0; i < length; ++i) m_data[(p + i) % m_size] = v[i];
        m_usedSize = m_size;
      }
      r += length;
      continue;
    }
    // A run of gap bytes up to the next slot start, the end of the block or
    // the end of the range.
    int64_t run = 1;
    while (r + run < size && (offset + r + run) % m_size != 0 && !(length > 0 && slotStart(r + run))) ++run;
    if (zero_gaps) std::memset(m_data + p, 0, static_cast<size_t>(run));
    RaiseUsedSize(p + run);
    r += run;
  }
}

// The packed texture format: a 12-byte header ("fioq", u16 width, u16
// height, u32 unused) and a tag stream, or "2zoq": the same header with the
// u32 holding the byte size of a bzip2 stream's content, which is a whole
// "fioq" file.
//
// The tag stream keeps a current pixel P (start 0, 0, 0, 255) and a table of
// 64 pixels (start all zero):
//   00iiiiii             P = table[i]
//   010nnnnn             P, n + 1 times
//   011nnnnn m           P, n x 256 + m + 33 times
//   10rrggbb             R, G, B += signed 2-bit
//   110rrrrr ggggbbbb    R += signed 5-bit, G, B += signed 4-bit
//   1110rrrr x x         24 bits: R 19-15, G 14-10, B 9-5, A 4-0 (signed 5-bit adds)
//   1111rgba ...         one byte replaces each flagged channel
// The difference and colour tags store P in table[(R ^ G ^ B ^ A) & 63].
#include <bzlib.h>

#include <cstring>

#include "core/memory_manager.h"
#include "gfx/image_decode.h"

namespace {

constexpr size_t kHeaderSize = 12;
// The longest tag is five bytes: no honest stream is longer than that a pixel.
constexpr uint64_t kMaxTagBytesPerPixel = 5;
// The most pixels a byte of tags can give: the long run, two bytes for
// 31 x 256 + 255 + 33 = 8,224 pixels.
constexpr uint64_t kMaxPixelsPerTagByte = 8224 / 2;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Sign-extends the low `bits` bits of v.
int32_t Signed(uint32_t v, int bits) {
  const uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return static_cast<int32_t>(v ^ m) - static_cast<int32_t>(m);
}

struct Pixel {
  uint8_t r, g, b, a;
};

// Decodes `count` pixels from the tag stream into out; false when the stream
// ends first.
bool DecodeTags(const uint8_t* p, size_t n, uint8_t* out, uint64_t count) {
  Pixel px{0, 0, 0, 255};
  Pixel table[64] = {};
  size_t i = 0;
  uint64_t written = 0;
  auto put = [&](uint64_t times) {
    if (times > count - written) times = count - written;
    uint8_t* dst = out + written * 4;
    const uint8_t v[4] = {px.r, px.g, px.b, px.a};
    for (uint64_t k = 0; k < times; ++k, dst += 4) std::memcpy(dst, v, 4);
    written += times;
  };
  auto add = [](uint8_t& c, int32_t d) { c = static_cast<uint8_t>(c + d); };
  auto store = [&]() { table[(px.r ^ px.g ^ px.b ^ px.a) & 63] = px; };
  while (written < count) {
    if (i >= n) return false;
    const uint8_t b0 = p[i++];
    if ((b0 & 0x80) == 0) {
      if ((b0 & 0x40) == 0) {
        px = table[b0 & 63];
        put(1);
      } else if ((b0 & 0x20) == 0) {
        put(uint64_t{b0 & 31u} + 1);
      } else {
        if (i >= n) return false;
        put((uint64_t{b0 & 31u} << 8) + p[i++] + 33);
      }
    } else if ((b0 & 0x40) == 0) {
      add(px.r, Signed(b0 >> 4, 2));
      add(px.g, Signed(b0 >> 2, 2));
      add(px.b, Signed(b0, 2));
      store();
      put(1);
    } else if ((b0 & 0x20) == 0) {
      if (i >= n) return false;
      const uint8_t b1 = p[i++];
      add(px.r, Signed(b0, 5));
      add(px.g, Signed(b1 >> 4, 4));
      add(px.b, Signed(b1, 4));
      store();
      put(1);
    } else if ((b0 & 0x10) == 0) {
      if (n - i < 2) return false;
      const uint32_t v = (uint32_t{b0} << 16) | (uint32_t{p[i]} << 8) | p[i + 1];
      i += 2;
      add(px.r, Signed(v >> 15, 5));
      add(px.g, Signed(v >> 10, 5));
      add(px.b, Signed(v >> 5, 5));
      add(px.a, Signed(v, 5));
      store();
      put(1);
    } else {
      uint8_t* channel[4] = {&px.r, &px.g, &px.b, &px.a};
      for (int c = 0; c < 4; ++c) {
        if ((b0 & (8 >> c)) == 0) continue;
        if (i >= n) return false;
        *channel[c] = p[i++];
      }
      store();
      put(1);
    }
  }
  return true;
}

}  // namespace

bool GetQOISize(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (data == nullptr || size < kHeaderSize) return false;
  if (std::memcmp(data, "fioq", 4) != 0 && std::memcmp(data, "2zoq", 4) != 0) return false;
  if (width != nullptr) *width = U16(data + 4);
  if (height != nullptr) *height = U16(data + 6);
  return true;
}

uint8_t* ReadQOI(const uint8_t* data, size_t size, int32_t* width, int32_t* height) {
  if (data == nullptr || size < kHeaderSize) return nullptr;
  const bool wrapped = std::memcmp(data, "2zoq", 4) == 0;
  if (!wrapped && std::memcmp(data, "fioq", 4) != 0) return nullptr;
  const uint32_t w = U16(data + 4), h = U16(data + 6);
  if (w == 0 || h == 0) return nullptr;
  const uint64_t pixels = uint64_t{w} * h;

  const uint8_t* file = data;
  size_t file_size = size;
  char* inner = nullptr;
  if (wrapped) {
    // The content is a whole "fioq" file of exactly the announced length; a
    // length no stream of these pixels could need is refused before any
    // allocation.
    const uint32_t inner_size = U32(data + 8);
    if (inner_size < kHeaderSize || inner_size > kHeaderSize + pixels * kMaxTagBytesPerPixel) return nullptr;
    if (pixels > (inner_size - kHeaderSize) * kMaxPixelsPerTagByte) return nullptr;
    if (size - kHeaderSize > 0xFFFFFFFFu) return nullptr;
    inner = static_cast<char*>(MemoryManager::Alloc(inner_size, __FILE__, __LINE__, false));
    unsigned int got = inner_size;
    const int rc = BZ2_bzBuffToBuffDecompress(inner, &got, const_cast<char*>(reinterpret_cast<const char*>(data)) + kHeaderSize,
                                              static_cast<unsigned int>(size - kHeaderSize), 0, 0);
    if (rc != BZ_OK || got != inner_size) {
      MemoryManager::Free(inner);
      return nullptr;
    }
    file = reinterpret_cast<const uint8_t*>(inner);
    file_size = inner_size;
    // The inner header must be a "fioq" of the outer size: its pixels go
    // into the buffer the outer header sized.
    if (std::memcmp(file, "fioq", 4) != 0 || U16(file + 4) != w || U16(file + 6) != h) {
      MemoryManager::Free(inner);
      return nullptr;
    }
  }
  // Tags too few to fill the picture are refused before its pixels are
  // allocated, and so is a picture no block can hold.
  auto* out = pixels <= (file_size - kHeaderSize) * kMaxPixelsPerTagByte
                  ? static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(pixels) * 4))
                  : nullptr;
  if (out == nullptr) {
    if (inner != nullptr) MemoryManager::Free(inner);
    return nullptr;
  }
  const bool ok = DecodeTags(file + kHeaderSize, file_size - kHeaderSize, out, pixels);
  if (inner != nullptr) MemoryManager::Free(inner);
  if (!ok) {
    MemoryManager::Free(out);
    return nullptr;
  }
  if (width != nullptr) *width = static_cast<int32_t>(w);
  if (height != nullptr) *height = static_cast<int32_t>(h);
  return out;
}

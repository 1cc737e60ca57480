// PVRTC and ETC1 decoding.
//
// PVRTC block (two little-endian u32): modulation bits, then the colour
// word: bit 0 the mode flag, bits 1-15 colour A, bits 16-31 colour B. A
// colour with its top bit set is opaque RGB555 (A drops blue's lowest bit),
// otherwise translucent ARGB3444 (A drops blue's lowest bit). Colours sit at
// block centres; each pixel interpolates the four nearest blocks bilinearly
// (8-bit arithmetic, rounded) and blends A and B by its modulation weight:
// 0, 3, 5, 8 eighths, or in punch-through mode 0, 4, 4 (transparent), 8.
// Two-bit blocks hold one bit a pixel (weights 0 and 8), or with the mode
// flag set two bits for the pixels where x + y is even, the others taking
// the rounded mean of their stored neighbours (across block edges) in both
// directions, or only horizontally or vertically as the block's flag bits say.
#include "gfx/texture_compressed.h"

#include <algorithm>
#include <cstring>

namespace {

struct Colour {
  int32_t r, g, b, a;
};

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

int32_t Expand5(uint32_t v) { return static_cast<int32_t>((v << 3) | (v >> 2)); }
int32_t Expand4(uint32_t v) { return static_cast<int32_t>(v * 17); }
int32_t Expand3(uint32_t v) { return static_cast<int32_t>((v << 5) | (v << 2) | (v >> 1)); }

// Colour A from bits 1-15 of the word, colour B from bits 16-31.
Colour ColourA(uint32_t w) {
  const uint32_t c = w & 0xFFFF;
  if ((c & 0x8000) != 0) {
    const uint32_t b4 = (c >> 1) & 0xF;
    return {Expand5((c >> 10) & 0x1F), Expand5((c >> 5) & 0x1F), Expand5((b4 << 1) | (b4 >> 3)), 255};
  }
  const uint32_t b3 = (c >> 1) & 0x7;
  return {Expand4((c >> 8) & 0xF), Expand4((c >> 4) & 0xF), Expand4((b3 << 1) | (b3 >> 2)), Expand3((c >> 12) & 0x7)};
}

Colour ColourB(uint32_t w) {
  const uint32_t c = w >> 16;
  if ((c & 0x8000) != 0) return {Expand5((c >> 10) & 0x1F), Expand5((c >> 5) & 0x1F), Expand5(c & 0x1F), 255};
  return {Expand4((c >> 8) & 0xF), Expand4((c >> 4) & 0xF), Expand4(c & 0xF), Expand3((c >> 12) & 0x7)};
}

int32_t Log2(uint32_t v) {
  int32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Morton index of block (x, y) in a grid of xs x ys blocks (powers of two):
// the low bits interleave, the larger side's remaining bits follow.
uint32_t BlockIndex(uint32_t x, uint32_t y, uint32_t xs, uint32_t ys) {
  const int32_t common = std::min(Log2(xs), Log2(ys));
  const uint32_t mask = (1u << common) - 1;
  uint32_t index = Morton_Interleave(static_cast<uint16_t>(x & mask), static_cast<uint16_t>(y & mask));
  const uint32_t rest = xs > ys ? (x >> common) : (y >> common);
  return index | (rest << (2 * common));
}

int32_t Weight4(uint32_t bits, bool punch, bool* transparent) {
  static constexpr int32_t kStandard[4] = {0, 3, 5, 8};
  static constexpr int32_t kPunch[4] = {0, 4, 4, 8};
  *transparent = punch && bits == 2;
  return punch ? kPunch[bits] : kStandard[bits];
}

}  // namespace

uint32_t Morton_Interleave(uint16_t x, uint16_t y) {
  uint32_t out = 0;
  for (int i = 0; i < 16; ++i) {
    out |= ((uint32_t{x} >> i) & 1u) << (2 * i);
    out |= ((uint32_t{y} >> i) & 1u) << (2 * i + 1);
  }
  return out;
}

void Morton_Deinterleave(uint32_t index, uint16_t* x, uint16_t* y) {
  uint32_t ox = 0, oy = 0;
  for (int i = 0; i < 16; ++i) {
    ox |= ((index >> (2 * i)) & 1u) << i;
    oy |= ((index >> (2 * i + 1)) & 1u) << i;
  }
  *x = static_cast<uint16_t>(ox);
  *y = static_cast<uint16_t>(oy);
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

void PVRTC_Decompress(const uint8_t* data, bool twoBitMode, int32_t width, int32_t height, int32_t, uint8_t* out) {
  if (data == nullptr || out == nullptr || width <= 0 || height <= 0) return;
  const int32_t bw = twoBitMode ? 8 : 4, bh = 4;
  const uint32_t xs = static_cast<uint32_t>(std::max(2, width / bw));
  const uint32_t ys = static_cast<uint32_t>(std::max(2, height / bh));
  auto block = [&](uint32_t bx, uint32_t by) { return data + size_t{BlockIndex(bx % xs, by % ys, xs, ys)} * 8; };

  // The decoded area wraps: the pixels next to an edge come from the
  // blocks on the other side.
  const int32_t area_w = static_cast<int32_t>(xs) * bw, area_h = static_cast<int32_t>(ys) * bh;

  // A two-bit interpolated block's modulation word with its flag bits taken
  // out: bit 0 says the unstored pixels use one direction only (bit 20 then
  // says which: set vertical, clear horizontal); both flag bits then take the
  // value of the bit above them.
  auto interpolated_bits = [](uint32_t mod, int32_t* direction) {
    *direction = 1;  // both directions
    if ((mod & 1u) != 0) {
      *direction = (mod & (1u << 20)) != 0 ? 3 : 2;
      mod = (mod & (1u << 21)) != 0 ? (mod | (1u << 20)) : (mod & ~(1u << 20));
    }
    return (mod & 2u) != 0 ? (mod | 1u) : (mod & ~1u);
  };

  // The two-bit weight index (0-3) of a pixel whose value is stored: a
  // direct block's bit gives 0 or 3; an interpolated block stores the pixels
  // where x + y is even, two bits each in row order.
  auto stored_index = [&](int32_t px, int32_t py) -> uint32_t {
    px = ((px % area_w) + area_w) % area_w;
    py = ((py % area_h) + area_h) % area_h;
    const uint8_t* b = block(static_cast<uint32_t>(px / bw), static_cast<uint32_t>(py / bh));
    const uint32_t mod = U32(b), colour = U32(b + 4);
    const int32_t lx = px % bw, ly = py % bh;
    if ((colour & 1u) == 0) return ((mod >> (ly * 8 + lx)) & 1u) != 0 ? 3u : 0u;
    int32_t unused_direction;
    const uint32_t bits = interpolated_bits(mod, &unused_direction);
    return (bits >> (2 * ((ly * 8 + lx) / 2))) & 3u;
  };

  // The modulation weight (eighths) and punch-through transparency of a
  // pixel.
  auto modulation = [&](int32_t px, int32_t py, bool* transparent) -> int32_t {
    static constexpr int32_t kWeights[4] = {0, 3, 5, 8};
    const uint8_t* b = block(static_cast<uint32_t>(px / bw), static_cast<uint32_t>(py / bh));
    const uint32_t mod = U32(b), colour = U32(b + 4);
    const bool mode = (colour & 1u) != 0;
    const int32_t lx = px % bw, ly = py % bh;
    *transparent = false;
    if (!twoBitMode) return Weight4((mod >> (2 * (ly * 4 + lx))) & 3u, mode, transparent);
    if (!mode || ((lx + ly) & 1) == 0) return kWeights[stored_index(px, py)];
    // Interpolated: an unstored pixel takes the rounded mean of its stored
    // neighbours, across block edges, in the block's direction(s).
    int32_t direction;
    interpolated_bits(mod, &direction);
    const int32_t left = kWeights[stored_index(px - 1, py)], right = kWeights[stored_index(px + 1, py)];
    const int32_t up = kWeights[stored_index(px, py - 1)], down = kWeights[stored_index(px, py + 1)];
    if (direction == 2) return (left + right + 1) / 2;
    if (direction == 3) return (up + down + 1) / 2;
    return (left + right + up + down + 2) / 4;
  };

  for (int32_t py = 0; py < height; ++py) {
    for (int32_t px = 0; px < width; ++px) {
      // The four block centres around the pixel, and its place between them.
      const int32_t ox = px - bw / 2 + static_cast<int32_t>(xs) * bw;
      const int32_t oy = py - bh / 2 + static_cast<int32_t>(ys) * bh;
      const uint32_t bx = static_cast<uint32_t>(ox / bw), by = static_cast<uint32_t>(oy / bh);
      const int32_t fx = ox % bw, fy = oy % bh;
      const int32_t w[4] = {(bw - fx) * (bh - fy), fx * (bh - fy), (bw - fx) * fy, fx * fy};
      const uint8_t* q[4] = {block(bx, by), block(bx + 1, by), block(bx, by + 1), block(bx + 1, by + 1)};
      Colour a{0, 0, 0, 0}, b{0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const uint32_t word = U32(q[k] + 4);
        const Colour ca = ColourA(word), cb = ColourB(word);
        a = {a.r + ca.r * w[k], a.g + ca.g * w[k], a.b + ca.b * w[k], a.a + ca.a * w[k]};
        b = {b.r + cb.r * w[k], b.g + cb.g * w[k], b.b + cb.b * w[k], b.a + cb.a * w[k]};
      }
      const int32_t total = bw * bh;
      auto mean = [&](int32_t v) { return (v + total / 2) / total; };
      bool transparent = false;
      const int32_t m = modulation(px, py, &transparent);
      uint8_t* o = out + (static_cast<size_t>(py) * width + px) * 4;
      o[0] = static_cast<uint8_t>((mean(a.r) * (8 - m) + mean(b.r) * m + 4) / 8);
      o[1] = static_cast<uint8_t>((mean(a.g) * (8 - m) + mean(b.g) * m + 4) / 8);
      o[2] = static_cast<uint8_t>((mean(a.b) * (8 - m) + mean(b.b) * m + 4) / 8);
      o[3] = transparent ? 0 : static_cast<uint8_t>((mean(a.a) * (8 - m) + mean(b.a) * m + 4) / 8);
    }
  }
}

namespace {

constexpr int32_t kEtcModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

void DecodeEtcBlock(const uint8_t* p, uint8_t* out, int32_t stride) {
  const uint32_t hi = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  const uint32_t lo = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  const bool diff = (hi & 2u) != 0, flip = (hi & 1u) != 0;
  int32_t base[2][3];
  for (int c = 0; c < 3; ++c) {
    const int shift = 24 - 8 * c;
    if (diff) {
      const int32_t v = static_cast<int32_t>((hi >> (shift + 3)) & 0x1F);
      int32_t d = static_cast<int32_t>((hi >> shift) & 7);
      if (d >= 4) d -= 8;
      const int32_t v2 = (v + d) & 0x1F;
      base[0][c] = (v << 3) | (v >> 2);
      base[1][c] = (v2 << 3) | (v2 >> 2);
    } else {
      base[0][c] = static_cast<int32_t>((hi >> (shift + 4)) & 0xF) * 17;
      base[1][c] = static_cast<int32_t>((hi >> shift) & 0xF) * 17;
    }
  }
  const int32_t table[2] = {static_cast<int32_t>((hi >> 5) & 7), static_cast<int32_t>((hi >> 2) & 7)};
  for (int32_t x = 0; x < 4; ++x) {
    for (int32_t y = 0; y < 4; ++y) {
      const int32_t i = x * 4 + y;
      const uint32_t sel = (((lo >> (16 + i)) & 1u) << 1) | ((lo >> i) & 1u);
      const int sub = flip ? (y >= 2) : (x >= 2);
      const int32_t* row = kEtcModifiers[table[sub]];
      const int32_t mod = sel == 0 ? row[0] : sel == 1 ? row[1] : sel == 2 ? -row[0] : -row[1];
      uint8_t* o = out + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::clamp(base[sub][c] + mod, 0, 255));
      o[3] = 255;
    }
  }
}

}  // namespace

void ETC1_Decompress(const uint8_t* data, int32_t width, int32_t height, uint8_t* out) {
  if (data == nullptr || out == nullptr || width <= 0 || height <= 0) return;
  const int32_t bx = (width + 3) / 4, by = (height + 3) / 4;
  uint8_t block[4 * 4 * 4];
  for (int32_t j = 0; j < by; ++j) {
    for (int32_t i = 0; i < bx; ++i) {
      DecodeEtcBlock(data + (static_cast<size_t>(j) * bx + i) * 8, block, 16);
      for (int32_t y = 0; y < 4 && j * 4 + y < height; ++y) {
        const int32_t cols = std::min(4, width - i * 4);
        std::memcpy(out + (static_cast<size_t>(j * 4 + y) * width + i * 4) * 4, block + y * 16,
                    static_cast<size_t>(cols) * 4);
      }
    }
  }
}

void Texture_Twiddle(uint8_t* dst, int32_t width, int32_t height, const uint8_t* src, int32_t srcWidth,
                     int32_t srcHeight, int32_t bpp, bool twiddled) {
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0 || bpp <= 0)
    return;
  const uint32_t count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t x, y;
    if (twiddled) {
      uint16_t mx, my;
      Morton_Deinterleave(i, &mx, &my);
      x = mx;
      y = my;
    } else {
      x = i % static_cast<uint32_t>(width);
      y = i / static_cast<uint32_t>(width);
    }
    const size_t s = (size_t{y % static_cast<uint32_t>(srcHeight)} * srcWidth + x % static_cast<uint32_t>(srcWidth)) * bpp;
    std::memcpy(dst + size_t{i} * bpp, src + s, static_cast<size_t>(bpp));
  }
}

std::vector<uint8_t> PVR_CreateHeader(int32_t width, int32_t height, int32_t minWidth, int32_t minHeight,
                                      int32_t bitsPerPixel, bool withMipMaps) {
  uint64_t size = 0;
  int32_t w = std::max(width, 1), h = std::max(height, 1);
  for (;;) {
    size += uint64_t{static_cast<uint32_t>(std::max(w, minWidth))} * static_cast<uint32_t>(std::max(h, minHeight)) *
            static_cast<uint32_t>(bitsPerPixel) / 8;
    if (!withMipMaps || (w == 1 && h == 1)) break;
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
  }
  const uint32_t words[13] = {52, static_cast<uint32_t>(height), static_cast<uint32_t>(width), 0, 0,
                              static_cast<uint32_t>(size), static_cast<uint32_t>(bitsPerPixel), 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> out(52 + static_cast<size_t>(size), 0);
  std::memcpy(out.data(), words, sizeof words);
  return out;
}

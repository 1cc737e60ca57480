#include "video/video_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The terms of the formula by sample value, and the limit as a table.
struct Tables {
  std::array<int32_t, 256> luma;   // 298 (Y - 16) + 128
  std::array<int32_t, 256> rv;     // 409 E
  std::array<int32_t, 256> gu;     // -100 D
  std::array<int32_t, 256> gv;     // -208 E
  std::array<int32_t, 256> bu;     // 516 D
  std::array<uint8_t, 2048> clip;  // (value >> 8) limited, indexed by (value >> 8) + 512
  Tables() {
    for (int32_t i = 0; i < 256; ++i) {
      luma[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
    for (int32_t i = 0; i < 2048; ++i) clip[i] = static_cast<uint8_t>(std::clamp(i - 512, 0, 255));
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// (value >> 8) limited to 0..255; the sums stay within -160k..+200k, so
// the shifted value lies within the table.
inline uint8_t Clip(const Tables& t, int32_t value) { return t.clip[static_cast<size_t>((value >> 8) + 512)]; }

inline void Pixel(const Tables& t, int32_t luma, int32_t r, int32_t g, int32_t b, uint8_t* out) {
  out[0] = Clip(t, luma + r);
  out[1] = Clip(t, luma + g);
  out[2] = Clip(t, luma + b);
  out[3] = 255;
}

}  // namespace

void Video_Bt601(int32_t y, int32_t u, int32_t v, uint8_t* rgba) {
  const Tables& t = T();
  const auto at = [](int32_t s) { return static_cast<size_t>(std::clamp(s, 0, 255)); };
  Pixel(t, t.luma[at(y)], t.rv[at(v)], t.gu[at(u)] + t.gv[at(v)], t.bu[at(u)], rgba);
}

int32_t Video_SourceStride(int32_t width, bool h264) {
  const int32_t w = h264 ? (width + 15) / 16 * 16 : width;
  return 2 * w;
}

int64_t Video_ConvertYuy2(const uint8_t* src, size_t len, int32_t stride, int32_t width, int32_t height,
                          uint8_t* dst) {
  const Tables& t = T();
  int64_t written = 0;
  if (src == nullptr || dst == nullptr || stride < 0 || width <= 0 || height <= 0) return 0;
  for (int32_t row = 0; row < height; ++row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(stride);
    for (int32_t pair = 0; pair < width / 2; ++pair) {
      const size_t at = start + static_cast<size_t>(pair) * 4;
      if (at > len || len - at < 4) return written;
      const uint8_t* p = src + at;
      const int32_t r = t.rv[p[3]];
      const int32_t g = t.gu[p[1]] + t.gv[p[3]];
      const int32_t b = t.bu[p[1]];
      Pixel(t, t.luma[p[0]], r, g, b, dst);
      Pixel(t, t.luma[p[2]], r, g, b, dst + 4);
      dst += 8;
      written += 2;
    }
  }
  return written;
}

void Video_ConvertPicture(const pal::VideoPicture& picture, uint8_t* dst) {
  const int32_t w = picture.width;
  const int32_t h = picture.height;
  if (w <= 0 || h <= 0 || dst == nullptr || picture.plane[0] == nullptr) return;
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  if (picture.rgba) {
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(dst + row_bytes * static_cast<size_t>(y),
                  picture.plane[0] + static_cast<ptrdiff_t>(picture.stride[0]) * y, row_bytes);
    }
    return;
  }
  const Tables& t = T();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* yp = picture.plane[0] + static_cast<ptrdiff_t>(picture.stride[0]) * y;
    const uint8_t* up = picture.plane[1] + static_cast<ptrdiff_t>(picture.stride[1]) * (y / 2);
    const uint8_t* vp = picture.plane[2] + static_cast<ptrdiff_t>(picture.stride[2]) * (y / 2);
    uint8_t* out = dst + row_bytes * static_cast<size_t>(y);
    int32_t x = 0;
    for (; x + 1 < w; x += 2) {
      const uint8_t u = up[x / 2];
      const uint8_t v = vp[x / 2];
      const int32_t r = t.rv[v];
      const int32_t g = t.gu[u] + t.gv[v];
      const int32_t b = t.bu[u];
      Pixel(t, t.luma[yp[x]], r, g, b, out);
      Pixel(t, t.luma[yp[x + 1]], r, g, b, out + 4);
      out += 8;
    }
    if (x < w) {
      const uint8_t u = up[x / 2];
      const uint8_t v = vp[x / 2];
      Pixel(t, t.luma[yp[x]], t.rv[v], t.gu[u] + t.gv[v], t.bu[u], out);
    }
  }
}

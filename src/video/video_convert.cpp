/*
 * Turns YUV pixels into RGBA bytes with integer arithmetic, by lookup tables or by vector code
 * that computes the same sums. Video_ConvertPicture goes row by row: AVX2 takes blocks of 32
 * pixels where the processor has it, SSE2 blocks of 16, and the tables the rest. Each stage
 * continues at the column where the one before stopped, so their results must agree exactly or
 * seams would show. Single pixels and YUY2 rows use the tables alone.
 */
#include "video/video_convert.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// The AVX2 functions are compiled on every x86-64 build through a per-function target attribute,
// so whether they may run has to be decided at run time.
#define VIDEO_CONVERT_AVX2 1
#endif

#include "pal/processor_features.h"

namespace {

// The terms of the formula by sample value, and the limit as a table.
struct Tables {
  // The rounding 128 is stored here because luma enters each channel's sum exactly once; adding it
  // to a chroma table as well would round twice.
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
    // Index 0 stands for -512 and index 2047 for 1535: entry 500 holds 0, entry 600 holds 88 and
    // entry 900 holds 255.
    for (int32_t i = 0; i < 2048; ++i) clip[i] = static_cast<uint8_t>(std::clamp(i - 512, 0, 255));
  }
};

// Built on the first call; the language makes that initialisation happen once even when several
// threads arrive together.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// (value >> 8) limited to 0..255; the sums stay within -160k..+200k, so
// the shifted value lies within the table.
inline uint8_t Clip(const Tables& t, int32_t value) { return t.clip[static_cast<size_t>((value >> 8) + 512)]; }

// r, g and b are the chroma sums, not finished colours, so callers compute them once and reuse
// them for both pixels that share a chroma sample.
inline void Pixel(const Tables& t, int32_t luma, int32_t r, int32_t g, int32_t b, uint8_t* out) {
  out[0] = Clip(t, luma + r);
  out[1] = Clip(t, luma + g);
  out[2] = Clip(t, luma + b);
  out[3] = 255;
}

#if defined(__SSE2__)
// 16 pixels of a 4:2:0 row at once, with the same integer formula: the
// products are formed in 32 bits (pairs of 16-bit terms multiplied and
// added), shifted, and limited to 0..255 by the saturating packs.
struct Simd {
  __m128i k_r = _mm_setr_epi16(298, 409, 298, 409, 298, 409, 298, 409);      // C, E
  __m128i k_b = _mm_setr_epi16(298, 516, 298, 516, 298, 516, 298, 516);      // C, D
  __m128i k_g = _mm_setr_epi16(298, -100, 298, -100, 298, -100, 298, -100);  // C, D
  // Green has three terms and needs two multiply-adds; the spare factor 1 meets a constant 128 and
  // so adds the rounding without a further instruction.
  __m128i k_ge = _mm_setr_epi16(-208, 1, -208, 1, -208, 1, -208, 1);         // E, 128
  __m128i round = _mm_set1_epi32(128);
  __m128i half = _mm_set1_epi16(128);
  __m128i sixteen = _mm_set1_epi16(16);
  __m128i zero = _mm_setzero_si128();
  __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
};

// Four channels' 32-bit sums for 4 pixels, shifted.
inline void Terms(const Simd& k, __m128i c, __m128i d, __m128i e, __m128i* r, __m128i* g, __m128i* b, bool high) {
  // Interleaving gives c0 e0 c1 e1 and so on, and the multiply-add then yields 298 c0 + 409 e0 in
  // one 32-bit lane. The order within each pair must match the order in the constants. high
  // selects pixels 4 to 7 instead of 0 to 3.
  const __m128i ce = high ? _mm_unpackhi_epi16(c, e) : _mm_unpacklo_epi16(c, e);
  const __m128i cd = high ? _mm_unpackhi_epi16(c, d) : _mm_unpacklo_epi16(c, d);
  const __m128i eh = high ? _mm_unpackhi_epi16(e, k.half) : _mm_unpacklo_epi16(e, k.half);
  *r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ce, k.k_r), k.round), 8);
  *b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, k.k_b), k.round), 8);
  *g = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cd, k.k_g), _mm_madd_epi16(eh, k.k_ge)), 8);
}

// Eight pixels' channels as 16-bit values.
inline void Eight(const Simd& k, __m128i y8, __m128i u8, __m128i v8, __m128i* r, __m128i* g, __m128i* b) {
  // The inputs are bytes widened to 16 bits, so the differences can go negative: Y = 0 gives -16.
  const __m128i c = _mm_sub_epi16(y8, k.sixteen);
  const __m128i d = _mm_sub_epi16(u8, k.half);
  const __m128i e = _mm_sub_epi16(v8, k.half);
  // Each Terms call covers four pixels. Packing to 16 bits changes no value, because the shifted
  // sums lie between -277 and 534.
  __m128i r0, g0, b0, r1, g1, b1;
  Terms(k, c, d, e, &r0, &g0, &b0, false);
  Terms(k, c, d, e, &r1, &g1, &b1, true);
  *r = _mm_packs_epi32(r0, r1);
  *g = _mm_packs_epi32(g0, g1);
  *b = _mm_packs_epi32(b0, b1);
}

// Converts 16 pixels: 16 Y bytes, 8 U and 8 V bytes, 64 RGBA bytes out.
inline void Sixteen(const Simd& k, const uint8_t* yp, const uint8_t* up, const uint8_t* vp, uint8_t* out) {
  // Unaligned loads, so the rows may start at any address. The chroma loads read just 8 bytes
  // each, which keeps them within the 16 pixels being converted.
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yp));
  const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(up));
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vp));
  const __m128i uu = _mm_unpacklo_epi8(u, u);  // each chroma sample for two pixels
  const __m128i vv = _mm_unpacklo_epi8(v, v);
  __m128i r_lo, g_lo, b_lo, r_hi, g_hi, b_hi;
  Eight(k, _mm_unpacklo_epi8(y, k.zero), _mm_unpacklo_epi8(uu, k.zero), _mm_unpacklo_epi8(vv, k.zero), &r_lo, &g_lo,
        &b_lo);
  Eight(k, _mm_unpackhi_epi8(y, k.zero), _mm_unpackhi_epi8(uu, k.zero), _mm_unpackhi_epi8(vv, k.zero), &r_hi, &g_hi,
        &b_hi);
  // The unsigned saturation is the limit to 0..255 that the tables do with clip: -1 becomes 0 and
  // 534 becomes 255.
  const __m128i r = _mm_packus_epi16(r_lo, r_hi);
  const __m128i g = _mm_packus_epi16(g_lo, g_hi);
  const __m128i b = _mm_packus_epi16(b_lo, b_hi);
  // Pairing bytes as R G and B A, then pairing those 16-bit units, gives R G B A per pixel, with
  // pixels 0 to 3 in the first store.
  const __m128i rg_lo = _mm_unpacklo_epi8(r, g);
  const __m128i rg_hi = _mm_unpackhi_epi8(r, g);
  const __m128i ba_lo = _mm_unpacklo_epi8(b, k.alpha);
  const __m128i ba_hi = _mm_unpackhi_epi8(b, k.alpha);
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(rg_lo, ba_lo));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
}
#endif

#if defined(VIDEO_CONVERT_AVX2)
// The same 32 pixels at a time where the processor has AVX2. The 256-bit
// unpacks and packs work within each 128-bit half; the stores put the
// halves back in pixel order.
#define VIDEO_AVX2 __attribute__((target("avx2")))

VIDEO_AVX2 inline void Terms32(__m256i c, __m256i d, __m256i e, __m256i* r, __m256i* g, __m256i* b) {
  const __m256i k_r = _mm256_set1_epi32((409 << 16) | 298);
  const __m256i k_b = _mm256_set1_epi32((516 << 16) | 298);
  // The negative factor is made unsigned before the shift, and below -208 is masked to 16 bits;
  // its sign bits would otherwise overwrite the 1 in the upper half.
  const __m256i k_g = _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-100) << 16) | 298u));
  const __m256i k_ge = _mm256_set1_epi32((1 << 16) | (-208 & 0xFFFF));
  const __m256i round = _mm256_set1_epi32(128);
  const __m256i half = _mm256_set1_epi16(128);
  __m256i rr[2], gg[2], bb[2];
  for (int i = 0; i < 2; ++i) {
    // The low unpack yields pixels 0-3 and 8-11, the high one 4-7 and 12-15. The packs after the
    // loop work in the same halves, so they restore the order 0 to 15.
    const __m256i ce = i == 0 ? _mm256_unpacklo_epi16(c, e) : _mm256_unpackhi_epi16(c, e);
    const __m256i cd = i == 0 ? _mm256_unpacklo_epi16(c, d) : _mm256_unpackhi_epi16(c, d);
    const __m256i eh = i == 0 ? _mm256_unpacklo_epi16(e, half) : _mm256_unpackhi_epi16(e, half);
    rr[i] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ce, k_r), round), 8);
    bb[i] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cd, k_b), round), 8);
    gg[i] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(cd, k_g), _mm256_madd_epi16(eh, k_ge)), 8);
  }
  *r = _mm256_packs_epi32(rr[0], rr[1]);
  *g = _mm256_packs_epi32(gg[0], gg[1]);
  *b = _mm256_packs_epi32(bb[0], bb[1]);
}

// 16 pixels' channels as 16-bit values, in pixel order.
VIDEO_AVX2 inline void Sixteen32(const uint8_t* yp, const uint8_t* up, const uint8_t* vp, __m256i* r, __m256i* g,
                                 __m256i* b) {
  const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(up));
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vp));
  const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yp)));
  // Chroma is doubled while still in bytes; the widening that follows crosses the halves in order,
  // so each sample stays beside its two luma values.
  const __m256i u16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u, u));
  const __m256i v16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v, v));
  const __m256i half = _mm256_set1_epi16(128);
  Terms32(_mm256_sub_epi16(y16, _mm256_set1_epi16(16)), _mm256_sub_epi16(u16, half), _mm256_sub_epi16(v16, half), r, g,
          b);
}

// Converts whole blocks of 32 only and reports the columns done, 96 for a width of 100. The
// caller's output pointer does not move, so the caller has to advance it.
VIDEO_AVX2 void RowAvx2(const uint8_t* yp, const uint8_t* up, const uint8_t* vp, int32_t w, uint8_t* out,
                        int32_t* done) {
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  int32_t x = 0;
  for (; x + 32 <= w; x += 32, out += 128) {
    __m256i ra, ga, ba, rb, gb, bb;
    Sixteen32(yp + x, up + x / 2, vp + x / 2, &ra, &ga, &ba);
    Sixteen32(yp + x + 16, up + x / 2 + 8, vp + x / 2 + 8, &rb, &gb, &bb);
    // Halves: [0-7, 16-23] and [8-15, 24-31].
    const __m256i r = _mm256_packus_epi16(ra, rb);
    const __m256i g = _mm256_packus_epi16(ga, gb);
    const __m256i b = _mm256_packus_epi16(ba, bb);
    const __m256i rg_lo = _mm256_unpacklo_epi8(r, g);  // [0-7 | 8-15]
    const __m256i rg_hi = _mm256_unpackhi_epi8(r, g);  // [16-23 | 24-31]
    const __m256i ba_lo = _mm256_unpacklo_epi8(b, alpha);
    const __m256i ba_hi = _mm256_unpackhi_epi8(b, alpha);
    const __m256i q0 = _mm256_unpacklo_epi16(rg_lo, ba_lo);  // [0-3 | 8-11]
    const __m256i q1 = _mm256_unpackhi_epi16(rg_lo, ba_lo);  // [4-7 | 12-15]
    const __m256i q2 = _mm256_unpacklo_epi16(rg_hi, ba_hi);  // [16-19 | 24-27]
    const __m256i q3 = _mm256_unpackhi_epi16(rg_hi, ba_hi);  // [20-23 | 28-31]
    __m256i* o = reinterpret_cast<__m256i*>(out);
    // 0x20 joins the low halves of both inputs and 0x31 the high halves: q0 and q1 give pixels 0-7
    // and then 8-15.
    _mm256_storeu_si256(o + 0, _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
  }
  *done = x;
}

bool HasAvx2() { return pal::ProcessorHasAvx2(); }
#endif

}  // namespace

// Inputs outside 0..255 are limited before they index the tables. For Y 81, U 90, V 240 the sums
// are 65306, 2 and -110, which shift to 255, 0 and -1 and are stored as 255, 0, 0.
void Video_Bt601(int32_t y, int32_t u, int32_t v, uint8_t* rgba) {
  const Tables& t = T();
  const auto at = [](int32_t s) { return static_cast<size_t>(std::clamp(s, 0, 255)); };
  Pixel(t, t.luma[at(y)], t.rv[at(v)], t.gu[at(u)] + t.gv[at(v)], t.bu[at(u)], rgba);
}

int32_t Video_SourceStride(int32_t width, bool h264) {
  // A width of 1366 is rounded up to 1376 for H.264, giving 2752 bytes; without the rounding it
  // gives 2732.
  const int32_t w = h264 ? (width + 15) / 16 * 16 : width;
  return 2 * w;
}

int64_t Video_ConvertYuy2(const uint8_t* src, size_t len, int32_t stride, int32_t width, int32_t height, uint8_t* dst) {
  const Tables& t = T();
  int64_t written = 0;
  if (src == nullptr || dst == nullptr || stride < 0 || width <= 0 || height <= 0) return 0;
  for (int32_t row = 0; row < height; ++row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(stride);
    for (int32_t pair = 0; pair < width / 2; ++pair) {
      const size_t at = start + static_cast<size_t>(pair) * 4;
      // at is compared first because len - at would wrap around if at were larger. With len 10,
      // the pairs at 0 and 4 are converted and the one at 8 stops the call, which returns 4.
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

// dst must hold width x height x 4 bytes. A planar picture must bring planes 1 and 2 as well as
// plane 0.
void Video_ConvertPicture(const pal::VideoPicture& picture, uint8_t* dst) {
  const int32_t w = picture.width;
  const int32_t h = picture.height;
  if (w <= 0 || h <= 0 || dst == nullptr || picture.plane[0] == nullptr) return;
  const size_t row_bytes = static_cast<size_t>(w) * 4;
  if (picture.rgba) {
    // Rows are copied one at a time because the source stride may be wider than the tightly packed
    // output row.
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(dst + row_bytes * static_cast<size_t>(y),
                  picture.plane[0] + static_cast<ptrdiff_t>(picture.stride[0]) * y, row_bytes);
    }
    return;
  }
  const Tables& t = T();
#if defined(__SSE2__)
  static const Simd k;
#endif
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* yp = picture.plane[0] + static_cast<ptrdiff_t>(picture.stride[0]) * y;
    // One chroma row serves two luma rows: rows 6 and 7 both read chroma row 3.
    const uint8_t* up = picture.plane[1] + static_cast<ptrdiff_t>(picture.stride[1]) * (y / 2);
    const uint8_t* vp = picture.plane[2] + static_cast<ptrdiff_t>(picture.stride[2]) * (y / 2);
    uint8_t* out = dst + row_bytes * static_cast<size_t>(y);
    int32_t x = 0;
#if defined(VIDEO_CONVERT_AVX2)
    // Without this test an older processor would fault on the first AVX2 instruction.
    if (HasAvx2()) {
      RowAvx2(yp, up, vp, w, out, &x);
      out += static_cast<size_t>(x) * 4;
    }
#endif
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16, out += 64) Sixteen(k, yp + x, up + x / 2, vp + x / 2, out);
#endif
    // Takes the pairs that the vector blocks left. For a width of 55 with AVX2, columns 0-31 and
    // 32-47 are already done, this loop does 48-53, and column 54 is left for the step below.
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
    // The last column of an odd width has a chroma sample of its own, so the chroma rows need (w +
    // 1) / 2 samples.
    if (x < w) {
      const uint8_t u = up[x / 2];
      const uint8_t v = vp[x / 2];
      Pixel(t, t.luma[yp[x]], t.rv[v], t.gu[u] + t.gv[v], t.bu[u], out);
    }
  }
}

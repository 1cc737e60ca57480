// The buffer's 16-bit float (IEEE 754 binary16) conversions.
#include <cstring>

#include "value/buffer.h"

uint16_t FloatToHalf(double x) {
  // Rounded to single precision first (nearest even; out of range gives
  // infinity), then the 13 dropped mantissa bits round half away from zero.
  const float f = static_cast<float>(x);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint32_t s = (bits >> 16) & 0x8000u;
  const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFFu);
  const uint32_t m = bits & 0x7FFFFFu;
  const uint32_t r = m + 2u * (m & 0x1000u);
  if (e == 255 && m != 0) return static_cast<uint16_t>(s | 0x7E00u);
  if (e >= 143) return static_cast<uint16_t>(s | 0x7C00u);
  if (e >= 113) {
    if ((r & 0x800000u) != 0) return static_cast<uint16_t>(s | (static_cast<uint32_t>(e - 111) << 10));
    return static_cast<uint16_t>(s | (static_cast<uint32_t>(e - 112) << 10) | (r >> 13));
  }
  const int32_t k = 126 - e;
  if (k >= 24) return static_cast<uint16_t>(s);
  return static_cast<uint16_t>(s | ((r | 0x800000u) >> k));
}

uint32_t HalfToFloat(uint16_t h) {
  const uint32_t s = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t e = (h >> 10) & 0x1Fu;
  uint32_t m = h & 0x3FFu;
  if (e == 0) {
    if (m == 0) return s;
    // A half denormal becomes a normal single.
    e = 113;
    while ((m & 0x400u) == 0) {
      m <<= 1;
      --e;
    }
    m &= 0x3FFu;
    return s | (e << 23) | (m << 13);
  }
  if (e == 31) return s | 0x7F800000u | (m << 13);
  return s | ((e + 112) << 23) | (m << 13);
}

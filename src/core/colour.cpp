#include "core/colour.h"

#include <cmath>

namespace {

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFFu; }

float Clamp255(float x) {
  if (x > 255.0f) return 255.0f;
  if (x < 0.0f) return 0.0f;
  return x;  // NaN passes through as in the plain comparisons
}

// Rounds to the nearest integer (halves to even) and keeps the low 8 bits. A
// value that has no integer form (NaN, far out of range) gives 0.
// Below 2^22 in size the sum with 1.5 x 2^23 lands where floats are whole
// numbers one apart, so the addition itself rounds (halves to even) and the
// subtraction is exact: the library call is needed only for larger values.
uint8_t RoundWrap(float x) {
  const float size = std::fabs(x);
  if (size < 4194304.0f) {
    const float sum = x + 12582912.0f;
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(sum - 12582912.0f)) & 0xFFu);
  }
  if (!(size < 2147483648.0f)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int64_t>(std::nearbyint(x))) & 0xFFu);
}

float MergeChannel(uint32_t a, uint32_t b, float t) {
  return static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t;
}

// Integer part of x × 255 + 0.5, limited to 0..255.
uint32_t ToByte(float channel) {
  const float x = channel * 255.0f + 0.5f;
  if (x >= 255.0f) return 255;
  if (!(x >= 0.0f)) return 0;
  return static_cast<uint32_t>(x);
}

}  // namespace

ColourHSV Colour_ToHSV(uint32_t colour) {
  const float r = static_cast<float>(Channel(colour, 0)) / 255.0f;
  const float g = static_cast<float>(Channel(colour, 8)) / 255.0f;
  const float b = static_cast<float>(Channel(colour, 16)) / 255.0f;
  const float max = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  const float delta = max - min;
  float hue = 0.0f;
  float saturation = 0.0f;
  if (max != 0.0f) {
    saturation = delta / max;
    if (saturation != 0.0f) {
      if (r == max) {
        hue = (g - b) * 60.0f / delta;
      } else if (g == max) {
        hue = (b - r) * 60.0f / delta + 120.0f;
      } else {
        hue = (r - g) * 60.0f / delta + 240.0f;
      }
      if (hue < 0.0f) hue += 360.0f;
    }
  }
  return {Clamp255(hue * 255.0f / 360.0f), Clamp255(saturation * 255.0f), Clamp255(max * 255.0f)};
}

uint32_t Colour_FromHSV(ColourHSV hsv) {
  float h = hsv.hue * 360.0f / 255.0f;
  if (h == 360.0f) h = 0.0f;
  const float s = hsv.saturation / 255.0f;
  const float v = hsv.value / 255.0f;
  float red = v, green = v, blue = v;
  if (s != 0.0f) {
    h /= 60.0f;
    const float i = std::trunc(h);
    const float f = h - i;
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    // i is compared as a float so that no hue, however large, is converted
    // to an integer it cannot hold.
    if (i == 0.0f) {
      red = v, green = t, blue = p;
    } else if (i == 1.0f) {
      red = q, green = v, blue = p;
    } else if (i == 2.0f) {
      red = p, green = v, blue = t;
    } else if (i == 3.0f) {
      red = p, green = q, blue = v;
    } else if (i == 4.0f) {
      red = t, green = p, blue = v;
    } else {
      red = v, green = p, blue = q;
    }
  }
  return (ToByte(blue) << 16) | (ToByte(green) << 8) | ToByte(red);
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    out |= static_cast<uint32_t>(RoundWrap(MergeChannel(Channel(a, shift), Channel(b, shift), t))) << shift;
  }
  return out;
}

uint32_t Colour_ToABGR(uint32_t colour, float alpha) {
  const float x = alpha * 255.0f;
  uint32_t byte;
  if (x > 255.0f) {
    byte = 255;
  } else if (!(x > 0.0f)) {
    byte = 0;  // also NaN
  } else {
    byte = static_cast<uint32_t>(x);
  }
  return (byte << 24) | (colour & 0xFFFFFFu);
}

uint32_t Colour_Multiply(uint32_t a, uint32_t b) {
  const uint32_t blue = Channel(a, 16) * Channel(b, 16) / 255;
  const uint32_t green = Channel(a, 8) * Channel(b, 8) / 255;
  const uint32_t red =
      static_cast<uint32_t>(static_cast<double>(Channel(a, 0) * Channel(b, 0)) / 255.0);
  return (blue << 16) | (green << 8) | red;
}

ColourHSV ColourHSV_Make(float h, float s, float v) { return {Clamp255(h), Clamp255(s), Clamp255(v)}; }

ColourTriple ColourTriple_Make(uint8_t red, uint8_t green, uint8_t blue) { return {blue, green, red}; }

ColourTriple ColourTriple_FromColour(uint32_t colour) {
  return {static_cast<uint8_t>(Channel(colour, 16)), static_cast<uint8_t>(Channel(colour, 8)),
          static_cast<uint8_t>(Channel(colour, 0))};
}

uint32_t ColourTriple_ToColour(ColourTriple triple) {
  return (static_cast<uint32_t>(triple.blue) << 16) | (static_cast<uint32_t>(triple.green) << 8) |
         triple.red;
}

ColourHSV ColourTriple_ToHSV(ColourTriple triple) { return Colour_ToHSV(ColourTriple_ToColour(triple)); }

ColourTriple ColourTriple_FromHSV(ColourHSV hsv) { return ColourTriple_FromColour(Colour_FromHSV(hsv)); }

ColourTriple ColourTriple_Merge(ColourTriple a, ColourTriple b, float t) {
  return {RoundWrap(MergeChannel(a.blue, b.blue, t)), RoundWrap(MergeChannel(a.green, b.green, t)),
          RoundWrap(MergeChannel(a.red, b.red, t))};
}

int Float_Classify(double x) {
  switch (std::fpclassify(x)) {
    case FP_NAN:
      return kFloatClassNaN;
    case FP_INFINITE:
      return kFloatClassInfinite;
    case FP_ZERO:
      return kFloatClassZero;
    case FP_SUBNORMAL:
      return kFloatClassSubnormal;
    default:
      return kFloatClassNormal;
  }
}

// Conversions and blends of the engine's colour values.
//
// A colour is an unsigned 32-bit value with red in bits 0-7, green in 8-15 and
// blue in 16-23 (0x0000FF is red); bits 24-31 are ignored on input. A packed
// colour with alpha keeps the colour in bits 0-23 and the alpha in 24-31.
#pragma once

#include <cstdint>

// Three bytes in memory order blue, green, red.
struct ColourTriple {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};

// Hue, saturation and value, each on the scale 0..255 (hue 255 is 360 degrees).
struct ColourHSV {
  float hue;
  float saturation;
  float value;
};

ColourHSV Colour_ToHSV(uint32_t colour);
uint32_t Colour_FromHSV(ColourHSV hsv);
// Per channel round(a·(1 − t) + b·t), halves to even; only the low 8 bits of
// each channel are kept, so a t outside 0..1 can wrap a channel.
uint32_t Colour_Merge(uint32_t a, uint32_t b, float t);
// (alpha byte << 24) | (colour & 0xFFFFFF); the alpha byte is alpha × 255 cut
// toward zero and clamped to 0..255.
uint32_t Colour_ToABGR(uint32_t colour, float alpha);
// Per channel floor(a·b / 255).
uint32_t Colour_Multiply(uint32_t a, uint32_t b);

ColourHSV ColourHSV_Make(float h, float s, float v);
ColourTriple ColourTriple_Make(uint8_t red, uint8_t green, uint8_t blue);
ColourTriple ColourTriple_FromColour(uint32_t colour);
uint32_t ColourTriple_ToColour(ColourTriple triple);
ColourHSV ColourTriple_ToHSV(ColourTriple triple);
ColourTriple ColourTriple_FromHSV(ColourHSV hsv);
ColourTriple ColourTriple_Merge(ColourTriple a, ColourTriple b, float t);

// Classification codes of Float_Classify.
enum FloatClass : int {
  kFloatClassSubnormal = -2,
  kFloatClassNormal = -1,
  kFloatClassZero = 0,
  kFloatClassInfinite = 1,
  kFloatClassNaN = 2,
};
int Float_Classify(double x);

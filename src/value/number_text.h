// The script-visible text of a number: the shortest digit string that reads
// back to the same double, laid out as the script conversions show numbers.
//
// Digits come from std::to_chars (shortest round trip, scientific form), so
// the text never depends on the locale. The layout, for the digits d1..dn and
// the decimal exponent e of the value 0.d1d2...dn x 10^e:
//   NaN "NaN"; +inf "Infinity"; -inf "-Infinity"; +0 and -0 "0";
//   a negative value starts with "-";
//   e <= -6 or e > n + 20:  d1 [. d2..dn] e (+|-) |e - 1|   (1e-7, 1.5e+300)
//   -6 < e <= 0:            0. (-e zeros) d1..dn            (0.000001)
//   0 < e <= n + 20:        d1..de [. de+1..dn], or the digits and e - n
//                           zeros when e > n                (123.456, 1e21 as
//                           "1e+21" but 1.5e21 as 15 and twenty zeros)
#pragma once

#include <cstddef>
#include <cstdint>

// Longest text Number_ToJSText writes, terminator included.
constexpr size_t kNumberTextSize = 48;

// The shortest round-trip digits of a finite, nonzero double.
struct ShortestDigits {
  char digits[18];  // d1..dn, zero-terminated, no trailing zeros
  int count;        // n (1 to 17)
  int exponent;     // e: the value is 0.d1..dn x 10^e
  bool negative;
};

// False (out untouched) for NaN, infinities and zeros.
bool Number_ShortestDigits(double d, ShortestDigits* out);

// Lays the digits out by the rules above into out (at least kNumberTextSize
// bytes); returns the length.
size_t Number_LayoutDigits(const ShortestDigits& digits, char* out, size_t size);

// The whole text of a double into out (at least kNumberTextSize bytes);
// returns the length (the text is always zero-terminated when size > 0).
size_t Number_ToJSText(double d, char* out, size_t size);

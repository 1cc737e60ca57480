/*
 * Turns a double into text in two stages: std::to_chars finds the shortest digits that read back
 * to the same value, then a layout step places the point, the zeros or an exponent around them.
 * NaN, infinities and zeros go straight to fixed words, because the digit stage refuses them.
 * Output reaches the caller through one bounded writer, so a small buffer cuts the text short
 * instead of being overrun.
 */
#include "value/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Bounded writer: never writes past size - 1, always terminates.
struct Writer {
  char* out;
  size_t size;
  size_t length = 0;

  void Put(char c) {
    // Characters that do not fit are still counted, which is how Finish learns of truncation: with
    // size 4, "Infinity" stores "Inf", length reaches 8 and Finish returns 3.
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  void Put(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(text[i]);
  }
  size_t Finish() {
    if (size == 0) return 0;
    const size_t end = length < size ? length : size - 1;
    out[end] = '\0';
    return end;
  }
};

size_t Constant(const char* text, char* out, size_t size) {
  Writer w{out, size};
  w.Put(text, std::strlen(text));
  return w.Finish();
}

}  // namespace

bool Number_ShortestDigits(double d, ShortestDigits* out) {
  if (!std::isfinite(d) || d == 0.0) return false;
  // Scientific form of the shortest round trip: [-]d[.ddd]e(+|-)xx.
  char text[40];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof(text), d, std::chars_format::scientific);
  if (r.ec != std::errc()) return false;
  const char* p = text;
  const char* end = r.ptr;
  ShortestDigits result{};
  if (p < end && *p == '-') {
    result.negative = true;
    ++p;
  }
  int n = 0;
  // For -123.456 the text is -1.23456e+02: the sign is already taken, this loop gathers 123456
  // without the point, and exponent10 becomes 2, so the stored exponent is 3.
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    if (n < 17) result.digits[n++] = *p;
  }
  int exponent10 = 0;
  if (p < end && *p == 'e') {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == '+' || *p == '-')) negativeExponent = *p++ == '-';
    for (; p < end; ++p) exponent10 = exponent10 * 10 + (*p - '0');
    if (negativeExponent) exponent10 = -exponent10;
  }
  // to_chars gives the shortest digits already; scientific form has no
  // trailing zeros except for a single digit, which is never zero here.
  while (n > 1 && result.digits[n - 1] == '0') --n;
  result.digits[n] = '\0';
  result.count = n;
  // d1.d2..dn x 10^x is 0.d1d2..dn x 10^(x + 1).
  result.exponent = exponent10 + 1;
  *out = result;
  return true;
}

size_t Number_LayoutDigits(const ShortestDigits& digits, char* out, size_t size) {
  Writer w{out, size};
  const int n = digits.count;
  const int e = digits.exponent;
  if (digits.negative) w.Put('-');
  if (e <= -6 || e > n + 20) {
    w.Put(digits.digits[0]);
    if (n > 1) {
      w.Put('.');
      w.Put(digits.digits + 1, static_cast<size_t>(n - 1));
    }
    w.Put('e');
    const int shown = e - 1;
    w.Put(shown >= 0 ? '+' : '-');
    char exponent[8];
    const auto r = std::to_chars(exponent, exponent + sizeof(exponent), shown >= 0 ? shown : -shown);
    w.Put(exponent, static_cast<size_t>(r.ptr - exponent));
  } else if (e <= 0) {
    w.Put('0');
    w.Put('.');
    // Digits 15 with e = -2 get two zeros after the point, giving 0.0015.
    for (int i = 0; i < -e; ++i) w.Put('0');
    w.Put(digits.digits, static_cast<size_t>(n));
  } else if (e >= n) {
    w.Put(digits.digits, static_cast<size_t>(n));
    for (int i = n; i < e; ++i) w.Put('0');
  } else {
    // Here 0 < e < n, so both parts hold at least one digit and the point never ends the text:
    // 123456 with e = 3 gives 123.456.
    w.Put(digits.digits, static_cast<size_t>(e));
    w.Put('.');
    w.Put(digits.digits + e, static_cast<size_t>(n - e));
  }
  return w.Finish();
}

size_t Number_ToJSText(double d, char* out, size_t size) {
  if (std::isnan(d)) return Constant("NaN", out, size);
  if (std::isinf(d)) return Constant(d > 0 ? "Infinity" : "-Infinity", out, size);
  if (d == 0.0) return Constant("0", out, size);
  ShortestDigits digits;
  if (!Number_ShortestDigits(d, &digits)) return Constant("NaN", out, size);
  return Number_LayoutDigits(digits, out, size);
}

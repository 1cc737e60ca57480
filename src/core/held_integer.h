// Whole numbers of a double, toward zero, held inside an integer type's
// range: past either end the end itself, NaN 0. For counts, depths and
// lives that a script may give as any number.
#pragma once

#include <cmath>
#include <cstdint>

inline int32_t Held_Int32(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

inline int64_t Held_Int64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

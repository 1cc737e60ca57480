#include "builtins/array_range.h"

#include <algorithm>
#include <cmath>

namespace {

// Truncates toward zero into [0, hi].
int64_t TruncInto(double v, int64_t hi) {
  if (!(v > 0.0)) return 0;  // NaN, zero and negatives
  v = std::trunc(v);
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

}  // namespace

ArrayRange Array_ResolveRange(int64_t arrayLength, double offset, double length) {
  ArrayRange r;
  const int64_t len = std::max<int64_t>(arrayLength, 0);
  const double l = static_cast<double>(len);
  if (std::isnan(offset)) offset = 0.0;
  if (std::isnan(length)) length = 0.0;

  // Real arithmetic throughout; only the final values are truncated.
  const double start = offset >= 0.0 ? std::min(offset, l) : std::max(offset + l, 0.0);
  double count;
  if (length >= 0.0) {
    r.step = 1;
    count = std::min(length, l - start);
  } else {
    r.step = -1;
    count = std::min(-length, start + 1.0);
  }
  r.start = TruncInto(start, len);
  r.count = TruncInto(count, r.step > 0 ? len - r.start : r.start + 1);
  // Position len itself is outside the array: a backward range starting
  // there begins one earlier and is one shorter (empty for an empty array).
  if (r.step < 0 && r.start >= len) {
    r.count = r.count > 0 ? r.count - 1 : 0;
    r.start = len > 0 ? len - 1 : 0;
  }
  return r;
}

// The offset/length rule the array built-ins share: a start position, a
// number of positions and a direction, all clamped to the array.
#pragma once

#include <cstdint>

struct ArrayRange {
  int64_t start = 0;
  int64_t count = 0;
  int64_t step = 1;  // +1 forward, -1 backward
};

// `length` < 0 walks backward from `offset`; a negative offset counts from
// the end. NaN offsets and lengths count as 0; the final values are
// truncated toward zero and always name positions inside [0, arrayLength).
ArrayRange Array_ResolveRange(int64_t arrayLength, double offset, double length);

// Alphas a script can pass outside 0..1, each with the alpha byte the drawn
// vertices must carry: limited to the range, not a number transparent.
#pragma once

#include <cstdint>
#include <limits>

namespace sprite_test {

struct AlphaByte {
  double alpha;
  uint32_t byte;
};

inline constexpr AlphaByte kAlphasOutsideTheUnitRange[] = {
    {std::numeric_limits<double>::quiet_NaN(), 0},
    {-std::numeric_limits<double>::infinity(), 0},
    {-1e300, 0},
    {-0.5, 0},
    {2, 255},
    {1e300, 255},
    {std::numeric_limits<double>::infinity(), 255},
};

}  // namespace sprite_test

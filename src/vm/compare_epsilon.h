// The comparison epsilon: the one process-wide tolerance of the typed
// comparisons. Two numbers compare equal when they differ by no more than it.
//
// It starts at 0.00001 and is changed only by the script built-in
// math_set_epsilon (main thread). The typed comparisons read it on every
// numeric comparison, so the getter is a plain inline load.
#pragma once

#include <cstdint>

namespace vm {

// The start value.
constexpr double kDefaultCompareEpsilon = 0.00001;
// What a request for 0 stores: exact equality is never asked for, only a very
// small tolerance.
constexpr double kZeroCompareEpsilon = 1e-11;

// Owned by compare_epsilon.cpp.
extern double g_compare_epsilon;

inline double Compare_Epsilon() { return g_compare_epsilon; }

// A comparison of kind 1 lt, 2 le, 3 eq, 4 ne, 5 ge, 6 gt over the difference
// d = left - right with tolerance e. A NaN difference fails every test, not
// equal included; any other kind is false.
inline bool Compare_Relation(uint32_t kind, double d, double e) {
  switch (kind) {
    case 1:
      return d < -e;
    case 2:
      return d <= e;
    case 3:
      return d >= -e && d <= e;
    case 4:
      return d < -e || d > e;
    case 5:
      return d >= -e;
    case 6:
      return d > e;
    default:
      return false;
  }
}

// The rule of math_set_epsilon: a value v with 0 <= v < 1 is stored (1e-11
// for 0); any other value (negative, 1 or more, NaN) leaves the epsilon as it
// was. Returns whether the value was taken.
bool Compare_SetEpsilon(double v);

// Back to the start value (engine start-up and tests).
void Compare_ResetEpsilon();

}  // namespace vm

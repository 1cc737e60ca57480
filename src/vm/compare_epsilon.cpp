#include "vm/compare_epsilon.h"

namespace vm {

double g_compare_epsilon = kDefaultCompareEpsilon;

bool Compare_SetEpsilon(double v) {
  // Written so that NaN fails the test.
  if (!(v >= 0.0 && v < 1.0)) return false;
  g_compare_epsilon = v == 0.0 ? kZeroCompareEpsilon : v;
  return true;
}

void Compare_ResetEpsilon() { g_compare_epsilon = kDefaultCompareEpsilon; }

}  // namespace vm

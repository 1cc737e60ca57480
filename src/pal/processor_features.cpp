/*
 * Asks the CPU through cpuid whether AVX2 is usable and keeps the answer in a function-local
 * static, so the probe runs once.
 */
#include "pal/processor_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace pal {

namespace {

#if defined(__x86_64__)
bool ProbeAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned lo = 0, hi = 0;
  // xgetbv faults unless OSXSAVE is set, so the check above must come first.
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}
#else
bool ProbeAvx2() { return false; }
#endif

}  // namespace

bool ProcessorHasAvx2() {
  static const bool has = ProbeAvx2();
  return has;
}

}  // namespace pal

/* The native functions of the extension call bench, called both by the
   engine's scripts (as extension functions) and by Lua (through the Lua C
   module the bench builds). */
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT double bench_sum4(double a, double b, double c, double d) { return a + b + c + d; }

static char joined[64];
EXPORT const char* bench_join(const char* a, const char* b) {
  size_t n = strlen(a);
  if (n > 31) n = 31;
  memcpy(joined, a, n);
  size_t m = strlen(b);
  if (m > 31) m = 31;
  memcpy(joined + n, b, m);
  joined[n + m] = '\0';
  return joined;
}

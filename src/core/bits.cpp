#include "core/bits.h"

#include "core/timing.h"

uint32_t Bits_NextPowerOfTwo(uint32_t n) {
  n--;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

uint32_t Bits_Log2(uint32_t n) {
  static constexpr uint8_t kDeBruijnPosition[32] = {0,  9,  1,  10, 13, 21, 2,  29, 11, 14, 16,
                                                    18, 22, 25, 3,  30, 8,  12, 20, 28, 15, 17,
                                                    24, 7,  19, 27, 23, 6,  26, 5,  4,  31};
  // Round down to one less than a power of two, then the multiply leaves a
  // distinct 5-bit pattern on top for each bit position.
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return kDeBruijnPosition[static_cast<uint32_t>(n * 0x07C4ACDDu) >> 27];
}

int UInt16_Compare(const uint16_t* a, const uint16_t* b, int count) {
  for (int i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

const wchar_t* String_FindWide(const wchar_t* text, wchar_t c) {
  return text ? std::wcschr(text, c) : nullptr;
}

void Timing_SleepForward(int64_t microseconds, bool precise) { Timing_Sleep(microseconds, precise); }

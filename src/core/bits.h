// Small bit, array and wide-text helpers.
#pragma once

#include <cstdint>
#include <cwchar>

// The smallest power of two >= n (n itself when it is one); 0 gives 0, and so
// does an n above 2^31, which has no 32-bit power of two above it.
uint32_t Bits_NextPowerOfTwo(uint32_t n);
// Floor of log2(n), the number of the highest set bit, for n > 0 (0 gives 0).
uint32_t Bits_Log2(uint32_t n);
// -1, 0 or 1 by the first differing element, compared as unsigned.
int UInt16_Compare(const uint16_t* a, const uint16_t* b, int count);
// The standard wide-character search: the first c in text, or null.
const wchar_t* String_FindWide(const wchar_t* text, wchar_t c);
// Timing_Sleep with the mode as its precise flag.
void Timing_SleepForward(int64_t microseconds, bool precise);

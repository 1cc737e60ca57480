/*
 * Converts hex digits by table and bit arithmetic: 'a' (0x61) gives 1 + 9 = 10.
 */
#include "core/hex.h"

char Hex_DigitChar(int n) { return "0123456789ABCDEF"[n & 15]; }

int Hex_DigitValue(int c) { return (c & 0x40) ? (c & 15) + 9 : (c & 15); }

bool Hex_IsDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

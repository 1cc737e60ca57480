// Hexadecimal digits of the engine's hex text form (uppercase on output,
// either case on input).
#pragma once

// The uppercase hex digit of the low 4 bits of n.
char Hex_DigitChar(int n);
// The value of a hex digit: (c & 15) + 9 when bit 0x40 is set, else c & 15.
// Correct for "0"-"9", "A"-"F" and "a"-"f"; callers test Hex_IsDigit first.
int Hex_DigitValue(int c);
bool Hex_IsDigit(int c);

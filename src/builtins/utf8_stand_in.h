// The UTF-8 helpers of the string built-ins that the engine's own code uses.
//
// stand-in: the string built-ins of which these are part are not built yet;
// only these four helpers are here.
#pragma once

#include <cstdint>

// Decodes the next code point at the cursor (1 to 4 bytes, by the lead byte)
// and advances the cursor past it. A continuation byte or an invalid lead
// byte decodes as itself (one byte); a sequence cut short by a byte that is
// no continuation byte (the terminating zero among them) ends there, so the
// cursor never passes the terminator. At the terminator it gives 0 and stays.
uint32_t UTF8_GetChar(const char** cursor);
// Writes the code point as 1 to 4 UTF-8 bytes at the cursor and advances it.
// Code points above 0x10FFFF are written as U+FFFD.
void UTF8_PutChar(char** cursor, uint32_t code_point);
// The number of code points: bytes that are not continuation bytes.
int32_t UTF8_Length(const char* text);
// The last occurrence of either code point (both below 0x80), or null.
const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b);

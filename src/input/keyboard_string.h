// The keyboard string's text form: code points to UTF-8 and back.
#pragma once

#include <cstdint>

// Encodes code points up to the first 0 (at most `max`) as UTF-8 into `out`
// (room for 4 bytes per code point and the terminator) and terminates it.
// Returns the bytes written, without the terminator.
int32_t KeyboardString_Encode(const uint32_t* points, int32_t max, char* out);

// Decodes UTF-8 text into at most `max` code points (no terminator written);
// returns how many. A lead byte takes as many continuation bytes as it
// announces; a missing or malformed continuation byte, a stray continuation
// byte or a byte that leads nothing gives U+FFFD, and decoding goes on at
// the byte that broke the sequence. Decoding stops at the text's
// terminator and never reads past it. Null text gives 0.
int32_t KeyboardString_Decode(const char* text, uint32_t* points, int32_t max);

// The scramble of the skeleton texts a data file stores (a sprite record's
// JSON and atlas texts). Each byte is stored with a running 8-bit key added
// to it (wrapping); the key starts at kSkeletonTextSeed for every text and
// after every byte becomes key * 29 + 11 (mod 256), then that plus the
// plain byte's low bit. The data-file writer (tools/gamekit) scrambles with
// the same functions, so the two always agree. Data files made by other
// tools use a scramble of their own and cannot have their skeletons read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kSkeletonTextSeed = 0xA7;

// Restores `length` bytes in place.
void SkeletonText_Unscramble(uint8_t* text, size_t length);
// Scrambles `length` bytes in place (the writer's side).
void SkeletonText_Scramble(uint8_t* text, size_t length);

// The saved form of one script value, as saved games store the global
// variables, the instances' variables and what other subsystems save with
// them. A value is a sequence of typed buffer items (each aligned to the
// buffer's alignment; with alignment 1 they follow each other without gaps,
// little-endian):
//
//   kind word   u32 (written as data type 5, read back as 6)   every value
//   then by kind:
//     number, bool   f64 (9)          the payload double
//     string         string (11)      the text and its NUL; a string value
//                                     without text writes the one-byte text 0x04
//     array          s32 (6) count,   then count values in this same form,
//                                     index 0 first (no record: count 0)
//     ptr, int64, ref  u64 (12)       the 8 payload bytes unchanged
//     int32          s32 (6)          the low 32 bits of the payload
//   every other kind (undefined, struct, null, unset, vec kinds, accessor,
//   iterator): the kind word alone. Structs and methods are not saved by value.
//
// Example: [[1], "a"] is 2, 2, 2, 1, 0, 1.0, 1, "a\0" (kind words u32, counts
// s32, the number f64).
//
// A saved game is outside data: the reader checks every count against the
// bytes that remain and refuses damaged data before it changes anything.
#pragma once

#include <cstdint>

class IBuffer;
struct RValue;

// Arrays nested deeper than this are not followed. The writer saves an array
// at this depth (and an array that holds itself) as an empty array, so that
// everything it writes can be read back.
constexpr int32_t kSerialMaxNesting = 256;

// Appends the value's saved form at the buffer's position. An array that
// (directly or through others) holds itself, or arrays nested beyond
// kSerialMaxNesting, are written as empty arrays at the point where they
// repeat or go too deep, with a warning on the debug console.
void RValue_Serialise(const RValue* value, IBuffer* buffer);

// Reads one saved value at the buffer's position into `value`, whose old
// content is not released. Returns true when a whole value was read.
// Damaged data (an item cut short, a kind that no writer produces, a negative
// element count or one larger than the bytes that remain could hold, nesting
// beyond kSerialMaxNesting) is reported on the debug console and gives false:
// the value and the buffer's position are left as they were (arrays already
// built for it are garbage for the collector).
bool RValue_Deserialise(RValue* value, IBuffer* buffer);

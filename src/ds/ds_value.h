// Value-level services shared by the data-structure containers: the
// three-way comparison with a tolerance, the ds precision, the serialised
// value form carried by every container record (and its hex text), and the
// cell operations of the grid built-ins.
//
// Serialised value record (little-endian): uint32 kind (the low 24 bits of
// the kind word; marks are never stored), then by kind:
//   0 number, 13 bool   8 bytes, the double
//   1 string            int32 length n, n bytes (no terminator)
//   2 array             int32 count n, n records
//   3 ptr, 10 int64, 15 ref   the 8 payload bytes
//   7 int32             int32
//   5 undefined and every other kind   nothing
// Container record: int32 version (family * 100 + 3 when written), the
// container's header fields, value records. Readers accept family * 100 + 1
// (mode 2, first form), + 2 (mode 3, second form) and + 3 (mode 0); the
// legacy flag of a read built-in selects mode 1 for any accepted version.
//
// Reading never goes past the end of the data: a field that starts at or
// past the end, or that the data ends inside, reads as 0. Lengths and counts
// are checked against the bytes that remain before anything is allocated
// (a string needs n bytes, an array at least 4 bytes per element); a count
// that cannot fit reads as far as the data goes, a negative one as empty.
#pragma once

#include <cmath>

#include <cstdint>

#include "value/ref_string.h"  // RValue_GetStringOrEmpty
#include "value/rvalue.h"

class CStream;

// ---- Comparison -------------------------------------------------------------

// 0 when a and b count as equal (within the tolerance for numbers), -1 or 1
// for their order, -2 for undefined against number, struct, int32, int64,
// bool or ref (either order). Comparing unset with a number, array, struct,
// int32, int64, bool, ref or unset raises "Cannot compare unset variables"
// (Error_Raise may throw); when resumed the result is 0. Kinds are the low 24
// bits of the kind words (marks ignored). Allocates nothing.
int RValue_Compare(const RValue* a, const RValue* b, double tolerance);

// RValue_Compare of two numbers (or bools), for callers that know both
// kinds already: a difference within the tolerance is 0; a NaN difference is
// 0 between two infinities and twice the tolerance otherwise.
inline int RValue_CompareNumbers(double a, double b, double tolerance) {
  double d = a - b;
  if (std::isnan(d)) d = (std::isinf(a) && std::isinf(b)) ? 0.0 : 2.0 * tolerance;
  if (std::fabs(d) <= tolerance) return 0;
  return d < 0 ? -1 : 1;
}

// The tolerance the containers pass: starts at 1e-08; the setter stores |x|
// (a NaN stays NaN, which makes every number difference unequal).
double DS_GetPrecision();
void DS_SetPrecision(double x);

// ---- Serialised values ------------------------------------------------------

enum : int32_t {
  DS_READ_CURRENT = 0,  // version x03
  DS_READ_LEGACY = 1,   // the legacy flag of a read built-in
  DS_READ_FIRST = 2,    // version x01
  DS_READ_SECOND = 3,   // version x02
};

// Appends one serialised value record. Unsupported kinds write only the kind
// field and print "Attempting to WriteValue for unsupported type %d\n". An
// array met again inside itself, and an array at nesting level
// kDsMaxValueDepth, is written with count 0, so every write ends and every
// text it makes reads back.
void WriteValue(CStream* s, const RValue* v);
// Releases what v held, makes it undefined, then reads one record in the
// mode. Unsupported kinds print "Attempting to ReadValue for unsupported
// type %d\n" and leave v undefined. Kinds that carry an object (struct,
// method, accessor, iterator), ptr payloads and the unset kind never come
// out of a text: they read as undefined. New arrays are filled with their
// owner pushed as the write target. An unknown mode reads as mode 0.
void ReadValue(RValue* v, CStream* s, int32_t mode);

// Bytes between the stream's position and its size (0 past the end).
int64_t DS_StreamRemaining(const CStream* s);
// Reads an int32 count of a container's text: a negative count (or one the
// data ends inside) gives 0, and a count larger than the remaining bytes
// divided by minBytesPerItem (items that cannot all be in the data) is cut
// to that quotient, so a caller may allocate the count before reading.
// Serialised values need at least 4 bytes each (their kind field).
int32_t DS_ReadCount(CStream* s, int32_t minBytesPerItem);
// The same cut for a count already read.
int32_t DS_ClampCount(const CStream* s, int32_t count, int32_t minBytesPerItem);
// Fixed-width little-endian reads that never go past the data: a field the
// data ends inside reads as 0 and moves the position to the end.
int32_t DS_ReadInt32(CStream* s);
uint32_t DS_ReadUInt32(CStream* s);
int64_t DS_ReadInt64(CStream* s);
double DS_ReadDouble(CStream* s);

// Deepest nesting of arrays a text may hold; a deeper array ends the read
// (that value and everything after it read as undefined / end of data).
constexpr int32_t kDsMaxValueDepth = 256;

// ---- Container records as hex text ------------------------------------------

// The version a container of the family writes: family * 100 + 3.
inline int32_t DS_RecordVersion(int32_t family) { return family * 100 + 3; }

// result (holding nothing on entry) = a new string of the stream's first
// position bytes as upper-case hex (an empty string for an empty stream).
// The stream is not freed.
void DS_WriteRecordText(RValue* result, CStream* s);
// Decodes the text into out (replacing its data) and reads the version. True
// when it is family * 100 + 1 .. + 3: *mode is 2, 3 or 0 (1 when legacy) and
// out is positioned after the version. False for a null text, fewer than 4
// decoded bytes or any other version (*mode untouched).
bool DS_OpenRecordText(const char* text, int32_t family, bool legacy, CStream* out,
                       int32_t* mode);

// ---- Cell operations ----------------------------------------------------------

enum : int32_t {
  DS_CELL_ASSIGN = 1,
  DS_CELL_ADD = 2,
  DS_CELL_MULTIPLY = 3,
};

// op 1: target := copy of operand (old value released). op 2: two strings
// join (at most 1,023 bytes of result, cut at a character boundary); neither
// a string nor a struct: the number target + operand (RValue_ToReal for the
// non-numbers); otherwise as op 1. op 3: nothing when either is a string,
// else the number target * operand. Other ops: nothing. The copy runs the
// write barrier with the caller's pushed write target.
void DS_CellOp(int32_t op, RValue* target, const RValue* operand);

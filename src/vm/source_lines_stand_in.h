// Source lines of code entries: the line-table pair of an instruction, its
// line number and the text of its source line (used by the error reporter).
// stand-in: the debugging support of the interpreter (the cached source line
// tables, breakpoints, stepping, the listing) is not built yet. These forms
// compute the same answers by walking the source text on every call.
#pragma once

#include <cstdint>

#include "vm/code.h"

// One pair of a line table.
struct CodeLinePair {
  int32_t offset;      // bytecode offset
  int32_t source_pos;  // source position (code points)
};

// The pair for an instruction: the last pair whose offset is not greater than
// the instruction's offset. False when the table has none.
bool Code_FindLinePair(const CodeLineTable* table, int32_t offset, CodeLinePair* out);

// The line of the pair's source position (from 1; "#line NAME N" directives
// renumber and name the lines after them), or -1 without a pair or source.
// *out_name (when given) receives a new copy of the line's file name
// (memory-manager text) or null.
int32_t Code_FindSourceLine(const CodeLinePair* pair, const char* source, char** out_name);

// The text of the line holding the pair's source position (at most 255
// bytes), or "<unknown source line>" without a pair. The text lives in one
// static buffer until the next call.
const char* Error_GetSourceLine(const CodeLinePair* pair, const char* source);

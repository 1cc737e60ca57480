// Source lines of code entries: the line-table pair of an instruction, the
// line number of a source position (through a per-source-text line table
// built on first use and cached) and the text of a source line.
//
// A source text's line table has one record per line plus a final record,
// each {code-point position of the newline that precedes the line (0 for the
// first line), line number, file name or null}. A line that begins with
// "#line NAME N" (right after a newline) is numbered N and it and the lines
// after it carry the file name NAME, until the next such directive.
//
// The cache is keyed by the source text's address: a source text must not
// change (nor its storage be reused for another text) while it is cached.
// SourceLines_ResetCache forgets every table (engine restart, tests).
#pragma once

#include <cstdint>

#include "vm/code.h"

// One pair of a line table.
struct CodeLinePair {
  int32_t offset;      // bytecode offset
  int32_t source_pos;  // source position (code points)
};

// The pair for an instruction: the last pair whose offset is not greater than
// the instruction's offset (the pairs are in offset order). False when the
// table has none.
bool Code_FindLinePair(const CodeLineTable* table, int32_t offset, CodeLinePair* out);

// The line of the pair's source position, or -1 without a pair or source, or
// for a position outside the text. *out_name (when given) receives a new copy
// of the line's file name (memory-manager text, the caller frees it) or null.
int32_t Code_FindSourceLine(const CodeLinePair* pair, const char* source, char** out_name);

// The text of the line holding the pair's source position (a position past
// the end shows the last line; at most 255 bytes, whole code points only), or
// "<unknown source line>" without a pair or source. The text lives in one
// static buffer until the next call.
const char* Error_GetSourceLine(const CodeLinePair* pair, const char* source);

// Frees every cached line table.
void SourceLines_ResetCache();
// Number of cached line tables (tests).
int32_t SourceLines_CachedCount();

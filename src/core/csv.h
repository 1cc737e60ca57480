// The CSV reader behind load_csv: the rows and columns of a comma-separated
// text (the grid it becomes is ds_csv.h's).
//
// The text as the reader understands it:
// - lines end with "\n", "\r" or "\r\n"; a line holding nothing but line
//   terminators is not a row;
// - a field is the text between commas; a quoted field starts with '"', a
//   doubled '"' inside it stands for one, and commas and line terminators
//   inside it are data;
// - the column count is the number of commas outside quotes in the first row,
//   plus 1; cells beyond a row's fields keep what the new grid holds and
//   fields beyond the column count are dropped;
// - the text ends at its length or at its first zero byte.
#pragma once

// The number of rows; 0 for a null or empty text.
int CSV_CountRows(const char* text, int length);
// A new memory-manager array of `rows` row-start pointers into the text
// (null entries for rows not found). Every line terminator outside quotes is
// overwritten with a zero byte, so each row is its own zero-terminated text;
// the last row ends at the text's zero byte, which must lie at or before
// text[length]. Null for a null or empty text or a count of 0 or less.
char** CSV_SplitRows(char* text, int rows, int length);
// Commas outside quotes + 1.
int CSV_CountColumns(const char* row);

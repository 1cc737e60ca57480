// The CSV reader behind load_csv: a comma-separated text file becomes a new
// ds_grid of strings.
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

class CDsGrid;

// The index of a new ds_grid holding the file's cells, or -1 when no file is
// found (save area first, then the bundle), it holds no row or the grid
// cannot be made.
int CSV_Load(const char* name);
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
// Splits each row into unquoted fields and stores field j of row i as a
// string in cell (j, i) when the cell exists; null rows are skipped. False
// when the index is not a valid grid slot.
bool CSV_FillGrid(char** rows, int count, int grid_index);
// Stores a new string of the text in the cell when grid and text exist and the
// cell lies inside the grid.
void CSV_SetGridString(CDsGrid* grid, int column, int row, const char* text);

// load_csv: a comma-separated text file becomes a new ds_grid of strings, by
// the reader of core/csv.h (rows, columns and the quoting rules are described
// there).
#pragma once

class CDsGrid;

// The index of a new ds_grid holding the file's cells, or -1 when no file is
// found (save area first, then the bundle), it holds no row or the grid
// cannot be made.
int CSV_Load(const char* name);
// Splits each row into unquoted fields and stores field j of row i as a
// string in cell (j, i) when the cell exists; null rows are skipped. False
// when the index is not a valid grid slot.
bool CSV_FillGrid(char** rows, int count, int grid_index);
// Stores a new string of the text in the cell when grid and text exist and the
// cell lies inside the grid.
void CSV_SetGridString(CDsGrid* grid, int column, int row, const char* text);

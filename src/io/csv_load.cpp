/*
 * Turns comma-separated text into a grid of strings. CSV_Load reads the whole file, splits it into
 * rows and sizes a new grid from the row count and the first row's columns. CSV_FillGrid then
 * walks each row once and passes every finished field to CSV_SetGridString, which drops those
 * outside the grid.
 */
#include "io/csv_load.h"

#include <climits>
#include <string>

#include "core/csv.h"
#include "core/memory_manager.h"
#include "ds/ds_families.h"
#include "ds/ds_grid.h"
#include "io/load_save.h"
#include "value/ref_string.h"

void CSV_SetGridString(CDsGrid* grid, int column, int row, const char* text) {
  if (!grid || !text) return;
  if (!grid->Contains(column, row)) return;
  RValue value;
  value.flags = 0;
  RValue_InitString(&value, text);
  grid->SetCell(column, row, &value);
  RValue_Free(&value);
}

bool CSV_FillGrid(char** rows, int count, int grid_index) {
  CDsGrid* grid = DS_GetGrid(grid_index);
  if (!grid) return false;
  if (!rows) return true;
  std::string field;
  for (int i = 0; i < count; ++i) {
    const char* p = rows[i];
    if (!p) continue;
    int column = 0;
    bool in_quotes = false;
    field.clear();
    for (; *p; ++p) {
      const char c = *p;
      if (in_quotes) {
        if (c == '"') {
          // Looking one character ahead stays inside the text, as the terminating zero is there at
          // the latest. A doubled quote gives one: "a""b",c yields a"b and c.
          if (p[1] == '"') {
            field += '"';
            ++p;
          } else {
            in_quotes = false;
          }
        } else {
          field += c;
        }
      } else if (c == '"') {
        // A quote also opens a quoted part in the middle of a field: x"1,2"y becomes x1,2y.
        in_quotes = true;
      } else if (c == ',') {
        CSV_SetGridString(grid, column, i, field.c_str());
        ++column;
        field.clear();
      } else {
        field += c;
      }
    }
    // No comma follows the last field, so it is stored here: "a,b," fills three columns, the third
    // with an empty string.
    CSV_SetGridString(grid, column, i, field.c_str());
  }
  return true;
}

namespace {

// Frees a memory-manager block when the scope ends, also when a raised error
// (a grid too large) unwinds through it.
struct FreedAtEnd {
  void* block;
  ~FreedAtEnd() { MemoryManager::Free(block); }
};

}  // namespace

int CSV_Load(const char* name) {
  if (!name) return -1;
  char* path = LoadSave_MapToSaveArea(name);
  if (!path || !LoadSave_FileExists(path)) {
    MemoryManager::Free(path);
    path = LoadSave_MapToBundle(name);
    if (!path || !LoadSave_FileExists(path)) {
      MemoryManager::Free(path);
      return -1;
    }
  }
  size_t size = 0;
  char* text = LoadSave_ReadFile(path, &size);
  MemoryManager::Free(path);
  if (!text) return -1;
  const FreedAtEnd text_block{text};
  // The row walker counts in int; a larger file is read as far as that goes
  // (the block is zero-terminated at its end in any case).
  const int length = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
  const int rows = CSV_CountRows(text, length);
  char** starts = CSV_SplitRows(text, rows, length);
  if (!starts) return -1;
  const FreedAtEnd starts_block{starts};
  // Only the first row sets the width, so extra fields of longer rows are lost.
  const int columns = CSV_CountColumns(starts[0]);
  const int grid = DS_CreateGrid(columns, rows);
  if (grid < 0 || !CSV_FillGrid(starts, rows, grid)) {
    // The index is not returned on failure, so the grid must be destroyed here.
    if (grid >= 0) DS_GridDestroyAt(grid);
    return -1;
  }
  return grid;
}

// stand-in: see motion_grid_stand_in.h (only test-installed motion grids).
#include "world/motion_grid_stand_in.h"

#include <cmath>
#include <map>

#include "ds/ds_grid.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/held_value.h"
#include "vm/calls.h"

namespace {

// The table is built on first use and holds borrowed pointers, so an installed grid must outlive
// its entry.
std::map<int32_t, MotionGridCells*>& InstalledGrids() {
  static std::map<int32_t, MotionGridCells*> grids;
  return grids;
}

// Looks up with find, since operator[] would add a null entry for an unknown index.
MotionGridCells* FindMotionGrid(int32_t index) {
  auto& grids = InstalledGrids();
  const auto it = grids.find(index);
  return it == grids.end() ? nullptr : it->second;
}


// Without a function, 0 and -0 leave the cell free while 0.5, -1 and NaN block it; with one, its
// result read as a bool decides.
bool CellBlocks(const RValue* cell, int32_t x, int32_t y, const RValue* function,
                CScriptObject* self, CScriptObject* other) {
  if (function == nullptr) {
    const double d = RValue_ToReal(cell);
    return std::isnan(d) || d != 0.0;
  }
  HeldValue value(cell);
  RValue column;
  RValue_SetReal(&column, x);
  RValue row;
  RValue_SetReal(&row, y);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  HeldValue ret(&undefined);
  RValue* args[3] = {value.Get(), &column, &row};
  VM_CallMethod(self, other, ret.Get(), 3, function, args);
  return RValue_ToBool(ret.Get());
}

}  // namespace

void MotionGrid_InstallForTest(int32_t index, MotionGridCells* grid) {
  if (grid == nullptr) {
    InstalledGrids().erase(index);
  } else {
    InstalledGrids()[index] = grid;
  }
}

void MotionGrid_ResetForTest() { InstalledGrids().clear(); }

ResourceTableCounts MotionGrid_TableCounts() { return {}; }

void MotionGrid_FromDsGrid(int32_t mpIndex, int32_t dsIndex, const RValue* function,
                           CScriptObject* self, CScriptObject* other) {
  MotionGridCells* motion = FindMotionGrid(mpIndex);
  const CDsGrid* grid = DS_GetGrid(dsIndex);
  if (motion == nullptr || grid == nullptr) {
    Error_Raise("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  if (motion->width != grid->Width() || motion->height != grid->Height()) {
    Error_Raise("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  // The size is kept apart from the grid pointer, which is fetched again for each cell, so the
  // loop bounds and the row stride keep matching the blocked array.
  const int32_t width = grid->Width();
  const int32_t height = grid->Height();
  if (!grid->HasCells()) return;
  // Frees every cell first: if the loop below stops early, the cells not reached are free instead
  // of keeping old marks.
  motion->blocked.assign(static_cast<size_t>(grid->CellCount()), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The function may change or destroy the grid: look it up every time.
      grid = DS_GetGrid(dsIndex);
      // A ds_grid that is gone or no longer has this cell ends the conversion without an error;
      // the marks made so far stay.
      if (grid == nullptr || !grid->Contains(x, y)) return;
      // In a grid 4 wide, cell (1, 2) is element 1 + 2 * 4 = 9.
      motion->blocked[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)] =
          CellBlocks(grid->Cell(x, y), x, y, function, self, other) ? 1 : 0;
    }
  }
}

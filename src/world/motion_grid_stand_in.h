// The motion-grid service behind ds_grid_to_mp_grid.
//
// stand-in: motion grids (mp_grid_create and the path finder) are not built
// yet, so no motion grid exists and every conversion raises "ds_grid_to_mp_grid
// :: Invalid source or destination grid", except for the grids a test
// installs with MotionGrid_InstallForTest.
#pragma once

#include <cstdint>
#include <vector>

#include "core/table_counts.h"
#include "value/rvalue.h"

class CScriptObject;

// The cells of a motion grid: width x height flags, cell (x, y) at
// x + y * width, nonzero for blocked.
struct MotionGridCells {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> blocked;
};

// Makes `grid` (owned by the caller; null removes it) the motion grid of an
// index. Tests only.
void MotionGrid_InstallForTest(int32_t index, MotionGridCells* grid);
// Forgets every installed motion grid.
void MotionGrid_ResetForTest();

// The motion-grid table's counts for the debug commands.
// stand-in: there is no motion-grid table yet (grids a test installs do not
// count); it reports empty.
ResourceTableCounts MotionGrid_TableCounts();

// Marks motion grid `mpIndex` from ds_grid `dsIndex`: cell (x, y) becomes
// blocked when the ds_grid cell read as a real is not 0 (NaN counts as not
// 0), or, with a function, when the function called with (cell value, x, y)
// returns true; other cells become free. Raises "ds_grid_to_mp_grid ::
// Invalid source or destination grid" when either index names no grid and
// "ds_grid_to_mp_grid :: Error, grid sizes do not match" when the sizes
// differ; the motion grid is then unchanged.
void MotionGrid_FromDsGrid(int32_t mpIndex, int32_t dsIndex, const RValue* function,
                           CScriptObject* self, CScriptObject* other);

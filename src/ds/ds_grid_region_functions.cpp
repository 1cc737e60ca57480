// The ds_grid built-ins over many cells: rectangles, disks and rectangles of
// another grid; sums, means, minima and maxima; value searches; shuffle,
// sort and the motion-grid conversion.
#include <cmath>

#include "core/console.h"
#include "ds/ds_grid.h"
#include "ds/ds_grid_functions.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/builtin_table.h"
#include "value/arg_getters.h"
#include "value/exception.h"
#include "value/held_value.h"

namespace {

// Resolves argument n, counted from 1, and gives null after an error. Handlers that must find the
// grid again later call DS_ArgToIndex themselves and keep the index.
CDsGrid* GridArg(RValue* args, int32_t n) {
  const int32_t i = DS_ArgToIndex(DS_KIND_GRID, &args[n - 1], n);
  return i < 0 ? nullptr : DS_GetGrid(i);
}

// The corners exactly as the script gave them, in either order and possibly outside the grid.
// ClampRegion orders and trims them.
struct Region {
  int32_t x1, y1, x2, y2;
};
// The four corners from args[first ..].
Region RegionArgs(RValue* args, int first) {
  // A braced list is evaluated from left to right, so the getters, and whatever valueOf they run,
  // go in argument order.
  return {ZZGetInt32Saturated(args, first), ZZGetInt32Saturated(args, first + 1), ZZGetInt32Saturated(args, first + 2),
          ZZGetInt32Saturated(args, first + 3)};
}

// Centre and radius stay doubles, because a disk may be centred between cells.
struct Disk {
  double xm, ym, r;
};
Disk DiskArgs(RValue* args, int first) {
  return {ZZGetReal(args, first), ZZGetReal(args, first + 1), ZZGetReal(args, first + 2)};
}

void RegionOp(int32_t op, RValue* args) {
  // The numbers are converted before the grid is looked up, since a struct's valueOf may destroy
  // or resize it. The other built-ins here that take numbers keep this order too.
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const int32_t index = DS_ArgToIndex(DS_KIND_GRID, &args[0], 1);
  // The pointer is only tested and then dropped. ApplyRegion takes the index and finds the grid
  // itself, because applying to a cell can run script code.
  if (index < 0 || DS_GetGrid(index) == nullptr) return;
  // args[5] is the operand: the grid is args[0] and the corners fill args[1] to args[4].
  CDsGrid::ApplyRegion(index, op, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

void DiskOp(int32_t op, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const int32_t index = DS_ArgToIndex(DS_KIND_GRID, &args[0], 1);
  if (index < 0 || DS_GetGrid(index) == nullptr) return;
  // A disk takes three numbers instead of four, so the operand is args[4].
  CDsGrid::ApplyDisk(index, op, d.xm, d.ym, d.r, &args[4]);
}

void GridRegionOp(int32_t op, RValue* args) {
  // Corners start at args[2] because args[1] is the source grid; the destination position follows
  // in args[6] and args[7].
  const Region r = RegionArgs(args, 2);
  const int32_t xpos = ZZGetInt32Saturated(args, 6);
  const int32_t ypos = ZZGetInt32Saturated(args, 7);
  if (Exception_HandlerFound()) return;
  const int32_t index = DS_ArgToIndex(DS_KIND_GRID, &args[0], 1);
  if (index < 0 || DS_GetGrid(index) == nullptr) return;
  const int32_t sourceIndex = DS_ArgToIndex(DS_KIND_GRID, &args[1], 2);
  // Both grids must resolve before any cell changes, so a bad source leaves the destination as it
  // was.
  if (sourceIndex < 0 || DS_GetGrid(sourceIndex) == nullptr) return;
  CDsGrid::ApplyGridRegion(index, op, sourceIndex, r.x1, r.y1, r.x2, r.y2, xpos, ypos);
}

// The mixed strings and numbers warning of the min/max queries: only while
// release mode is off.
bool* MixedFlag(bool* flag) { return BuiltinFunction_IsValidating() ? flag : nullptr; }

// The flag stays false when MixedFlag passed null to the query, so in release mode nothing is
// printed.
void WarnMixed(bool mixed, const char* name) {
  if (mixed) {
    DebugOutputConsole.Output(
        "Warning:: %s called on grid with mix of strings and numerical values\n", name);
  }
}

// Which of the three answers a search returns; the search itself is the same for all.
enum class Found { kExists, kX, kY };

// Without a match the position is ignored: kExists gives 0, and kX and kY give -1, which cannot be
// mistaken for a cell because cells count from 0.
void SetFound(RValue* result, Found what, bool found, int32_t x, int32_t y) {
  switch (what) {
    case Found::kExists:
      RValue_SetReal(result, found ? 1.0 : 0.0);
      break;
    case Found::kX:
      RValue_SetReal(result, found ? x : -1.0);
      break;
    case Found::kY:
      RValue_SetReal(result, found ? y : -1.0);
      break;
  }
}

// The first cell (lowest x, then lowest y) equal to the value.
void RegionSearch(Found what, RValue* result, RValue* args) {
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  const RValue* value = &args[5];
  const double precision = DS_GetPrecision();
  int32_t xa, ya, xb, yb;
  // A region that misses the grid falls through to the not-found answer, so the result is written
  // in that case too.
  if (grid->ClampRegion(r.x1, r.y1, r.x2, r.y2, &xa, &ya, &xb, &yb)) {
    for (int32_t x = xa; x <= xb; ++x) {
      for (int32_t y = ya; y <= yb; ++y) {
        // The tolerance of the comparison is the store's precision, read once before the walk. The
        // sought value is not converted beforehand.
        if (RValue_Compare(grid->Cell(x, y), value, precision) == 0) {
          SetFound(result, what, true, x, y);
          // Returning at the first match is what makes the lowest x, then the lowest y, win. With
          // matches at (1,5) and (2,0), the answer is (1,5).
          return;
        }
      }
    }
  }
  SetFound(result, what, false, 0, 0);
}

// Works like RegionSearch, with the same walking order and not-found answers, but over the square
// around the disk.
void DiskSearch(Found what, RValue* result, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  const RValue* value = &args[4];
  const double precision = DS_GetPrecision();
  int32_t xa, ya, xb, yb;
  if (grid->ClampDisk(d.xm, d.ym, d.r, &xa, &ya, &xb, &yb)) {
    for (int32_t x = xa; x <= xb; ++x) {
      for (int32_t y = ya; y <= yb; ++y) {
        // The square's corners lie outside the disk, so each cell is tested before it is compared.
        // For centre (5,5) and radius 2 the square runs from 3 to 7, but (3,3) is about 2.83 away.
        if (CDsGrid::InDisk(x, y, d.xm, d.ym, d.r) &&
            RValue_Compare(grid->Cell(x, y), value, precision) == 0) {
          SetFound(result, what, true, x, y);
          return;
        }
      }
    }
  }
  SetFound(result, what, false, 0, 0);
}

}  // namespace

// These wrappers only choose the operation; the result is ignored, so scripts get nothing back
// from them.
void F_DsGridSetRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionOp(DS_CELL_ASSIGN, args);
}
void F_DsGridAddRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionOp(DS_CELL_ADD, args);
}
void F_DsGridMultiplyRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionOp(DS_CELL_MULTIPLY, args);
}

void F_DsGridSetDisk(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  DiskOp(DS_CELL_ASSIGN, args);
}
void F_DsGridAddDisk(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  DiskOp(DS_CELL_ADD, args);
}
void F_DsGridMultiplyDisk(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  DiskOp(DS_CELL_MULTIPLY, args);
}

void F_DsGridSetGridRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  GridRegionOp(DS_CELL_ASSIGN, args);
}
void F_DsGridAddGridRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  GridRegionOp(DS_CELL_ADD, args);
}
void F_DsGridMultiplyGridRegion(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  GridRegionOp(DS_CELL_MULTIPLY, args);
}

void F_DsGridGetSum(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  // The index is kept, not just the pointer, because the walk may have to find the grid again
  // after a cell's valueOf has run.
  const int32_t index = DS_ArgToIndex(DS_KIND_GRID, &args[0], 1);
  if (index < 0) return;
  const CDsGrid* grid = DS_GetGrid(index);
  if (grid == nullptr) return;
  double sum = 0.0;
  int32_t xa, ya, xb, yb;
  // The bounds are fixed once, from the size at the start. A region outside the grid skips the
  // walk and gives 0.
  if (grid->ClampRegion(r.x1, r.y1, r.x2, r.y2, &xa, &ya, &xb, &yb)) {
    for (int32_t x = xa; x <= xb; ++x) {
      for (int32_t y = ya; y <= yb; ++y) {
        // Cells that a resize during the walk took away are passed over.
        if (!grid->Contains(x, y)) continue;
        const RValue* cell = grid->Cell(x, y);
        // Each cell is read as though it were argument 1 of this call, with
        // the real getter's conversions and its type error.
        if (RValue_GetKind(cell) != VALUE_OBJECT) {
          // The getter expects an argument array and a position, so the cell's own address with
          // position 0 makes it read that cell.
          sum += ZZGetReal(cell, 0);
          continue;
        }
        // A struct's number runs its valueOf, which may destroy or resize the
        // grid: it is read from a copy, and the grid is looked up again.
        HeldValue held;
        // The value must be held before the getter runs, because the cell it came from can vanish
        // during the call.
        held.Set(cell);
        sum += ZZGetReal(held.Get(), 0);
        // After an exception the partial sum is dropped and the result stays unwritten.
        if (Exception_HandlerFound()) return;
        grid = DS_GetGrid(index);
        // A grid destroyed in the middle of the walk also ends the call without a result.
        if (grid == nullptr) return;
      }
    }
  }
  RValue_SetReal(result, sum);
}

// Cells of other kinds count neither in the sum nor in the divisor: the cells 2, "a" and 4 give 6
// / 2 = 3.
void F_DsGridGetMean(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  double sum = 0.0;
  int64_t count = 0;
  int32_t xa, ya, xb, yb;
  if (grid->ClampRegion(r.x1, r.y1, r.x2, r.y2, &xa, &ya, &xb, &yb)) {
    for (int32_t x = xa; x <= xb; ++x) {
      for (int32_t y = ya; y <= yb; ++y) {
        // No Contains test or second lookup is needed as in the sum: reading val directly runs no
        // script code, so the grid cannot change during the walk.
        const RValue* cell = grid->Cell(x, y);
        if (RValue_GetKind(cell) == VALUE_REAL) {
          sum += cell->val;
          ++count;
        }
      }
    }
  }
  // The count is tested before the division, so a region without real cells gives 0 and not NaN.
  RValue_SetReal(result, count > 0 ? sum / static_cast<double>(count) : 0.0);
}

void F_DsGridGetMax(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  bool mixed = false;
  // The grid copies the winning cell into the result itself. MixedFlag hands it null in release
  // mode, which switches off the check for mixed cells.
  grid->GetMax(result, r.x1, r.y1, r.x2, r.y2, MixedFlag(&mixed));
  WarnMixed(mixed, "ds_grid_get_max");
}

void F_DsGridGetMin(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Region r = RegionArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  bool mixed = false;
  grid->GetMin(result, r.x1, r.y1, r.x2, r.y2, MixedFlag(&mixed));
  WarnMixed(mixed, "ds_grid_get_min");
}

void F_DsGridGetDiskSum(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  // Adds only cells of the real kind, so it runs no conversions, and one lookup of the grid is
  // enough.
  RValue_SetReal(result, grid->GetDiskSum(d.xm, d.ym, d.r));
}

void F_DsGridGetDiskMean(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  RValue_SetReal(result, grid->GetDiskMean(d.xm, d.ym, d.r));
}

void F_DsGridGetDiskMax(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  bool mixed = false;
  grid->GetDiskMax(result, d.xm, d.ym, d.r, MixedFlag(&mixed));
  // The disk maximum reports under the region maximum's name.
  WarnMixed(mixed, "ds_grid_get_max");
}

void F_DsGridGetDiskMin(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const Disk d = DiskArgs(args, 1);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  bool mixed = false;
  grid->GetDiskMin(result, d.xm, d.ym, d.r, MixedFlag(&mixed));
  WarnMixed(mixed, "ds_grid_get_disk_min");
}

// The three region searches differ only in the answer picked from the same walk, and the three
// disk searches below do likewise. Each call searches afresh.
void F_DsGridValueExists(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionSearch(Found::kExists, result, args);
}
void F_DsGridValueX(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionSearch(Found::kX, result, args);
}
void F_DsGridValueY(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  RegionSearch(Found::kY, result, args);
}
void F_DsGridValueDiskExists(RValue* result, CScriptObject*, CScriptObject*, int32_t,
                             RValue* args) {
  DiskSearch(Found::kExists, result, args);
}
void F_DsGridValueDiskX(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  DiskSearch(Found::kX, result, args);
}
void F_DsGridValueDiskY(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  DiskSearch(Found::kY, result, args);
}

void F_DsGridShuffle(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (CDsGrid* grid = GridArg(args, 1)) grid->Shuffle();
}

void F_DsGridSort(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t column = ZZGetInt32Saturated(args, 1);
  // Both settings are converted before the grid is resolved, so the pointer is obtained after any
  // valueOf they run.
  const bool ascending = ZZGetBool(args, 2);
  if (Exception_HandlerFound()) return;
  CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  grid->Sort(column, ascending);
}

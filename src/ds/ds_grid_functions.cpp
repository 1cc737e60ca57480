// The ds_grid built-ins that create, size, copy, fill, read and write grids
// and their single cells, the release-mode cell handlers, and the family's
// rows of the built-in table. The many-cell built-ins are in
// ds_grid_region_functions.cpp.
#include "ds/ds_grid_functions.h"

#include "core/console.h"
#include "ds/ds_grid.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/arg_getters.h"
#include "value/builtin_table.h"
#include "value/exception.h"

namespace {

// The grid of argument n (counted from 1) by the argument rule; null after
// either of its errors.
CDsGrid* GridArg(RValue* args, int32_t n, int32_t* index = nullptr) {
  // Argument numbers count from 1 but args counts from 0, so GridArg(args, 2) reads args[1]. The
  // number itself is handed on as well, for the argument rule.
  const int32_t i = DS_ArgToIndex(DS_KIND_GRID, &args[n - 1], n);
  // A negative index is how the argument rule reports failure. Callers take the null as the sign
  // to stop, and *index keeps the value it had.
  if (i < 0) return nullptr;
  if (index != nullptr) *index = i;
  return DS_GetGrid(i);
}

// The three set forms store the same value and differ only in what they return. With a cell
// holding 5 and a value of 7, kSet leaves the result alone, kSetPre returns 7 and kSetPost returns
// 5.
enum class CellWrite { kSet, kSetPre, kSetPost, kAdd, kMultiply };

// ds_grid_set and its kin: (grid, x, y, value), the cell bounds tested.
void WriteCell(CellWrite what, RValue* result, RValue* args) {
  // The position before the grid: reading a struct's number runs its
  // valueOf, which may destroy or resize the grid.
  const int32_t x = ZZGetInt32Saturated(args, 1);
  const int32_t y = ZZGetInt32Saturated(args, 2);
  // A failed conversion ends the call here, before the grid is looked up, so no cell changes on
  // the strength of a bad position.
  if (Exception_HandlerFound()) return;
  int32_t index = -1;
  CDsGrid* grid = GridArg(args, 1, &index);
  if (grid == nullptr) return;
  // Contains has to pass before any branch below, because kSetPost reads through Cell(x, y) and
  // the set forms write straight to that position.
  if (!grid->Contains(x, y)) {
    DebugOutputConsole.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n",
                              index, x, y, grid->Width(), grid->Height());
    return;
  }
  // The value goes on as an RValue and is not converted to a number here.
  const RValue* value = &args[3];
  switch (what) {
    case CellWrite::kSet:
      grid->SetCell(x, y, value);
      break;
    case CellWrite::kSetPre:
      grid->SetCell(x, y, value);
      // The returned value is taken from the argument, not read back from the cell.
      RValue_Copy(result, value);
      break;
    case CellWrite::kSetPost:
      // The old value must be copied out first, since SetCell then replaces it.
      RValue_Copy(result, grid->Cell(x, y));
      grid->SetCell(x, y, value);
      break;
    case CellWrite::kAdd:
      // Adding and multiplying may run a struct's valueOf, which can destroy or resize the grid.
      // They therefore go by the store index instead of the pointer, and the pointer is not used
      // again afterwards.
      DS_GridApplyCellAt(index, DS_CELL_ADD, x, y, value);
      break;
    case CellWrite::kMultiply:
      DS_GridApplyCellAt(index, DS_CELL_MULTIPLY, x, y, value);
      break;
  }
}

}  // namespace

void F_DsGridCreate(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t width = ZZGetInt32Saturated(args, 0);
  const int32_t height = ZZGetInt32Saturated(args, 1);
  // The script receives a reference that carries the grid kind along with the new index, not a
  // bare number.
  RValue_SetDsRef(result, DS_KIND_GRID, DS_CreateGrid(width, height));
}

void F_DsGridDestroy(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t index = DS_ArgToIndex(DS_KIND_GRID, &args[0], 1);
  // Destruction goes by index through the store, so no grid pointer is fetched here. A negative
  // index means the argument rule has already failed.
  if (index >= 0) DS_GridDestroyAt(index);
}

void F_DsGridCopy(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  CDsGrid* destination = GridArg(args, 1);
  if (destination == nullptr) return;
  // Both grids are resolved before anything is copied, so a bad second argument leaves the
  // destination as it was.
  const CDsGrid* source = GridArg(args, 2);
  if (source == nullptr) return;
  destination->Assign(source);
}

void F_DsGridResize(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t width = ZZGetInt32Saturated(args, 1);
  const int32_t height = ZZGetInt32Saturated(args, 2);
  // The sizes are read ahead of the grid for the same reason as the position in WriteCell: a
  // valueOf could make an earlier grid pointer stale.
  if (Exception_HandlerFound()) return;
  CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  grid->Resize(width, height);
}

void F_DsGridWidth(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // When the grid does not resolve, the result is not written and keeps what the caller put there.
  if (const CDsGrid* grid = GridArg(args, 1)) RValue_SetReal(result, grid->Width());
}

void F_DsGridHeight(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (const CDsGrid* grid = GridArg(args, 1)) RValue_SetReal(result, grid->Height());
}

void F_DsGridClear(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The fill value is args[1], passed on unconverted.
  if (CDsGrid* grid = GridArg(args, 1)) grid->Clear(&args[1]);
}

void F_DsGridSet(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  WriteCell(CellWrite::kSet, result, args);
}

void F_DsGridSetPre(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  WriteCell(CellWrite::kSetPre, result, args);
}

void F_DsGridSetPost(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  WriteCell(CellWrite::kSetPost, result, args);
}

void F_DsGridAdd(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  WriteCell(CellWrite::kAdd, result, args);
}

void F_DsGridMultiply(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  WriteCell(CellWrite::kMultiply, result, args);
}

void F_DsGridGet(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  // The position is read before the grid, in the same order as in WriteCell, and the exception
  // test must stay between the two.
  const int32_t x = ZZGetInt32Saturated(args, 1);
  const int32_t y = ZZGetInt32Saturated(args, 2);
  if (Exception_HandlerFound()) return;
  int32_t index = -1;
  const CDsGrid* grid = GridArg(args, 1, &index);
  if (grid == nullptr) return;
  if (!grid->Contains(x, y)) {
    DebugOutputConsole.Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n",
                              index, x, y, grid->Width(), grid->Height());
    // A read outside the grid only prints the message; the result is left untouched.
    return;
  }
  RValue_Copy(result, grid->Cell(x, y));
}

void F_DsGridWrite(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  if (const CDsGrid* grid = GridArg(args, 1)) grid->WriteToString(result);
}

void F_DsGridRead(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  // The grid is resolved before the text here, the reverse of the cell built-ins, so a bad grid
  // argument ends the call before the text is fetched.
  CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  const char* text = ZZGetString(args, 1);
  // Getting the text can run script code. When it may have, the pointer found above could be
  // stale, so the exception test comes first and the grid is then resolved a second time.
  if (DS_TextMayHaveRunCode(&args[1])) {
    if (Exception_HandlerFound()) return;
    grid = GridArg(args, 1);
    if (grid == nullptr) return;
  }
  // The third argument is optional, and argc is tested first so that args[2] is not read when
  // absent. Two arguments give false, a third argument of 1 gives true, and 0 or a negative number
  // gives false.
  const bool legacy = argc >= 3 && ZZGetInt32(args, 2) > 0;
  grid->ReadFromString(text, legacy);
}

// Takes the same arguments in the same order as ds_grid_set and differs in staying silent about a
// position outside the grid.
void DS_GridSetFast(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t x = ZZGetInt32Saturated(args, 1);
  const int32_t y = ZZGetInt32Saturated(args, 2);
  if (Exception_HandlerFound()) return;
  CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  // No message in release mode, but a cell outside the grid is never written.
  if (grid->Contains(x, y)) grid->SetCell(x, y, &args[3]);
}

void DS_GridGetFast(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue* args) {
  const int32_t x = ZZGetInt32Saturated(args, 1);
  const int32_t y = ZZGetInt32Saturated(args, 2);
  if (Exception_HandlerFound()) return;
  const CDsGrid* grid = GridArg(args, 1);
  if (grid == nullptr) return;
  // Outside the grid the result is left as the caller set it, just as in F_DsGridGet, but without
  // the message.
  if (grid->Contains(x, y)) RValue_Copy(result, grid->Cell(x, y));
}

void DS_AddGridRows() {
  BuiltinFunction_Add("ds_grid_create", F_DsGridCreate, 2);
  BuiltinFunction_Add("ds_grid_destroy", F_DsGridDestroy, 1);
  BuiltinFunction_Add("ds_grid_copy", F_DsGridCopy, 2);
  BuiltinFunction_Add("ds_grid_resize", F_DsGridResize, 3);
  BuiltinFunction_Add("ds_grid_width", F_DsGridWidth, 1);
  BuiltinFunction_Add("ds_grid_height", F_DsGridHeight, 1);
  BuiltinFunction_Add("ds_grid_clear", F_DsGridClear, 2);
  BuiltinFunction_Add("ds_grid_set", F_DsGridSet, 4);
  BuiltinFunction_Add("ds_grid_set_pre", F_DsGridSetPre, 4);
  BuiltinFunction_Add("ds_grid_set_post", F_DsGridSetPost, 4);
  BuiltinFunction_Add("ds_grid_add", F_DsGridAdd, 4);
  BuiltinFunction_Add("ds_grid_multiply", F_DsGridMultiply, 4);
  BuiltinFunction_Add("ds_grid_get", F_DsGridGet, 3);
  BuiltinFunction_Add("ds_grid_write", F_DsGridWrite, 1);
  BuiltinFunction_Add("ds_grid_read", F_DsGridRead, 2);
  // Region rows take 6 arguments: the grid, four corner numbers and the value.
  BuiltinFunction_Add("ds_grid_set_region", F_DsGridSetRegion, 6);
  BuiltinFunction_Add("ds_grid_add_region", F_DsGridAddRegion, 6);
  BuiltinFunction_Add("ds_grid_multiply_region", F_DsGridMultiplyRegion, 6);
  // Disk rows take 5: the grid, the centre's x and y, the radius and the value.
  BuiltinFunction_Add("ds_grid_set_disk", F_DsGridSetDisk, 5);
  BuiltinFunction_Add("ds_grid_add_disk", F_DsGridAddDisk, 5);
  BuiltinFunction_Add("ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5);
  // Grid-region rows take 8: destination, source, four corners in the source, and the x and y
  // position in the destination.
  BuiltinFunction_Add("ds_grid_set_grid_region", F_DsGridSetGridRegion, 8);
  BuiltinFunction_Add("ds_grid_add_grid_region", F_DsGridAddGridRegion, 8);
  BuiltinFunction_Add("ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8);
  // Queries have no value to pass, so the region forms take 5 and the disk forms further down take
  // 4.
  BuiltinFunction_Add("ds_grid_get_sum", F_DsGridGetSum, 5);
  BuiltinFunction_Add("ds_grid_get_max", F_DsGridGetMax, 5);
  BuiltinFunction_Add("ds_grid_get_min", F_DsGridGetMin, 5);
  BuiltinFunction_Add("ds_grid_get_mean", F_DsGridGetMean, 5);
  BuiltinFunction_Add("ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4);
  BuiltinFunction_Add("ds_grid_get_disk_max", F_DsGridGetDiskMax, 4);
  BuiltinFunction_Add("ds_grid_get_disk_min", F_DsGridGetDiskMin, 4);
  BuiltinFunction_Add("ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4);
  // Searches take the sought value last, which brings the counts back to 6 for a region and 5 for
  // a disk.
  BuiltinFunction_Add("ds_grid_value_exists", F_DsGridValueExists, 6);
  BuiltinFunction_Add("ds_grid_value_x", F_DsGridValueX, 6);
  BuiltinFunction_Add("ds_grid_value_y", F_DsGridValueY, 6);
  BuiltinFunction_Add("ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5);
  BuiltinFunction_Add("ds_grid_value_disk_x", F_DsGridValueDiskX, 5);
  BuiltinFunction_Add("ds_grid_value_disk_y", F_DsGridValueDiskY, 5);
  BuiltinFunction_Add("ds_grid_shuffle", F_DsGridShuffle, 1);
  BuiltinFunction_Add("ds_grid_sort", F_DsGridSort, 3);
  BuiltinFunction_Add("ds_grid_to_mp_grid", F_DsGridToMpGrid, -1);
}

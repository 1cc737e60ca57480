// The 41 ds_grid built-ins, registered by DS_AddGridRows in this order. Each
// handler resolves its grid argument(s) with the store's argument rule and
// does nothing more after either of its errors. ds_grid_set and ds_grid_get
// are the bounds-tested forms; DS_GridSetFast / DS_GridGetFast (ds_grid.h)
// replace them in release mode.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

// Only pointers to the class appear below, so a forward declaration is enough.
class CScriptObject;

// All handlers share one signature, so that DS_AddGridRows can register them through the same
// call. args counts from 0, and a handler with nothing to return leaves result alone.
void F_DsGridCreate(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridDestroy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// The destination is the first argument and the source the second.
void F_DsGridCopy(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// Takes the grid, then the new width and height.
void F_DsGridResize(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridWidth(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
void F_DsGridHeight(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridClear(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
// Takes the grid, x, y and the value. A position outside the grid is reported on the console and
// nothing is written.
void F_DsGridSet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
// Stores like ds_grid_set and returns the new value.
void F_DsGridSetPre(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// Stores like ds_grid_set and returns the value the cell held before.
void F_DsGridSetPost(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// Changes the cell in place; the result is not written, so the sum has to be read with
// ds_grid_get.
void F_DsGridAdd(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
void F_DsGridMultiply(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
void F_DsGridGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
void F_DsGridWrite(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                   RValue* args);
// Accepts an optional third argument; a number above 0 selects the legacy reading of the text.
void F_DsGridRead(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
// The corners may come in either order and may lie outside the grid; the part that overlaps the
// grid is what gets changed.
void F_DsGridSetRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
void F_DsGridAddRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                       RValue* args);
void F_DsGridMultiplyRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                            RValue* args);
// The centre and radius are real numbers, so a disk need not be centred on a cell.
void F_DsGridSetDisk(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_DsGridAddDisk(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_DsGridMultiplyDisk(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                          RValue* args);
// The corners select cells of the second argument's grid, and the last two arguments say where
// their low corner lands in the first. The two grids may be the same one.
void F_DsGridSetGridRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
void F_DsGridAddGridRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                           RValue* args);
void F_DsGridMultiplyGridRegion(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                RValue* args);
// Puts each cell through the real getter, unlike the mean and both disk forms, which pass over
// cells that are not of the real kind.
void F_DsGridGetSum(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// Returns a copy of the winning cell, so the result can be a string. A region that misses the grid
// leaves the result untouched.
void F_DsGridGetMax(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridGetMin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// Averages the real cells alone and returns 0 when there are none.
void F_DsGridGetMean(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
void F_DsGridGetDiskSum(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_DsGridGetDiskMax(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_DsGridGetDiskMin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_DsGridGetDiskMean(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// Returns 1 or 0.
void F_DsGridValueExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
// Returns the x of the first match, or -1 when nothing matches. The y form walks the cells in the
// same order, so over unchanged cells the two describe the same cell.
void F_DsGridValueX(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridValueY(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void F_DsGridValueDiskExists(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                             RValue* args);
void F_DsGridValueDiskX(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_DsGridValueDiskY(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                        RValue* args);
void F_DsGridShuffle(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                     RValue* args);
// Takes the grid, the column to sort by and an ascending flag. Whole rows move together, and a
// column outside the grid does nothing.
void F_DsGridSort(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                  RValue* args);
void F_DsGridToMpGrid(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);

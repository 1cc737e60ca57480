// The ds_grid: a rectangular table of script values addressed by a column x
// (0 .. width - 1) and a row y (0 .. height - 1).
//
// Cells lie in one block, cell (x, y) at x + y * width, so a row's cells are
// adjacent. A grid whose width or height is below 1 has no cells but still
// reports the numbers it was given; every operation visits no cell then.
// Every new cell, and every cell after a size change, holds the number 0.
//
// A cell owns its value. Every store into a cell follows the store
// discipline (ds/ds_gc_proxy.h): the grid's proxy (kind 5) is created when
// the value is an array, struct, method or accessor, and the copy runs with
// the proxy pushed as the write target. The proxy lives until the grid is
// destroyed (clearing the cells keeps it).
//
// Grids take no lock: every user (the built-ins, the CSV reader, the
// debugger link) runs on the main thread.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CDsGCProxy;
class CScriptObject;

// The most cells a grid may have: larger sizes at creation are refused with
// the size error; a resize, copy or read to a larger size leaves the grid
// without cells and with width and height 0, so that a grid never claims more
// cells than it has.
constexpr int64_t kDsGridMaxCells = int64_t{1} << 27;

class CDsGrid {
 public:
  CDsGrid() = default;
  ~CDsGrid();
  CDsGrid(const CDsGrid&) = delete;
  CDsGrid& operator=(const CDsGrid&) = delete;

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // Whether the grid has cells (width and height both at least 1).
  bool HasCells() const { return m_cells != nullptr; }
  // width * height when the grid has cells, else 0.
  int64_t CellCount() const;
  bool Contains(int32_t x, int32_t y) const {
    return m_cells != nullptr && x >= 0 && y >= 0 && x < m_width && y < m_height;
  }
  // The cell; no bounds test (callers test Contains first).
  RValue* Cell(int32_t x, int32_t y) const {
    return m_cells + (static_cast<int64_t>(x) + static_cast<int64_t>(y) * m_width);
  }

  // Releases every cell, then gives the grid width x height cells of the
  // number 0 (none when either is below 1; the numbers are recorded anyway).
  // A size over kDsGridMaxCells, or storage that cannot be had, leaves the
  // grid without cells and with width and height 0 (returns false).
  bool SetSize(int32_t width, int32_t height);
  // Resize keeping the overlapping cells at their (x, y); new cells are 0.
  void Resize(int32_t width, int32_t height);
  // This grid takes the source's size and a copy of every cell (a proxy is
  // created when the source has one). Copying a grid onto itself keeps it as
  // it is.
  void Assign(const CDsGrid* source);
  // Every cell becomes a copy of the value (column by column).
  void Clear(const RValue* value);
  // Stores a copy of the value into cell (x, y) under the store discipline.
  // No bounds test: callers test Contains first.
  void SetCell(int32_t x, int32_t y, const RValue* value);
  // DS_CellOp(op) on cell (x, y) with the operand, under the store
  // discipline. No bounds test. Only for an operation that reads no
  // struct's number (DS_GridApplyCellAt otherwise).
  void ApplyCell(int32_t op, int32_t x, int32_t y, const RValue* operand);
  // Releases every cell and frees them; width and height become 0. The proxy
  // is detached.
  void Destroy();

  // ---- Regions, disks and ordering (ds_grid_regions.cpp) -----------------

  // Clamped inclusive rectangle (corners in any order); false when it holds
  // no cell of the grid.
  bool ClampRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t* xa, int32_t* ya,
                   int32_t* xb, int32_t* yb) const;
  // The disk's clamped bounding square; false when it holds no cell.
  bool ClampDisk(double xm, double ym, double r, int32_t* xa, int32_t* ya, int32_t* xb,
                 int32_t* yb) const;
  static bool InDisk(int32_t x, int32_t y, double xm, double ym, double r) {
    const double dx = x - xm;
    const double dy = y - ym;
    return dx * dx + dy * dy <= r * r;
  }

  // op over the cells of a rectangle or a disk of the grid at the index, each
  // by DS_GridApplyCellAt: a struct's valueOf that destroys or resizes the
  // grid ends the walk or makes it pass over the cells that went.
  static void ApplyRegion(int32_t index, int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const RValue* operand);
  static void ApplyDisk(int32_t index, int32_t op, double xm, double ym, double r, const RValue* operand);
  // op over the cells of the grid at the index with the matching cells of a
  // rectangle of the source grid (which may be the same grid: the visiting
  // order then reads every source cell before it is overwritten). Both grids
  // are looked up again for every cell.
  static void ApplyGridRegion(int32_t index, int32_t op, int32_t sourceIndex, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, int32_t xpos, int32_t ypos);
  // result (holding nothing) = a copy of the largest / smallest cell of the
  // region or disk; untouched when no cell is visited. *mixed is raised when
  // a string met a non-string during the scan (tested only when asked for).
  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool* mixed) const;
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool* mixed) const;
  void GetDiskMax(RValue* result, double xm, double ym, double r, bool* mixed) const;
  void GetDiskMin(RValue* result, double xm, double ym, double r, bool* mixed) const;
  // Sum / mean of the cells of kind number inside the disk (mean 0 when none).
  double GetDiskSum(double xm, double ym, double r) const;
  double GetDiskMean(double xm, double ym, double r) const;
  // 8 * width * height swaps of two random cells (4 draws each step).
  void Shuffle();
  // Reorders whole rows by the cells of one column; a column outside the
  // grid changes nothing.
  void Sort(int32_t column, bool ascending);

  // ---- Text record ------------------------------------------------------

  // result (holding nothing) = the record 603, width, height, then the cells
  // column by column, as hex text.
  void WriteToString(RValue* result) const;
  // Replaces the grid from a record of version 601 .. 603; false (grid
  // untouched) for any other text, and for a text too short to hold the
  // cells its width and height announce.
  bool ReadFromString(const char* text, bool legacy);

  // The collector's walk (row by row).
  void MarkValues() const;

  CDsGCProxy* m_proxy = nullptr;

 private:
  // The store discipline for one copy into a cell.
  void Store(RValue* cell, const RValue* value);
  void Scan(bool wantMax, RValue* result, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
            bool disk, double xm, double ym, double r, bool* mixed) const;

  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// ---- The grid table for the rest of the engine -------------------------------

// A new grid in the lowest empty slot; -1 after reporting "ds_grid_create ::
// invalid ds_grid size (%d, %d)" (Error_Raise) for a negative or too large
// size.
int32_t DS_CreateGrid(int32_t width, int32_t height);
// The grid at an index, or null.
CDsGrid* DS_GetGrid(int32_t index);
// DS_CellOp(op) on cell (x, y) of the grid at the index with the operand,
// when the grid holds that cell. Multiplying reads the number of a struct
// (the cell or the operand), which runs its valueOf: that may destroy or
// resize this grid or the grid the operand lies in, so the product is worked
// out on copies and stored in the grid found again. False when the grid is
// gone or a handler outside waits: the caller's walk then stops.
bool DS_GridApplyCellAt(int32_t index, int32_t op, int32_t x, int32_t y, const RValue* operand);
// Number of live grids; *highest (may be null) the highest live index, -1 when
// none; *count (may be null) the table's count.
int32_t DS_GridLiveCount(int32_t* highest, int32_t* count);

// Cell access by grid index and (x, y) without the argument rule (debugger
// link, motion grids). While release mode is off, a bad index does nothing /
// gives undefined and a cell outside the grid prints the writing / reading
// line; in release mode nothing is printed. Neither ever touches memory
// outside the grid. The getter fills result (holding nothing) with a copy.
void DS_GridSetCellAt(int32_t index, int32_t x, int32_t y, const RValue* value);
void DS_GridGetCellAt(int32_t index, int32_t x, int32_t y, RValue* result);

// The release-mode handlers of ds_grid_set and ds_grid_get: the argument
// rule and the store discipline, no message for a cell outside the grid, and
// never a read or write outside it (set stores nothing, get gives undefined).
void DS_GridSetFast(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
void DS_GridGetFast(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);

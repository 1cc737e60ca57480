// Motion grids: a rectangle of the room cut into equal cells, each free (0)
// or blocked (-1), and a breadth-first path search over the free cells.
//
// Invariants:
// - Between searches every cell is 0 or -1. During a search a positive cell
//   holds its breadth-first distance from the start cell plus 1 (the start
//   holds 1); the search sets every positive cell back to 0 before it
//   returns, so the distances need no table of their own.
// - Cell (h, v) covers [left + h * cell width, left + (h + 1) * cell width)
//   by [top + v * cell height, top + (v + 1) * cell height); a room point
//   maps to a cell by integer division truncating toward zero, so a point
//   less than one cell left of or above the grid still lands in column or
//   row 0.
// - Every operation ignores cells outside the grid.
//
// The grid table: slot = the index mp_grid_create answers. A new grid takes
// the first empty slot, else the table grows by one slot; a destroyed grid
// leaves its slot empty and the table never shrinks until MotionGrid_FreeAll.
// One search queue serves every grid and keeps its storage between
// searches. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/table_counts.h"
#include "value/rvalue.h"

class CInstance;
class CPath;
class CScriptObject;

// The most cells a grid may have (512 MiB of cells): a script asking for a
// grid of billions of cells gets -1 instead of the machine's memory.
constexpr int64_t kMotionGridMaxCells = int64_t{1} << 27;

class MotionGrid {
 public:
  // The sizes must be positive and hcells * vcells at most
  // kMotionGridMaxCells (MotionGrid_Create checks).
  MotionGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cell_width,
             int32_t cell_height);
  virtual ~MotionGrid();
  MotionGrid(const MotionGrid&) = delete;
  MotionGrid& operator=(const MotionGrid&) = delete;

  void ClearAll();
  void ClearCell(int32_t h, int32_t v);
  void AddCell(int32_t h, int32_t v);
  // The cell's value; -1 outside the grid.
  int32_t GetCell(int32_t h, int32_t v) const;
  // Every cell the room rectangle touches (corners in any order, both edges
  // included) becomes 0 / -1.
  void ClearRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void AddRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Blocks the cells under the instance's box; `precise` blocks only the
  // cells its shape overlaps. Nothing for a null instance.
  void AddInstance(CInstance* instance, bool precise);
  // Finds a path from the start point to the goal point over free cells
  // (8-connected with `allow_diagonal`, a diagonal never cutting the corner
  // of a blocked or already reached cell). On success the path holds the
  // start point, the centres of the cells between and the goal point; on
  // failure it is left alone.
  bool FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                bool allow_diagonal);
  // One quad a cell through the draw batch: red for blocked, green for free.
  void Draw() const;

  int32_t Left() const { return m_left; }
  int32_t Top() const { return m_top; }
  int32_t CellWidth() const { return m_cellWidth; }
  int32_t CellHeight() const { return m_cellHeight; }
  int32_t HCells() const { return m_hcells; }
  int32_t VCells() const { return m_vcells; }
  int32_t CellCount() const { return m_cellCount; }

 private:
  bool Inside(int32_t h, int32_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
  int32_t& At(int32_t h, int32_t v) { return m_cells[static_cast<size_t>(h) + static_cast<size_t>(v) * static_cast<size_t>(m_hcells)]; }
  int32_t Column(int32_t x) const;
  int32_t Row(int32_t y) const;
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  void ResetDistances();

  int32_t m_left = 0;
  int32_t m_top = 0;
  int32_t m_cellWidth = 1;
  int32_t m_cellHeight = 1;
  int32_t m_hcells = 0;
  int32_t m_vcells = 0;
  std::unique_ptr<int32_t[]> m_cells;  // cell (h, v) at h + v * hcells
  int32_t m_cellCount = 0;
};

// ---- The grid table -------------------------------------------------------------

// A new grid in the first empty slot; -1 (and no grid) when a count or a
// size is below 1 or hcells * vcells is above kMotionGridMaxCells.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells,
                          int32_t cell_width, int32_t cell_height);
// The grid of a valid index, else null.
MotionGrid* MotionGrid_Get(int32_t index);
// Deletes the grid and empties its slot; false for an invalid index.
bool MotionGrid_Destroy(int32_t index);
// Deletes every grid and frees the table (slot count 0).
void MotionGrid_FreeAll();
// Non-empty slots, the highest non-empty index (-1 when none) and the slot
// count, for the debug resource counts.
ResourceTableCounts MotionGrid_TableCounts();
// The search queue's capacity (0 before the first search).
int32_t MotionGrid_SearchQueueCapacity();

// ---- Conversions with ds_grids ---------------------------------------------------

// Writes the real value of every grid cell into the ds_grid of the same
// size. Raises "Invalid source or destination grid" or "Error, grid sizes
// do not match (mp_grid_to_ds_grid) ".
void MotionGrid_ToDsGrid(int32_t mpIndex, int32_t dsIndex);
// Marks motion grid `mpIndex` from ds_grid `dsIndex`: a cell becomes -1
// when the ds_grid cell read as a real is not 0 (NaN blocks), or, with a
// function, when the function called with (cell value, h, v) returns true;
// other cells become 0. Raises "ds_grid_to_mp_grid :: Invalid source or
// destination grid" when either index names no grid and "ds_grid_to_mp_grid
// :: Error, grid sizes do not match" when the sizes differ; the motion grid
// is then unchanged.
void MotionGrid_FromDsGrid(int32_t mpIndex, int32_t dsIndex, const RValue* function,
                           CScriptObject* self, CScriptObject* other);

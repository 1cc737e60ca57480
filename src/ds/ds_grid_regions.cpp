// The many-cell operations of the ds_grid: rectangles, disks and rectangles
// of another grid (set, add, multiply), the min/max and disk statistics, the
// shuffle and the row sort.
//
// Every loop clamps its range to the grid once before it starts, so nothing
// outside the cells is ever touched; the grid-region loop, which pairs the
// cells of two grids, also tests both cells of every pair.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "core/merge_sort.h"
#include "core/random.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_grid.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"

namespace {

int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max32(int32_t a, int32_t b) { return a > b ? a : b; }

// The min/max scan sorts cells into just two groups, strings and everything else, so two different
// non-string kinds do not count as mixed.
bool IsString(const RValue* v) { return RValue_GetKind(v) == VALUE_STRING; }

// [lo, hi] of a disk's bounding square along one axis, clamped to 0 .. size-1
// in doubles; false when empty (NaN bounds included).
bool ClampDiskAxis(double centre, double r, int32_t size, int32_t* lo, int32_t* hi) {
  // Rounding outwards keeps every cell the disk could reach; InDisk makes the exact choice later.
  // Centre 2.5 with radius 1 in a size of 10 gives floor(1.5) = 1 to ceil(3.5) = 4.
  double a = std::floor(centre - r);
  double b = std::ceil(centre + r);
  // The negated comparisons here and below also catch NaN: a becomes 0 and b becomes size - 1.
  // Clamping must come before the casts, because converting a NaN or an out-of-range double to
  // int32_t is undefined.
  if (!(a > 0.0)) a = 0.0;
  const double last = static_cast<double>(size) - 1.0;
  if (!(b < last)) b = last;
  // Centre -5 with radius 1 gives a = 0 and b = -4, which is empty. A negative radius on a cell's
  // coordinate also ends here, as does a size of 0, where last is -1.
  if (!(a <= b)) return false;
  *lo = static_cast<int32_t>(a);
  *hi = static_cast<int32_t>(b);
  return true;
}

}  // namespace

// Puts the corners in order and cuts them to the grid, both ends inclusive. With a width of 10, x1
// = 12 and x2 = 7 give 7 to 9, while 12 and 15 give 12 to 9, which is empty.
bool CDsGrid::ClampRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t* xa,
                          int32_t* ya, int32_t* xb, int32_t* yb) const {
  if (m_cells == nullptr) return false;
  *xa = Max32(0, Min32(x1, x2));
  *xb = Min32(m_width - 1, Max32(x1, x2));
  *ya = Max32(0, Min32(y1, y2));
  *yb = Min32(m_height - 1, Max32(y1, y2));
  // The outputs have been written even when the answer is false, so callers must look at the
  // answer before using them.
  return *xa <= *xb && *ya <= *yb;
}

bool CDsGrid::ClampDisk(double xm, double ym, double r, int32_t* xa, int32_t* ya, int32_t* xb,
                        int32_t* yb) const {
  if (m_cells == nullptr) return false;
  // If the x axis is empty the y axis is not worked out, and outputs may stay unset; they count
  // only when the answer is true.
  return ClampDiskAxis(xm, r, m_width, xa, xb) && ClampDiskAxis(ym, r, m_height, ya, yb);
}

void CDsGrid::ApplyRegion(int32_t index, int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const RValue* operand) {
  const CDsGrid* grid = DS_GetGrid(index);
  int32_t xa, ya, xb, yb;
  // The pointer serves only to find the bounds. The walk below goes by index, so it does not rely
  // on the pointer after a cell has been changed.
  if (grid == nullptr || !grid->ClampRegion(x1, y1, x2, y2, &xa, &ya, &xb, &yb)) return;
  for (int32_t x = xa; x <= xb; ++x) {
    for (int32_t y = ya; y <= yb; ++y) {
      // A false answer ends the whole walk, not just the column. Cells already changed stay
      // changed.
      if (!DS_GridApplyCellAt(index, op, x, y, operand)) return;
    }
  }
}

void CDsGrid::ApplyDisk(int32_t index, int32_t op, double xm, double ym, double r, const RValue* operand) {
  const CDsGrid* grid = DS_GetGrid(index);
  int32_t xa, ya, xb, yb;
  if (grid == nullptr || !grid->ClampDisk(xm, ym, r, &xa, &ya, &xb, &yb)) return;
  for (int32_t x = xa; x <= xb; ++x) {
    for (int32_t y = ya; y <= yb; ++y) {
      // A cell outside the disk is merely skipped, while a false answer from the operation stops
      // the walk.
      if (InDisk(x, y, xm, ym, r) && !DS_GridApplyCellAt(index, op, x, y, operand)) return;
    }
  }
}

// Works out which source cells have a place in the destination, then pairs them one by one. The
// low corner (sx0, sy0) lands on (dx0, dy0), and that offset holds for every pair.
void CDsGrid::ApplyGridRegion(int32_t index, int32_t op, int32_t sourceIndex, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, int32_t xpos, int32_t ypos) {
  CDsGrid* grid = DS_GetGrid(index);
  const CDsGrid* source = DS_GetGrid(sourceIndex);
  if (grid == nullptr || source == nullptr || grid->m_cells == nullptr || source->m_cells == nullptr) return;
  // 64-bit arithmetic: the offsets of extreme positions must not wrap.
  const int64_t sx0 = int64_t{Max32(0, Min32(x1, x2))} + (xpos < 0 ? -int64_t{xpos} : 0);
  // A negative position pushes the first source cells off the destination, so the source start
  // moves instead. With ypos = -2 and y1 = 0 as the lower corner, sy0 is 2 and lands on row 0.
  const int64_t sy0 = int64_t{Max32(0, Min32(y1, y2))} + (ypos < 0 ? -int64_t{ypos} : 0);
  int64_t ex = Min32(source->m_width - 1, Max32(x1, x2));
  int64_t ey = Min32(source->m_height - 1, Max32(y1, y2));
  const int64_t dx0 = xpos > 0 ? xpos : 0;
  const int64_t dy0 = ypos > 0 ? ypos : 0;
  // Cuts the source end where the destination ends. For a destination width of 5, sx0 = 0, ex = 9
  // and dx0 = 3, the last column would be 12, so ex becomes 0 - 3 + 5 - 1 = 1 and columns 0 and 1
  // go to 3 and 4.
  if (dx0 - sx0 + ex > grid->m_width - 1) ex = sx0 - dx0 + grid->m_width - 1;
  if (dy0 - sy0 + ey > grid->m_height - 1) ey = sy0 - dy0 + grid->m_height - 1;
  if (sx0 > ex || sy0 > ey) return;
  // Done once ahead of the first write, and after the trimming, so an operation without any cells
  // creates no proxy.
  if (grid->m_proxy == nullptr && source->m_proxy != nullptr) DS_CreateProxy(grid->m_proxy, DS_KIND_GRID, grid);

  // Moving towards higher positions within one grid: visit from the far end,
  // as a memory move would, so that every source cell is read first.
  const bool xDown = sx0 < dx0;
  // Each axis is decided from its offset alone, without asking whether the grids are the same.
  // Moving rows 0 to 3 onto 1 to 4 starts with 3 to 4; starting with 0 to 1 would overwrite row 1
  // before it was read.
  const bool yDown = sy0 < dy0;
  const int64_t columns = ex - sx0 + 1;
  const int64_t rows = ey - sy0 + 1;
  for (int64_t i = 0; i < columns; ++i) {
    const int64_t sx = xDown ? ex - i : sx0 + i;
    const int64_t dx = sx - sx0 + dx0;
    for (int64_t j = 0; j < rows; ++j) {
      const int64_t sy = yDown ? ey - j : sy0 + j;
      const int64_t dy = sy - sy0 + dy0;
      // A struct's valueOf in the cell before may have destroyed or resized
      // either grid.
      grid = DS_GetGrid(index);
      // Fetching both by index for every pair also means the cell pointer below comes from the
      // grid as it is now.
      source = DS_GetGrid(sourceIndex);
      if (grid == nullptr || source == nullptr) return;
      // The bounds were worked out from the sizes at the start, so they are tested against the
      // current ones. A pair that no longer fits is skipped and the walk goes on, since others may
      // still fit.
      if (sx < 0 || sx >= source->m_width || dx < 0 || dx >= grid->m_width) continue;
      if (sy < 0 || sy >= source->m_height || dy < 0 || dy >= grid->m_height) continue;
      const RValue* cell = source->Cell(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
      if (!DS_GridApplyCellAt(index, op, static_cast<int32_t>(dx), static_cast<int32_t>(dy), cell)) return;
    }
  }
}

// Finds the largest or smallest cell for all four queries. It remembers only a pointer to the best
// cell so far and copies the value once at the end.
void CDsGrid::Scan(bool wantMax, RValue* result, int32_t xa, int32_t ya, int32_t xb, int32_t yb,
                   bool disk, double xm, double ym, double r, bool* mixed) const {
  const double precision = DS_GetPrecision();
  const RValue* best = nullptr;
  for (int32_t x = xa; x <= xb; ++x) {
    for (int32_t y = ya; y <= yb; ++y) {
      if (disk && !InDisk(x, y, xm, ym, r)) continue;
      const RValue* cell = Cell(x, y);
      // The first cell in range becomes the best, so no artificial starting value is needed and
      // strings can win as well as numbers.
      if (best == nullptr) {
        best = cell;
        continue;
      }
      // Comparing with the best cell alone is enough to find any mix: until the first cell of the
      // other group turns up, the best belongs to the same group as every cell before it.
      if (mixed != nullptr && IsString(best) != IsString(cell)) *mixed = true;
      const int c = RValue_Compare(best, cell, precision);
      // Only a strictly better cell takes over, so among equals the one met first stays: lowest x,
      // then lowest y.
      if (wantMax ? c < 0 : c > 0) best = cell;
    }
  }
  // A disk can fall between cells even though its square holds some; then nothing was chosen and
  // the result stays untouched.
  if (best != nullptr) RValue_Copy(result, best);
}

void CDsGrid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     bool* mixed) const {
  int32_t xa, ya, xb, yb;
  if (!ClampRegion(x1, y1, x2, y2, &xa, &ya, &xb, &yb)) return;
  // The zeros stand for a disk that is not read, because the disk flag is false.
  Scan(true, result, xa, ya, xb, yb, false, 0, 0, 0, mixed);
}

void CDsGrid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     bool* mixed) const {
  int32_t xa, ya, xb, yb;
  if (!ClampRegion(x1, y1, x2, y2, &xa, &ya, &xb, &yb)) return;
  Scan(false, result, xa, ya, xb, yb, false, 0, 0, 0, mixed);
}

void CDsGrid::GetDiskMax(RValue* result, double xm, double ym, double r, bool* mixed) const {
  int32_t xa, ya, xb, yb;
  if (!ClampDisk(xm, ym, r, &xa, &ya, &xb, &yb)) return;
  Scan(true, result, xa, ya, xb, yb, true, xm, ym, r, mixed);
}

void CDsGrid::GetDiskMin(RValue* result, double xm, double ym, double r, bool* mixed) const {
  int32_t xa, ya, xb, yb;
  if (!ClampDisk(xm, ym, r, &xa, &ya, &xb, &yb)) return;
  Scan(false, result, xa, ya, xb, yb, true, xm, ym, r, mixed);
}

double CDsGrid::GetDiskSum(double xm, double ym, double r) const {
  int32_t xa, ya, xb, yb;
  if (!ClampDisk(xm, ym, r, &xa, &ya, &xb, &yb)) return 0.0;
  double sum = 0.0;
  for (int32_t x = xa; x <= xb; ++x) {
    for (int32_t y = ya; y <= yb; ++y) {
      const RValue* cell = Cell(x, y);
      // A cell of another kind is passed over, so the sum is 0 when the disk holds no real cells.
      if (InDisk(x, y, xm, ym, r) && RValue_GetKind(cell) == VALUE_REAL) sum += cell->val;
    }
  }
  return sum;
}

double CDsGrid::GetDiskMean(double xm, double ym, double r) const {
  int32_t xa, ya, xb, yb;
  if (!ClampDisk(xm, ym, r, &xa, &ya, &xb, &yb)) return 0.0;
  double sum = 0.0;
  int64_t count = 0;
  for (int32_t x = xa; x <= xb; ++x) {
    for (int32_t y = ya; y <= yb; ++y) {
      const RValue* cell = Cell(x, y);
      if (InDisk(x, y, xm, ym, r) && RValue_GetKind(cell) == VALUE_REAL) {
        sum += cell->val;
        ++count;
      }
    }
  }
  // Divides by the number of real cells inside the disk, not by all its cells, and gives 0 when
  // there are none.
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

void CDsGrid::Shuffle() {
  if (m_cells == nullptr) return;
  const uint32_t width = static_cast<uint32_t>(m_width);
  const uint32_t height = static_cast<uint32_t>(m_height);
  // Eight exchanges are tried for each cell, so a 10 by 10 grid takes 800 steps.
  const int64_t steps = 8 * CellCount();
  for (int64_t step = 1; step <= steps; ++step) {
    // Four numbers are drawn in every step, even when the exchange is then skipped. Changing their
    // number or order would change the shuffle a given random state produces.
    const uint32_t xa = Random_NextUInt32() % width;
    const uint32_t xb = Random_NextUInt32() % width;
    const uint32_t ya = Random_NextUInt32() % height;
    const uint32_t yb = Random_NextUInt32() % height;
    // Both picks being one cell means nothing to exchange, and memcpy must not be given the same
    // block as source and target.
    if (xa == xb && ya == yb) continue;
    // The values change places as they are: no reference changes hands.
    RValue* a = Cell(static_cast<int32_t>(xa), static_cast<int32_t>(ya));
    RValue* b = Cell(static_cast<int32_t>(xb), static_cast<int32_t>(yb));
    RValue temp;
    std::memcpy(&temp, a, sizeof(RValue));
    std::memcpy(a, b, sizeof(RValue));
    std::memcpy(b, &temp, sizeof(RValue));
  }
}

void CDsGrid::Sort(int32_t column, bool ascending) {
  // A column outside the grid is ignored without a message, and fewer than two rows are already in
  // order.
  if (m_cells == nullptr || column < 0 || column >= m_width || m_height < 2) return;
  // Row numbers are sorted instead of the rows: order[j] ends up as the old row that belongs at
  // place j. The cells stay put during the sort, so the comparison can keep reading them.
  std::vector<int32_t> order(static_cast<size_t>(m_height));
  for (int32_t y = 0; y < m_height; ++y) order[static_cast<size_t>(y)] = y;
  const double precision = DS_GetPrecision();
  // Flipping the sign reverses the order, while equal cells still compare as 0 in both directions.
  const int sign = ascending ? 1 : -1;
  MergeSort(order.data(), order.size(), [&](const int32_t& a, const int32_t& b) {
    return sign * RValue_Compare(Cell(column, a), Cell(column, b), precision);
  });
  // Rows move as they are (no reference changes hands) into a new block.
  const size_t rowBytes = sizeof(RValue) * static_cast<size_t>(m_width);
  auto* sorted = static_cast<RValue*>(
      MemoryManager::Alloc(rowBytes * static_cast<size_t>(m_height), __FILE__, __LINE__, false));
  // Nothing has been moved yet, so a failed allocation leaves the grid whole and unsorted.
  if (sorted == nullptr) return;
  for (int32_t j = 0; j < m_height; ++j) {
    // The cells of a row lie next to each other, so one copy moves the whole row. Column values
    // 30, 10, 20 sorted upwards give the order 1, 2, 0, and old row 1 becomes row 0.
    std::memcpy(sorted + static_cast<int64_t>(j) * m_width, Cell(0, order[static_cast<size_t>(j)]),
                rowBytes);
  }
  // The old block is freed without releasing the values in it, because their bytes now live on in
  // the new block. Releasing them as well would drop references the grid still holds.
  MemoryManager::Free(m_cells);
  m_cells = sorted;
}

// Motion grids: cells, rectangles, instances, the breadth-first path search,
// drawing, the grid table and the conversions with ds_grids.
#include "world/motion_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "ds/ds_grid.h"
#include "services/game_options.h"
#include "gfx/primitives.h"
#include "sprite/sprite.h"
#include "sprite/sprite_table.h"
#include "value/convert.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/held_value.h"
#include "vm/calls.h"
#include "world/instance.h"
#include "world/path.h"

namespace {

// Keeps numbered grids of cells that are free (0) or blocked (-1), and floods one from a start
// cell to find a path to a goal cell. Callers fetch a grid from the table by index, then change or
// search it. A search writes its distances, 1 and up, into the same cells, so FindPath has to turn
// them back to free before it returns, or later calls would find cells that are neither free nor
// blocked. The searches share one queue and must therefore run one at a time.
constexpr int32_t kFree = 0;
// Negative, so that it cannot be mistaken for a distance and survives ResetDistances, which clears
// positive values alone.
constexpr int32_t kBlocked = -1;

// One queue for every search: a ring of cell indices with a power-of-two
// capacity. Its storage is made by the first push and kept afterwards, so a
// search allocates only while the queue still grows.
struct SearchQueue {
  std::unique_ptr<int32_t[]> storage;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t head = 0;  // next to take
  int32_t tail = 0;  // next free

  // Drops the pending cells but keeps the storage. A search needs this first because the one
  // before it stops as soon as it takes the goal, with cells possibly still queued.
  void Empty() { count = head = tail = 0; }
  void Push(int32_t cell) {
    if (capacity == 0) {
      capacity = 4096;
      storage = std::make_unique<int32_t[]>(static_cast<size_t>(capacity));
    } else if (((tail + 1) & (capacity - 1)) == head) {
      // One slot stays unused, since head equal to tail means empty: 4096 slots hold 4095 cells,
      // and the push after that grows the ring first.
      Grow();
    }
    storage[static_cast<size_t>(tail)] = cell;
    tail = (tail + 1) & (capacity - 1);
    ++count;
  }
  int32_t Pop() {
    // -1 is no cell index, so it can stand for an empty queue.
    if (count == 0) return -1;
    const int32_t cell = storage[static_cast<size_t>(head)];
    head = (head + 1) & (capacity - 1);
    --count;
    return cell;
  }
  // Twice the room, the pending entries oldest first at the start.
  void Grow() {
    const int32_t bigger = capacity * 2;
    auto moved = std::make_unique<int32_t[]>(static_cast<size_t>(bigger));
    // The mask undoes the wrap: with capacity 4096 and head 4000, entry 100 is read from slot 4100
    // & 4095 = 4.
    for (int32_t i = 0; i < count; ++i) moved[static_cast<size_t>(i)] = storage[static_cast<size_t>((head + i) & (capacity - 1))];
    storage = std::move(moved);
    capacity = bigger;
    head = 0;
    tail = count;
  }
};

// A grid's position in slots is its index for callers, and a null slot is a destroyed grid whose
// index may be handed out again. The unique_ptr keeps a grid at its address when the vector grows.
struct MotionGridState {
  std::vector<std::unique_ptr<MotionGrid>> slots;
  SearchQueue queue;
};
MotionGridState g_grids;

int32_t TruncDiv(int64_t a, int32_t b) {
  const int64_t q = a / b;  // C++ division truncates toward zero
  // The quotient is clamped before it is narrowed: with a cell width of 1, a difference such as
  // 2147483647 - (-10) does not fit in 32 bits.
  return static_cast<int32_t>(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// A float quotient truncated toward zero, kept inside int32.
int32_t TruncFloat(float f) {
  if (std::isnan(f)) return 0;
  // 2147483520 is the largest float below 2^31. Casting a float outside the int32 range is
  // undefined, so both ends are caught before the cast.
  if (f >= 2147483520.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

}  // namespace

MotionGrid::MotionGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cell_width,
                       int32_t cell_height)
    : m_left(left),
      m_top(top),
      m_cellWidth(cell_width),
      m_cellHeight(cell_height),
      m_hcells(hcells),
      m_vcells(vcells),
      m_cells(std::make_unique<int32_t[]>(static_cast<size_t>(hcells) * static_cast<size_t>(vcells))),
      m_cellCount(hcells * vcells) {
  ClearAll();
}

MotionGrid::~MotionGrid() = default;

void MotionGrid::ClearAll() { std::fill(m_cells.get(), m_cells.get() + m_cellCount, kFree); }

void MotionGrid::ClearCell(int32_t h, int32_t v) {
  if (Inside(h, v)) At(h, v) = kFree;
}

void MotionGrid::AddCell(int32_t h, int32_t v) {
  if (Inside(h, v)) At(h, v) = kBlocked;
}

// Outside the grid reads as blocked, whereas ClearCell and AddCell silently ignore such cells.
int32_t MotionGrid::GetCell(int32_t h, int32_t v) const {
  if (!Inside(h, v)) return kBlocked;
  return m_cells[static_cast<size_t>(h) + static_cast<size_t>(v) * static_cast<size_t>(m_hcells)];
}

// The difference is taken in 64 bits so that it cannot overflow. Truncation puts the strip less
// than one cell left of the grid into column 0: with left 100 and width 32, x = 70 gives -30 / 32
// = 0, while x = 68 gives -1.
int32_t MotionGrid::Column(int32_t x) const { return TruncDiv(static_cast<int64_t>(x) - m_left, m_cellWidth); }
int32_t MotionGrid::Row(int32_t y) const { return TruncDiv(static_cast<int64_t>(y) - m_top, m_cellHeight); }

void MotionGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  // The corners may come in any order. The range is clipped so that no index outside the grid
  // reaches At; with 10 columns, a rectangle over columns 12 to 15 becomes 12 to 9 and the loops
  // do nothing.
  const int32_t first_h = std::max(0, Column(std::min(x1, x2)));
  const int32_t last_h = std::min(m_hcells - 1, Column(std::max(x1, x2)));
  const int32_t first_v = std::max(0, Row(std::min(y1, y2)));
  const int32_t last_v = std::min(m_vcells - 1, Row(std::max(y1, y2)));
  for (int32_t v = first_v; v <= last_v; ++v) {
    for (int32_t h = first_h; h <= last_h; ++h) At(h, v) = value;
  }
}

void MotionGrid::ClearRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { SetRectangle(x1, y1, x2, y2, kFree); }
void MotionGrid::AddRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { SetRectangle(x1, y1, x2, y2, kBlocked); }

void MotionGrid::AddInstance(CInstance* instance, bool precise) {
  if (instance == nullptr) return;
  // The box fields are read directly below, so they must be brought up to date first.
  instance->RefreshBoundingBox();
  // Without whole-pixel boxes right and bottom are exclusive edges: a box
  // ending exactly on a cell border does not reach into the next cell.
  const float e = GameOptions_Has(kOptionWholePixelBoxes) ? 0.0f : 0.0001f;
  const float cw = static_cast<float>(m_cellWidth);
  const float ch = static_cast<float>(m_cellHeight);
  const float left = static_cast<float>(m_left);
  const float top = static_cast<float>(m_top);
  const int32_t first_h = std::max(0, TruncFloat((instance->bbox_left + e - left) / cw));
  // With left 0 and width 32, a right edge of 64 gives 63.9999 / 32 and so column 1, not column 2.
  const int32_t last_h = std::min(m_hcells - 1, TruncFloat((instance->bbox_right - e - left) / cw));
  const int32_t first_v = std::max(0, TruncFloat((instance->bbox_top + e - top) / ch));
  const int32_t last_v = std::min(m_vcells - 1, TruncFloat((instance->bbox_bottom - e - top) / ch));
  const CSprite* sprite = Sprite_Get(instance->sprite_index);
  const bool skeleton_without_mask =
      instance->mask_index < 0 && sprite != nullptr && sprite->type == SPRITE_TYPE_SKELETON;
  // Cells are filled from the box alone unless the caller asks for precision or the sprite is a
  // skeleton and no mask is set; then each cell is tested with CollisionRectangle.
  const bool whole_cells = !precise && !skeleton_without_mask;
  for (int32_t h = first_h; h <= last_h; ++h) {
    for (int32_t v = first_v; v <= last_v; ++v) {
      int32_t& cell = At(h, v);
      if (whole_cells) {
        cell = kBlocked;
        continue;
      }
      // Adding an instance never frees a cell, so one already blocked needs no collision test.
      if (cell == kBlocked) continue;
      const int64_t x1 = m_left + static_cast<int64_t>(h) * m_cellWidth;
      const int64_t y1 = m_top + static_cast<int64_t>(v) * m_cellHeight;
      // The far edges name the last pixel of the cell: width 32 at x = 64 tests 64 to 95.
      if (instance->CollisionRectangle(static_cast<float>(x1), static_cast<float>(y1),
                                       static_cast<float>(x1 + m_cellWidth - 1),
                                       static_cast<float>(y1 + m_cellHeight - 1), true)) {
        cell = kBlocked;
      }
    }
  }
}

// Needed on both ways out of a search once it has written to the cells, whether the goal was
// reached or not.
void MotionGrid::ResetDistances() {
  int32_t* cells = m_cells.get();
  for (int32_t i = 0; i < m_cellCount; ++i) cells[i] = cells[i] > 0 ? kFree : cells[i];
}

// Floods outward from the start until the goal is taken from the queue, then walks the distances
// back. Returns false, with the path untouched, when either end is outside the grid or blocked, or
// when the goal cannot be reached. On success the path is used unchecked, so it must not be null.
bool MotionGrid::FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                          bool allow_diagonal) {
  const int32_t sh = Column(xstart), sv = Row(ystart);
  const int32_t gh = Column(xgoal), gv = Row(ygoal);
  if (!Inside(sh, sv) || !Inside(gh, gv) || At(sh, sv) == kBlocked || At(gh, gv) == kBlocked) return false;

  const int32_t w = m_hcells;
  const int32_t last_h = m_hcells - 1, last_v = m_vcells - 1;
  int32_t* cells = m_cells.get();
  const int32_t start = sh + sv * w;
  const int32_t goal = gh + gv * w;
  SearchQueue& queue = g_grids.queue;
  // Distances begin at 1 because 0 means free; a start left at 0 would be flooded again from its
  // neighbours.
  cells[start] = 1;
  queue.Empty();
  queue.Push(start);
  bool reached = false;
  while (queue.count > 0) {
    const int32_t c = queue.Pop();
    if (c == goal) {
      reached = true;
      break;
    }
    const int32_t h = c % w, v = c / w;
    const int32_t next = cells[c] + 1;
    // Every neighbour is judged on the values before any of them is written.
    const bool left = h > 0 && cells[c - 1] == kFree;
    const bool right = h < last_h && cells[c + 1] == kFree;
    const bool up = v > 0 && cells[c - w] == kFree;
    const bool down = v < last_v && cells[c + w] == kFree;
    // A cell gets its distance when it is queued, not when it is taken, so no cell enters the
    // queue twice.
    const auto take = [&](int32_t n) {
      cells[n] = next;
      queue.Push(n);
    };
    if (left) take(c - 1);
    if (right) take(c + 1);
    if (up) take(c - w);
    if (down) take(c + w);
    if (!allow_diagonal) continue;
    // A diagonal step needs both cells beside it free, so the path cannot cut a blocked corner.
    // The flags from above are used because take has already given those cells a distance, and a
    // fresh test for free would fail.
    if (down && left && cells[c + w - 1] == kFree) take(c + w - 1);
    if (up && left && cells[c - w - 1] == kFree) take(c - w - 1);
    if (down && right && cells[c + w + 1] == kFree) take(c + w + 1);
    if (up && right && cells[c - w + 1] == kFree) take(c - w + 1);
  }
  if (!reached) {
    ResetDistances();
    return false;
  }

  // Trace back from the goal, stepping to the first neighbour one nearer to
  // the start; the points are gathered goal first and reversed at the end.
  std::vector<PathControlPoint> points;
  // A goal at distance d gives d points, or two when start and goal share a cell (d = 1), so d + 1
  // is room enough.
  points.reserve(static_cast<size_t>(cells[goal]) + 1);
  points.push_back({static_cast<float>(xgoal), static_cast<float>(ygoal), 100.0f});
  const float half_w = static_cast<float>(m_cellWidth) * 0.5f;
  const float half_h = static_cast<float>(m_cellHeight) * 0.5f;
  int32_t c = goal;
  while (c != start) {
    const int32_t h = c % w, v = c / w;
    // A goal at distance 4 looks for a 3, then a 2, then the 1 of the start.
    const int32_t want = cells[c] - 1;
    const auto is = [&](int32_t n) { return cells[n] == want; };
    const auto open = [&](int32_t n) { return cells[n] != kBlocked; };
    int32_t n = -1;
    if (h > 0 && is(c - 1)) {
      n = c - 1;
    } else if (h < last_h && is(c + 1)) {
      n = c + 1;
    } else if (v > 0 && is(c - w)) {
      n = c - w;
    } else if (v < last_v && is(c + w)) {
      n = c + w;
    } else if (allow_diagonal) {
      // The side cells may hold distances by now, so they are tested for not being blocked rather
      // than for being free. Straight steps were tried first and win where both kinds fit.
      if (v < last_v && h > 0 && open(c + w) && open(c - 1) && is(c + w - 1)) {
        n = c + w - 1;
      } else if (v < last_v && h < last_h && open(c + w) && open(c + 1) && is(c + w + 1)) {
        n = c + w + 1;
      } else if (v > 0 && h > 0 && open(c - w) && open(c - 1) && is(c - w - 1)) {
        n = c - w - 1;
      } else if (v > 0 && h < last_h && open(c - w) && open(c + 1) && is(c - w + 1)) {
        n = c - w + 1;
      }
    }
    // A breadth-first flood always leaves a neighbour one step nearer;
    // stop rather than loop should the cells say otherwise.
    if (n < 0) break;
    c = n;
    // The centre of the start cell is left out, because the exact start position is added after
    // the loop.
    if (c == start) break;
    const int32_t nh = c % w, nv = c / w;
    // Cells between the ends contribute their centres: with left 0 and width 32, column 2 gives 64
    // + 16 = 80.
    points.push_back({static_cast<float>(m_left + static_cast<int64_t>(nh) * m_cellWidth) + half_w,
                      static_cast<float>(m_top + static_cast<int64_t>(nv) * m_cellHeight) + half_h, 100.0f});
  }
  points.push_back({static_cast<float>(xstart), static_cast<float>(ystart), 100.0f});
  std::reverse(points.begin(), points.end());
  ResetDistances();
  path->ReplacePoints(0, false, points.data(), static_cast<int32_t>(points.size()));
  return true;
}

void MotionGrid::Draw() const {
  // Filled rectangles in the draw alpha: green for free cells, red for
  // blocked ones. Each covers its cell and the first pixel of the next.
  for (int32_t h = 0; h < m_hcells; ++h) {
    for (int32_t v = 0; v < m_vcells; ++v) {
      // The products are formed in 64 bits, since column times width may exceed an int32 before it
      // becomes a float.
      const auto x1 = static_cast<float>(m_left + static_cast<int64_t>(h) * m_cellWidth);
      const auto y1 = static_cast<float>(m_top + static_cast<int64_t>(v) * m_cellHeight);
      const auto x2 = static_cast<float>(m_left + static_cast<int64_t>(h + 1) * m_cellWidth);
      const auto y2 = static_cast<float>(m_top + static_cast<int64_t>(v + 1) * m_cellHeight);
      const uint32_t colour = GetCell(h, v) < 0 ? 0x0000FFu : 0x008000u;
      GR_Draw_RectangleColour(x1, y1, x2, y2, colour, colour, colour, colour, false);
    }
  }
}

// ---- The grid table -------------------------------------------------------------

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cell_width,
                          int32_t cell_height) {
  // A cell size of 0 would make Column and Row divide by zero.
  if (hcells < 1 || vcells < 1 || cell_width < 1 || cell_height < 1) return -1;
  // Multiplied in 64 bits: 65536 by 65536 cells does not fit in 32 bits and could not be compared
  // with the limit.
  if (static_cast<int64_t>(hcells) * vcells > kMotionGridMaxCells) return -1;
  auto& slots = g_grids.slots;
  size_t index = 0;
  while (index < slots.size() && slots[index] != nullptr) ++index;
  // Built before the table grows, so a failed allocation here leaves the table as it was.
  auto grid = std::make_unique<MotionGrid>(left, top, hcells, vcells, cell_width, cell_height);
  if (index == slots.size()) slots.resize(slots.size() + 1);
  slots[index] = std::move(grid);
  return static_cast<int32_t>(index);
}

// Null for an index out of range or a destroyed grid. The table keeps ownership, so the pointer is
// good only until the grid is destroyed.
MotionGrid* MotionGrid_Get(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_grids.slots.size()) return nullptr;
  return g_grids.slots[static_cast<size_t>(index)].get();
}

bool MotionGrid_Destroy(int32_t index) {
  if (MotionGrid_Get(index) == nullptr) return false;
  // The slot is emptied, not erased: erasing it would shift the later grids to other indices.
  g_grids.slots[static_cast<size_t>(index)].reset();
  return true;
}

// The next grid created gets index 0 again. The search queue keeps its storage.
void MotionGrid_FreeAll() {
  g_grids.slots.clear();
  g_grids.slots.shrink_to_fit();
}

// Slots holding a grid, a null and a grid give allocated 3, count 2 and max_index 2.
ResourceTableCounts MotionGrid_TableCounts() {
  ResourceTableCounts counts;
  counts.allocated = static_cast<int32_t>(g_grids.slots.size());
  for (int32_t i = 0; i < counts.allocated; ++i) {
    if (g_grids.slots[static_cast<size_t>(i)] == nullptr) continue;
    ++counts.count;
    counts.max_index = i;
  }
  return counts;
}

// Stays 0 until a search gets past the checks on its two ends and pushes its start cell.
int32_t MotionGrid_SearchQueueCapacity() { return g_grids.queue.capacity; }

// ---- Conversions with ds_grids ---------------------------------------------------

void MotionGrid_ToDsGrid(int32_t mpIndex, int32_t dsIndex) {
  MotionGrid* motion = MotionGrid_Get(mpIndex);
  CDsGrid* grid = DS_GetGrid(dsIndex);
  if (motion == nullptr || grid == nullptr) {
    Error_Raise("Invalid source or destination grid");
    return;
  }
  if (grid->Width() != motion->HCells() || grid->Height() != motion->VCells()) {
    Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  for (int32_t v = 0; v < motion->VCells(); ++v) {
    for (int32_t h = 0; h < motion->HCells(); ++h) {
      RValue value;
      // Writes 0 or -1, which MotionGrid_FromDsGrid without a function turns back into the same
      // free and blocked cells.
      RValue_SetReal(&value, motion->GetCell(h, v));
      grid->SetCell(h, v, &value);
    }
  }
}

// Sets each motion cell from the ds_grid cell at the same place: by the function's result when one
// is given, else by the cell's own number. An early return leaves the cells converted so far with
// their new values.
void MotionGrid_FromDsGrid(int32_t mpIndex, int32_t dsIndex, const RValue* function, CScriptObject* self,
                           CScriptObject* other) {
  const CDsGrid* grid = DS_GetGrid(dsIndex);
  if (MotionGrid_Get(mpIndex) == nullptr || grid == nullptr) {
    Error_Raise("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  if (MotionGrid_Get(mpIndex)->HCells() != grid->Width() || MotionGrid_Get(mpIndex)->VCells() != grid->Height()) {
    Error_Raise("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  const int32_t width = grid->Width();
  const int32_t height = grid->Height();
  HeldValue result;
  for (int32_t v = 0; v < height; ++v) {
    for (int32_t h = 0; h < width; ++h) {
      // A function may change or destroy either grid: look both up again.
      grid = DS_GetGrid(dsIndex);
      // Width and height were read before the loop, so a ds_grid that has shrunk since then is
      // caught here and ends the conversion.
      if (grid == nullptr || !grid->Contains(h, v)) return;
      bool blocks = false;
      if (function == nullptr) {
        const double d = RValue_ToReal(grid->Cell(h, v));
        // A struct cell's valueOf that threw to a handler outside ends it too.
        if (Exception_HandlerFound()) return;
        // Any number but 0 blocks, negative ones and fractions included, and so does NaN.
        blocks = std::isnan(d) || d != 0.0;
      } else {
        HeldValue cell(grid->Cell(h, v));
        RValue column, row;
        RValue_SetReal(&column, h);
        RValue_SetReal(&row, v);
        // The function receives the cell's value, its column and its row, in that order, and a
        // true result blocks the cell.
        RValue* args[3] = {cell.Get(), &column, &row};
        VM_CallMethod(self, other, result.Get(), 3, function, args);
        // A function that threw to a handler outside ends the conversion.
        if (Exception_HandlerFound()) return;
        blocks = RValue_ToBool(result.Get());
      }
      // Looked up only now, because the function or a valueOf may have destroyed the motion grid
      // during this very step.
      MotionGrid* motion = MotionGrid_Get(mpIndex);
      if (motion == nullptr) return;
      if (blocks) {
        motion->AddCell(h, v);
      } else {
        motion->ClearCell(h, v);
      }
    }
  }
}

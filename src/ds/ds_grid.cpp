// The ds_grid record: storage, size changes, copies, single cells, the text
// record and the grid table for the rest of the engine.
#include "ds/ds_grid.h"

#include <new>

#include "core/console.h"
#include "core/memory_manager.h"
#include "core/stream.h"
#include "ds/ds_gc_proxy.h"
#include "ds/ds_store.h"
#include "ds/ds_value.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/gc_write_target.h"
#include "value/held_value.h"

namespace {

// Picks the version and checks of the text record; it is a separate numbering from the proxy kind
// DS_KIND_GRID.
constexpr int32_t kGridFamily = 6;

// The smallest number of bytes one serialised cell takes in a mode: the kind
// word, and in the legacy form also a double and a string length.
int64_t MinimumCellBytes(int32_t mode) { return mode == DS_READ_LEGACY ? 16 : 4; }

// Leaves each cell undefined rather than dangling, because SetSize may go on using the same block.
void ReleaseCells(RValue* cells, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    RValue_Free(&cells[i]);
    RValue_SetUndefined(&cells[i]);
  }
}

}  // namespace

// After DS_GridDestroyAt this is the second Destroy on the grid; it finds no cells and no proxy,
// so it changes nothing.
CDsGrid::~CDsGrid() { Destroy(); }

int64_t CDsGrid::CellCount() const {
  if (m_cells == nullptr) return 0;
  return static_cast<int64_t>(m_width) * static_cast<int64_t>(m_height);
}

bool CDsGrid::SetSize(int32_t width, int32_t height) {
  const int64_t oldCount = CellCount();
  // The old cells must go while the old count is known, before any branch below overwrites the
  // width and height.
  if (m_cells != nullptr) ReleaseCells(m_cells, oldCount);
  if (width < 1 || height < 1) {
    MemoryManager::Free(m_cells);
    m_cells = nullptr;
    m_width = width;
    m_height = height;
    return true;
  }
  const int64_t count = static_cast<int64_t>(width) * static_cast<int64_t>(height);
  // The product is taken in 64 bits, so 70000 x 70000 gives 4900000000 and is refused here instead
  // of wrapping to a small count.
  if (count > kDsGridMaxCells) {
    MemoryManager::Free(m_cells);
    m_cells = nullptr;
    m_width = 0;
    m_height = 0;
    return false;
  }
  // Only the number of cells matters to the block: going from 4 x 6 to 8 x 3 keeps the same 24
  // cells and just changes how they are addressed.
  if (m_cells == nullptr || count != oldCount) {
    MemoryManager::Free(m_cells);
    m_cells = static_cast<RValue*>(
        MemoryManager::Alloc(sizeof(RValue) * static_cast<size_t>(count), __FILE__, __LINE__, true));
    if (m_cells == nullptr) {
      m_width = 0;
      m_height = 0;
      return false;
    }
  }
  m_width = width;
  m_height = height;
  // Written without a release, which is right only because these cells are either fresh memory or
  // were released at the top.
  for (int64_t i = 0; i < count; ++i) RValue_SetReal(&m_cells[i], 0.0);
  return true;
}

void CDsGrid::Store(RValue* cell, const RValue* value) {
  // The proxy has to exist before the scope below is built, or the first array stored would be
  // copied with no write target.
  DS_EnsureProxy(m_proxy, DS_KIND_GRID, this, value);
  // Freeing the cell would destroy the very value about to be copied.
  if (cell == value) return;
  WriteTargetScope scope(m_proxy);
  RValue_Free(cell);
  RValue_Copy(cell, value);
}

void CDsGrid::Resize(int32_t width, int32_t height) {
  RValue* old = m_cells;
  const int32_t oldWidth = m_width;
  const int32_t oldHeight = m_height;
  const int64_t oldCount = CellCount();
  // Unhooking the block keeps SetSize from releasing the old values, which are still to be copied;
  // from here the local pointer owns them.
  m_cells = nullptr;
  m_width = 0;
  m_height = 0;
  SetSize(width, height);
  if (old == nullptr) return;
  if (m_cells != nullptr) {
    const int32_t rows = m_height < oldHeight ? m_height : oldHeight;
    const int32_t columns = m_width < oldWidth ? m_width : oldWidth;
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < columns; ++x) {
        // The old block is indexed with the old width. Going from 3 x 2 to 2 x 4, cell (1, 1)
        // moves from index 1 + 1 * 3 = 4 to 1 + 1 * 2 = 3.
        Store(Cell(x, y), &old[static_cast<int64_t>(x) + static_cast<int64_t>(y) * oldWidth]);
      }
    }
  }
  // Store made copies, so the old values are all released here, kept or cut off. This also runs
  // when the new size has no cells, and the contents are then lost.
  ReleaseCells(old, oldCount);
  MemoryManager::Free(old);
}

void CDsGrid::Assign(const CDsGrid* source) {
  // A copy onto itself would first zero the cells it is about to read.
  if (source == nullptr || source == this) return;
  SetSize(source->m_width, source->m_height);
  // Made up front whatever the cells hold now, so a copy of a grid with a proxy has one too.
  if (m_proxy == nullptr && source->m_proxy != nullptr) {
    DS_CreateProxy(m_proxy, DS_KIND_GRID, this);
  }
  // Past this test both blocks have the same width and height, so one flat index serves both.
  if (m_cells == nullptr || source->m_cells == nullptr) return;
  const int64_t count = CellCount();
  for (int64_t i = 0; i < count; ++i) Store(&m_cells[i], &source->m_cells[i]);
}

void CDsGrid::Clear(const RValue* value) {
  if (m_cells == nullptr) return;
  // When the value is one of the cells, Store leaves that cell alone and the
  // later cells still copy it from there.
  for (int32_t x = 0; x < m_width; ++x) {
    for (int32_t y = 0; y < m_height; ++y) Store(Cell(x, y), value);
  }
}

void CDsGrid::SetCell(int32_t x, int32_t y, const RValue* value) { Store(Cell(x, y), value); }

void CDsGrid::ApplyCell(int32_t op, int32_t x, int32_t y, const RValue* operand) {
  RValue* cell = Cell(x, y);
  DS_EnsureProxy(m_proxy, DS_KIND_GRID, this, operand);
  // Covers both branches below, so whatever DS_CellOp writes into the cell is written with the
  // grid's proxy as target.
  WriteTargetScope scope(m_proxy);
  if (cell == operand) {
    // The operation releases the target before it reads the operand.
    RValue copy;
    RValue_Copy(&copy, operand);
    DS_CellOp(op, cell, &copy);
    RValue_Free(&copy);
    return;
  }
  DS_CellOp(op, cell, operand);
}

void CDsGrid::Destroy() {
  if (m_cells != nullptr) {
    // CellCount gives 0 once the pointer is null, so it has to be read before the block is let go.
    ReleaseCells(m_cells, CellCount());
    MemoryManager::Free(m_cells);
    m_cells = nullptr;
  }
  m_width = 0;
  m_height = 0;
  DS_DetachProxy(m_proxy);
}

void CDsGrid::MarkValues() const {
  const int64_t count = CellCount();
  for (int64_t i = 0; i < count; ++i) DS_MarkValue(&m_cells[i]);
}

void CDsGrid::WriteToString(RValue* result) const {
  CStream stream;
  stream.WriteInteger(DS_RecordVersion(kGridFamily));
  stream.WriteInteger(m_width);
  stream.WriteInteger(m_height);
  if (m_cells != nullptr) {
    // The record runs down each column while memory runs along rows: a 2 x 2 grid is written from
    // block indexes 0, 2, 1, 3. ReadFromString loops the same way, and the two must stay in step.
    for (int32_t x = 0; x < m_width; ++x) {
      for (int32_t y = 0; y < m_height; ++y) WriteValue(&stream, Cell(x, y));
    }
  }
  DS_WriteRecordText(result, &stream);
}

bool CDsGrid::ReadFromString(const char* text, bool legacy) {
  CStream stream;
  int32_t mode = DS_READ_CURRENT;
  if (!DS_OpenRecordText(text, kGridFamily, legacy, &stream, &mode)) return false;
  const int32_t width = stream.ReadInteger();
  const int32_t height = stream.ReadInteger();
  // A width or height below 1 counts as no cells; such a record passes the size test and SetSize
  // just records the numbers.
  const int64_t cells =
      width >= 1 && height >= 1 ? static_cast<int64_t>(width) * static_cast<int64_t>(height) : 0;
  // The text must hold at least the smallest form of every cell it announces
  // before any storage is made for them.
  const int64_t remaining = stream.GetSize() - stream.GetPosition();
  // With 300 bytes left and 4 bytes as the smallest cell, at most 75 cells fit, so a 10 x 10
  // record is refused. Nothing in the grid has changed up to this point.
  if (cells > kDsGridMaxCells || cells > remaining / MinimumCellBytes(mode)) return false;
  SetSize(width, height);
  if (m_cells == nullptr) return true;
  for (int32_t x = 0; x < m_width; ++x) {
    for (int32_t y = 0; y < m_height; ++y) {
      RValue value;
      RValue_SetUndefined(&value);
      ReadValue(&value, &stream, mode);
      Store(Cell(x, y), &value);
      // Store copied the value, so the local one is released on each turn.
      RValue_Free(&value);
    }
  }
  return true;
}

// ---- The grid table -----------------------------------------------------------

int32_t DS_CreateGrid(int32_t width, int32_t height) {
  // Zero is allowed: a 0 x 5 grid gets an index and reports its size but has no cells.
  if (width < 0 || height < 0 ||
      static_cast<int64_t>(width) * static_cast<int64_t>(height) > kDsGridMaxCells) {
    Error_Raise("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
    return -1;
  }
  CDsGrid* grid = new (std::nothrow) CDsGrid();
  if (grid == nullptr) return -1;
  // The size was already tested above, so only a failed allocation gets here.
  if (!grid->SetSize(width, height)) {
    delete grid;
    Error_Raise("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
    return -1;
  }
  auto& table = DS_Grids();
  const int32_t index = table.NewIndex();
  // The grid belongs to this function until Set puts it in the table, so a missing slot means
  // deleting it here.
  if (index < 0) {
    delete grid;
    return -1;
  }
  table.Set(index, grid);
  return index;
}

CDsGrid* DS_GetGrid(int32_t index) { return DS_Grids().Get(index); }

bool DS_GridApplyCellAt(int32_t index, int32_t op, int32_t x, int32_t y, const RValue* operand) {
  CDsGrid* grid = DS_GetGrid(index);
  if (grid == nullptr) return false;
  // True means the walk may go on: a cell outside the grid is passed over, while false stops the
  // caller.
  if (!grid->Contains(x, y)) return true;
  const RValue* cell = grid->Cell(x, y);
  // Without a struct on either side, or for another operation, the cell can be changed in place.
  if (op != DS_CELL_MULTIPLY ||
      (RValue_GetKind(cell) != VALUE_OBJECT && RValue_GetKind(operand) != VALUE_OBJECT)) {
    grid->ApplyCell(op, x, y, operand);
    return true;
  }
  // Both copied before either number is read: the first valueOf may free
  // the other value's grid.
  HeldValue product(cell);
  const HeldValue factor(operand);
  DS_CellOp(op, product.Get(), &factor.value);
  // With a handler waiting, the product is dropped and the cell keeps its old value.
  if (Exception_HandlerFound()) return false;
  // The earlier grid and cell pointers may be stale after valueOf, so the grid is looked up by
  // index and the bounds are tested again, in case it shrank.
  grid = DS_GetGrid(index);
  if (grid == nullptr) return false;
  if (grid->Contains(x, y)) grid->SetCell(x, y, product.Get());
  return true;
}

int32_t DS_GridLiveCount(int32_t* highest, int32_t* count) {
  const auto& table = DS_Grids();
  int32_t live = 0;
  int32_t top = -1;
  for (int32_t i = 0; i < table.Count(); ++i) {
    if (table.Exists(i)) {
      ++live;
      // Slots are visited upwards, so the last live one is the highest: with slots 0 and 3 live in
      // a table of 5, the result is 2, the highest 3 and the count 5.
      top = i;
    }
  }
  if (highest != nullptr) *highest = top;
  if (count != nullptr) *count = table.Count();
  return live;
}

void DS_GridDestroyAt(int32_t index) {
  // The slot is emptied first, so a lookup of this index during the destruction finds no grid.
  CDsGrid* grid = DS_Grids().Take(index);
  if (grid == nullptr) return;
  grid->Destroy();
  delete grid;
}

void DS_GridMarkValues(const CDsGrid* grid) {
  if (grid != nullptr) grid->MarkValues();
}

void DS_GridSetCellAt(int32_t index, int32_t x, int32_t y, const RValue* value) {
  CDsGrid* grid = DS_GetGrid(index);
  if (grid == nullptr || value == nullptr) return;
  if (!grid->Contains(x, y)) {
    if (BuiltinFunction_IsValidating()) {
      DebugOutputConsole.Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n",
                                index, x, y, grid->Width(), grid->Height());
    }
    return;
  }
  grid->SetCell(x, y, value);
}

void DS_GridGetCellAt(int32_t index, int32_t x, int32_t y, RValue* result) {
  // Set before any test, so each early return leaves undefined. The old content is not released,
  // hence the need for an empty result.
  RValue_SetUndefined(result);
  const CDsGrid* grid = DS_GetGrid(index);
  if (grid == nullptr) return;
  if (!grid->Contains(x, y)) {
    if (BuiltinFunction_IsValidating()) {
      DebugOutputConsole.Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n",
                                index, x, y, grid->Width(), grid->Height());
    }
    return;
  }
  RValue_Copy(result, grid->Cell(x, y));
}

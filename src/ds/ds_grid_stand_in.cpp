// stand-in: see ds_grid_stand_in.h (text-only cells, no built-ins).
#include "ds/ds_grid_stand_in.h"

#include <memory>

#include "core/console.h"

namespace {

// Larger grids are refused rather than attempted.
constexpr long long kMaxGridCells = 1LL << 28;

// The grid slot table: null entries are free slots.
std::vector<std::unique_ptr<CDsGrid>>& Slots() {
  // Built on the first call, so the table is ready whenever other code first asks for it.
  static std::vector<std::unique_ptr<CDsGrid>> slots;
  return slots;
}

}  // namespace

// Both sizes are widened before the multiplication, so the product is not formed in int. A
// negative size would turn into a huge count here; DS_CreateGrid rules that out first.
CDsGrid::CDsGrid(int width, int height)
    : width_(width), height_(height), cells_(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

void CDsGrid::SetCell(int x, int y, const char* text) {
  if (!text || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  // Cells lie row by row: in a grid 4 wide, x = 1, y = 2 is cell 1 + 2 × 4 = 9.
  cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width_)] = std::string(text);
}

const std::string* CDsGrid::GetString(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return nullptr;
  const auto& cell = cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width_)];
  return cell ? &*cell : nullptr;
}

int DS_CreateGrid(int width, int height) {
  // The product is formed in long long: 65536 x 65536 would overflow int, but here it exceeds the
  // limit and is refused. A zero size passes and gives a grid without cells.
  if (width < 0 || height < 0 || static_cast<long long>(width) * height > kMaxGridCells) {
    DebugOutputConsole.Output("ds_grid_create :: invalid ds_grid size (%d, %d)\n", width, height);
    return -1;
  }
  auto& slots = Slots();
  size_t index = 0;
  while (index < slots.size() && slots[index]) ++index;
  if (index == slots.size()) slots.emplace_back();
  slots[index] = std::make_unique<CDsGrid>(width, height);
  return static_cast<int>(index);
}

CDsGrid* DS_GetGrid(int index) {
  auto& slots = Slots();
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return nullptr;
  return slots[static_cast<size_t>(index)].get();
}

void DS_DestroyGrid(int index) {
  auto& slots = Slots();
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return;
  // The slot stays in the table as null, so the indexes of other grids hold and DS_GridSlotCount
  // does not drop.
  slots[static_cast<size_t>(index)].reset();
}

int DS_GridSlotCount() { return static_cast<int>(Slots().size()); }

// Drops the slots too, so the next grid gets index 0.
void DS_DestroyAllGrids() { Slots().clear(); }

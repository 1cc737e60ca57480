#include "value/value_cell_pool.h"

#include <cstring>

#include "core/memory_manager.h"
#include "core/mutex.h"

namespace {

// Cells start after the block's link word, 16-byte aligned.
constexpr size_t kCellOffset = 16;
static_assert(kCellOffset + sizeof(RValue) * VALUE_CELLS_PER_BLOCK <= VALUE_CELL_BLOCK_BYTES,
              "a block holds its cells");

inline RValue* NextOf(RValue* cell) { return static_cast<RValue*>(cell->ptr); }
inline void SetNext(RValue* cell, RValue* next) { cell->ptr = next; }

struct CellPool {
  // Guarded by the pool lock: the block chain and the free list of block cells.
  void* blocks = nullptr;
  int32_t blockCount = 0;
  RValue* blockFree = nullptr;
  int64_t blockFreeCount = 0;
  int64_t handedOut = 0;
  // Main thread only.
  RValue* quick = nullptr;
  int64_t quickCount = 0;
};

CellPool s_cells;

Mutex& PoolLock() {
  static Mutex* lock = Mutex_NewLasting();
  return *lock;
}

bool AddBlock() {
  auto* block = static_cast<char*>(MemoryManager::Alloc(VALUE_CELL_BLOCK_BYTES, __FILE__, __LINE__, true));
  if (block == nullptr) return false;
  *reinterpret_cast<void**>(block) = s_cells.blocks;
  s_cells.blocks = block;
  ++s_cells.blockCount;
  RValue* cells = reinterpret_cast<RValue*>(block + kCellOffset);
  std::memset(cells, VALUE_CELL_FILL, VALUE_CELL_BLOCK_BYTES - kCellOffset);
  // Pushed from the last so that the first cell is handed out first.
  for (int32_t i = VALUE_CELLS_PER_BLOCK - 1; i >= 0; --i) {
    SetNext(&cells[i], s_cells.blockFree);
    s_cells.blockFree = &cells[i];
  }
  s_cells.blockFreeCount += VALUE_CELLS_PER_BLOCK;
  return true;
}

}  // namespace

void ValueCellPool_Init() { PoolLock(); }

RValue* ValueCell_Alloc() {
  if (s_cells.quick != nullptr) {
    RValue* cell = s_cells.quick;
    s_cells.quick = NextOf(cell);
    --s_cells.quickCount;
    return cell;
  }
  MutexGuard guard(PoolLock());
  if (s_cells.blockFree == nullptr && !AddBlock()) return nullptr;
  RValue* cell = s_cells.blockFree;
  s_cells.blockFree = NextOf(cell);
  --s_cells.blockFreeCount;
  ++s_cells.handedOut;
  return cell;
}

void ValueCell_Release(RValue* cell, ValueCellChain* chain) {
  if (cell == nullptr) return;
  if (chain != nullptr) {
    SetNext(cell, chain->head);
    if (chain->head == nullptr) chain->tail = cell;
    chain->head = cell;
    ++chain->count;
    return;
  }
  SetNext(cell, s_cells.quick);
  s_cells.quick = cell;
  ++s_cells.quickCount;
}

void ValueCell_SpliceChain(ValueCellChain* chain) {
  if (chain->head != nullptr) {
    SetNext(chain->tail, s_cells.quick);
    s_cells.quick = chain->head;
    s_cells.quickCount += chain->count;
  }
  *chain = ValueCellChain{};
}

ValueCellPoolStats ValueCellPool_Stats() {
  ValueCellPoolStats stats{};
  {
    MutexGuard guard(PoolLock());
    stats.handedOut = s_cells.handedOut;
    stats.blockFree = s_cells.blockFreeCount;
    stats.blocks = s_cells.blockCount;
  }
  stats.quickFree = s_cells.quickCount;
  return stats;
}

int64_t ValueCellPool_FreeBytes() {
  int64_t blockFree;
  {
    MutexGuard guard(PoolLock());
    blockFree = s_cells.blockFreeCount;
  }
  return (blockFree + s_cells.quickCount) * static_cast<int64_t>(sizeof(RValue));
}

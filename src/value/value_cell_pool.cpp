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

// A new block is not filled and threaded whole: that would fault in its 256
// pages at once (start-up makes one block and uses a few hundred cells).
// Only fresh blocks ever feed the locked free list (released cells go to the
// quick list), and a block is made only once that list is empty, so the list
// is always the newest block's cells not yet handed out, in address order.
// It is kept as a cursor over them: each cell gets the fill and the link the
// whole-block pass would have left in it (the next cell, null for the last)
// as it is handed out, so a page is first touched when a cell on it is.
struct CellPool {
  // Guarded by the pool lock: the block chain and the locked free list (the
  // newest block's cells from fresh on, blockFreeCount of them).
  void* blocks = nullptr;
  int32_t blockCount = 0;
  RValue* fresh = nullptr;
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
  // Not cleared: the header is written here and every cell as it is handed
  // out; clearing would touch every page of the block now.
  auto* block = static_cast<char*>(MemoryManager::Alloc(VALUE_CELL_BLOCK_BYTES, __FILE__, __LINE__, false));
  if (block == nullptr) return false;
  *reinterpret_cast<void**>(block) = s_cells.blocks;
  std::memset(block + sizeof(void*), 0, kCellOffset - sizeof(void*));
  s_cells.blocks = block;
  ++s_cells.blockCount;
  s_cells.fresh = reinterpret_cast<RValue*>(block + kCellOffset);
  s_cells.blockFreeCount += VALUE_CELLS_PER_BLOCK;
  return true;
}

// The next cell of the newest block (lock held, blockFreeCount > 0), as the
// whole-block pass would have left it: filled, linked to the cell after it.
RValue* CarveCell() {
  RValue* cell = s_cells.fresh;
  std::memset(static_cast<void*>(cell), VALUE_CELL_FILL, sizeof(RValue));
  --s_cells.blockFreeCount;
  if (s_cells.blockFreeCount != 0) {
    SetNext(cell, cell + 1);
    s_cells.fresh = cell + 1;
  } else {
    // The last cell: its link is the list's end, and the block's bytes past
    // its cells get their fill now.
    SetNext(cell, nullptr);
    s_cells.fresh = nullptr;
    char* block = static_cast<char*>(s_cells.blocks);
    char* tail = reinterpret_cast<char*>(cell + 1);
    std::memset(tail, VALUE_CELL_FILL, static_cast<size_t>(block + VALUE_CELL_BLOCK_BYTES - tail));
  }
  return cell;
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
  if (s_cells.blockFreeCount == 0 && !AddBlock()) return nullptr;
  RValue* cell = CarveCell();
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

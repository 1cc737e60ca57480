// The value-cell pool: the 16-byte cells in which object members live, handed
// out one at a time. Blocks of 65,535 cells are never returned. Released cells
// go on a quick list (main thread, no lock) that allocation takes from first;
// cells of fresh blocks sit on a free list guarded by the pool lock.
//
// A cell's contents are left as its last user (or the block fill 0x78) left
// them: callers set the whole value, flags included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/rvalue.h"

// A chain of released cells {head, tail} (linked through the payload).
struct ValueCellChain {
  RValue* head = nullptr;
  RValue* tail = nullptr;
  int32_t count = 0;
};

constexpr size_t VALUE_CELL_BLOCK_BYTES = 1048608;
constexpr int32_t VALUE_CELLS_PER_BLOCK = 65535;
constexpr uint8_t VALUE_CELL_FILL = 0x78;

// Creates the pool lock (the first object construction calls it).
void ValueCellPool_Init();
RValue* ValueCell_Alloc();
// Puts the cell at the head of the chain, or of the quick list when chain is
// null (counted there at once).
void ValueCell_Release(RValue* cell, ValueCellChain* chain);
// Splices a chain in front of the quick list; the quick-list count grows by
// the chain's count; the chain is emptied.
void ValueCell_SpliceChain(ValueCellChain* chain);

struct ValueCellPoolStats {
  int64_t handedOut;     // cells handed out from blocks
  int64_t blockFree;     // free cells in blocks
  int64_t quickFree;     // cells on the quick list
  int32_t blocks;
};
ValueCellPoolStats ValueCellPool_Stats();
// Memory held in free cells: (free block cells + quick-list cells) x 16.
int64_t ValueCellPool_FreeBytes();

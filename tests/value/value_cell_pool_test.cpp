// The value-cell pool hands a new block's cells out as they are asked for.
// What callers see must be what they saw when a block was filled and threaded
// whole: the same cells in the same order, each with the fill and the link
// that pass left in it, and the same counts; only the block's pages are
// touched later.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "value/value_cell_pool.h"
#include "support/page_residency.h"

namespace {

constexpr uint32_t kFillWord = 0x78787878u;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The pool as the whole-block pass leaves it, built from what the pool hands
// out: the quick list is a stack of released cells; a block's cells come in
// address order, each linked to the next (the last to nothing), and a new
// block is made only when the last cell of the previous one is gone.
class EagerCellModel {
 public:
  // Takes every cell off the quick list, so that the model knows the pool's
  // whole state: the quick list empty, the newest block's remaining cells.
  void Start(std::vector<RValue*>* held) {
    while (ValueCellPool_Stats().quickFree > 0) held->push_back(ValueCell_Alloc());
    const ValueCellPoolStats s = ValueCellPool_Stats();
    block_free_ = s.blockFree;
    handed_ = s.handedOut;
    blocks_ = s.blocks;
  }

  RValue* Alloc() {
    RValue* cell = ValueCell_Alloc();
    EXPECT_NE(cell, nullptr);
    if (cell == nullptr) return nullptr;
    if (!quick_.empty()) {
      const Released r = quick_.back();
      quick_.pop_back();
      EXPECT_EQ(cell, r.cell) << "the quick list's head";
      EXPECT_EQ(cell->ptr, quick_.empty() ? r.link : quick_.back().cell) << "a released cell's link";
      EXPECT_EQ(cell->flags, r.flags) << "a released cell keeps what its user left";
      EXPECT_EQ(cell->kind, r.kind);
    } else {
      if (block_free_ == 0) {
        ++blocks_;
        block_free_ = VALUE_CELLS_PER_BLOCK;
        next_ = nullptr;  // somewhere new
      }
      if (next_ != nullptr) {
        EXPECT_EQ(cell, next_) << "block cells come in address order";
      }
      --block_free_;
      ++handed_;
      RValue* const link = block_free_ != 0 ? cell + 1 : nullptr;
      EXPECT_EQ(cell->ptr, link) << "a block cell links to the next one, the last to nothing";
      EXPECT_EQ(cell->flags, kFillWord);
      EXPECT_EQ(cell->kind, kFillWord);
      next_ = cell + 1;
    }
    ExpectFigures();
    return cell;
  }

  // Marks the cell so that its contents can be checked when it comes back.
  void Release(RValue* cell, uint32_t mark) {
    cell->flags = mark;
    cell->kind = ~mark;
    ValueCell_Release(cell, nullptr);
    quick_.push_back({cell, quick_.empty() ? quick_link_ : quick_.back().cell, mark, ~mark});
    ExpectFigures();
  }

  // Releases the cells onto a chain, then splices it in front of the quick list.
  void ReleaseChain(const std::vector<RValue*>& cells, uint32_t mark) {
    ValueCellChain chain;
    for (RValue* cell : cells) {
      cell->flags = mark;
      cell->kind = ~mark;
      ValueCell_Release(cell, &chain);
    }
    EXPECT_EQ(ValueCellPool_Stats().quickFree, static_cast<int64_t>(quick_.size()));
    ValueCell_SpliceChain(&chain);
    // The chain's head is the last cell released; its tail links to the old head.
    for (RValue* cell : cells) {
      quick_.push_back({cell, quick_.empty() ? quick_link_ : quick_.back().cell, mark, ~mark});
    }
    ExpectFigures();
  }

  int64_t BlockFree() const { return block_free_; }
  int32_t Blocks() const { return blocks_; }

 private:
  struct Released {
    RValue* cell;
    void* link;
    uint32_t flags;
    uint32_t kind;
  };

  void ExpectFigures() const {
    const ValueCellPoolStats s = ValueCellPool_Stats();
    EXPECT_EQ(s.blockFree, block_free_);
    EXPECT_EQ(s.handedOut, handed_);
    EXPECT_EQ(s.blocks, blocks_);
    EXPECT_EQ(s.quickFree, static_cast<int64_t>(quick_.size()));
    EXPECT_EQ(ValueCellPool_FreeBytes(), (block_free_ + static_cast<int64_t>(quick_.size())) * 16);
  }

  std::vector<Released> quick_;
  void* quick_link_ = nullptr;  // the quick list was emptied by Start
  RValue* next_ = nullptr;      // the block cell expected next, when known
  int64_t block_free_ = 0;
  int64_t handed_ = 0;
  int32_t blocks_ = 0;
};

class ValueCellPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    ValueCellPool_Init();
    model_.Start(&held_);
  }
  // Cells go back to the pool: nothing of the test stays in use.
  void TearDown() override {
    for (RValue* cell : held_) ValueCell_Release(cell, nullptr);
  }
  RValue* Take() {
    RValue* cell = model_.Alloc();
    if (cell != nullptr) held_.push_back(cell);
    return cell;
  }
  // Takes the rest of the newest block, so that the next cell makes a new one.
  void UseUpBlock() {
    const int64_t left = model_.BlockFree();
    for (int64_t i = 0; i < left && !HasFailure(); ++i) Take();
    ASSERT_EQ(model_.BlockFree(), 0);
  }

  EagerCellModel model_;
  std::vector<RValue*> held_;
};

TEST_F(ValueCellPoolTest, BlockCellsComeInOrderWithTheirFillAndLinks) {
  // Through the end of the newest block, a whole new block and into a third.
  UseUpBlock();
  ASSERT_FALSE(HasFailure());
  const int32_t blocks = model_.Blocks();
  RValue* first = Take();
  ASSERT_EQ(model_.Blocks(), blocks + 1);
  UseUpBlock();
  ASSERT_FALSE(HasFailure());
  RValue* last = held_.back();
  EXPECT_EQ(last, first + VALUE_CELLS_PER_BLOCK - 1);
  Take();
  EXPECT_EQ(model_.Blocks(), blocks + 2);
}

TEST_F(ValueCellPoolTest, ReleasedAndFreshCellsInterleaveAsBefore) {
  // Random takes, releases and spliced chains, from near the end of the
  // newest block well into the next one.
  const int64_t leave = 3000;
  while (model_.BlockFree() > leave && !HasFailure()) Take();
  ASSERT_FALSE(HasFailure());
  const int32_t start_blocks = model_.Blocks();
  std::mt19937 random(1234);
  std::vector<RValue*> live;
  uint32_t mark = 1;
  int after_new_block = 0;
  for (int step = 0; step < 200000 && after_new_block < 20000 && !HasFailure(); ++step) {
    const uint32_t roll = random() % 100;
    if (roll < 85 || live.empty()) {
      RValue* cell = model_.Alloc();
      if (cell != nullptr) live.push_back(cell);
    } else if (roll < 95) {
      const size_t at = random() % live.size();
      RValue* cell = live[at];
      live[at] = live.back();
      live.pop_back();
      model_.Release(cell, mark++);
    } else {
      std::vector<RValue*> chain;
      const size_t n = 1 + random() % std::min<size_t>(live.size(), 8);
      for (size_t i = 0; i < n; ++i) {
        chain.push_back(live.back());
        live.pop_back();
      }
      model_.ReleaseChain(chain, mark++);
    }
    if (model_.Blocks() > start_blocks) ++after_new_block;
  }
  EXPECT_EQ(after_new_block, 20000) << "the run reaches a new block";
  held_.insert(held_.end(), live.begin(), live.end());
}

// A suite of its own, so that it runs in a process whose pool has not yet
// handed out (and touched) blocks that it could reuse.
using ValueCellPoolPagesTest = ValueCellPoolTest;

TEST_F(ValueCellPoolPagesTest, ABlocksPagesAreTouchedOnlyAsItsCellsAreHandedOut) {
  // Transparent huge pages would fault in 2 MB at a time; a fixed mapping
  // threshold keeps a block a fresh mapping of its own.
  if (!test_support::UseFreshSmallPageMappings()) GTEST_SKIP() << "written for 4 KB pages";
  const size_t page = 4096;
  auto resident = [](uintptr_t at) { return test_support::PageResident(at); };
  UseUpBlock();
  ASSERT_FALSE(HasFailure());
  const uintptr_t block_end = Address(Take()) - 16 + VALUE_CELL_BLOCK_BYTES;
  // The block may be memory the allocator handed out before (to an earlier
  // test of this process) and still resident: its pages above the first cell
  // are given back first, so that only what the pool touches from here on
  // shows. The pool has written nothing there yet.
  const uintptr_t above_first = (Address(held_.back() + 1) | (page - 1)) + 1;
  const uintptr_t whole_end = block_end & ~static_cast<uintptr_t>(page - 1);
  if (whole_end > above_first) {
    ASSERT_EQ(madvise(reinterpret_cast<void*>(above_first), whole_end - above_first, MADV_DONTNEED), 0);
  }
  for (int64_t n : {1, 2, 300, 5000, 40000}) {
    SCOPED_TRACE(testing::Message() << n << " cells handed out");
    while (VALUE_CELLS_PER_BLOCK - model_.BlockFree() < n) Take();
    ASSERT_FALSE(HasFailure());
    const uintptr_t next = Address(held_.back() + 1);
    EXPECT_TRUE(resident(Address(held_.back())));
    int resident_above = 0;
    for (uintptr_t at = (next | (page - 1)) + 1; at + page <= block_end; at += page) {
      if (resident(at)) ++resident_above;
    }
    EXPECT_EQ(resident_above, 0) << "pages above the cells handed out";
  }
}

}  // namespace

// The interpreter's stack pool hands a new chunk's stacks out as they are
// asked for. What callers see must be what they saw when a chunk was filled
// and threaded whole: the same stacks in the same order, each with the fill
// and the link that pass left in it, and the same counts; only the chunk's
// pages are touched later.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vm/interpreter.h"
#include "support/page_residency.h"

namespace {

constexpr int kStacksPerChunk = 31;
constexpr size_t kStack = kVMStackSize;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

uint8_t* LinkOf(const uint8_t* stack) {
  uint8_t* link;
  std::memcpy(&link, stack, sizeof link);
  return link;
}

bool AllBytesAre(const uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

// The pool as the whole-chunk pass leaves it: freed stacks on top of the
// newest chunk's stacks not yet handed out, which come in address order; a
// stack's first word links to the stack below it in that list; a chunk is
// made only once the list is empty.
class EagerStackModel {
 public:
  // Takes every free stack, so that the model knows the pool's whole state:
  // the next stack comes from a new chunk.
  void Start(std::vector<uint8_t*>* held) {
    VMStackPool_Create();
    while (VMStackPool_FreeCount() > 0) held->push_back(VMStackPool_Alloc());
    in_use_ = VMStackPool_InUse();
  }

  uint8_t* Alloc() {
    uint8_t* stack = VMStackPool_Alloc();
    EXPECT_NE(stack, nullptr);
    if (stack == nullptr) return nullptr;
    ++in_use_;
    if (!freed_.empty()) {
      const Freed f = freed_.back();
      freed_.pop_back();
      EXPECT_EQ(stack, f.stack) << "the last stack freed comes first";
      EXPECT_EQ(LinkOf(stack), f.link) << "a freed stack's link";
      EXPECT_TRUE(AllBytesAre(stack + sizeof(void*), kStack - sizeof(void*), f.mark))
          << "a freed stack keeps what its user left";
    } else {
      if (fresh_left_ == 0) {
        ++chunks_;
        fresh_left_ = kStacksPerChunk;
        EXPECT_EQ(Address(stack) % kStack, 0u) << "a chunk's first stack is 32 KB aligned";
      } else {
        EXPECT_EQ(stack, fresh_next_) << "a chunk's stacks come in address order";
      }
      --fresh_left_;
      fresh_next_ = stack + kStack;
      EXPECT_EQ(LinkOf(stack), fresh_left_ != 0 ? fresh_next_ : nullptr)
          << "a fresh stack links to the next one, the chunk's last to nothing";
      EXPECT_TRUE(AllBytesAre(stack + sizeof(void*), kStack - sizeof(void*), 0x78)) << "the pool's fill";
    }
    ExpectFigures();
    return stack;
  }

  // Fills the stack with the mark so that its contents can be checked when it
  // comes back.
  void Free(uint8_t* stack, uint8_t mark) {
    std::memset(stack, mark, kStack);
    EXPECT_TRUE(VMStackPool_Free(stack));
    --in_use_;
    uint8_t* link = !freed_.empty() ? freed_.back().stack : fresh_left_ != 0 ? fresh_next_ : nullptr;
    freed_.push_back({stack, link, mark});
    ExpectFigures();
  }

  int FreshLeft() const { return fresh_left_; }
  int Chunks() const { return chunks_; }

 private:
  struct Freed {
    uint8_t* stack;
    uint8_t* link;
    uint8_t mark;
  };

  void ExpectFigures() const {
    EXPECT_EQ(VMStackPool_InUse(), in_use_);
    EXPECT_EQ(VMStackPool_FreeCount(), static_cast<int32_t>(freed_.size()) + fresh_left_);
  }

  std::vector<Freed> freed_;
  uint8_t* fresh_next_ = nullptr;
  int fresh_left_ = 0;
  int chunks_ = 0;
  int32_t in_use_ = 0;
};

class StackPoolLazyTest : public testing::Test {
 protected:
  void SetUp() override { model_.Start(&held_); }
  void TearDown() override {
    for (uint8_t* stack : held_) VMStackPool_Free(stack);
  }
  uint8_t* Take() {
    uint8_t* stack = model_.Alloc();
    if (stack != nullptr) held_.push_back(stack);
    return stack;
  }

  EagerStackModel model_;
  std::vector<uint8_t*> held_;
};

TEST_F(StackPoolLazyTest, ChunkStacksComeInOrderWithTheirFillAndLinks) {
  uint8_t* first = Take();
  ASSERT_NE(first, nullptr);
  for (int i = 1; i < kStacksPerChunk && !HasFailure(); ++i) Take();
  EXPECT_EQ(held_.back(), first + (kStacksPerChunk - 1) * kStack);
  EXPECT_EQ(VMStackPool_FreeCount(), 0);
  Take();
  EXPECT_EQ(model_.Chunks(), 2);
}

TEST_F(StackPoolLazyTest, FreedAndFreshStacksInterleaveAsBefore) {
  // Random takes and frees through three chunks; frees land both while the
  // chunk's run still has stacks and after it is used up.
  std::mt19937 random(99);
  std::vector<uint8_t*> live;
  uint8_t mark = 1;
  for (int step = 0; step < 5000 && model_.Chunks() < 4 && !HasFailure(); ++step) {
    if (random() % 100 < 60 || live.empty()) {
      if (uint8_t* stack = model_.Alloc()) live.push_back(stack);
    } else {
      const size_t at = random() % live.size();
      uint8_t* stack = live[at];
      live[at] = live.back();
      live.pop_back();
      model_.Free(stack, mark);
      mark = static_cast<uint8_t>(mark % 0x70 + 1);  // never the fill
    }
  }
  EXPECT_EQ(model_.Chunks(), 4);
  held_.insert(held_.end(), live.begin(), live.end());
}

TEST_F(StackPoolLazyTest, AChunksPagesAreTouchedOnlyAsItsStacksAreHandedOut) {
  // Transparent huge pages would fault in 2 MB at a time; a fixed mapping
  // threshold keeps a chunk a fresh mapping of its own.
  if (!test_support::UseFreshSmallPageMappings()) GTEST_SKIP() << "written for 4 KB pages";
  const size_t page = 4096;
  auto resident = [](uintptr_t at) { return test_support::PageResident(at); };
  uint8_t* first = Take();
  ASSERT_NE(first, nullptr);
  // The chunk ends at least 32 KB past its last stack.
  const uintptr_t chunk_past = Address(first) + (kStacksPerChunk + 1) * kStack;
  // A chunk the memory manager hands out again can hold pages its last use
  // left resident: those above the first stack are dropped, as a fresh
  // mapping has none (nothing is kept there until a stack is handed out).
  const uintptr_t above_first = Address(first) + kStack;
  ASSERT_EQ(madvise(reinterpret_cast<void*>(above_first), chunk_past - above_first, MADV_DONTNEED), 0);
  for (int n : {1, 2, 5, 30}) {
    SCOPED_TRACE(testing::Message() << n << " stacks handed out");
    while (kStacksPerChunk - model_.FreshLeft() < n && !HasFailure()) Take();
    ASSERT_FALSE(HasFailure());
    for (size_t at = 0; at < kStack; at += page) EXPECT_TRUE(resident(Address(held_.back()) + at));
    int resident_above = 0;
    for (uintptr_t at = Address(held_.back()) + kStack; at < chunk_past; at += page) {
      if (resident(at)) ++resident_above;
    }
    EXPECT_EQ(resident_above, 0) << "pages above the stacks handed out";
  }
}

// The interpreter's spare stack beside the pool: a thread keeps the last
// stack it gave back, counted as free, and takes it again without the pool.
class StackPoolSpareTest : public testing::Test {
 protected:
  void SetUp() override {
    // Any spare this thread kept from earlier runs goes back to the list, so
    // that each case starts without one.
    VMStackPool_Create();
    uint8_t* left = VMStackPool_AllocCached();
    EXPECT_NE(left, nullptr);
    uint8_t* other = VMStackPool_AllocCached();
    EXPECT_NE(other, nullptr);
    VMStackPool_Free(left);
    VMStackPool_Free(other);
    in_use_ = VMStackPool_InUse();
    free_ = VMStackPool_FreeCount();
  }

  int32_t in_use_ = 0;
  int32_t free_ = 0;
};

TEST_F(StackPoolSpareTest, AGivenBackStackIsTheThreadsNextAndCountsAsFree) {
  uint8_t* stack = VMStackPool_AllocCached();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(VMStackPool_InUse(), in_use_ + 1);
  VMStackPool_FreeCached(stack);
  EXPECT_EQ(VMStackPool_InUse(), in_use_);
  EXPECT_EQ(VMStackPool_FreeCount(), free_);
  // The spare comes back first, ahead of the pool's list.
  EXPECT_EQ(VMStackPool_AllocCached(), stack);
  EXPECT_EQ(VMStackPool_InUse(), in_use_ + 1);
  // With a spare kept already, a second stack given back goes to the list.
  uint8_t* second = VMStackPool_AllocCached();
  ASSERT_NE(second, nullptr);
  VMStackPool_FreeCached(stack);
  VMStackPool_FreeCached(second);
  EXPECT_EQ(VMStackPool_InUse(), in_use_);
  EXPECT_EQ(VMStackPool_FreeCount(), free_);
  EXPECT_EQ(VMStackPool_Alloc(), second) << "the list's head";
  EXPECT_EQ(VMStackPool_AllocCached(), stack) << "the spare";
  VMStackPool_Free(second);
  VMStackPool_Free(stack);
}

TEST_F(StackPoolSpareTest, ThePoolHandsTheSpareOutOnlyBeforeANewChunk) {
  uint8_t* spare = VMStackPool_AllocCached();
  ASSERT_NE(spare, nullptr);
  VMStackPool_FreeCached(spare);
  // Emptying the pool by its figures takes the list and the run first, then
  // the spare, and makes no chunk.
  std::vector<uint8_t*> held;
  while (VMStackPool_FreeCount() > 0 && held.size() < 10000) held.push_back(VMStackPool_Alloc());
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), spare);
  EXPECT_EQ(VMStackPool_FreeCount(), 0);
  for (uint8_t* stack : held) EXPECT_TRUE(VMStackPool_Free(stack));
  EXPECT_EQ(VMStackPool_InUse(), in_use_);
  EXPECT_EQ(VMStackPool_FreeCount(), free_);
}

TEST_F(StackPoolSpareTest, AnEndingThreadGivesItsSpareBackToTheList) {
  uint8_t* kept = nullptr;
  std::thread worker([&kept] {
    kept = VMStackPool_AllocCached();
    VMStackPool_FreeCached(kept);
  });
  worker.join();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(VMStackPool_InUse(), in_use_);
  EXPECT_EQ(VMStackPool_FreeCount(), free_);
  // Freed last, so the list's head.
  uint8_t* next = VMStackPool_Alloc();
  EXPECT_EQ(next, kept);
  VMStackPool_Free(next);
}

}  // namespace

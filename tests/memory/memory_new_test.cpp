// The global operator new and delete of this binary (core/global_new.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "core/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memory_test::Address;
using memory_test::ConsoleCapture;
using memory_test::OutOfMemoryRecorder;

// Keeps results alive so that no allocation is optimised away.
void* volatile g_sink = nullptr;

// That is 1099511627776 bytes, the figure the failure messages below spell out, so changing the
// size means changing those texts too.
constexpr size_t kAbsurd = size_t{1} << 40;

TEST(MemoryNew, SizeZeroGivesAUniqueBlock) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b);
}

TEST(MemoryNew, StorageIsZeroFilled) {
  for (size_t size : {size_t{24}, size_t{500}, size_t{16384}, size_t{20000}}) {
    SCOPED_TRACE(size);
    // The block is filled with 0xEE and given back first, so that a new block made from the same
    // storage would show stale bytes if it were not cleared. The sizes run from a small class up
    // to 20000, which is beyond the largest class of 16384.
    void* dirty = ::operator new(size);
    std::memset(dirty, 0xEE, size);
    ::operator delete(dirty);
    auto* p = static_cast<unsigned char*>(::operator new[](size));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(0, p[i]) << i;
    ::operator delete[](p, size);
  }
}

TEST(MemoryNew, FailureReportsCallsTheCallbackAndThrows) {
  OutOfMemoryRecorder oom;
  ConsoleCapture console;
  EXPECT_THROW(g_sink = ::operator new(kAbsurd), std::bad_alloc);
  // The recorder's count runs on over both failures in this test: 1 after the scalar form, 2 after
  // the array form.
  EXPECT_EQ(1, OutOfMemoryRecorder::calls());
  EXPECT_TRUE(OutOfMemoryRecorder::flag());
  EXPECT_EQ("Memory allocation failed: Attempting to allocate 1099511627776 bytes\n", OutOfMemoryRecorder::text());
  EXPECT_TRUE(console.Contains("Peak memory used = "));
  EXPECT_THROW(g_sink = ::operator new[](kAbsurd), std::bad_alloc);
  EXPECT_EQ(2, OutOfMemoryRecorder::calls());
}

TEST(MemoryNew, FailureWithoutACallbackStillReportsAndThrows) {
  ConsoleCapture console;
  EXPECT_THROW(g_sink = ::operator new(kAbsurd), std::bad_alloc);
  EXPECT_TRUE(console.Contains("Memory allocation failed: Attempting to allocate 1099511627776 bytes"));
}

TEST(MemoryNew, NoThrowFormsReturnNull) {
  OutOfMemoryRecorder oom;
  EXPECT_EQ(nullptr, ::operator new(kAbsurd, std::nothrow));
  EXPECT_EQ(nullptr, ::operator new[](kAbsurd, std::nothrow));
  EXPECT_EQ(nullptr, ::operator new(kAbsurd, std::align_val_t{64}, std::nothrow));
  // The nothrow forms swallow only the exception. Each of the three refusals, the aligned one
  // included, still reaches the callback once.
  EXPECT_EQ(2 + 1, OutOfMemoryRecorder::calls());
  void* p = ::operator new(40, std::nothrow);
  EXPECT_NE(nullptr, p);
  ::operator delete(p, std::nothrow);
}

int g_handler_calls = 0;

TEST(MemoryNew, TheNewHandlerRunsBeforeTheRequestIsRetried) {
  g_handler_calls = 0;
  std::new_handler previous = std::set_new_handler([] { ++g_handler_calls; });
  // Armed directly before the request, so that no other allocation uses up the failure. The first
  // try fails, the handler runs and returns, and the second try succeeds, which makes exactly one
  // handler call.
  MemoryManager::SetFailCountdown(1);
  void* p = ::operator new(100);
  MemoryManager::SetFailCountdown(0);
  // Countdown and handler are both put back before the checks, since they are global and would
  // otherwise act on later allocations.
  std::set_new_handler(previous);
  EXPECT_NE(nullptr, p);
  EXPECT_EQ(1, g_handler_calls);
  ::operator delete(p);
}

struct alignas(256) OverAligned {
  char bytes[300];
};

TEST(MemoryNew, AlignedFormsHonourTheAlignment) {
  auto* one = new OverAligned;
  // The 300 bytes are padded to the alignment, so each element takes 512 bytes and the array at
  // least 1536.
  auto* many = new OverAligned[3];
  EXPECT_EQ(0u, Address(one) % 256);
  EXPECT_EQ(0u, Address(many) % 256);
  // The struct has no initialiser, so zeros here can only come from the storage operator new
  // returned.
  for (char c : one->bytes) EXPECT_EQ(0, c);
  delete one;
  delete[] many;

  for (size_t alignment : {size_t{16}, size_t{64}, size_t{4096}}) {
    for (size_t size : {size_t{0}, size_t{8}, size_t{1000}}) {
      void* p = ::operator new(size, std::align_val_t{alignment});
      EXPECT_EQ(0u, Address(p) % alignment) << alignment << " " << size;
      ::operator delete(p, size, std::align_val_t{alignment});
      void* q = ::operator new[](size, std::align_val_t{alignment}, std::nothrow);
      EXPECT_EQ(0u, Address(q) % alignment);
      ::operator delete[](q, std::align_val_t{alignment});
    }
  }
}

TEST(MemoryNew, DeleteFormsReleaseLargeBlocks) {
  // The count is compared with its earlier value, not with zero, because other large blocks may be
  // alive in this process.
  const MemoryStats before = memory_test::Stats();
  void* a = ::operator new(5000);
  void* b = ::operator new[](6000);
  void* c = ::operator new(7000, std::align_val_t{512});
  ::operator delete(a, 5000);
  ::operator delete[](b);
  ::operator delete(c, std::align_val_t{512});
  ::operator delete(nullptr);
  EXPECT_EQ(before.large_blocks, memory_test::Stats().large_blocks);
}

}  // namespace

// The stack walk over the program's own unwinder: the caller comes first, the
// frames go outwards, the limit holds, and a signal handler can take one.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>

#include "pal/stack_trace.h"

namespace {

void* g_return_into_outer = nullptr;  // where the inner function returns to
void* g_return_into_test = nullptr;   // where the outer function returns to

[[gnu::noinline]] int Inner(void** frames, int max, bool capture) {
  g_return_into_outer = __builtin_return_address(0);
  const int n = capture ? pal::CaptureStackTrace(frames, max) : pal::WalkStack(frames, max);
  asm volatile("" ::: "memory");  // no tail call
  return n;
}

[[gnu::noinline]] int Outer(void** frames, int max, bool capture) {
  g_return_into_test = __builtin_return_address(0);
  const int n = Inner(frames, max, capture);
  asm volatile("" ::: "memory");
  return n;
}

bool InFunction(void* address, void* function) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  const auto f = reinterpret_cast<uintptr_t>(function);
  return a > f && a < f + 4096;
}

TEST(StackTraceTest, TheCallerComesFirstAndTheFramesGoOutwards) {
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "CaptureStackTrace" : "WalkStack");
    void* frames[64] = {};
    const int n = Outer(frames, 64, capture);
    ASSERT_GE(n, 3);
    EXPECT_TRUE(InFunction(frames[0], reinterpret_cast<void*>(&Inner)));
    EXPECT_EQ(frames[1], g_return_into_outer);
    EXPECT_EQ(frames[2], g_return_into_test);
    for (int i = 0; i < n; ++i) EXPECT_NE(frames[i], nullptr) << i;
  }
}

TEST(StackTraceTest, TheLimitHolds) {
  for (const int max : {1, 2, 3}) {
    void* frames[4] = {};
    EXPECT_EQ(Outer(frames, max, false), max);
    EXPECT_EQ(frames[max], nullptr);
  }
  void* none[1] = {};
  EXPECT_EQ(pal::WalkStack(none, 0), 0);
  EXPECT_EQ(pal::WalkStack(nullptr, 8), 0);
  EXPECT_EQ(pal::CaptureStackTrace(none, 0), 0);
}

void* g_in_handler[32];
volatile int g_in_handler_count = 0;
void* g_return_into_the_test = nullptr;

void Handler(int) { g_in_handler_count = pal::WalkStack(g_in_handler, 32); }

[[gnu::noinline]] void RaiseHere() {
  g_return_into_the_test = __builtin_return_address(0);
  raise(SIGUSR1);
  asm volatile("" ::: "memory");
}

TEST(StackTraceTest, ASignalHandlerWalksOutThroughTheSignalFrame) {
  struct sigaction action = {};
  struct sigaction old = {};
  action.sa_handler = Handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  RaiseHere();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_GE(g_in_handler_count, 3);
  // Out of the handler, through the signal frame and raise, back into the
  // function that raised it and on to this test.
  bool reached = false;
  for (int i = 1; i < g_in_handler_count; ++i) reached = reached || g_in_handler[i] == g_return_into_the_test;
  EXPECT_TRUE(reached);
}

}  // namespace

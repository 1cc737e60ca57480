// The main of every test binary.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef ENGINE_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#ifndef ENGINE_MEMORY_TESTS
#include "engine/static_init.h"
#endif

int main(int argc, char** argv) {
#ifndef ENGINE_MEMORY_TESTS
  // The engine's start values come first, as in the program. (The memory
  // manager's own tests link the memory manager alone.)
  StaticInit_Run();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#ifdef ENGINE_TEST_LEAK_CHECK
  // The leak check runs here, while every thread the system libraries
  // started (the GL driver's workers among them) waits idle, instead of
  // among the exit handlers, which stop those threads while the check
  // walks their stacks. It ends the process as the exit-time check would
  // when it finds a leak, and the exit-time check is then skipped.
  __lsan_do_leak_check();
#endif
  return result;
}

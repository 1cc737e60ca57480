// The main of every test binary.
#include <gtest/gtest.h>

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
  return RUN_ALL_TESTS();
}

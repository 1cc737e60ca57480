// The main of every test binary.
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef ENGINE_MEMORY_TESTS
#include "engine/static_init.h"
#endif

int main(int argc, char** argv) {
  // Tests draw on the software GL without its on-disk shader cache: they
  // must not read or fill the user's cache, and the cache's writer thread,
  // still storing the programs a test built when the process exits, stopped
  // the leak checker's pass at exit in parallel runs (its tracer crashed).
  // The games the tests start in child processes inherit the setting.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
#ifndef ENGINE_MEMORY_TESTS
  // The engine's start values come first, as in the program. (The memory
  // manager's own tests link the memory manager alone.)
  StaticInit_Run();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

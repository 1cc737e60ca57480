// The program's entry point.
#include <cstdio>

#include "core/memory_manager.h"
#include "core/static_init.h"

int main(int, char**) {
  // The start values of every subsystem, before anything else of the engine
  // runs; the memory manager's pools are switched on after them (the blocks
  // they made stay valid).
  StaticInit_Run();
  MemoryManager::Enable();
  std::printf("vesker 0.1.0 - game run-time engine\n");
  std::printf("No game is run yet: this build holds the platform core only.\n");
  StaticInit_Shutdown();
  return 0;
}

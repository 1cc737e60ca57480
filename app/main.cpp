// The program's entry point.
#include <cstdio>

#include "core/memory_manager.h"

int main(int, char**) {
  MemoryManager::Enable();
  std::printf("vesker 0.1.0 - game run-time engine\n");
  std::printf("No game is run yet: this build holds the platform core only.\n");
  return 0;
}

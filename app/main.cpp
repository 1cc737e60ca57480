// The program's entry point: "vesker -game FILE [-headless] ...".
#include "core/memory_manager.h"
#include "engine/static_init.h"
#include "engine/vesker_main.h"

int main(int argc, char** argv) {
  // The start values of every subsystem, before anything else of the engine
  // runs; the memory manager's pools are switched on after them (the blocks
  // they made stay valid).
  StaticInit_Run();
  MemoryManager::Enable();
  const int exit_code = Vesker_Main(argc, argv);
  StaticInit_Shutdown();
  return exit_code;
}

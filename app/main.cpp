// The program's entry point: "vesker -game FILE [-headless] ...".
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "engine/static_init.h"
#include "engine/vesker_main.h"
#include "gfx/game_window.h"
#include "pal/window_system.h"

namespace {

bool HeadlessRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-headless") == 0) return true;
  }
  return false;
}

// A real window when a display is there, else the null window system (no
// window, the fixed display); "-headless" runs without any window.
std::unique_ptr<pal::WindowSystem> ChooseWindowSystem(int argc, char** argv) {
  if (HeadlessRequested(argc, argv)) return nullptr;
  if (std::unique_ptr<pal::WindowSystem> sdl = pal::WindowSystem_CreateSdl()) return sdl;
  return std::make_unique<pal::NullWindowSystem>();
}

}  // namespace

int main(int argc, char** argv) {
  // The start values of every subsystem, before anything else of the engine
  // runs; the memory manager's pools are switched on after them (the blocks
  // they made stay valid).
  StaticInit_Run();
  MemoryManager::Enable();
  std::unique_ptr<pal::WindowSystem> windows = ChooseWindowSystem(argc, argv);
  GameWindow_SetSystem(windows.get());
  const int exit_code = Vesker_Main(argc, argv);
  GameWindow_SetSystem(nullptr);
  windows.reset();
  StaticInit_Shutdown();
  return exit_code;
}

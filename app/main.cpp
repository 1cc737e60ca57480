// The program's entry point: "vesker -game FILE [-headless] ...".
#include <cstring>
#include <memory>

#include "core/memory_manager.h"
#include "engine/static_init.h"
#include "engine/vesker_main.h"
#include "gfx/game_window.h"
#include "pal/error_dialog_sdl.h"
#include "pal/gpu_device.h"
#include "pal/playback.h"
#include "pal/system_heap.h"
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

// The device the back end makes: OpenGL through the window's context when
// there is a real window, else off-screen (EGL) when it starts, else the
// null device; "-headless" always takes the null device.
void InstallDeviceChoice(pal::WindowSystem* windows, bool headless) {
  pal::GpuDevice_InstallFactory([windows, headless]() -> std::unique_ptr<pal::GpuDevice> {
    if (headless) return pal::GpuDevice_CreateNull();
    if (windows != nullptr && windows->HasWindow()) {
      if (std::unique_ptr<GlContext> context = windows->CreateGlContext()) {
        if (std::unique_ptr<pal::GpuDevice> gl = pal::GpuDevice_CreateGl(std::move(context))) return gl;
      }
    }
    return pal::GpuDevice_CreateHeadless(false);
  });
}

}  // namespace

int main(int argc, char** argv) {
  pal::SystemHeap_KeepFreedMemory();
  // The start values of every subsystem, before anything else of the engine
  // runs; the memory manager's pools are switched on after them (the blocks
  // they made stay valid).
  StaticInit_Run();
  MemoryManager::Enable();
  std::unique_ptr<pal::WindowSystem> windows = ChooseWindowSystem(argc, argv);
  GameWindow_SetSystem(windows.get());
  InstallDeviceChoice(windows.get(), HeadlessRequested(argc, argv));
  // Sound through SDL2 audio; "-headless" plays none (the null device).
  std::unique_ptr<pal::PlaybackBackend> sound;
  if (!HeadlessRequested(argc, argv)) sound = pal::Playback_CreateSdl();
  pal::Playback_Install(sound.get());
  // A windowed run shows failures in a message box and runtime errors in the
  // "Code Error" box; without a real window the null box and the null dialog
  // write them to standard error.
  std::unique_ptr<pal::MessageBox> box;
  std::unique_ptr<pal::Dialog> dialog;
  if (windows != nullptr && dynamic_cast<pal::NullWindowSystem*>(windows.get()) == nullptr) {
    box = pal::WindowSystem_CreateMessageBox(windows.get());
    pal::InstallMessageBox(box.get());
    dialog = pal::ErrorDialog_CreateSdl();
    pal::InstallDialog(dialog.get());
  }
  const int exit_code = Vesker_Main(argc, argv);
  pal::InstallDialog(nullptr);
  dialog.reset();
  pal::InstallMessageBox(nullptr);
  box.reset();
  pal::GpuDevice_InstallFactory(nullptr);
  pal::Playback_Install(nullptr);
  sound.reset();
  GameWindow_SetSystem(nullptr);
  windows.reset();
  StaticInit_Shutdown();
  return exit_code;
}

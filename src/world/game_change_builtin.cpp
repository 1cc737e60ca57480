/*
 * Starts another game from script and gets the window ready for it. The built-in checks its
 * arguments and passes two texts to Process_Relaunch; the window function works on the live
 * window, the shared block and the graphics device. Neither calls the other.
 */
#include "world/game_change_builtin.h"

#include <vector>

#include "core/process_relaunch.h"
#include "core/shared_block_view.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "pal/window_system.h"
#include "value/arg_getters.h"
#include "value/error.h"

void F_GameChange(RValue* /*result*/, CScriptObject* /*self*/, CScriptObject* /*other*/,
                  int32_t argc, RValue* args) {
  if (argc < 2 || args == nullptr) {
    Error_Raise("game_change() - wrong number of arguments");
    return;
  }
  // Both texts are copied by the relaunch before anything else runs.
  const char* working_folder = ZZGetString(args, 0);
  const char* parameters = ZZGetString(args, 1);
  Process_Relaunch(working_folder, parameters);
}

void GameChange_LeaveFullScreen() {
  GameWindowState& window = GameWindow_State();
  pal::WindowSystem* system = window.system;
  if (system == nullptr || !window.created) return;
  system->SetFullscreen(false);
  SharedVeskerBlock_Get().data->full_screen.store(0);
  system->SetBordered(false);
  GR_D3D_Reset();
  // (0, 0) is the primary display's corner: the window covers that display.
  int32_t width = 0, height = 0;
  // The first display's size serves until the primary one is found: with 1280 listed first and a
  // primary of 1920 second, width ends at 1920.
  for (const pal::DisplayInfo& display : system->Displays()) {
    if (display.primary || width == 0) {
      width = display.bounds.Width();
      height = display.bounds.Height();
    }
    if (display.primary) break;
  }
  system->SetClientPosition(0, 0);
  // Without a display both stay 0, and the window is moved but keeps its size.
  if (width > 0 && height > 0) system->SetClientSize(width, height);
}

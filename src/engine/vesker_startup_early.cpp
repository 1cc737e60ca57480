// Vesker_EarlyInit: the first initialisation of a cycle, in its fixed order.
#include <cstdint>

#include "core/console.h"
#include "core/crc32.h"
#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "io/high_score_table.h"
#include "engine/builtin_registration.h"
#include "services/engine_globals.h"
#include "engine/frame_phases.h"
#include "services/game_header.h"
#include "engine/main_loop.h"
#include "services/run_state.h"
#include "engine/shared_block.h"
#include "engine/vesker_startup.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_front.h"
#include "gfx/surfaces.h"
#include "gfx/views.h"
#include "input/input_state.h"
#include "layer/room_draw.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/ref_string.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"
#include "core/embedded_images.h"
#include "particle/particle_system.h"
#include "world/depth_change_queue.h"

namespace {

// The memory manager's out-of-memory report: the failure text goes to the
// runtime error reporter.
void ReportOutOfMemory(const char* text, bool) { Error_Raise("%s", text != nullptr ? text : ""); }

// The game-state globals of the game start, the score display and the room
// change (their start values, before any game data is read).
void GiveGameStateStartValues() {
  Value_SetGameRunning(false);
  Run_DebugRelease();
  Run_PendingRoomChange = -1;
  Run_TransitionKind = 0;
  Run_Score = 0;
  Run_Lives = -1;
  Run_Health = 100.0;
  Run_CurrentRoomIndex = -1;
  ScoreDisplay& display = Run_ScoreDisplay();
  RefString_Release(display.caption_score);
  RefString_Release(display.caption_lives);
  RefString_Release(display.caption_health);
  display = ScoreDisplay{};
  display.show_score = true;
  display.show_score_set = false;
  display.show_lives = false;
  display.show_health = false;
  display.caption_health = RefString_New("Health: ");
  // view_current 0 and the application surface none (its size and the size
  // asked of it -1), cursor_sprite -1, no frame drawn, draw events on, and
  // game_id 0 until the header is read. The room drawer draws the
  // application surface into the window again, re-creates it at no saved
  // size and has asked the window for no size yet.
  RenderState_Reset();
  GR_ApplicationSurfaceResizeRequest = ApplicationSurfaceResize{};
  RoomDraw_Reset();
  GameWindow_State().cursor_sprite = -1;
  Run_SetDrawnFrameCount(0);
  Render_SetDrawEnabled(true);
  GameHeader().game_id = 0;
}

bool RunEarlySteps() {
  // 1. Out-of-memory reports go to the error reporter.
  MemoryManager::SetOutOfMemoryCallback(ReportOutOfMemory);
  // 2. The built-in image table is bound; no particle type or system is left.
  EmbeddedImages_Init();
  Particles_DestroyAll();
  // 3. The microsecond clock.
  Timing_Init();
  // 4. The CRC-32 table. (Common controls and the picture library have no
  //    counterpart here.)
  CRC32_InitTable();
  // 5. The input state. (The memory manager's global lock exists from the
  //    start.)
  IO_Reset();
  // 6. The shared engine block: an inherited one that cannot be mapped ends
  //    the process with code 1 inside SharedVeskerBlock_Open.
  if (!SharedVeskerBlock_Open()) {
    Run_ExitCode = 1;
    Vesker_CycleState().failed = true;
    return false;
  }
  // 7. The temporary folder, asked for (made at its first use).
  Platform_CreateTempDirectory();
  // 8. Drawing defaults: circles of 24 segments, both application-surface
  //    switches on, the view-port records unused.
  GR_Draw_SetCirclePrecision(24);
  GR_View_Init();
  // 9. The game-state globals.
  GiveGameStateStartValues();
  // 10, 11. The built-in variables: the name map, the 500-row table, the
  //    instance and the global rows.
  Variable_BuiltIn_Free();
  Variable_BuiltIn_Init();
  // 12. The legacy high-score table and the depth-change queue; the camera
  //    built-ins are the first rows of the emptied built-in function table.
  //    (The path table and the object-change queue are not built yet.)
  HighScore_Reset();
  DepthChangeQueue_Reset();
  BuiltinFunction_Clear();
  // Room for every row the registration appends, taken now: the camera rows
  // do not fill a first block of 500 cleared rows that is then copied.
  BuiltinFunction_Reserve(kBuiltinTotalCount);
  Camera_InitFunctions();
  // 13.
  ProcessMessages();
  return true;
}

}  // namespace

bool Vesker_EarlyInit() {
  Vesker_CycleState().early_init_done = true;
  try {
    return RunEarlySteps();
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
    return false;
  }
}

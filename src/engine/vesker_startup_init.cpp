// Vesker_Init and Vesker_LoadAndStartGame: reading the game data file,
// the loader's two passes, the window, graphics and input, preparing and
// starting the game.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/crc32.h"
#include "core/job_manager.h"
#include "core/process_messages.h"
#include "core/thread.h"
#include "debug/debugger.h"
#include "engine/options_ini.h"
#include "vm/debug_support.h"
#include "ds/ds_native.h"
#include "services/async_event.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "engine/frame_phases.h"
#include "services/frame_timing.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "services/game_options.h"
#include "engine/main_loop.h"
#include "services/platform_services.h"
#include "engine/vesker_startup.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/texture_load_manager.h"
#include "input/input_state.h"
#include "sprite/background.h"
#include "sprite/sprite_table.h"
#include "sprite/sprite_texture_hooks.h"
#include "value/exception.h"
#include "particle/particle_shapes.h"
#include "skeleton/skeleton_sprite.h"
#include "ext/wallpaper_link.h"
#include "services/wallpaper_mode.h"
#include "value/error.h"
#include "value/error_dialog.h"
#include "vm/code_load_state.h"
#include "vm/variables.h"

namespace {

// The cycle fails: nothing more of the game runs, and the process ends with
// exit code 1 after its shutdown.
void FailCycle() {
  Vesker_CycleState().failed = true;
  Run_ExitCode = 1;
}

void Trace(const char* text) { TraceConsole->Output("%s", text); }

// Window_Create with the game's window settings.
void CreateGameWindow() {
  const GameHeaderData& header = GameHeader();
  WindowCreateParams params;
  if (header.window_width > 0 && header.window_height > 0) {
    params.requested_width = header.window_width;
    params.requested_height = header.window_height;
  }
  params.options = header.info_flags;
  params.display_name = header.display_name;
  params.cursor_option = GameOptions_Has(kOptionShowCursor) ? 1 : 0;
  params.alt_enter_option = GameOptions_Has(kOptionAltEnterFullScreen);
  params.wallpaper = Wallpaper_IsActive();
  params.wallpaper_monitor_mode = WallpaperMode().monitor_mode;
  params.wallpaper_monitor_index = WallpaperMode().monitor_index;
  // The window stays hidden until the first present shows it; its loss of
  // activation to another program asks for the pause event.
  GameWindow_SetHooks(WindowHooks{Run_RequestPauseEvent});
  Window_Create(params);
  // Frame pacing works from the primary display's refresh rate (60 when the
  // system does not say).
  FrameTiming_Settings().refresh_rate = 60.0;
  for (const pal::DisplayInfo& d : GameWindow_State().system->Displays()) {
    if (d.primary && d.refresh_hz > 0) FrameTiming_Settings().refresh_rate = d.refresh_hz;
  }
}

// Steps 12: clear the input state, open the record or playback file.
void InitInput() {
  Trace("IO Init\n");
  IO_Init();
}

// Step 19: the debug server, unless the header keeps the debugger quiet.
// Outside debug mode "NewDebugger" is switched on and the server started;
// in debug mode only with "NewDebugger" or a newer-format game.
void StartDebugServer() {
  const GameHeaderData& header = GameHeader();
  if (header.debugger_quiet != 0) return;
  OptionsIniSettings& ini = OptionsIni_Settings();
  const bool debug_mode = Engine_Settings().debug_mode || ini.debug;
  if (!debug_mode) {
    ini.new_debugger = true;
  } else if (!ini.new_debugger && !header.format2) {
    return;
  }
  const int32_t port = header.debugger_port > 0 ? static_cast<int32_t>(header.debugger_port) : kDebuggerDefaultPort;
  // The link switches the console capture on for older-format games.
  Debug_StartServer(port, ini.debug_host.c_str(), ini.debug_port, header.format2);
}

void RunInitSteps() {
  // 1. The thread-local mark of the main thread.
  Thread_InitMainThread();
  // 2. The error dialog needs no window of its own: the platform layer's
  //    dialog serves it from program start.
  Trace("Create Error Form\n");
  // 3. The job manager and its workers.
  if (g_JobManager == nullptr) JobManager_Startup();
  // 4. The texture load manager, its lock, and what it asks of sprites.
  TextureLoadManager_Create()->EnableLock();
  Sprite_InstallTextureLoadHooks();
  // 5. The banner.
  OutputConsole.Output(
      "\n***************************************\n*     Zevo Games Vesker v%d.%d(%d)[r%d]    *\n"
      "***************************************\t \n",
      2023, 1100, 0, 453);
  // 6. The reference-counted strings' lock exists from program start.
  // 7. Find and read the data file and its companions.
  if (!VeskerLoadGame()) {
    // The loader has said what it could not find; without any path (headless,
    // or the file dialog cancelled) it says nothing, so say it here.
    if (Engine_Settings().game_file.empty()) {
      DebugOutputConsole.Output("No game data file: give one with -game FILE\n");
    }
    FailCycle();
    return;
  }
  // 8. The first pass: strings, header, built-in registration, names.
  Trace("Get Resolution\n");
  if (!Code_Load()) {
    DebugOutputConsole.Output("Failed to load the game\n");
    FailCycle();
    return;
  }
  // 9. The window, in the installed window system (none under -headless
  //    and in most tests: then there is no window and the run goes on).
  Trace("Create Window\n");
  if (GameWindow_State().system != nullptr && !Run_Headless && !Engine_Settings().headless) {
    CreateGameWindow();
  }
  // 10-11. The graphics device over the installed device choice (the null
  //    device when none is installed). None of the devices has a vertical
  //    blank to wait for, so the loop times its frames by sleeping.
  FrameTiming_Settings().vsync_timing_unsupported = true;
  Trace("Init Graphics\n");
  Trace("GR_D3D_Init()\n");
  {
    const GameHeaderData& header = GameHeader();
    const int32_t width = header.window_width > 0 ? header.window_width : 640;
    const int32_t height = header.window_height > 0 ? header.window_height : 480;
    GR_D3D_Init(header.info_flags, width, height);
  }
  Trace("Background_InitTextures()\n");
  Background_InitTextures();
  Trace("Sprite_InitTextures()\n");
  Sprite_InitTextures();
  // 12.
  InitInput();
  // 13.
  Trace("Process Messages\n");
  ProcessMessages();
  // 14. The splash picture (nothing under -headless).
  Trace("Splash!\n");
  Win32_ShowSplash();
  // 15. The first graphics frame (the main loop's first turn ends it).
  Trace("Start Frame\n");
  GR_D3D_StartFrame();
  // 16. The particle shape textures, made by the first draw that needs them.
  Trace("Part Create Textures\n");
  ParticleShapes_CreateTexturesAtFirstUse();
  // 17. The interpreter's break table: every slot free.
  Trace("Debug Init Remote Interface\n");
  Trace("VM Init\n");
  Breakpoint_ClearAllAndPollCount();
  // 18. The wallpaper companion link, connected once; after this only its
  //    ping period reconnects it.
  if (Wallpaper_IsActive()) {
    Trace("Wallpaper Network\n");
    if (NetworkManager_Get() == nullptr) NetworkManager_Connect(NetworkManager_Create());
  }
  // 19. The debug server.
  StartDebugServer();
  // 20.
  Trace("Create Load Form\n");
  Trace("Do The Work\n");
  Vesker_LoadAndStartGame();
  // 21. The skeleton loader's errors, once, with the last one.
  if (Skeleton_ErrorCount() > 0) {
    char text[kErrorMessageSize];
    std::snprintf(text, sizeof text,
                  "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
                  Skeleton_ErrorCount(), Skeleton_LastError().c_str());
    Error_ShowDialog(text, true);
  }
}

bool RunLoadAndStart() {
  // 1.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  CRC32_InitTable();
  // 2.
  Trace("LoadGameData()\n");
  CodeLoadState& block = CodeLoad_State();
  if (!LoadGameData(block.base, block.size)) {
    DebugOutputConsole.Output("Failed to load the game\n");
    FailCycle();
    return false;
  }
  // 3. The global byte array.
  OutputConsole.Output("Variable_Global_Init()\n");
  Variable_Global_Init();
  // 4.
  OutputConsole.Output("PrepareGame()\n");
  if (!PrepareGame()) {
    // The loader showed its message; the game never starts.
    FailCycle();
    return false;
  }
  // 5-11. The game start, the frame marks, the banner, the profiler and
  //    the debugger wait.
  OutputConsole.Output("Run_Start\n");
  Run_StartMainLoop();
  Vesker_CycleState().game_loaded = true;
  // 12. The audio system's status reaches the game as a system event.
  Audio_PostSystemStatus();
  return true;
}

}  // namespace

void Vesker_Init() {
  try {
    RunInitSteps();
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

bool Vesker_LoadAndStartGame() {
  try {
    return RunLoadAndStart();
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
    return false;
  }
}

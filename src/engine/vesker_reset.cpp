// The central engine reset: every subsystem's globals back to their start
// values, in an order where nothing is freed before what refers to it.
#include "multiplayer/rollback_state.h"
#include "audio/audio_front.h"
#include "builtins/string_placeholder_cache.h"
#include "core/console.h"
#include "core/job_manager.h"
#include "core/thread.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "ds/ds_store.h"
#include "services/async_event.h"
#include "engine/builtin_registration.h"
#include "engine/command_line.h"
#include "services/engine_globals.h"
#include "services/engine_settings.h"
#include "engine/frame_phases.h"
#include "services/frame_timing.h"
#include "services/frame_values.h"
#include "services/game_data.h"
#include "services/game_header.h"
#include "services/game_load_error.h"
#include "services/game_options.h"
#include "services/game_paths.h"
#include "engine/game_flow.h"
#include "engine/languages.h"
#include "engine/main_loop.h"
#include "engine/options_ini.h"
#include "services/platform_services.h"
#include "services/run_state.h"
#include "engine/saved_game.h"
#include "engine/shared_block.h"
#include "engine/static_init.h"
#include "engine/time_sources.h"
#include "net/http_threads.h"
#include "net/socket_table.h"
#include "engine/vesker_startup.h"
#include "ext/extension_package.h"
#include "ext/native_functions.h"
#include "gfx/gif_recording.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/render_front.h"
#include "gfx/game_window.h"
#include "gfx/camera_manager.h"
#include "gfx/views.h"
#include "gfx/window_helpers.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"
#include "io/buffer_async.h"
#include "io/buffer_table.h"
#include "interaction/gestures.h"
#include "layer/room_draw.h"
#include "physics/physics_world.h"
#include "value/error.h"
#include "value/error_dialog.h"
#include "value/exception.h"
#include "value/gc.h"
#include "value/gc_write_target.h"
#include "value/method.h"
#include "value/object_prototype.h"
#include "value/ref_array.h"
#include "value/script_object.h"
#include "value/temp_string.h"
#include "value/value_links.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_load_state.h"
#include "vm/debug_support.h"
#include "vm/extended.h"
#include "vm/interpreter.h"
#include "vm/script.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/with_block.h"
#include "layer/effects_manager.h"
#include "world/layer_records.h"
#include "gfx/room_views.h"
#include "world/depth_change_queue.h"
#include "world/event_dispatch.h"
#include "gfx/texture_load_manager.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"
#include "ext/wallpaper.h"
#include "ext/wallpaper_link.h"
#include "services/wallpaper_mode.h"

namespace {
VeskerCycleState g_cycle;
}  // namespace

VeskerCycleState& Vesker_CycleState() { return g_cycle; }

void Vesker_ResetCycle() {
  // The room copies first: a copy's destruction runs its instances' Clean Up
  // events, which need the interpreter and the world still in place.
  GameFlow_Reset();
  // The cameras before the world: the camera-script instance is let go.
  CameraManager_Reset();
  // The effects manager's script instance likewise; its pool is forgotten.
  g_EffectsManager.Reset();
  // The interpreter side first: breakpoints and cached lines name code, the
  // scripts and the code table own code objects.
  DebugSupport_ResetState();
  Debug_ResetState();
  JS_ForgetPrototypes();
  Script_ResetState();
  Code_TableReset();
  Code_ResetState();
  vm::Interpreter_ResetState();
  VM_WithResetState();
  VM_ExtendedResetState();
  Exception_ResetState();
  Error_ResetState();
  ErrorDialog_Reset();
  Method_ResetState();
  World_Reset();
  EventDispatch_Reset();
  Room_FreeAll();
  // After the rooms (and their worlds): fixture definitions, joint records
  // and their id counters.
  Physics_Reset();
  Layer_ResetGlobals();
  DepthChangeQueue_Reset();
  // The gesture records hold maps of the ds tables.
  Gesture_Reset();
  // The wallpaper companion link, its state and the mode.
  NetworkManager_Destroy();
  Wallpaper_Reset();
  WallpaperMode_Reset();
  // The sockets, servers and reliable UDP (they hold buffers), the settings.
  Network_Reset();
  // Threads first (they hold requests), then the records (they hold maps).
  Http_ResetThreads();
  AsyncEvent_Reset();
  // Time sources hold callbacks and argument copies in the object container.
  TimeSource_ResetAll();
  DS_ResetTables();
  BufferAsync_Reset();
  InputRecorder_Reset();
  SavedGame_Reset();
  Buffer_ResetTable();
  // The built-ins' own records: native libraries, queued async events, the
  // debug overlay and the placeholder texts.
  DLL_Reset();
  Gamepad_Reset();
  GamepadMapping_ResetDatabase();
  Extension_ResetPackages();
  DebugOverlay_Reset();
  String_ResetPlaceholderCache();

  // The loader's blocks and records.
  GameData_Free();
  CodeLoad_Reset();
  GameLoad_ResetErrors();
  BuiltinRegistration_Reset();
  Variable_BuiltIn_Reset();
  Variable_SetGlobalObject(nullptr);
  Variable_FreeTables();

  // Every script object, then the collector and the start values of the
  // ordered static initialisation (object table, name tables, clock, ...).
  GC_StopWorker();
  ScriptObject_DeleteAll();
  Array_ResetState();
  GC_ResetWriteTargets();
  Value_ResetLinks();
  JS_SetObjectPrototype(nullptr);
  TempString_Shutdown();
  ScriptObject_SetDefaultSlotCount(0);
  StaticInit_Shutdown();
  Timing_Shutdown();
  StaticInit_Run();

  // The engine core's own records.
  MainLoop_Reset();
  FrameTiming_Reset();
  FramePhases_Reset();
  // No rollback game: its session, record, input definition and switches.
  Rollback_ResetAll();
  FrameValues_Reset();
  RunState_Reset();
  GameHeader_Reset();
  GameOptions_Reset();
  Languages_Reset();
  OptionsIni_Reset();
  GamePaths_Reset();
  RawFrameLog_Close();
  VirtualKey_FreeAll();

  // The texture load manager's requests and settings.
  TextureLoadManager_Reset();
  // The input state and the display records.
  IO_Reset();
  GameWindow_Reset();
  RenderState_Reset();
  Views_Reset();
  RoomViews_Reset();
  RoomDraw_Reset();
  WindowHelpers_Reset();
  Gif_Reset();
  // The draw colour, alpha and depth a restarted game starts with.
  Primitives_Reset();
  Graphics::SetDrawDepth(0.0f);

  Run_PendingRoomChange = -1;
  g_cycle = VeskerCycleState{};
}

void Vesker_ResetEngine() {
  Vesker_ResetCycle();
  // The audio front end's process values (instance ids, the voice limit).
  AudioStatic_Init();
  JobManager_Destroy();
  // No thread is the main thread until the next start-up marks one.
  Thread_ShutdownMainThread();
  PlatformServices_Reset();
  SharedVeskerBlock_Close();
  CommandLine_Reset();
  EngineSettings_Reset();
  EngineGlobals_Reset();
  Console_Reset();
  Run_PendingRoomChange = -1;
}

// Vesker_ExitCleanup and Vesker_Shutdown: what a cycle frees after its main
// loop, in the fixed order of the shutdown.
#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/platform_helpers.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "ds/ds_store.h"
#include "engine/builtin_registration.h"
#include "sequence/sequence_playback.h"
#include "services/game_data.h"
#include "engine/game_flow.h"
#include "io/high_score_table.h"
#include "services/run_state.h"
#include "engine/vesker_startup.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/surfaces.h"
#include "gfx/texture_table.h"
#include "gfx/vertex_formats.h"
#include "input/input_recording.h"
#include "input/input_state.h"
#include "io/buffer_table.h"
#include "io/file_builtins.h"
#include "sprite/background.h"
#include "sprite/font_table.h"
#include "interaction/gestures.h"
#include "sprite/sprite_table.h"
#include "value/exception.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/code_load_state.h"
#include "vm/script.h"
#include "world/instance.h"
#include "net/http_threads.h"
#include "net/socket_table.h"
#include "world/motion_grid.h"
#include "ext/wallpaper.h"
#include "ext/wallpaper_link.h"
#include "particle/particle_system.h"
#include "world/room.h"
#include "world/room_table.h"
#include "video/video_player.h"

namespace {

// Runs one step; a script exception it throws is reported and the caller
// goes on with the next step.
template <typename Step>
void Guarded(Step step) {
  try {
    step();
  } catch (const ZZKZLException& e) {
    Exception_Unhandled(&e.value);
  }
}

}  // namespace

void Vesker_ExitCleanup() {
  Guarded([] {
    // The profile dump of "-profiledump"; the game controllers, the raw
    // frame log and the virtual keys, then the recorder's buffers.
    if (Profiler_DumpsToFile()) Profiler_Dump();
    IO_Shutdown();
    InputRecorder_Reset();
  });
}

void Vesker_Shutdown() {
  // The room copies first (after a "-headless" run the game end never ran
  // and the running room is still there): a copy's destruction runs its
  // instances' Clean Up events, which need the built-in functions.
  Guarded([] { GameFlow_FreeRooms(); });
  // 1-3. The gesture recognizers and their queued events (touch arrives from
  //      the window layer as finished events, so no pointer records are
  //      queued); every socket and server, reliable UDP's peers and
  //      pending packets, then the socket layer itself (so an engine started
  //      again in this process starts it again); the sequence instances,
  //      sequences and animation curves.
  Guarded([] { Gesture_DestroyAll(); });
  Guarded([] { SequenceManager_Free(); });
  // The wallpaper companion link goes before the socket layer; the
  // wallpaper state's structs go with the game's objects.
  Guarded([] {
    NetworkManager_Destroy();
    Wallpaper_Reset();
  });
  Guarded([] { Network_Shutdown(); });
  // Running HTTP transfers stop and their threads are joined before the
  // async list and its requests go.
  Guarded([] { Http_ResetThreads(); });
  // 4. The legacy high-score table, when it changed.
  Guarded([] { HighScore_SaveIfChanged(kHighScoreFileName); });
  // 5. The built-in function table.
  Guarded([] { BuiltinRegistration_Reset(); });
  // 6, 7. The motion grids; the running room is none; the room table and
  //       order are emptied.
  Guarded([] {
    MotionGrid_FreeAll();
    Run_CurrentRoomIndex = -1;
    Room_FreeAll();
  });
  // 8-13. The particles, emitters, types and systems with the shape
  //       textures; the instance-id map, the carried instances, the object
  //       lists and definitions. (The sprites go after the backgrounds.)
  Guarded([] { Particles_Shutdown(); });
  Guarded([] { World_Reset(); });
  // 14. The temporary folder.
  Guarded([] { Platform_DeleteTempDirectory(); });
  // 15. The vertex formats.
  Guarded([] { VertexFormat_FreeAll(); });
  // 16. The backgrounds, their textures and names.
  Guarded([] { Background_Shutdown(); });
  // The sprites: their names, frame textures and records.
  Guarded([] { Sprite_Shutdown(); });
  // 17. Every texture: the surfaces' render targets first (they leave the
  //     target stack and the surface map is emptied), then the texture table
  //     with the back-end textures of its records.
  Guarded([] {
    GR_Surface_FreeAll();
    GR_Texture_FreeAllWithBackends();
  });
  // 18. The scripts.
  Guarded([] { Script_Free(); });
  // 19. The built-in variable table's rows.
  Guarded([] { Variable_BuiltIn_Free(); });
  // 20. The fonts: every font of the table and the default font.
  Guarded([] { Font_Init(); });
  // 21. The binary files still open are written.
  Guarded([] { File_CloseAllBinaryFiles(); });
  // 22, 23. The paths and timelines, the game data, code and debug blocks.
  Guarded([] {
    GameData_Free();
    CodeLoad_Reset();
  });
  // 24, 25. The profiler and the debugger link; the audio system.
  Guarded([] {
    Profiler_Shutdown();
    Debug_DestroyLink();
  });
  // The debug overlay's views and the variable references they hold.
  Guarded([] { DebugOverlay_Reset(); });
  // The video's decode thread and its sound end before the audio system.
  Guarded([] { VideoPlayer_Shutdown(); });
  Guarded([] { Audio_ShutdownSystem(); });
  // 26. Every surface.
  Guarded([] { GR_Surface_FreeAll(); });
  // 28. The graphics device.
  Guarded([] { GR_D3D_Finish(); });
  // 29. The window.
  Guarded([] { Window_Destroy(); });
  // 30. Buffers, the collector's globals, the data structures, a full
  //     collection and the generations.
  Guarded([] { Buffer_FreeAll(); });
  Guarded([] { GC_ReleaseGlobals(); });
  Guarded([] { DS_DestroyAll(); });
  Guarded([] { GC_CollectAll(); });
  Guarded([] { GC_ResetGenerations(); });
}

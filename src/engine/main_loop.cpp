// One turn of the main loop and its start (see main_loop.h).
#include "engine/main_loop.h"

#include "audio/audio_facade.h"
#include "core/console.h"
#include "core/job_manager.h"
#include "core/process_messages.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "debug/profiler.h"
#include "services/engine_globals.h"
#include "engine/frame_phases.h"
#include "services/frame_timing.h"
#include "services/game_header.h"
#include "services/engine_settings.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "engine/time_sources.h"
#include "gfx/graphics.h"
#include "input/input_state.h"
#include "interaction/virtual_keys.h"
#include "value/temp_string.h"
#include "value/value_links.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

// Live wallpaper: the occlusion test runs every 60th turn, every 10th while
// the window is covered.
constexpr uint64_t kOcclusionTestEvery = 60;
constexpr uint64_t kOcclusionTestEveryCovered = 10;

struct MainLoopPrivate {
  MainLoopState state;
  FpsCounter fps;
  std::atomic<bool> debug_held{false};
  bool wallpaper_mode = false;
  OcclusionTest occlusion_test = nullptr;
  AudioUpdateStep audio_update = nullptr;
};

MainLoopPrivate s_loop;
pal::RecursiveLock s_main_game_lock;

// Step 4: this turn's target; false when the turn is unpaced.
bool TurnTarget(int32_t* target) {
  *target = kDefaultTargetFPS;
  if (GameHeader().format2) {
    Timing_Update();
    if (Timing_GetTargetFPS() > 0.0) {
      *target = static_cast<int32_t>(Timing_GetFPS());
      return *target > 0;
    }
    return false;
  }
  *target = FrameTiming_RoomTarget(Run_Room);
  return true;
}

// Step 6: the wait itself (queued jobs, then parked objects, then the sleep).
void SpendWait(int64_t wait) {
  const DebugMarkerScope marker("TimingWait", 0xFF804040u);
  if (g_JobManager != nullptr) {
    JobTaskQueue* queue = g_JobManager->GetMainThreadQueue();
    if (queue != nullptr && queue->GetPendingCount() > 0) {
      wait = g_JobManager->RunMainThreadTasks(wait);
    }
  }
  if (wait > 0) wait = Run_DeleteParkedObjects(wait);
  s_loop.state.last_wait = wait;
  Timing_Sleep(wait, true);
}

// Step 10: true when the wallpaper window is covered (the turn runs no frame).
bool WallpaperCovered() {
  if (!s_loop.wallpaper_mode) return false;
  MainLoopState& st = s_loop.state;
  ++st.wallpaper_turns;
  const uint64_t every = st.covered ? kOcclusionTestEveryCovered : kOcclusionTestEvery;
  if (st.wallpaper_turns % every == 0) {
    st.covered = s_loop.occlusion_test != nullptr && s_loop.occlusion_test();
  }
  return st.covered;
}

}  // namespace

pal::RecursiveLock& Run_MainGameLock() { return s_main_game_lock; }

MainLoopState& MainLoop_State() { return s_loop.state; }

int64_t MainLoop_TakeRealTime(int32_t which) {
  if (which < 0 || which > 1) return 0;
  const int64_t value = s_loop.state.real_time_accumulators[which];
  s_loop.state.real_time_accumulators[which] = 0;
  return value;
}

int32_t FrameTiming_RoomTarget(CRoom* room) {
  if (room == nullptr) return kDefaultTargetFPS;
  if (room->m_speed <= 0) room->m_speed = 1;
  return room->m_speed;
}

void Run_MainLoopIteration() {
  MainLoopState& st = s_loop.state;
  const FrameTimingSettings& settings = FrameTiming_Settings();

  // 1. The frame's scratch strings start again.
  TempString_Reset();

  // 2. While the game runs, the game side takes its copy of the touch slots.
  if (Value_GameRunning()) IO_CopyTouchSlots();

  // 3. Turn start, frame mark, real time.
  st.turn_start = Timing_Microseconds();
  if (st.frame_mark > st.turn_start) st.frame_mark = st.turn_start;
  const int64_t since_previous = st.turn_start - st.previous_turn_start;
  st.previous_turn_start = st.turn_start;
  if (since_previous > 0) {
    st.real_time_accumulators[0] += since_previous;
    st.real_time_accumulators[1] += since_previous;
    TimeSource_AddRealTime(since_previous);
  }

  // 4. Target fps.
  int32_t target = kDefaultTargetFPS;
  st.paced = TurnTarget(&target);
  st.target_fps = st.paced ? target : 0;

  // The profiler's frame (nothing while it is off).
  Profiler_StartFrame();

  // 5, 6. The wait (not while the debugger switched the frame limiter off);
  //       the profiler's own time of the last frame is not the game's.
  st.last_wait = 0;
  if (settings.frame_pacing && settings.timing_method != kTimingMethodRenderer && Debug_Link().frame_limiter) {
    ProfilerScope wait_sample(kRegionRoomSpeedSync);
    const int64_t elapsed = st.turn_start - st.frame_mark - static_cast<int64_t>(Profiler_PreviousOverhead());
    int64_t wait = FrameTiming_Wait(st.paced, target, elapsed);
    if (settings.timing_method == kTimingMethodVsync && !settings.vsync_timing_unsupported) {
      st.swap_interval = settings.vsync ? 1 : 0;
      if (st.paced && FrameTiming_VsyncMultiple(settings.refresh_rate, target, &st.swap_interval)) {
        wait = 0;
      }
    }
    SpendWait(wait);
  }

  // 8. Nothing more before the game has started (or once it has ended).
  if (!Value_GameRunning()) {
    Profiler_EndFrame();
    return;
  }

  // 9. Frame mark and the fps counter.
  const int64_t now = Timing_Microseconds();
  st.frame_mark = now;
  Run_FPS = s_loop.fps.Frame(now);

  // 10. Live wallpaper covered: no frame.
  if (WallpaperCovered()) {
    Profiler_EndFrame();
    return;
  }

  // 11. The game frame, under the main game lock.
  pal::LockHold hold(s_main_game_lock);
  (s_loop.audio_update != nullptr ? s_loop.audio_update : Audio_Update)();

  // 12. Held or paused by the debugger: only the profiler's frame end and
  //     the debugger's tick.
  if (s_loop.debug_held.load() || Debug_LinkPaused()) {
    Profiler_EndFrame();
    Debug_Tick();
    return;
  }

  // 13. Window re-fit: the requested size for a few turns, then a device reset.
  int32_t& refit = Graphics::Frame().reset_countdown;
  if (refit > 1) {
    GR_Window_ApplyRequestedSize();
    --refit;
  } else if (refit == 1) {
    GR_D3D_Reset();
    refit = 0;
  }

  // 14-18. Begin the graphics frame, run the game frame, present.
  GR_D3D_StartFrame();
  // The step inside the profiler's step measurement (its region 21).
  Profiler_BeginStep();
  Run_Frame();
  Profiler_EndStep();
  ++st.frames_run;
  // The virtual keys over the frame, in window pixels.
  VirtualKey_Draw();
  GR_D3D_EndFrame(Run_PendingRoomChange < 0 && Render_DrawEnabled());

  // 19. The room change between frames; the game may end here.
  if (Run_HandleRoomChange()) {
    Profiler_EndFrame();
    return;
  }

  // 20.
  Profiler_EndFrame();
  Debug_Tick();
}

void Run_StartMainLoop() {
  if (!Value_GameRunning()) {
    Value_SetGameRunning(true);
    Run_Start();
  }
  s_loop.debug_held.store(false);
  // The profiler, unless the header keeps the debugger quiet.
  if (GameHeader().debugger_quiet == 0) {
    const EngineSettings& es = Engine_Settings();
    Profiler_Init(es.profile_dump_file.c_str(), es.profile_dump_number);
  }
  Debug_EnterMainLoop();
  const int64_t now = Timing_Microseconds();
  s_loop.state.frame_mark = now;
  s_loop.state.previous_turn_start = now;
  s_loop.fps.Restart(now);
  Run_FPS = 0;
  ProcessMessages();
  OutputConsole.Output("**********************************.\n");
  OutputConsole.Output("Entering main loop.\n");
  OutputConsole.Output("**********************************.\n");
  Run_SetLastFrameTime(Timing_Microseconds());
  // The window closed while start-up waited for the debugger (its quit
  // was taken there): no frame runs.
  if (Debug_WindowClosedDuringWait()) Value_SetGameRunning(false);
}

void Run_DebugHold() { s_loop.debug_held.store(true); }
void Run_DebugRelease() { s_loop.debug_held.store(false); }
bool Run_DebugIsHeld() { return s_loop.debug_held.load(); }

void Run_DebugStepFrame() {
  if (!Value_GameRunning() || !s_loop.debug_held.load()) return;
  pal::LockHold hold(s_main_game_lock);
  ProcessMessages();
  Run_Frame();
  if (Run_PendingRoomChange == -1 && Render_DrawEnabled()) {
    GR_D3D_EndFrame(true);
    GR_D3D_StartFrame();
  }
  if (!Run_HandleRoomChange()) ProcessMessages();
}

void MainLoop_SetWallpaperMode(bool on) { s_loop.wallpaper_mode = on; }
void MainLoop_SetOcclusionTest(OcclusionTest test) { s_loop.occlusion_test = test; }

void MainLoop_Reset() {
  s_loop.state = MainLoopState{};
  Graphics::Frame().reset_countdown = 0;
  s_loop.fps = FpsCounter{};
  s_loop.debug_held.store(false);
  s_loop.wallpaper_mode = false;
  s_loop.occlusion_test = nullptr;
  s_loop.audio_update = nullptr;
}

void MainLoop_SetAudioUpdate(AudioUpdateStep step) { s_loop.audio_update = step; }

#include "engine/frame_phases.h"

#include "core/console.h"
#include "core/run_flags.h"
#include "core/shared_block_view.h"
#include "core/timing.h"
#include "debug/debug_overlay.h"
#include "debug/debugger.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_playback.h"
#include "services/async_event.h"
#include "engine/event_passes.h"
#include "services/frame_values.h"
#include "services/game_options.h"
#include "engine/game_flow.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "gfx/texture_load_manager.h"
#include "world/room_walk.h"
#include "services/run_state.h"
#include "engine/saved_game.h"
#include "engine/time_sources.h"
#include "interaction/input_events.h"
#include "input/input_state.h"
#include "input/gamepad.h"
#include "layer/effects_manager.h"
#include "layer/layer_animation.h"
#include "layer/room_draw.h"
#include "value/gc.h"
#include "value/value_links.h"
#include "net/socket_table.h"
#include "world/collision_pass.h"
#include "world/event_current.h"
#include "world/event_dispatch.h"
#include "particle/particle_system.h"
#include "world/event_lists.h"
#include "video/video_player.h"
#include "world/pending_instance_work.h"
#include "ext/wallpaper_link.h"
#include "services/wallpaper_mode.h"

namespace {

struct FramePhaseState {
  int64_t last_frame_time = 0;
  FrameBody body = nullptr;
  void* body_user = nullptr;
  FrameHook hook = nullptr;
  void* hook_argument = nullptr;
  bool collects = true;
  int32_t drawn_frames = 0;
  int32_t room_switches = 0;
  // The pause event: asked for by the window, on for one frame.
  bool pause_requested = false;
  bool pause_active = false;
};

FramePhaseState s_frame;

// The debug overlay's timing marker around a phase (closed when the scope
// ends, also by an exception: "Update" closes after everything it holds).
using PhaseMarker = DebugMarkerScope;

// The pending-work rule after a pass: the queued instance work is applied,
// and the update phase stops when a room change is now pending.
bool AppliedAndStillInRoom() {
  UpdateActiveLists();
  return New_Room == kRoomChangeNone;
}

// Previous positions and the animation advance of every active instance;
// notes whether some instance runs a timeline and whether some has a path.
void StorePreviousAndAnimate(bool* some_timeline, bool* some_path) {
  // The flag words seen, gathered into one word and tested once after the
  // walk.
  uint32_t seen_flags = 0;
  Room_ForEachActive(Run_Room, [&](CInstance* instance) {
    instance->xprevious = instance->x;
    instance->yprevious = instance->y;
    if (instance->m_pPathTimeline) {
      instance->m_pPathTimeline->pathPositionPrevious = instance->m_pPathTimeline->pathPosition;
      if (instance->m_pPathTimeline->pathIndex >= 0) *some_path = true;
    }
    // Without a sprite there are no frames to wrap over: the advance alone.
    if (instance->sprite_index < 0) {
      instance->image_index += instance->image_speed;
    } else {
      instance->AdvanceAnimation();
    }
    seen_flags |= instance->m_instanceFlags;
  });
  if (seen_flags & INSTANCE_FLAG_TIMELINE_RUNNING) *some_timeline = true;
}

// Each of the running room's legacy background slots moves by its speed.
void ScrollBackgrounds() {
  if (Run_Room == nullptr) return;
  PhaseMarker marker("Scroll", 0xFF008080u);
  for (CBackGround& slot : Run_Room->m_backgrounds) {
    if (slot.index < 0) continue;
    slot.x += slot.hspeed;
    slot.y += slot.vspeed;
  }
}

}  // namespace

void Run_BeginFrame() {
  const int64_t now = Timing_Microseconds();
  DeltaTime = now - s_frame.last_frame_time;
  s_frame.last_frame_time = now;
  // The render-state cache and its flush belong to the renderer, which keeps
  // no cached state yet.
}

void Run_ProcessIO() {
  PhaseMarker marker("IO&Zevo", 0xFF00FF00u);
  IO_UpdateFrame();
  // A request since the last frame turns the pause event on for this frame;
  // the next frame without one turns it off again.
  if (s_frame.pause_requested) {
    s_frame.pause_requested = false;
    DebugOutputConsole.Output("Pause event has been registered for this frame\n");
    s_frame.pause_active = true;
  } else if (s_frame.pause_active) {
    DebugOutputConsole.Output("Pause event has been unregistered\n");
    s_frame.pause_active = false;
  }
}

void Run_RequestPauseEvent() { s_frame.pause_requested = true; }
bool Run_PauseEventActive() { return s_frame.pause_active; }

void Run_Update() {
  PhaseMarker marker("Update", 0xFF0000FFu);
  if (s_frame.body != nullptr) s_frame.body(s_frame.body_user);
  bool some_timeline = false;
  bool some_path = false;
  // Sprite events an earlier update queued and never broadcast (it ended
  // at a room change) are not this room's.
  SpriteMessageEvents_Clear();
  StorePreviousAndAnimate(&some_timeline, &some_path);
  // 3. Layer scrolling and element animation (format-2 games).
  Room_UpdateLayerAnimation();
  // 4. Begin step.
  Sequence_RunObjectEvent(3, 1);
  HandleStep(1);
  if (!AppliedAndStillInRoom()) return;
  // 5. Network polling.
  Network_Poll();
  if (!AppliedAndStillInRoom()) return;
  // 6. Timelines.
  if (some_timeline) {
    Run_TimeLineStep();
    if (!AppliedAndStillInRoom()) return;
  }
  // 7. Time sources.
  Run_UpdateTimeSources();
  if (!AppliedAndStillInRoom()) return;
  // 8. Alarms.
  HandleAlarm();
  if (!AppliedAndStillInRoom()) return;
  // 9-11. Keyboard, joystick and mouse events.
  IO_HandleKeyboardEvents();
  if (!AppliedAndStillInRoom()) return;
  Joystick_HandleEvents();
  if (!AppliedAndStillInRoom()) return;
  IO_HandleMouseEvents();
  if (!AppliedAndStillInRoom()) return;
  // 12. Layer effects. 13. Sequences, then the step.
  g_EffectsManager.Update();
  Sequence_UpdateRoom(Run_Room);
  Sequence_RunObjectEvent(3, 0);
  HandleStep(0);
  Sprite_BroadcastMessageEvents();
  if (!AppliedAndStillInRoom()) return;
  // 14. Motion.
  const bool physics_stepped = HandleInstanceMovement(some_path);
  if (!AppliedAndStillInRoom()) return;
  // 15. Outside-room, boundary and view events.
  HandleOther();
  if (!AppliedAndStillInRoom()) return;
  // 16. Async events.
  Run_ProcessAsyncEvents();
  if (!AppliedAndStillInRoom()) return;
  // 17. Collision events, unless a physics world stepped.
  if (!physics_stepped) {
    HandleCollision();
    if (!AppliedAndStillInRoom()) return;
  }
  // 18. End step.
  Sequence_RunObjectEvent(3, 2);
  HandleStep(2);
  if (!AppliedAndStillInRoom()) return;
  // 19. The particle systems, when no room change is pending.
  if (New_Room == kRoomChangeNone) {
    PhaseMarker marker("ParticleSystem_UpdateAll", 0xFF80FF00u);
    ParticleSystem_UpdateAll();
  }
  // 20. The wallpaper companion link: its ping period and the messages
  //     received (configuration and subscription events reach the instances
  //     in this frame).
  if (Wallpaper_IsActive()) {
    NetworkManager_ProcessAll();
    if (!AppliedAndStillInRoom()) return;
  }
}

void Run_Draw() {
  if (New_Room != kRoomChangeNone) return;
  {
    PhaseMarker marker("Draw", 0xFF00FFFFu);
    // Images requested by earlier draws are moved on before this frame draws.
    if (TextureLoadManager* loads = TextureLoadManager_Get()) loads->Update();
    Room_RemoveDeadInstances(false);
    if (Render_DrawEnabled()) {
      DrawRoom();
      UpdateActiveLists();
    }
    // The cursor sprite shows its next image in the next frame.
    ++RoomDraw_CursorImage();
  }
  ScrollBackgrounds();
  VideoPlayer_Update();
  UpdateActiveLists();
  ++s_frame.drawn_frames;
}

void Run_CollectGarbage() {
  if (New_Room != kRoomChangeNone || !s_frame.collects) return;
  PhaseMarker marker("Garbage Collector", 0xFFFF0000u);
  GC_Update(-1);
}

namespace {

// The game's freeze option is on and the game window exists but another
// program's window is the active one: the frame stops after its input.
bool FrozenWhileInactive() {
  if (!GameOptions_Has(kOptionFreezeInactive)) return false;
  if (!GameWindow_State().created) return false;
  return SharedVeskerBlock_Get().data->window_active.load() == 0;
}

}  // namespace

void Run_Frame() {
  if (s_frame.hook != nullptr) {
    s_frame.hook(s_frame.hook_argument);
    return;
  }
  Run_BeginFrame();
  if (Run_IsLoadQueued()) Run_PerformQueuedLoad();
  Run_ProcessIO();
  if (FrozenWhileInactive()) return;
  Run_Update();
  Run_Draw();
  Run_CollectGarbage();
}

bool Run_HandleRoomChange() {
  const int32_t pending = New_Room;
  switch (pending) {
    case kRoomChangeNone:
      return false;
    case kRoomChangeEndGame:
    case kRoomChangeAbort:
      Value_SetGameRunning(false);
      return true;
    case kRoomChangeLoadGame:
      Run_LoadPendingGame();
      return false;
    case kRoomChangeRestart:
      Run_End();
      Gamepad_PostConnectedEvents();
      Debug_ResumeBreakpoints();
      Run_Start();
      return false;
    default:
      break;
  }
  // A code that names no room slot (negative, or beyond the rooms) aborts the
  // game; it never grows the room copies.
  if (pending < 0 || pending >= Room_GetCount()) {
    New_Room = kRoomChangeAbort;
    Value_SetGameRunning(false);
    return true;
  }
  SwitchRoom(pending);
  ++s_frame.room_switches;
  return false;
}

void Run_SetLastFrameTime(int64_t microseconds) { s_frame.last_frame_time = microseconds; }
int64_t Run_GetLastFrameTime() { return s_frame.last_frame_time; }

void Run_SetFrameHook(FrameHook hook, void* argument) {
  s_frame.hook = hook;
  s_frame.hook_argument = argument;
}

void Run_SetFrameBody(FrameBody body, void* user) {
  s_frame.body = body;
  s_frame.body_user = user;
}

void Run_SetFrameCollects(bool collects) { s_frame.collects = collects; }

int32_t Run_DrawnFrameCount() { return s_frame.drawn_frames; }
void Run_SetDrawnFrameCount(int32_t count) { s_frame.drawn_frames = count; }
int32_t Run_RoomSwitchCount() { return s_frame.room_switches; }

void FramePhases_Reset() { s_frame = FramePhaseState{}; }

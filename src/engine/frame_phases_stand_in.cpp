// stand-in: see frame_phases_stand_in.h.
#include "engine/frame_phases_stand_in.h"

#include "core/timing.h"
#include "engine/engine_globals.h"
#include "engine/frame_values_stand_in.h"
#include "engine/game_start_stand_in.h"
#include "engine/run_state.h"
#include "input/io_clear_stand_in.h"
#include "value/gc.h"
#include "value/value_links.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {


// State kept from one frame to the next. The member defaults are the start values, and
// FramePhases_Reset relies on them, so a new field needs its default here.
struct FramePhaseState {
  int64_t last_frame_time = 0;
  FrameBody body = nullptr;
  void* body_user = nullptr;
  FrameHook hook = nullptr;
  void* hook_argument = nullptr;
  bool collects = true;
  int32_t drawn_frames = 0;
  int32_t room_switches = 0;
};

FramePhaseState s_frame;

void Run_Update() {
  if (s_frame.body != nullptr) s_frame.body(s_frame.body_user);
}

void Run_Draw() {
  // The body that ran in Run_Update may have set a room change; such a frame is not counted as
  // drawn.
  if (Run_PendingRoomChange != kRoomChangeNone) return;
  ++s_frame.drawn_frames;
}

}  // namespace

void Run_BeginFrame() {
  const int64_t now = Timing_Microseconds();
  // Microseconds: a last time of 1000000 and a now of 1016000 give 16000. With the start value 0
  // the first difference is the whole clock reading, unless Run_SetLastFrameTime ran before.
  DeltaTime = now - s_frame.last_frame_time;
  s_frame.last_frame_time = now;
}

void Run_SetLastFrameTime(int64_t microseconds) { s_frame.last_frame_time = microseconds; }
int64_t Run_GetLastFrameTime() { return s_frame.last_frame_time; }

void Run_Frame() {
  // A hook replaces the whole frame: times, body, counter and collector step are left to it.
  if (s_frame.hook != nullptr) {
    s_frame.hook(s_frame.hook_argument);
    return;
  }
  Run_BeginFrame();
  Run_Update();
  Run_Draw();
  if (Run_PendingRoomChange == kRoomChangeNone && s_frame.collects) GC_Update(-1);
}

bool Run_HandleRoomChange() {
  // Copied first, because the room index case clears the global before it uses the code.
  const int32_t pending = Run_PendingRoomChange;
  switch (pending) {
    case kRoomChangeNone:
      return false;
    case kRoomChangeEndGame:
    case kRoomChangeAbort:
      Value_SetGameRunning(false);
      return true;
    case kRoomChangeLoadGame:
      Run_PendingRoomChange = kRoomChangeNone;
      IO_Clear();
      return false;
    case kRoomChangeRestart:
      Run_End();
      Run_Start();  // takes the first room of the room order
      return false;
    default:
      // Any other code is a room index (Run_StartRoom deals with one that names
      // no room; here the room table simply has no entry for it).
      Run_PendingRoomChange = kRoomChangeNone;
      Run_CurrentRoomIndex = pending;
      Run_Room = Room_Get(pending);
      // Counts every switch taken here, also one to the current room or to an index without a
      // room.
      ++s_frame.room_switches;
      return false;
  }
}

void Run_SetFrameBody(FrameBody body, void* user) {
  s_frame.body = body;
  s_frame.body_user = user;
}

void Run_SetFrameHook(FrameHook hook, void* argument) {
  s_frame.hook = hook;
  s_frame.hook_argument = argument;
}

void Run_SetFrameCollects(bool collects) { s_frame.collects = collects; }

int32_t Run_DrawnFrameCount() { return s_frame.drawn_frames; }
int32_t Run_RoomSwitchCount() { return s_frame.room_switches; }

// Also drops the body and the hook, so they must be set again afterwards.
void FramePhases_Reset() { s_frame = FramePhaseState{}; }

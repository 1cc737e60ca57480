// stand-in: see run_state_stand_in.h.
#include "engine/run_state_stand_in.h"

#include "core/console.h"
#include "engine/engine_globals.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "world/room.h"
#include "world/room_table.h"

// Holds the plain state values of the running game and takes room-change requests.
// Command_GotoRoom puts its request in Run_PendingRoomChange and switches no room itself.
// RunState_Reset restores the values defined here but leaves Run_PendingRoomChange alone.
int32_t Run_CurrentRoomIndex = -1;
int32_t Run_TransitionKind = 0;
int32_t Run_Score = 0;
int32_t Run_Lives = 0;
double Run_Health = 0.0;
int32_t Run_FPS = 0;

namespace {
ScoreDisplay g_score_display;
}  // namespace

ScoreDisplay& Run_ScoreDisplay() { return g_score_display; }

void Command_GotoRoom(int32_t index) {
  if (Run_PendingRoomChange == kRoomChangeEndGame || Run_PendingRoomChange == kRoomChangeAbort) {
    DebugOutputConsole.Output("Unable to change room when exiting the game\n");
    return;
  }
  Run_PendingRoomChange = index;
  Run_TransitionKind = 0;
  if (Room_Get(index) == nullptr) {
    // Overwrites the index stored above before raising, because Error_Raise may not return; an
    // index of -1 must not stay pending.
    Run_PendingRoomChange = kRoomChangeAbort;
    Error_Raise("Unexisting room number: %d", index);
  }
}

void RunState_Reset() {
  Run_CurrentRoomIndex = -1;
  Run_TransitionKind = 0;
  Run_Score = 0;
  Run_Lives = 0;
  Run_Health = 0.0;
  Run_FPS = 0;
  ScoreDisplay& display = g_score_display;
  // Released first, as the assignment below overwrites the pointers.
  RefString_Release(display.caption_score);
  RefString_Release(display.caption_lives);
  RefString_Release(display.caption_health);
  display = ScoreDisplay{};
}

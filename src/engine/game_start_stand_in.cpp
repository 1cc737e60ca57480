// stand-in: see game_start_stand_in.h.
#include "engine/game_start_stand_in.h"

#include "core/console.h"
#include "engine/engine_globals.h"
#include "engine/run_state.h"
#include "value/gc.h"
#include "value/value_links.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {
int32_t g_start_count = 0;
int32_t g_end_count = 0;
}  // namespace

void Run_Start() {
  ++g_start_count;
  const int32_t pending = Run_PendingRoomChange;
  // Returns before the room index or the pending change is touched, so the end request stays
  // readable afterwards.
  if (pending == kRoomChangeEndGame || pending == kRoomChangeAbort) {
    DebugOutputConsole.Output("Game ended before loading first room\n");
    Value_SetGameRunning(false);
    return;
  }
  int32_t room = pending;
  // Neither value names a room, so the room order decides: with order {3, 1} room 3 starts, and an
  // empty order gives 0. Another value, such as 5, is used as the room index itself.
  if (pending == -200 || pending == -1) {
    const std::vector<int32_t>& order = RoomOrder();
    room = order.empty() ? 0 : order.front();
  }
  OutputConsole.Output("About to startroom\n");
  // Run_StartRoom (room, first): the room becomes the current room.
  Run_PendingRoomChange = -1;
  Run_CurrentRoomIndex = room;
}

void Run_End() {
  ++g_end_count;
  Run_CurrentRoomIndex = -1;
  GC_Update(4);
}

int32_t Run_StartCount() { return g_start_count; }
int32_t Run_EndCount() { return g_end_count; }

// Clears the counts only; the current room and the pending change keep their values.
void GameStart_Reset() {
  g_start_count = 0;
  g_end_count = 0;
}

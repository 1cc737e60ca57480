// The room commands: each only queues a code in New_Room; the frame acts on
// it between frames.
#include "core/console.h"
#include "core/run_flags.h"
#include "debug/debugger.h"
#include "services/game_data.h"
#include "engine/game_flow.h"
#include "services/game_header.h"
#include "services/run_state.h"
#include "value/error.h"
#include "value/value_links.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {
GameEndScripts g_game_end_scripts;
}  // namespace

GameEndScripts& Run_GameEndScripts() { return g_game_end_scripts; }

namespace {

bool RoomExists(int32_t index) { return Room_Get(index) != nullptr; }
int32_t OrderFirst() {
  const std::vector<int32_t>& order = RoomOrder();
  return order.empty() ? -1 : order.front();
}
int32_t OrderLast() {
  const std::vector<int32_t>& order = RoomOrder();
  return order.empty() ? -1 : order.back();
}

}  // namespace

// The scans of the room order (world/room_table.h).
int32_t RoomOrder_ScanPrevious(int32_t room) { return RoomOrder_Previous(room); }

int32_t RoomOrder_ScanNext(int32_t room) { return RoomOrder_Next(room); }

void Command_GotoRoom(int32_t index) {
  if (New_Room == kRoomChangeEndGame || New_Room == kRoomChangeAbort) {
    DebugOutputConsole.Output("Unable to change room when exiting the game\n");
    return;
  }
  New_Room = index;
  Run_TransitionKind = 0;
  if (!RoomExists(index)) {
    // While a script runs the error leaves as a script exception and
    // New_Room keeps the index; when the reporter returns the game aborts.
    Error_Raise("Unexisting room number: %d", index);
    New_Room = kRoomChangeAbort;
  }
}

void Command_PreviousRoom() {
  if (Run_CurrentRoomIndex == OrderFirst()) {
    Error_Raise("Moving to previous room before the first room.");
    New_Room = kRoomChangeAbort;
    return;
  }
  Command_GotoRoom(RoomOrder_ScanPrevious(Run_CurrentRoomIndex));
}

void Command_NextRoom() {
  if (Run_CurrentRoomIndex == OrderLast()) {
    Error_Raise("Moving to next room after the last room.");
    New_Room = kRoomChangeAbort;
    return;
  }
  Command_GotoRoom(RoomOrder_ScanNext(Run_CurrentRoomIndex));
}

void Command_RestartRoom() { Command_GotoRoom(Run_CurrentRoomIndex); }

void Command_RestartGame() {
  New_Room = kRoomChangeRestart;
  if (GameHeader().format2 && GameHeader().debugger_quiet == 0) {
    Debug_LogEvent(2, "Game restarted");
  }
}

namespace {

// Clears the flag when the scope ends, also by an exception.
class GameEndRunning {
 public:
  explicit GameEndRunning(GameEndScripts& scripts) : scripts_(scripts) { scripts_.running = true; }
  ~GameEndRunning() { scripts_.running = false; }
  GameEndRunning(const GameEndRunning&) = delete;
  GameEndRunning& operator=(const GameEndRunning&) = delete;

 private:
  GameEndScripts& scripts_;
};

}  // namespace

void Command_EndGame() {
  // (A restart asked for by the debugger link would suspend this; the link
  // is not built.)
  GameEndScripts& scripts = Run_GameEndScripts();
  {
    GameEndRunning running(scripts);
    CScriptObject* global = Value_GlobalObject();
    for (int32_t i = 0; i < scripts.count; ++i) {
      CCode code(scripts.codes[static_cast<size_t>(i)]);
      RValue result;
      RValue_SetUndefined(&result);
      // A run that fails reports its error text; the next script still runs.
      Code_ExecuteReport(global, global, &code, &result, 0);
      if (RValue_IsRefKind(result.kind)) RValue_Free(&result);
    }
    scripts.count = -1;
  }
  New_Room = kRoomChangeEndGame;
}

#include "world/room_game_builtins.h"

#include "core/console.h"
#include "core/run_flags.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "value/arg_getters.h"
#include "vm/builtin_vars_global.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

// The room argument: a room reference gives its index, a reference of
// another kind raises the incorrect-type error (index -1), any other value
// is read as an int32; an index outside the room table raises the
// invalid-reference error. When the reporter returns the index goes on.
int32_t RoomArgument(int32_t argc, RValue* args) {
  if (argc < 1 || args == nullptr) return -1;
  // The count once the argument is read: a struct's valueOf may add rooms.
  return ZZGetRefIndexIn(
      args, 0, builtin_vars::kRefTagRoom, [] { return RefTable{Room_GetCount(), nullptr}; }, false, false);
}

// The order's first / last entry (-1 for an empty order).
bool IsFirstInOrder(int32_t room) {
  const std::vector<int32_t>& order = RoomOrder();
  return !order.empty() && order.front() == room;
}
bool IsLastInOrder(int32_t room) {
  const std::vector<int32_t>& order = RoomOrder();
  return !order.empty() && order.back() == room;
}

}  // namespace

void F_RoomGoto(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  Command_GotoRoom(RoomArgument(argc, args));
}

void F_RoomGotoPrevious(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Command_PreviousRoom();
}

void F_RoomGotoNext(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Command_NextRoom();
}

void F_RoomPrevious(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t room = RoomArgument(argc, args);
  const bool answered = Room_Get(room) != nullptr && !IsFirstInOrder(room);
  RValue_SetReal(result, answered ? RoomOrder_ScanPrevious(room) : -1.0);
}

void F_RoomNext(RValue* result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  const int32_t room = RoomArgument(argc, args);
  const bool answered = Room_Get(room) != nullptr && !IsLastInOrder(room);
  RValue_SetReal(result, answered ? RoomOrder_ScanNext(room) : -1.0);
}

void F_RoomRestart(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Command_GotoRoom(Run_CurrentRoomIndex);
}

void F_GameEnd(RValue*, CScriptObject*, CScriptObject*, int32_t argc, RValue* args) {
  if (argc >= 1 && args != nullptr) Run_ExitCode = ZZGetInt32(args, 0);
  // While the game-end scripts run, a game_end of theirs does nothing.
  if (Run_GameEndScripts().running) return;
  Command_EndGame();
  OutputConsole.Output("###game_end###%d\n", Run_ExitCode);
}

void F_GameRestart(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  Command_RestartGame();
}

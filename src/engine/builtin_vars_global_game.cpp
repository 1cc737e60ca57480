// Engine-wide rows of the room, the score, the game and the folders: room ..
// room_persistent. They read and write the engine's run state, the running
// room and the folder texts; the instance argument is never used.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/utf8.h"
#include "core/console.h"
#include "core/memory_manager.h"
#include "core/platform_helpers.h"
#include "core/timing.h"
#include "services/game_header.h"
#include "services/game_paths.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "value/arg_getters.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "vm/builtin_variables.h"
#include "vm/builtin_vars_global.h"
#include "vm/code_load_state.h"
#include "world/builtin_vars_game.h"
#include "world/event_dispatch.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/room_table.h"

namespace {

using builtin_vars::FlagAboveHalfOf;
using builtin_vars::kRefTagRoom;
using builtin_vars::NumberOf;
using builtin_vars::RoundedOf;
using builtin_vars::SetFlag;
using builtin_vars::SetNumber;

// Event numbers of the "other" events fired by lives and health.
constexpr int32_t kEventOther = 7;
// Passed as the event number, next to kEventOther, when SetLives sees the count drop from above
// zero to zero or below.
constexpr int32_t kOtherNoMoreLives = 6;
// The counterpart for SetHealth, with the same crossing rule.
constexpr int32_t kOtherNoMoreHealth = 9;
// instance_id of an instance that is not there.
constexpr double kNoInstance = -4.0;

// ---- Room and room order ----------------------------------------------------

bool GetRoom(CInstance*, int32_t, RValue* result) {
  RValue_SetRef(result, kRefTagRoom, Run_CurrentRoomIndex);
  return true;
}
bool SetRoom(CInstance*, int32_t, RValue* value) {
  // The current room index is not written here. The assignment is only a request, and
  // Command_GotoRoom decides what becomes of it.
  Command_GotoRoom(ZZGetInt32(value, 0));
  return true;
}

// An empty room order names no room: the room ref of -1.
bool GetRoomFirst(CInstance*, int32_t, RValue* result) {
  const std::vector<int32_t>& order = RoomOrder();
  // The test for an empty order must come first, because front() on an empty vector is undefined
  // behaviour.
  RValue_SetRef(result, kRefTagRoom, order.empty() ? -1 : order.front());
  return true;
}
bool GetRoomLast(CInstance*, int32_t, RValue* result) {
  const std::vector<int32_t>& order = RoomOrder();
  // Guarded like room_first. With a single room in the order both rows give the same reference.
  RValue_SetRef(result, kRefTagRoom, order.empty() ? -1 : order.back());
  return true;
}

bool GetTransitionKind(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Run_TransitionKind));
  return true;
}
bool SetTransitionKind(CInstance*, int32_t, RValue*) {
  // The assigned value is ignored, which is why the parameter has no name. Any write logs the
  // message and stores 0, yet returns true, so the script's assignment counts as done.
  DebugOutputConsole.Output(
      "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
      "SV_TransitionKind() .\n");
  Run_TransitionKind = 0;
  return true;
}

bool GetTransitionSteps(CInstance*, int32_t, RValue* result) {
  // The row has no storage behind it: it reads 0 whatever was written, and the setter accepts a
  // value and drops it.
  SetNumber(result, 0.0);
  return true;
}
bool SetTransitionSteps(CInstance*, int32_t, RValue*) { return true; }

// ---- Score, lives, health ---------------------------------------------------

bool GetScore(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Run_Score));
  return true;
}
bool SetScore(CInstance*, int32_t, RValue* value) {
  Run_Score = RoundedOf(value);
  return true;
}

bool GetLives(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(Run_Lives));
  return true;
}
bool SetLives(CInstance*, int32_t, RValue* value) {
  // The old count has to be saved before the store, since the event depends on crossing zero and
  // not on the new value alone. Going from 3 to 0 or from 2 to -1 fires it; going from 0 to -1
  // does not. Rounding comes first, so writing 0.4 over 1 stores 0 and fires too.
  const int32_t before = Run_Lives;
  Run_Lives = RoundedOf(value);
  // Dispatched after the store, so the handlers read the new count. A handler may write lives
  // again: lowering it further from zero does not fire the event a second time, but raising it
  // above zero and then lowering it does, from inside the first dispatch.
  if (before > 0 && Run_Lives <= 0) DispatchEventAll(kEventOther, kOtherNoMoreLives);
  return true;
}

bool GetHealth(CInstance*, int32_t, RValue* result) {
  SetNumber(result, Run_Health);
  return true;
}
bool SetHealth(CInstance*, int32_t, RValue* value) {
  // The same crossing test as for lives, but on an unrounded number: a drop from 1 to 0.4 leaves
  // health above zero and fires nothing. Storing NaN fires nothing either, and neither does the
  // write after it, because both comparisons are false for NaN.
  const double before = Run_Health;
  Run_Health = NumberOf(value);
  if (before > 0.0 && Run_Health <= 0.0) DispatchEventAll(kEventOther, kOtherNoMoreHealth);
  return true;
}

// ---- The game's header ------------------------------------------------------

bool GetGameId(CInstance*, int32_t, RValue* result) {
  SetNumber(result, static_cast<double>(GameHeader().game_id));
  return true;
}
bool GetGameDisplayName(CInstance*, int32_t, RValue* result) {
  RValue_SetString(result, GameHeader().display_name.c_str());
  return true;
}
bool GetGameProjectName(CInstance*, int32_t, RValue* result) {
  RValue_SetString(result, GameHeader().project_name.c_str());
  return true;
}

// ---- Folders ----------------------------------------------------------------

bool GetGameSaveId(CInstance*, int32_t, RValue* result) {
  RValue_SetPathWithSeparator(result, Win32_GetSavePrePend());
  return true;
}
bool GetWorkingDirectory(CInstance*, int32_t, RValue* result) {
  RValue_SetPathWithSeparator(result, WorkingDirectory());
  return true;
}
// A platform folder as text; undefined when the platform has none.
bool SetFolderOrUndefined(RValue* result, const char* folder) {
  if (folder == nullptr) {
    // The value the result held is released before its kind changes; otherwise whatever it
    // referred to would be lost without being freed.
    RValue_Free(result);
    RValue_SetUndefined(result);
  } else {
    RValue_SetString(result, folder);
  }
  return true;
}
bool GetTempDirectory(CInstance*, int32_t, RValue* result) {
  // The temp and cache folders keep the platform's text unchanged. No separator is added, in
  // contrast to game_save_id, working_directory and program_directory.
  return SetFolderOrUndefined(result, Platform_GetTempDirectory());
}
bool GetCacheDirectory(CInstance*, int32_t, RValue* result) {
  return SetFolderOrUndefined(result, Platform_GetCacheDirectory());
}
// The executable's folder: the module path up to and including its last
// separator, or the empty text when it has none.
bool GetProgramDirectory(CInstance*, int32_t, RValue* result) {
  const char* path = Win32_GetModulePath();
  // Looks for either kind of separator in one search, so a path that mixes them is cut at the
  // rightmost one.
  const char* last = UTF8_FindLastOf(path, '\\', '/');
  // The extra 1 keeps the separator in the folder. For C:\Games\a.exe the last separator is at
  // offset 8, so the first 9 characters, C:\Games\, are taken.
  const std::string folder =
      last != nullptr ? std::string(path, static_cast<size_t>(last - path) + 1) : std::string();
  RValue_SetPathWithSeparator(result, folder.c_str());
  return true;
}

// ---- The running room -------------------------------------------------------

bool GetInstanceCount(CInstance*, int32_t, RValue* result) {
  // Without a running room the count is -1, which a script can tell apart from a room that holds
  // no instances.
  SetNumber(result, Run_Room != nullptr ? static_cast<double>(Run_Room->m_Active.m_count)
                                               : -1.0);
  return true;
}

// instance_id[i]: the id of the i-th instance of the active list.
bool GetInstanceId(CInstance*, int32_t array_index, RValue* result) {
  // Set first, so that each early way out below already leaves the "no instance" answer in the
  // result.
  SetNumber(result, kNoInstance);
  const CRoom* room = Run_Room;
  if (room == nullptr || array_index < 0 || array_index >= room->m_Active.m_count) return true;
  // The active list is linked, so index i costs i steps and a script that loops over all ids pays
  // quadratically. Index 2 follows two links from the first instance. The null test ends the walk
  // if the list turns out shorter than its count.
  const CInstance* instance = room->m_Active.m_pFirst;
  for (int32_t i = 0; instance != nullptr && i < array_index; ++i)
    instance = instance->m_pNext;
  if (instance != nullptr) SetNumber(result, static_cast<double>(instance->m_id));
  return true;
}

// Kept apart from the getter below so that registration can also give it to the interpreter as a
// plain read returning a double.
double RoomWidth() { return Run_Room != nullptr ? static_cast<double>(Run_Room->m_width) : -1.0; }
bool GetRoomWidth(CInstance*, int32_t, RValue* result) {
  SetNumber(result, RoomWidth());
  return true;
}
bool SetRoomWidth(CInstance*, int32_t, RValue* value) {
  // Without a running room the write is dropped but still reported as done. The height, caption
  // and persistence setters treat a missing room the same way.
  if (Run_Room != nullptr) Run_Room->m_width = RoundedOf(value);
  return true;
}
// Must stay in step with the field read registered for room_height, which describes the same value
// and the same -1 without a room.
double RoomHeight() {
  return Run_Room != nullptr ? static_cast<double>(Run_Room->m_height) : -1.0;
}
bool GetRoomHeight(CInstance*, int32_t, RValue* result) {
  SetNumber(result, RoomHeight());
  return true;
}
bool SetRoomHeight(CInstance*, int32_t, RValue* value) {
  if (Run_Room != nullptr) Run_Room->m_height = RoundedOf(value);
  return true;
}

bool GetRoomCaption(CInstance*, int32_t, RValue* result) {
  // A missing room and a room without a caption both end up as null here and read as an empty
  // string.
  const char* caption = Run_Room != nullptr ? Run_Room->m_caption : nullptr;
  RValue_SetString(result, caption != nullptr ? caption : "");
  return true;
}
// A string with a text becomes the caption (a copy); any other value leaves
// the room without a caption.
bool SetRoomCaption(CInstance*, int32_t, RValue* value) {
  if (Run_Room == nullptr) return true;
  // The kind is masked before the comparison, as it can carry further bits. The order of the tests
  // matters: the string pointer may be looked at only once the kind is known to be a string, and
  // its text only once the pointer is not null.
  const bool has_text = (value->kind & KIND_MASK) == VALUE_STRING && value->pRefString != nullptr &&
                        value->pRefString->text != nullptr;
  Run_Room->SetCaption(has_text ? value->pRefString->text : nullptr);
  return true;
}

bool GetRoomSpeed(CInstance*, int32_t, RValue* result) {
  SetNumber(result, Timing_GetFPS());
  return true;
}
// Current-format data set the game's frame rate (unrounded, atomically, with
// the frame clock reset); older data the running room's speed (truncated).
// The rounded number must be above 0 (NaN is refused too; a number beyond
// the 32-bit range is not mistaken for a negative one).
bool SetRoomSpeed(CInstance*, int32_t, RValue* value) {
  const double number = NumberOf(value);
  // Written as a negated "above 0" because NaN fails every comparison and so lands in the error
  // branch. In the default rounding mode halves go to the even number: 0.5 rounds to 0 and is
  // refused, 0.51 rounds to 1 and passes. The rounded number serves only for this test.
  if (!(std::nearbyint(number) > 0.0)) {
    Error_Raise("Trying to set the room speed to a value <= 0.");
    return false;
  }
  // The same write has two targets. For 59.94, current-format data passes exactly 59.94 to the
  // frame timing, while older data stores 59 in the running room, or nothing when there is no
  // room.
  if (CodeLoad_State().header_version_flag) {
    Timing_SetTargetFPS(number);
  } else if (Run_Room != nullptr) {
    Run_Room->m_speed = builtin_vars::Truncated(number);
  }
  return true;
}

bool GetRoomPersistent(CInstance*, int32_t, RValue* result) {
  // Gives -1 instead of a flag, so a script can tell "no room" from "not persistent".
  if (Run_Room == nullptr) {
    SetNumber(result, -1.0);
  } else {
    SetFlag(result, Run_Room->m_persistent);
  }
  return true;
}
bool SetRoomPersistent(CInstance*, int32_t, RValue* value) {
  if (Run_Room != nullptr) Run_Room->m_persistent = FlagAboveHalfOf(value);
  return true;
}

}  // namespace

// Outside the unnamed namespace because the argument rows, not the game rows, register it:
// Variable_BuiltIn_RegisterGlobals passes it on as their argument_relative getter.
bool BuiltinVars_GetArgumentRelative(CInstance*, int32_t, RValue* result) {
  builtin_vars::SetNumber(result, Event_RelativeFlag ? 1.0 : 0.0);
  return true;
}

// Either slash counts as an ending, so saves/ stays as it is and saves becomes saves\. Null is
// taken as empty text, and empty text gives a lone backslash.
void RValue_SetPathWithSeparator(RValue* result, const char* text) {
  const char* source = text != nullptr ? text : "";
  const size_t length = std::strlen(source);
  // The length test protects the index: for an empty text, length - 1 would wrap around to a huge
  // unsigned number.
  if (length > 0 && (source[length - 1] == '/' || source[length - 1] == '\\')) {
    RValue_SetString(result, source);
    return;
  }
  std::string with_separator(source, length);
  with_separator += '\\';
  RValue_SetString(result, with_separator.c_str());
}

void InitWorkingDirectory() {
  // A folder that is already set wins, so calling this again changes nothing and anything that
  // wants a different folder must set it beforehand.
  if (WorkingDirectory() != nullptr) return;
  // The path of the game file must be known by now, since it goes straight into strrchr, which
  // does not accept null.
  const char* path = GameFilePath();
  const char* cut = std::strrchr(path, '/');
  // Backslashes are searched only when the path has no forward slash at all. With neither, the
  // folder set below is the empty text.
  if (cut == nullptr) cut = std::strrchr(path, '\\');
  const std::string folder =
      cut != nullptr ? std::string(path, static_cast<size_t>(cut - path) + 1) : std::string();
  WorkingDirectory_Set(folder.c_str());
  const char* rule = "#########################################################################\n";
  TraceConsole->Output("%s", rule);
  TraceConsole->Output("####!!!!$$$$$$ pwd - %s\n", WorkingDirectory());
  TraceConsole->Output("%s", rule);
}

// The order of the rows fixes their ids, as in the other groups; a row without a setter passes
// null.
void BuiltinVars_RegisterGame() {
  Variable_BuiltIn_Add("room", GetRoom, SetRoom);
  Variable_BuiltIn_Add("room_first", GetRoomFirst, nullptr);
  Variable_BuiltIn_Add("room_last", GetRoomLast, nullptr);
  Variable_BuiltIn_Add("transition_kind", GetTransitionKind, SetTransitionKind);
  Variable_BuiltIn_Add("transition_steps", GetTransitionSteps, SetTransitionSteps);
  Variable_BuiltIn_Add("score", GetScore, SetScore);
  Variable_BuiltIn_Add("lives", GetLives, SetLives);
  Variable_BuiltIn_Add("health", GetHealth, SetHealth);
  Variable_BuiltIn_Add("game_id", GetGameId, nullptr);
  Variable_BuiltIn_Add("game_display_name", GetGameDisplayName, nullptr);
  Variable_BuiltIn_Add("game_project_name", GetGameProjectName, nullptr);
  Variable_BuiltIn_Add("game_save_id", GetGameSaveId, nullptr);
  Variable_BuiltIn_Add("working_directory", GetWorkingDirectory, nullptr);
  Variable_BuiltIn_Add("temp_directory", GetTempDirectory, nullptr);
  Variable_BuiltIn_Add("cache_directory", GetCacheDirectory, nullptr);
  Variable_BuiltIn_Add("program_directory", GetProgramDirectory, nullptr);
  Variable_BuiltIn_Add("instance_count", GetInstanceCount, nullptr);
  Variable_BuiltIn_Add("instance_id", GetInstanceId, nullptr);
  // The room's size, which the interpreter also reads in place (its getter's
  // read alone).
  const int32_t room_width = Variable_BuiltIn_Count();
  // The count read just before this call is the id this row receives, and room_height gets the
  // next one. No other row may be registered before or between the two, or the settings below
  // would attach to the wrong rows.
  Variable_BuiltIn_Add("room_width", GetRoomWidth, SetRoomWidth);
  Variable_BuiltIn_Add("room_height", GetRoomHeight, SetRoomHeight);
  Variable_BuiltIn_SetRealGetter(room_width, RoomWidth);
  Variable_BuiltIn_SetRealGetter(room_width + 1, RoomHeight);
  // The same reads spelled out: the running room's field, -1 without a room
  // (a data member pointer is its offset in this ABI).
  static_assert(sizeof(&CRoom::m_width) == sizeof(std::ptrdiff_t), "a member pointer is an offset");
  // The address of the Run_Room variable, not the room it points to now. A later read thus follows
  // the pointer to whichever room is running then, and can see that there is none.
  const void* const room = &Run_Room;
  // The bits of the member pointer are taken as the byte offset of the width inside CRoom, and the
  // last value is the answer without a room. Getter, RoomWidth and this description must agree, so
  // a change to one has to be made in the others.
  Variable_BuiltIn_SetIntFieldRead(
      room_width, {room, static_cast<int32_t>(std::bit_cast<std::ptrdiff_t>(&CRoom::m_width)), -1.0});
  Variable_BuiltIn_SetIntFieldRead(
      room_width + 1,
      {room, static_cast<int32_t>(std::bit_cast<std::ptrdiff_t>(&CRoom::m_height)), -1.0});
  Variable_BuiltIn_Add("room_caption", GetRoomCaption, SetRoomCaption);
  Variable_BuiltIn_Add("room_speed", GetRoomSpeed, SetRoomSpeed);
  Variable_BuiltIn_Add("room_persistent", GetRoomPersistent, SetRoomPersistent);
}

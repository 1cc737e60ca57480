// The room and game built-ins over the room commands: the room argument's
// checks, room_previous / room_next at both ends of the order, the moves
// beyond either end, game_end's exit code and console line, game_restart.
#include "world/room_game_builtins.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "core/thread.h"
#include "engine/game_flow.h"
#include "services/run_state.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "value/rvalue.h"
#include "value/value_links.h"
#include "value/value_hooks.h"
#include "vm/builtin_vars_global.h"
#include "world/room_test_support.h"

namespace {

// Calls the room and game built-ins directly with hand-made arguments and checks the room change
// they leave in New_Room, the runtime errors and the console lines. SetUp routes errors to Record
// and console text to CollectLine, and the tests read them back through Reported and Lines.
// Nothing here carries out a queued change, so New_Room keeps the request until a test or the
// fixture resets it to kRoomChangeNone.
std::vector<std::string>& Reported() {
  static std::vector<std::string> messages;
  return messages;
}
void Record(const char* message) { Reported().emplace_back(message); }

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectLine(const char* text) { Lines().emplace_back(text); }

class RoomBuiltinsTest : public ::testing::Test {
 protected:
  // Both message lists are static and outlive a test, so they are emptied first. The rooms are
  // ordered 3, 7, 5 in a table of 8, which makes 8 the first index past the end.
  void SetUp() override {
    Thread_InitMainThread();
    Reported().clear();
    Lines().clear();
    ValueHooks hooks{};
    hooks.report_runtime_error = Record;  // the reporter returns
    Value_InstallHooks(&hooks);
    Console_SetOutputCallback(CollectLine);
    rooms_.Make({3, 7, 5}, 8);
    New_Room = kRoomChangeNone;
  }
  // New_Room, the exit code and the end scripts are shared by all tests, so they are put back for
  // the next one.
  void TearDown() override {
    rooms_.Clear();
    Value_InstallHooks(nullptr);
    Console_SetOutputCallback(nullptr);
    New_Room = kRoomChangeNone;
    Run_ExitCode = 0;
    RunState_Reset();
    Run_GameEndScripts() = GameEndScripts{};
    Thread_ShutdownMainThread();
  }

  static RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
  }
  // The tag fills the high 32 bits and the index the low 32. The index goes through uint32_t
  // first, since a negative one would otherwise sign-extend over the tag.
  static RValue Ref(uint32_t tag, int32_t index) {
    RValue v;
    v.kind = VALUE_REF;
    v.v64 = static_cast<int64_t>((static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(index));
    return v;
  }
  // Calls a built-in with one argument and reads its result as a number, so it suits only those
  // that answer with a real.
  static double Answer(void (*f)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*),
                       RValue arg) {
    RValue result;
    RValue_SetUndefined(&result);
    f(&result, nullptr, nullptr, 1, &arg);
    return result.val;
  }
  // Searches each printed piece on its own, so text split over two console calls would not be
  // found.
  static bool Printed(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TestRooms rooms_;
};

struct NeighbourCase {
  int32_t room;
  double previous;
  double next;
};

TEST_F(RoomBuiltinsTest, PreviousAndNextFollowTheRoomOrder) {
  // Order 3, 7, 5 over a table of 8 rooms.
  const NeighbourCase cases[] = {
      {3, -1, 7},  // first: no previous
      {7, 3, 5},
      {5, 7, -1},  // last: no next
      {0, 7, 7},   // not in the order: the scans' fall-back entries
  };
  for (const NeighbourCase& c : cases) {
    EXPECT_EQ(Answer(F_RoomPrevious, Real(c.room)), c.previous) << c.room;
    EXPECT_EQ(Answer(F_RoomNext, Real(c.room)), c.next) << c.room;
    EXPECT_EQ(Answer(F_RoomNext, Ref(builtin_vars::kRefTagRoom, c.room)), c.next) << "room reference " << c.room;
  }
  EXPECT_TRUE(Reported().empty());
}

TEST_F(RoomBuiltinsTest, AOneRoomOrderHasNoNeighbours) {
  rooms_.Make({0}, 1);
  EXPECT_EQ(Answer(F_RoomPrevious, Real(0)), -1);
  EXPECT_EQ(Answer(F_RoomNext, Real(0)), -1);
  // The goto calls take their starting point from Run_CurrentRoomIndex, not from an argument.
  Run_CurrentRoomIndex = 0;
  F_RoomGotoNext(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, kRoomChangeAbort);
  // Cleared so that the second check cannot pass on the value left by the first call.
  New_Room = kRoomChangeNone;
  F_RoomGotoPrevious(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, kRoomChangeAbort);
  ASSERT_EQ(Reported().size(), 2u);
  EXPECT_EQ(Reported()[0], "Moving to next room after the last room.");
  EXPECT_EQ(Reported()[1], "Moving to previous room before the first room.");
}

TEST_F(RoomBuiltinsTest, GotoNextAndPreviousQueueTheNeighbour) {
  Run_CurrentRoomIndex = 7;
  F_RoomGotoNext(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, 5);
  // The first call only queued 5; the current room is still 7, so the previous one is 3. Counting
  // from the queued room would have given 7.
  F_RoomGotoPrevious(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, 3);
  Run_CurrentRoomIndex = 5;
  F_RoomRestart(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, 5);
  EXPECT_TRUE(Reported().empty());
}

TEST_F(RoomBuiltinsTest, TheRoomArgumentIsChecked) {
  RValue sprite = Ref(0x01000001u, 2);
  RValue result;
  F_RoomGoto(&result, nullptr, nullptr, 1, &sprite);
  ASSERT_GE(Reported().size(), 1u);
  EXPECT_NE(Reported()[0].find("incorrect type (sprite) expecting a room"), std::string::npos)
      << Reported()[0];
  EXPECT_EQ(New_Room, kRoomChangeAbort) << "the reporter returned: -1 is no room";

  Reported().clear();
  New_Room = kRoomChangeNone;
  RValue far = Real(9);
  F_RoomGoto(&result, nullptr, nullptr, 1, &far);
  // Two checks report 9: the reference check against the table size of 8, then the room lookup,
  // which finds no such room.
  ASSERT_EQ(Reported().size(), 2u);
  EXPECT_NE(Reported()[0].find("invalid reference to (room) - requested 9 max is 8"), std::string::npos)
      << Reported()[0];
  EXPECT_EQ(Reported()[1], "Unexisting room number: 9");
  EXPECT_EQ(New_Room, kRoomChangeAbort);
}

// A room argument whose valueOf adds the room it then names: the room is
// gone to, with no reference error (the room count was taken before the
// read, and refused the new room).
TEST_F(RoomBuiltinsTest, ARoomWhoseValueOfAddsItIsGoneTo) {
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  test_values::g_valueOfNumber = 8;
  // Slot 8 lies just past the fixture's table, indices 0 to 7, and is filled only while the
  // argument is being converted to a number.
  test_values::g_valueOfAction = [] { Room_SetSlot(8, new CRoom, nullptr); };
  RValue room = StructWithValueOf(test_values::ActingValueOf);
  RValue result;
  F_RoomGoto(&result, nullptr, nullptr, 1, &room);
  test_values::g_valueOfAction = nullptr;
  Value_SetNameResolvers(nullptr, nullptr);
  EXPECT_TRUE(Reported().empty());
  EXPECT_EQ(New_Room, 8);
}

TEST_F(RoomBuiltinsTest, NoRoomChangeWhileTheGameEnds) {
  New_Room = kRoomChangeEndGame;
  RValue arg = Real(3);
  F_RoomGoto(nullptr, nullptr, nullptr, 1, &arg);
  // The pending end wins over room 3, although 3 is in the room order.
  EXPECT_EQ(New_Room, kRoomChangeEndGame);
  EXPECT_TRUE(Printed("Unable to change room when exiting the game\n"));
}

TEST_F(RoomBuiltinsTest, GameEndSetsTheExitCodeAndPrintsTheEndLine) {
  RValue code = Real(3);
  F_GameEnd(nullptr, nullptr, nullptr, 1, &code);
  EXPECT_EQ(Run_ExitCode, 3);
  EXPECT_EQ(New_Room, kRoomChangeEndGame);
  EXPECT_TRUE(Printed("###game_end###3\n"));
  // The scripts ran once: a second game_end queues the end again but runs
  // nothing.
  EXPECT_EQ(Run_GameEndScripts().count, -1);
}

TEST_F(RoomBuiltinsTest, GameEndInsideTheGameEndScriptsDoesNothing) {
  // Stands for a script calling game_end while the end scripts run: the call must return before it
  // queues the end or prints.
  Run_GameEndScripts().running = true;
  RValue code = Real(4);
  F_GameEnd(nullptr, nullptr, nullptr, 1, &code);
  EXPECT_EQ(New_Room, kRoomChangeNone);
  EXPECT_FALSE(Printed("###game_end###"));
  Run_GameEndScripts().running = false;
}

TEST_F(RoomBuiltinsTest, GameRestartQueuesTheRestart) {
  F_GameRestart(nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(New_Room, kRoomChangeRestart);
}

}  // namespace

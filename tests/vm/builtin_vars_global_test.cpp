// The engine-wide rows of the arguments, the constants, the room, the score
// and the game, and the folders: each row's getter and setter convention.
#include "support/room_support.h"
#include "vm/builtin_vars_global.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "builtin_vars_test_support.h"
#include "interpreter_fixture.h"
#include "vm/interpreter.h"
#include "world/builtin_vars_game.h"
#include "world/event_dispatch.h"
#include "world/instance.h"

namespace {

using bv_test::BuiltinVarsTest;
using bv_test::ErrorsOf;
using bv_test::Real;

// Lets a check name just the fixed part of a message, whatever the report puts around it.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Comparing bits tells values apart that == cannot: a NaN is unequal even to itself. The copy
// through memcpy avoids reading the double through a pointer of another type.
uint64_t Bits(double d) {
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}

// ---- Arguments ------------------------------------------------------------------

// The argument rows over a call's argument area of `argc` slots.
class ArgumentRowTest : public BuiltinVarsTest {
 protected:
  // Fills all four slots with 10, 20, 30 and 40 whatever the count is, then points the interpreter
  // at them. After Call(2) the slots 2 and 3 thus hold the known values 30 and 40 without
  // belonging to the call, and a second Call in one test starts from fresh values.
  void Call(int32_t argc) {
    for (int32_t i = 0; i < 4; ++i) RValue_SetReal(&args_[i], 10.0 * (i + 1));
    saved_args_ = vm::g_interp.arguments;
    saved_argc_ = vm::g_interp.argc;
    vm::g_interp.arguments = args_;
    vm::g_interp.argc = argc;
  }
  void TearDown() override {
    vm::g_interp.arguments = saved_args_;
    vm::g_interp.argc = saved_argc_;
    BuiltinVarsTest::TearDown();
  }

  // There are more slots than the tests here pass as a count, so a write just past the count would
  // land in an element the test can inspect.
  RValue args_[4];
  RValue* saved_args_ = nullptr;
  int32_t saved_argc_ = 0;
};

TEST_F(ArgumentRowTest, ArgumentIndexOutsideTheCountRaisesTheIllegalAccess) {
  Call(2);
  EXPECT_DOUBLE_EQ(GetReal("argument", 1), 20.0);
  // The first index past the count, a negative one and a read with no index at all must end in the
  // same error.
  for (int32_t index : {2, -1, VARIABLE_NO_INDEX}) {
    bool ok = true;
    const std::string errors = ErrorsOf([&] { Get("argument", index, &ok); });
    EXPECT_TRUE(Contains(errors, "illegal access of argument, argument is not provided to script"))
        << index << ": " << errors;
  }
  // With errors suppressed, raising one returns to the getter, and only then can its own failing
  // result be seen.
  ErrorSuppressScope quiet;
  bool ok = true;
  Get("argument", 2, &ok);
  EXPECT_FALSE(ok) << "the getter fails when the error does not unwind";
}

TEST_F(ArgumentRowTest, ArgumentWritesUseSlotZeroForIndicesPast15) {
  Call(1);
  // Index 20 is not refused but redirected to slot 0, and a write without an index goes there as
  // well.
  EXPECT_TRUE(SetReal("argument", 5.0, 20));
  EXPECT_DOUBLE_EQ(args_[0].val, 5.0);
  EXPECT_TRUE(SetReal("argument", 6.0, VARIABLE_NO_INDEX));
  EXPECT_DOUBLE_EQ(args_[0].val, 6.0);
}

TEST_F(ArgumentRowTest, WritesAtOrBeyondTheArgumentCountAreRefused) {
  Call(2);
  // The argument area holds slots past the count, but they are not the call's.
  const std::string errors = ErrorsOf([&] { SetReal("argument", 5.0, 2); });
  EXPECT_TRUE(Contains(errors, "illegal access of argument")) << errors;
  // The slot still holds the 30 that Call put there, so the refused write did not touch it.
  EXPECT_DOUBLE_EQ(args_[2].val, 30.0);
  // The numbered rows follow the same rule as the indexed one: argument2 is the first past a count
  // of 2 and fails, while argument1 below is accepted.
  EXPECT_FALSE(SetReal("argument2", 5.0));
  EXPECT_FALSE(SetReal("argument15", 5.0));
  EXPECT_DOUBLE_EQ(args_[2].val, 30.0);
  EXPECT_TRUE(SetReal("argument1", 7.0));
  EXPECT_DOUBLE_EQ(args_[1].val, 7.0);
  {
    ErrorSuppressScope quiet;
    EXPECT_FALSE(SetReal("argument", 5.0, 3));
  }
  // The slots are refilled here, so slot 0 is 10 again for the last check, and with a count of 0
  // even that slot is out of reach.
  Call(0);
  EXPECT_FALSE(SetReal("argument0", 1.0));
  ErrorSuppressScope quiet;
  // The redirection to slot 0 comes before the comparison with the count, so an index past 15 does
  // not get around the limit.
  EXPECT_FALSE(SetReal("argument", 1.0, 20)) << "slot 0 is beyond a count of 0";
  EXPECT_DOUBLE_EQ(args_[0].val, 10.0);
}

TEST_F(ArgumentRowTest, ArgumentNReadsUndefinedPastTheCountAndCountReadsTheCount) {
  Call(2);
  EXPECT_DOUBLE_EQ(GetReal("argument1"), 20.0);
  // Past the count a numbered row reads as undefined, where the indexed row raises an error.
  EXPECT_EQ(RValue_GetKind(Get("argument2")), VALUE_UNDEFINED);
  EXPECT_DOUBLE_EQ(GetReal("argument_count"), 2.0);
  Call(0);
  EXPECT_EQ(RValue_GetKind(Get("argument0")), VALUE_UNDEFINED);
  EXPECT_DOUBLE_EQ(GetReal("argument_count"), 0.0);
}

TEST_F(ArgumentRowTest, ArgumentRelativeReadsTheEventsRelativeFlag) {
  EXPECT_DOUBLE_EQ(GetReal("argument_relative"), 0.0);
  Event_RelativeFlag = true;
  EXPECT_DOUBLE_EQ(GetReal("argument_relative"), 1.0);
}

// The same through the interpreter's built-in scope.
class ArgumentScriptTest : public interp_test::InterpreterTest {};

TEST_F(ArgumentScriptTest, ArgumentZeroOfACallWithoutArgumentsIsUndefined) {
  // Both snippets read the first argument, one by its numbered name and one through the indexed
  // row with 0 on the stack. Run without arguments, the first gives undefined and the second
  // raises the error.
  const int32_t read = Game().AddCode("read", "push.v builtin.argument0\nret.v");
  const int32_t indexed = Game().AddCode("indexed", "push.i.e 0\npush.v builtin.argument[]\nret.v");
  Game().Commit();
  EXPECT_EQ(RValue_GetKind(Run(read)), VALUE_UNDEFINED);
  const std::string errors = ErrorsOf([&] { Run(indexed); });
  EXPECT_TRUE(Contains(errors, "illegal access of argument, argument is not provided to script"))
      << errors;
}

TEST_F(ArgumentScriptTest, ArgumentTwentyWritesSlotZero) {
  RValue args[1];
  RValue_SetReal(&args[0], 1.0);
  // The value 5 is pushed and converted first, then the index 20, which is the order the indexed
  // store takes them in. Reading argument0 afterwards shows where the value went.
  const int32_t index = Game().AddCode("write", R"(
    push.i.e 5
    conv.i.v
    push.i.e 20
    pop.v.v builtin.argument[]
    push.v builtin.argument0
    ret.v
  )");
  Game().Commit();
  interp_test::ExpectReal(Run(index, nullptr, nullptr, 1, args), 5.0);
  // The caller's own array has changed, so the script wrote to the passed slots and not to a copy.
  interp_test::ExpectReal(args[0], 5.0);
}

// ---- Constants --------------------------------------------------------------------

TEST_F(BuiltinVarsTest, ConstantsHaveTheirExactBits) {
  RValue v = Get("pointer_invalid");
  EXPECT_EQ(RValue_GetKind(v), VALUE_PTR);
  EXPECT_EQ(v.v64, -1);
  v = Get("pointer_null");
  EXPECT_EQ(RValue_GetKind(v), VALUE_PTR);
  EXPECT_EQ(v.v64, 0);
  EXPECT_EQ(RValue_GetKind(Get("undefined")), VALUE_UNDEFINED);
  v = Get("NaN");
  EXPECT_EQ(RValue_GetKind(v), VALUE_REAL);
  // The pattern is the quiet NaN with a clear sign bit; an ordinary comparison of the number could
  // not confirm it.
  EXPECT_EQ(Bits(v.val), 0x7FF8000000000000ull);
  v = Get("infinity");
  EXPECT_EQ(Bits(v.val), 0x7FF0000000000000ull);
}

TEST_F(BuiltinVarsTest, DebugModeIsBitZeroOfTheHeaderClear) {
  EXPECT_DOUBLE_EQ(GetReal("debug_mode"), 1.0);
  // 3 has bit 0 set and turns debug mode off, while 2 has it clear and turns it on again, so bit 1
  // plays no part.
  GameHeader().first_word = 0x3;
  EXPECT_DOUBLE_EQ(GetReal("debug_mode"), 0.0);
  GameHeader().first_word = 0x2;
  EXPECT_DOUBLE_EQ(GetReal("debug_mode"), 1.0);
}

TEST_F(BuiltinVarsTest, ConstantGettersReleaseTheResultFirst) {
  const BuiltInVariable* row = Row("undefined");
  RValue result;
  RValue_InitString(&result, "held");
  // The extra reference keeps the record alive once the getter has dropped the result's own, so
  // the count can still be read. It is given back at the end of the test.
  RefString* record = RefString_AddRef(result.pRefString);
  ASSERT_TRUE(row->getter(nullptr, VARIABLE_NO_INDEX, &result));
  EXPECT_EQ(record->count, 1) << "the result's reference was dropped";
  RefString_Release(record);
}

// ---- Room, score and game -----------------------------------------------------------

TEST_F(BuiltinVarsTest, RoomReadsARoomRefAndWritesQueueTheChange) {
  // Slots 0 and 2 are filled so that one room can be current while the other is a valid target.
  Room_SetSlot(0, new CRoom, "first");
  Room_SetSlot(2, new CRoom, "third");
  Run_CurrentRoomIndex = 0;
  RValue v = Get("room");
  EXPECT_EQ(RValue_GetKind(v), VALUE_REF);
  // The upper half is the room tag 0x01000003 and the lower half the index, here 0.
  EXPECT_EQ(static_cast<uint64_t>(v.v64), 0x0100000300000000ull);
  // A nonzero kind is planted so that its clearing by the room write is visible.
  Run_TransitionKind = 3;
  EXPECT_TRUE(SetReal("room", 2.0));
  EXPECT_EQ(Run_PendingRoomChange, 2);
  EXPECT_EQ(Run_TransitionKind, 0);

  const std::string errors = ErrorsOf([&] { SetReal("room", 9.0); });
  EXPECT_TRUE(Contains(errors, "Unexisting room number: 9")) << errors;
  // An unknown room does not leave the earlier request for room 2 standing but replaces it with
  // the abort value.
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeAbort);

  // While the game ends nothing changes.
  Run_PendingRoomChange = kRoomChangeEndGame;
  // Room 2 exists, so only the pending end of the game can be the reason for this refusal.
  const std::string lines = ErrorsOf([&] { SetReal("room", 2.0); });
  EXPECT_TRUE(Contains(lines, "Unable to change room when exiting the game\n")) << lines;
  EXPECT_EQ(Run_PendingRoomChange, kRoomChangeEndGame);

  Run_CurrentRoomIndex = -1;
  // Index -1 fills just the lower 32 bits. If its sign were extended into the upper half, the tag
  // would be lost.
  EXPECT_EQ(static_cast<uint64_t>(Get("room").v64), 0x01000003FFFFFFFFull);
}

TEST_F(BuiltinVarsTest, RoomFirstAndLastReadTheRoomOrder) {
  RValue none = Get("room_first");
  EXPECT_EQ(RValue_RefIndex(&none), -1) << "an empty order names no room";
  // The lowest index, 1, stands in the middle, so the rows are shown to go by position in the
  // order and not by room number.
  RoomOrder_Load({4, 1, 7});
  RValue first = Get("room_first");
  RValue last = Get("room_last");
  EXPECT_EQ(RValue_RefTag(&first), 0x01000003u);
  EXPECT_EQ(RValue_RefIndex(&first), 4);
  EXPECT_EQ(RValue_RefIndex(&last), 7);
}

TEST_F(BuiltinVarsTest, TransitionsStayOff) {
  // The setter reports its message and stores 0, yet the write itself counts as successful.
  const std::string lines = ErrorsOf([&] { EXPECT_TRUE(SetReal("transition_kind", 5.0)); });
  EXPECT_EQ(lines,
            "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
            "SV_TransitionKind() .\n");
  EXPECT_DOUBLE_EQ(GetReal("transition_kind"), 0.0);
  EXPECT_TRUE(SetReal("transition_steps", 12.0));
  EXPECT_DOUBLE_EQ(GetReal("transition_steps"), 0.0);
}

TEST_F(BuiltinVarsTest, IntegerRowsRoundHalvesToEven) {
  struct Case {
    double value;
    int32_t stored;
  };
  // Halves on both sides of zero go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives
  // -2. Other values go to the nearest integer, such as 7.51 to 8.
  const Case cases[] = {{2.5, 2},    {3.5, 4},  {-2.5, -2}, {-3.5, -4},
                        {0.4999, 0}, {7.51, 8}, {-0.5, 0}};
  for (const Case& c : cases) {
    SetReal("score", c.value);
    EXPECT_EQ(Run_Score, c.stored) << c.value;
    EXPECT_DOUBLE_EQ(GetReal("score"), c.stored) << c.value;
  }
  // A numeric string goes through the number conversion.
  EXPECT_TRUE(SetText("score", "41.5"));
  // The text becomes 41.5 first and then rounds like any number, to the even 42.
  EXPECT_EQ(Run_Score, 42);
}

TEST_F(BuiltinVarsTest, LivesAndHealthFireTheirEventsWhenTheyRunOut) {
  // One listening instance in a running room records the events it gets.
  CObjectDef* object = Object_Create(0, "obj_listener");
  std::vector<std::pair<int32_t, int32_t>> fired;
  for (int32_t subtype : {6, 9}) {
    // The subtype is captured by value because the loop variable changes, the list by reference so
    // that both handlers record into the same one.
    Event_SetCode(0, EVENT_OTHER, subtype,
                  [&fired, subtype](CScriptObject*, CScriptObject*) { fired.emplace_back(EVENT_OTHER, subtype); });
  }
  CRoom room;
  Run_Room = &room;
  const int32_t saved_change = Run_PendingRoomChange;
  Run_PendingRoomChange = -1;
  CInstance listener(100001, object);
  TestRoom_AddActive(&room, &listener);

  Run_Lives = 3;
  // The event belongs to the step from above zero to zero or below. Going from 3 to 0 fires it;
  // going on from 0 to -1 does not, because the lives had already run out.
  SetReal("lives", 0.0);
  SetReal("lives", -1.0);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], std::make_pair(7, 6));
  EXPECT_DOUBLE_EQ(GetReal("lives"), -1.0);

  Run_Health = 1.0;
  SetReal("health", 0.0001);
  EXPECT_EQ(fired.size(), 1u) << "0.0001 is no end of health";
  EXPECT_DOUBLE_EQ(GetReal("health"), 0.0001) << "unrounded";
  // Health goes by the same crossing, without rounding: 0.0001 is still above zero, -0.25 fires
  // the event, and the later -5 starts from below zero and stays quiet.
  SetReal("health", -0.25);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1], std::make_pair(7, 9));
  SetReal("health", -5.0);
  EXPECT_EQ(fired.size(), 2u);
  Run_Room = nullptr;
  room.m_Active.Forget();  // the listener is the test's
  Run_PendingRoomChange = saved_change;
}

TEST_F(BuiltinVarsTest, GameHeaderRows) {
  // The test has put no display name in the header yet, so the row reads this default text.
  EXPECT_EQ(GetText("game_display_name"), "Made with Kestrelon");
  GameHeader().game_id = 1234;
  GameHeader().display_name = "Shown";
  GameHeader().project_name = "proj";
  EXPECT_DOUBLE_EQ(GetReal("game_id"), 1234.0);
  EXPECT_EQ(GetText("game_display_name"), "Shown");
  EXPECT_EQ(GetText("game_project_name"), "proj");
}

// A running room with three active instances.
class RunningRoomTest : public BuiltinVarsTest {
 protected:
  void SetUp() override {
    BuiltinVarsTest::SetUp();
    for (int32_t i = 0; i < 3; ++i) {
      // The instances get the ids 100001 to 100003 in list order and belong to no object.
      instances_[i] = new CInstance(100001 + i, nullptr);
      TestRoom_AddActive(&room_, instances_[i]);
    }
    Run_Room = &room_;
  }
  // The list has to let go of the instances before they are deleted, since room_ is a member and
  // is destroyed only after this function has run.
  void TearDown() override {
    Run_Room = nullptr;
    BuiltinVarsTest::TearDown();
    room_.m_Active.Forget();  // the instances are the test's
    for (CInstance* instance : instances_) delete instance;
  }

  CRoom room_;
  CInstance* instances_[3] = {};
};

TEST_F(RunningRoomTest, InstanceCountAndInstanceIds) {
  ASSERT_EQ(room_.m_Active.m_count, 3);
  EXPECT_DOUBLE_EQ(GetReal("instance_count"), 3.0);
  EXPECT_DOUBLE_EQ(GetReal("instance_id", 0), 100001.0);
  EXPECT_DOUBLE_EQ(GetReal("instance_id", 2), 100003.0);
  // An index that names no instance is no error; the row reads -4 instead.
  for (int32_t index : {VARIABLE_NO_INDEX, -1, 3, 50}) {
    EXPECT_DOUBLE_EQ(GetReal("instance_id", index), -4.0) << index;
  }
  // The count now claims five although three are linked. Index 4 is below the count, but the walk
  // reaches the end of the list first and must give -4 instead of following a null pointer.
  room_.m_Active.m_count = 5;  // the list ends first
  EXPECT_DOUBLE_EQ(GetReal("instance_id", 4), -4.0);
  room_.m_Active.m_count = 3;
  Run_Room = nullptr;
  // Without a room the count is -1, which keeps that case apart from a room that has no instances.
  EXPECT_DOUBLE_EQ(GetReal("instance_count"), -1.0);
  EXPECT_DOUBLE_EQ(GetReal("instance_id", 0), -4.0);
}

TEST_F(RunningRoomTest, RoomSizeCaptionAndPersistence) {
  // The two sizes lie halfway between integers and go to even ones: 100.5 becomes 100 and 101.5
  // becomes 102.
  SetReal("room_width", 100.5);
  SetReal("room_height", 101.5);
  EXPECT_EQ(room_.m_width, 100);
  EXPECT_EQ(room_.m_height, 102);
  EXPECT_DOUBLE_EQ(GetReal("room_width"), 100.0);

  EXPECT_EQ(GetText("room_caption"), "");
  SetText("room_caption", "Level one");
  ASSERT_NE(room_.m_caption, nullptr);
  EXPECT_STREQ(room_.m_caption, "Level one");
  EXPECT_EQ(GetText("room_caption"), "Level one");
  SetReal("room_caption", 3.0);
  EXPECT_EQ(room_.m_caption, nullptr) << "a value without text empties the caption";

  struct Case {
    double value;
    bool on;
  };
  // The value 1e12 does not fit 32 bits. Wrapped, it would come out negative and read as off like
  // -1, so it guards the conversion; NaN must read as off.
  for (const Case& c : {Case{0.6, true}, Case{0.5, false}, Case{1.5, true}, Case{-1.0, false},
                        Case{2.0, true}, Case{std::nan(""), false}, Case{1e12, true}}) {
    SetReal("room_persistent", c.value);
    EXPECT_EQ(room_.m_persistent, c.on) << c.value;
    EXPECT_DOUBLE_EQ(GetReal("room_persistent"), c.on ? 1.0 : 0.0) << c.value;
  }

  // Without a room the numeric rows read -1 and the caption is empty. Writes still report success
  // but change nothing, and the checks at the end find the room's former values.
  Run_Room = nullptr;
  EXPECT_DOUBLE_EQ(GetReal("room_width"), -1.0);
  EXPECT_DOUBLE_EQ(GetReal("room_height"), -1.0);
  EXPECT_DOUBLE_EQ(GetReal("room_persistent"), -1.0);
  EXPECT_EQ(GetText("room_caption"), "");
  EXPECT_TRUE(SetReal("room_width", 5.0));
  EXPECT_TRUE(SetText("room_caption", "x"));
  EXPECT_TRUE(SetReal("room_persistent", 0.0));
  EXPECT_EQ(room_.m_width, 100);
  EXPECT_EQ(room_.m_caption, nullptr);
  EXPECT_TRUE(room_.m_persistent);
}

TEST_F(RunningRoomTest, RoomSpeedSetsTheFrameRateOrTheRoomSpeed) {
  const std::string errors = ErrorsOf([&] { SetReal("room_speed", 0.4); });
  EXPECT_TRUE(Contains(errors, "Trying to set the room speed to a value <= 0.")) << errors;
  {
    ErrorSuppressScope quiet;
    EXPECT_FALSE(SetReal("room_speed", 0.4));
    EXPECT_FALSE(SetReal("room_speed", -3.0));
    // NaN compares false with every number, so a test for values at or below zero would not catch
    // it alone.
    EXPECT_FALSE(SetReal("room_speed", std::nan("")));
    EXPECT_FALSE(SetReal("room_speed", 0.5)) << "0.5 rounds to 0";
  }
  EXPECT_DOUBLE_EQ(Timing_GetTargetFPS(), 0.0) << "refused values change nothing";

  // Rounding only decides whether a speed is accepted: 59.6 passes and is stored as it is. The
  // room's own speed keeps its 30.
  EXPECT_TRUE(SetReal("room_speed", 59.6));
  EXPECT_DOUBLE_EQ(Timing_GetTargetFPS(), 59.6) << "current-format data: unrounded";
  EXPECT_DOUBLE_EQ(GetReal("room_speed"), 59.6);
  EXPECT_EQ(room_.m_speed, 30);

  // Clearing this flag sends the write to the room's own speed. 45.9 is cut to 45 there, and the
  // target frame rate stays at 59.6.
  CodeLoad_State().header_version_flag = false;
  EXPECT_TRUE(SetReal("room_speed", 45.9));
  EXPECT_EQ(room_.m_speed, 45) << "older data: the room's speed, truncated";
  EXPECT_DOUBLE_EQ(Timing_GetTargetFPS(), 59.6);
}

// ---- Folders ------------------------------------------------------------------------

TEST_F(BuiltinVarsTest, PathWithSeparator) {
  struct Case {
    const char* text;
    const char* path;
  };
  // Either kind of slash at the end is accepted as it stands. Otherwise a backslash is added, even
  // to a path written with forward slashes, and a null text counts as an empty one.
  const Case cases[] = {
      {"a/b/", "a/b/"}, {"a\\b\\", "a\\b\\"}, {"a/b", "a/b\\"}, {"", "\\"}, {nullptr, "\\"}};
  for (const Case& c : cases) {
    RValue result;
    RValue_SetReal(&result, 0.0);
    RValue_SetPathWithSeparator(&result, c.text);
    EXPECT_STREQ(RValue_GetStringOrEmpty(&result), c.path) << (c.text ? c.text : "(null)");
    RValue_Free(&result);
  }
}

TEST_F(BuiltinVarsTest, WorkingDirectoryIsCutAtTheLastForwardSlashFirst) {
  struct Case {
    const char* game_file;
    const char* working;
  };
  // A forward slash wins even when backslashes follow it, so the first path loses all of its
  // backslash part. Backslashes count only when there is no forward slash, and a bare file name
  // leaves an empty folder to which the row adds its separator.
  const Case cases[] = {
      {"/games/a/b\\c\\data.win", "/games/a/"},
      {"C:\\games\\x\\data.win", "C:\\games\\x\\"},
      {"/games/x/data.win", "/games/x/"},
      {"data.win", "\\"},
  };
  for (const Case& c : cases) {
    // The folder is set only once per run, so without this reset each later case would still see
    // the first one's result.
    GamePaths_Reset();
    GameFilePath_Set(c.game_file);
    InitWorkingDirectory();
    EXPECT_EQ(GetText("working_directory"), c.working) << c.game_file;
  }
  // Set once per run: a later call keeps the folder.
  GameFilePath_Set("/other/place/data.win");
  InitWorkingDirectory();
  // The last case left an empty folder. This function returns it as stored, without the separator
  // the row adds.
  EXPECT_STREQ(WorkingDirectory(), "");
}

TEST_F(BuiltinVarsTest, ProgramDirectoryAlwaysEndsInASeparator) {
  struct Case {
    const char* module;
    const char* folder;
  };
  // Here the last separator of either kind decides. The third path is cut at its final backslash,
  // where the working directory's rule would have cut after the forward slash.
  const Case cases[] = {{"/opt/game/vesker", "/opt/game/"},
                        {"C:\\Games\\run.exe", "C:\\Games\\"},
                        {"C:\\Games/sub\\run.exe", "C:\\Games/sub\\"},
                        {"vesker", "\\"}};
  for (const Case& c : cases) {
    Win32_SetModulePathForTests(c.module);
    EXPECT_EQ(GetText("program_directory"), c.folder) << c.module;
  }
  // Null switches back to the real module path. It differs between machines, so the checks ask
  // only for a text that ends in a separator.
  Win32_SetModulePathForTests(nullptr);
  const std::string real = GetText("program_directory");
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.back(), '/');
}

TEST_F(BuiltinVarsTest, SaveIdTempAndCacheFolders) {
  Run_SetGameName("bvglobal_test_game");
  const std::string save = GetText("game_save_id");
  const std::string tail = "/bvglobal_test_game/";
  // Without this guard a shorter text would make the unsigned subtraction below wrap round, and
  // substr would throw.
  ASSERT_GE(save.size(), tail.size());
  EXPECT_EQ(save.substr(save.size() - tail.size()), tail);

  Platform_ResetFolders();
  EXPECT_EQ(RValue_GetKind(Get("temp_directory")), VALUE_UNDEFINED)
      << "no temporary folder was created";
  Run_SetGameName(nullptr);
  EXPECT_EQ(RValue_GetKind(Get("cache_directory")), VALUE_UNDEFINED) << "no game name, no cache";
}

}  // namespace

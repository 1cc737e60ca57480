// The interaction built-ins through the built-in table: the keyboard and
// mouse checks' code rules over the live state, the clears, the key map,
// Num Lock, the direct check, the high-score rows, the modal dialog rows with
// headless answers, and the per-device mouse rows of the platform family.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "debug/debugger.h"
#include "value/builtin_registrars.h"
#include "services/game_header.h"
#include "io/high_score_table.h"
#include "input/dialogs.h"
#include "input/input_state.h"
#include "interaction/interaction_functions.h"
#include "io/file_system.h"
#include "io/load_save.h"
#include "value/builtin_table.h"
#include "value/ref_string.h"
#include "value/value_fixture.h"

namespace {

// Runs the interaction built-ins as a game would, by name through the built-in table. Tests either
// write the live input state directly, which a check sees at once, or send synthetic keys, which
// need IO_UpdateFrame first. The table, input state, dialogs, high scores and game header are
// shared by the whole process, so SetUp and TearDown both reset them.
class InteractionTest : public value_test::ValueTest {
 protected:
  void SetUp() override {
    ValueTest::SetUp();
    BuiltinFunction_Clear();
    // The header is global and some tests change its version fields. Starting from defaults keeps
    // those changes out of the next test. The display name set next is the caption the question
    // dialog is expected to show.
    GameHeader() = GameHeaderData{};
    GameHeader().display_name = "Skybound";
    Interaction_InitFunctions();
    // The per-device rows belong to the platform family's table.
    BuiltinFunction_Add("device_mouse_check_button", F_DeviceMouseCheckButton, 2);
    // The last number is the argument count the row declares. A call with fewer arguments is
    // reported by name, as ChecksWithoutTheirArgumentReport expects.
    BuiltinFunction_Add("device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2);
    BuiltinFunction_Add("device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2);
    BuiltinFunction_Add("device_mouse_x", F_DeviceMouseX, 1);
    BuiltinFunction_Add("device_mouse_y", F_DeviceMouseY, 1);
    ResetInput();
    HighScore_Reset();
    Dialog_ResetForTests();
    // Headless dialogs take their answers from the queue filled by Dialog_QueueAnswer. With
    // nothing queued, a dialog counts as cancelled.
    Dialog_SetHeadless(true);
    Interaction_ResetForTests();
  }
  void TearDown() override {
    // Results are freed here, before the base class tears down, because tests may read a returned
    // value until their last line.
    for (RValue& r : held_) RValue_Free(&r);
    held_.clear();
    Interaction_ResetForTests();
    Dialog_ResetForTests();
    HighScore_Reset();
    ResetInput();
    // The file dialog rows add chosen paths to the engine's allow lists. Without this, a path
    // opened by one test would still be allowed in the next.
    LoadSave_ClearAllowLists();
    BuiltinFunction_Clear();
    GameHeader() = GameHeaderData{};
    ValueTest::TearDown();
  }

  // Also called between the cases of a table-driven test, so that keys or buttons held in one case
  // don't leak into the next.
  static void ResetInput() {
    IO_Init();  // every state at its start values, the key map the identity
    // The first poll takes the live state as the pending one: past it, the
    // messages of a test are what the next frame sees.
    IO_UpdateFrame();
  }

  // Calls a built-in by name; arguments are numbers, or texts when given as
  // strings starting with '$'.
  RValue CallRow(const char* name, std::vector<RValue> args) {
    // A negative index means the name is not in the table.
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    // Starting from undefined makes a handler that sets no result visible: a cancelled get_integer
    // is recognised this way.
    RValue_SetUndefined(&result);
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    // The call takes over its arguments and frees them here, so a caller passes S(...) directly
    // and must not free it. The result belongs to held_, and the caller's copy must not be freed
    // either.
    for (RValue& a : args) RValue_Free(&a);
    held_.push_back(result);
    return result;
  }
  // Reads the number field without looking at the kind. Use CallRow where the kind matters, as for
  // a cancelled prompt.
  double Num(const char* name, std::vector<RValue> args = {}) { return CallRow(name, std::move(args)).val; }
  // Copies the text into a std::string, so it does not depend on the value kept in held_. A result
  // that holds no string gives an empty text.
  std::string TextOf(const char* name, std::vector<RValue> args = {}) {
    RValue r = CallRow(name, std::move(args));
    return RValue_GetStringOrEmpty(&r);
  }
  // The value is made undefined first, so that RValue_SetString works on an initialised one.
  static RValue S(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }

  std::vector<RValue> held_;
};

// ---- Keyboard checks ---------------------------------------------------------

TEST_F(InteractionTest, KeyboardChecksFollowTheCodeRules) {
  struct Case {
    const char* name;
    std::set<int32_t> held;  // key_down entries set to 1
    int32_t key;
    double expected;
  };
  // Code 0 asks whether no key is held and code 1 whether any is. The table covers codes 0 to 255,
  // so 256 is the first one past it and reads false even while key 65 is held.
  const Case cases[] = {
      {"no key: 0 reads true", {}, 0, 1},
      {"no key: 1 reads false", {}, 1, 0},
      {"no key: a key reads false", {}, 65, 0},
      {"held: 0 reads false", {65}, 0, 0},
      {"held: 1 reads true", {65}, 1, 1},
      {"held: that key", {65}, 65, 1},
      {"held: another key", {65}, 66, 0},
      {"past the table", {65}, 256, 0},
      {"negative", {65}, -1, 0},
      {"key 255", {255}, 255, 1},
      {"entry 0 counts for any", {0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInput();
    // Written straight into the live state, so the check sees it without a frame's poll.
    for (int32_t k : c.held) IO_State().key_down[k] = 1;
    EXPECT_EQ(Num("keyboard_check", {Real(c.key)}), c.expected);
  }
}

TEST_F(InteractionTest, PressedAndReleasedReturnTheStoredByteButCheckIsAFlag) {
  // Values other than 1 tell the two behaviours apart: keyboard_check turns the 2 into 1, while
  // the pressed and released checks hand back the 2 and the 3 as stored.
  IO_State().key_down[70] = 2;
  IO_State().key_pressed[70] = 2;
  IO_State().key_released[71] = 3;
  EXPECT_EQ(Num("keyboard_check", {Real(70)}), 1);
  EXPECT_EQ(Num("keyboard_check_pressed", {Real(70)}), 2);
  EXPECT_EQ(Num("keyboard_check_released", {Real(71)}), 3);
  // Only entries that are exactly 1 count for the any and none codes.
  EXPECT_EQ(Num("keyboard_check", {Real(1)}), 0);
  // Key 70 holds 2, not 1, so "no key pressed" still reads true. Once key 9 is set to exactly 1,
  // "any key pressed" reads true as well.
  EXPECT_EQ(Num("keyboard_check_pressed", {Real(0)}), 1);
  IO_State().key_pressed[9] = 1;
  EXPECT_EQ(Num("keyboard_check_pressed", {Real(1)}), 1);
  EXPECT_EQ(Num("keyboard_check_released", {Real(1)}), 0);
}

TEST_F(InteractionTest, DirectCheckAsksTheKeyboardNow) {
  // Static, so the lambda can read it without a capture and it still exists if the key source is
  // called after the test body returns.
  static std::set<int32_t> held;
  Interaction_SetDirectKeySource([](int32_t vk) { return held.count(vk) != 0; });
  struct Case {
    std::set<int32_t> held;
    int32_t key;
    double expected;
  };
  const Case cases[] = {
      {{65}, 65, 1}, {{65}, 66, 0}, {{65}, 1, 1}, {{}, 1, 0},
      // Key 1 looks at 8 to 254 only.
      {{5}, 1, 0}, {{5}, 5, 1}, {{255}, 1, 0}, {{8}, 1, 1}, {{254}, 1, 1},
      {{65}, 300, 0}, {{65}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    held = c.held;
    EXPECT_EQ(Num("keyboard_check_direct", {Real(c.key)}), c.expected);
  }
  // The live state plays no part.
  held.clear();
  IO_State().key_down[65] = 1;
  EXPECT_EQ(Num("keyboard_check_direct", {Real(65)}), 0);
}

TEST_F(InteractionTest, ChecksWithoutTheirArgumentReport) {
  for (const char* name : {"keyboard_check", "keyboard_check_pressed", "mouse_check_button", "keyboard_get_map"}) {
    SCOPED_TRACE(name);
    // Earlier reports are dropped first, otherwise a line left from a previous row could satisfy
    // the check.
    value_test::TestNames().lines.clear();
    EXPECT_EQ(Num(name), 0);
    EXPECT_TRUE(Reported(std::string(name) + " :: expects 1 arguments")) << name;
  }
  value_test::TestNames().lines.clear();
  Num("device_mouse_check_button", {Real(0)});
  EXPECT_TRUE(Reported("device_mouse_check_button :: expects 2 arguments"));
}

TEST_F(InteractionTest, ThePlatformFamilyRegistersTheDeviceRows) {
  // Removes the device rows SetUp added by hand. If they stayed, the lookups below would succeed
  // even if Zevo_InitFunctions registered nothing.
  BuiltinFunction_Clear();
  Zevo_InitFunctions();
  const struct {
    const char* name;
    BuiltinHandler handler;
  } rows[] = {
      {"device_mouse_check_button", F_DeviceMouseCheckButton},
      {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed},
      {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased},
      {"device_mouse_x", F_DeviceMouseX},
      {"device_mouse_y", F_DeviceMouseY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const char* name = nullptr;
    BuiltinHandler handler = nullptr;
    int32_t args = 0;
    // A missing row ends the test here, before the handler is compared.
    ASSERT_TRUE(BuiltinFunction_Get(BuiltinFunction_Find(row.name), &name, &handler, &args));
    EXPECT_EQ(handler, row.handler);
  }
}

// keyboard_key_press and _release take the window's message path: nothing
// changes before the next frame's poll, as with a real key.
TEST_F(InteractionTest, SyntheticKeysReachTheStateThroughTheMessagePath) {
  Num("keyboard_key_press", {Real(65)});
  EXPECT_EQ(Num("keyboard_check", {Real(65)}), 0) << "not before the frame";
  IO_UpdateFrame();
  EXPECT_EQ(Num("keyboard_check", {Real(65)}), 1);
  EXPECT_EQ(Num("keyboard_check_pressed", {Real(65)}), 1);
  // A second poll with no new message ends the press, which lasts one frame, but leaves the key
  // down until its release arrives.
  IO_UpdateFrame();
  EXPECT_EQ(Num("keyboard_check", {Real(65)}), 1) << "still held";
  EXPECT_EQ(Num("keyboard_check_pressed", {Real(65)}), 0);
  Num("keyboard_key_release", {Real(65 + 256)});  // the low 8 bits
  IO_UpdateFrame();
  EXPECT_EQ(Num("keyboard_check", {Real(65)}), 0);
  EXPECT_EQ(Num("keyboard_check_released", {Real(65)}), 1);
  // The key map applies as to a real key.
  Num("keyboard_set_map", {Real(70), Real(71)});
  Num("keyboard_key_press", {Real(70)});
  IO_UpdateFrame();
  // The map is applied on the way into the state: the press of 70 is stored as 71, and entry 70
  // stays clear.
  EXPECT_EQ(Num("keyboard_check", {Real(71)}), 1);
  EXPECT_EQ(Num("keyboard_check", {Real(70)}), 0);
}

// ---- Mouse checks ------------------------------------------------------------

TEST_F(InteractionTest, MouseChecksFollowTheButtonRules) {
  struct Case {
    const char* name;
    int32_t held_device;  // -1: none held
    int32_t held_button;
    int32_t device;
    int32_t button;
    double expected;
  };
  // Button 0 asks whether none is held and -1 whether any is, on the given device alone. A device
  // outside the table, such as 12 or -1, counts as having no button held, so 0 reads true there
  // and the others false.
  const Case cases[] = {
      {"nothing held: 0", -1, 0, 0, 0, 1},
      {"nothing held: -1", -1, 0, 0, -1, 0},
      {"left held: 0", 0, 1, 0, 0, 0},
      {"left held: -1", 0, 1, 0, -1, 1},
      {"left held: 1", 0, 1, 0, 1, 1},
      {"left held: 2", 0, 1, 0, 2, 0},
      {"button 5", 0, 5, 0, 5, 1},
      {"button 6", 0, 5, 0, 6, 0},
      {"button -2", 0, 5, 0, -2, 0},
      {"other device's button", 3, 2, 0, -1, 0},
      {"device 3 itself", 3, 2, 3, 2, 1},
      {"device 12, button 0", -1, 0, 12, 0, 1},
      {"device 12, button 1", -1, 0, 12, 1, 0},
      {"device 12, button -1", -1, 0, 12, -1, 0},
      {"device -1, button 0", -1, 0, -1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetInput();
    // Buttons count from 1 but are stored from 0, so button 5 is entry 4.
    if (c.held_device >= 0) IO_State().mouse_down[c.held_device][c.held_button - 1] = 1;
    EXPECT_EQ(Num("device_mouse_check_button", {Real(c.device), Real(c.button)}), c.expected);
    // mouse_check_button is the same check fixed to device 0, so those cases serve for both rows.
    if (c.device == 0) {
      EXPECT_EQ(Num("mouse_check_button", {Real(c.button)}), c.expected);
    }
  }
}

TEST_F(InteractionTest, PressedAndReleasedMouseChecksReadTheirOwnFlags) {
  IO_State().mouse_pressed[0][2] = 1;   // middle pressed
  IO_State().mouse_released[1][0] = 1;  // device 1 left released
  EXPECT_EQ(Num("mouse_check_button_pressed", {Real(3)}), 1);
  EXPECT_EQ(Num("mouse_check_button", {Real(3)}), 0);
  // The released flag belongs to device 1, and this row looks at device 0, so even "any button"
  // finds nothing.
  EXPECT_EQ(Num("mouse_check_button_released", {Real(-1)}), 0);
  EXPECT_EQ(Num("device_mouse_check_button_released", {Real(1), Real(1)}), 1);
  // The press was on device 0, so device 1 has no pressed button and button 0 reads true.
  EXPECT_EQ(Num("device_mouse_check_button_pressed", {Real(1), Real(0)}), 1);
}

TEST_F(InteractionTest, WheelFlagsAndDevicePositions) {
  IO_State().wheel_up[0] = 1;
  EXPECT_EQ(Num("mouse_wheel_up"), 1);
  EXPECT_EQ(Num("mouse_wheel_down"), 0);
  IO_State().mouse_x[4] = 120;
  IO_State().mouse_y[4] = 75;
  EXPECT_EQ(Num("device_mouse_x", {Real(4)}), 120);
  EXPECT_EQ(Num("device_mouse_y", {Real(4)}), 75);
  // Devices outside the table, 10 and -1 here, report position 0.
  EXPECT_EQ(Num("device_mouse_x", {Real(10)}), 0);
  EXPECT_EQ(Num("device_mouse_y", {Real(-1)}), 0);
}

// ---- Clears and the key map ------------------------------------------------------

TEST_F(InteractionTest, KeyboardClearTakesOneKeysThreeFlags) {
  for (int32_t k : {65, 66}) {
    IO_State().key_down[k] = IO_State().key_pressed[k] = IO_State().key_released[k] = 1;
  }
  Num("keyboard_clear", {Real(65)});
  // The sum is 0 if key 65's down, pressed and released flags are gone. Key 66 must still add up
  // to 3.
  EXPECT_EQ(IO_State().key_down[65] + IO_State().key_pressed[65] + IO_State().key_released[65], 0);
  EXPECT_EQ(IO_State().key_down[66] + IO_State().key_pressed[66] + IO_State().key_released[66], 3);
  Num("keyboard_clear", {Real(300)});  // outside the table: nothing
  Num("keyboard_clear", {Real(-5)});
  EXPECT_EQ(IO_State().key_down[66], 1);
}

TEST_F(InteractionTest, MouseClearTakesOneButtonOrAllOfThem) {
  auto hold_all = [] {
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
      IO_State().mouse_down[0][b] = IO_State().mouse_pressed[0][b] = IO_State().mouse_released[0][b] = 1;
    }
  };
  auto count = [] {
    int32_t n = 0;
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
      n += IO_State().mouse_down[0][b] + IO_State().mouse_pressed[0][b] + IO_State().mouse_released[0][b];
    }
    return n;
  };
  hold_all();
  Num("mouse_clear", {Real(2)});
  // Clearing one button removes its three flags. The 12 left are those of the four other buttons,
  // out of 15.
  EXPECT_EQ(count(), 12);
  EXPECT_EQ(IO_State().mouse_down[0][1], 0);
  // Neither 7, which is no button, nor 0 clears anything here. Clearing all buttons takes -1.
  Num("mouse_clear", {Real(7)});
  Num("mouse_clear", {Real(0)});
  EXPECT_EQ(count(), 12);
  Num("mouse_clear", {Real(-1)});
  EXPECT_EQ(count(), 0);
}

TEST_F(InteractionTest, KeyMapSetGetAndUnset) {
  // Codes outside the table have no entry and come back unchanged, negative ones included.
  EXPECT_EQ(Num("keyboard_get_map", {Real(300)}), 300);
  EXPECT_EQ(Num("keyboard_get_map", {Real(-3)}), -3);
  EXPECT_EQ(Num("keyboard_get_map", {Real(65)}), 65);
  Num("keyboard_set_map", {Real(65), Real(66)});
  EXPECT_EQ(Num("keyboard_get_map", {Real(65)}), 66);
  Num("keyboard_set_map", {Real(300), Real(1)});  // ignored
  EXPECT_EQ(Num("keyboard_get_map", {Real(300)}), 300);
  Num("keyboard_unset_map");
  EXPECT_EQ(Num("keyboard_get_map", {Real(65)}), 65);
}

TEST_F(InteractionTest, NumLockTogglesOnlyWhenTheStateDiffers) {
  // The starting state is not known, so the later checks are relative to it: 1 - start is the
  // opposite state.
  const double start = Num("keyboard_get_numlock");
  Num("keyboard_set_numlock", {Real(start == 1 ? 1 : 0)});
  EXPECT_EQ(Num("keyboard_get_numlock"), start);
  Num("keyboard_set_numlock", {Real(start == 1 ? 0 : 1)});
  EXPECT_EQ(Num("keyboard_get_numlock"), 1 - start);
  // Asking again for the state already reached must not toggle it back.
  Num("keyboard_set_numlock", {Real(start == 1 ? 0 : 1)});
  EXPECT_EQ(Num("keyboard_get_numlock"), 1 - start);
  Num("keyboard_set_numlock", {Real(start)});
  EXPECT_EQ(Num("keyboard_get_numlock"), start);
}

// ---- High scores --------------------------------------------------------------

TEST_F(InteractionTest, HighScoreInsertionKeepsTheOrder) {
  Num("highscore_clear");
  for (int32_t i = 0; i < 10; ++i) {
    const std::string name = "p" + std::to_string(i);
    Num("highscore_add", {S(name.c_str()), Real(100 - 10 * i)});  // 100, 90, ... 10
  }
  EXPECT_EQ(TextOf("highscore_name", {Real(1)}), "p0");
  EXPECT_EQ(Num("highscore_value", {Real(10)}), 10);
  // The fifth entry's value: the newcomer goes sixth.
  Num("highscore_add", {S("tie"), Real(60)});
  EXPECT_EQ(TextOf("highscore_name", {Real(5)}), "p4");
  EXPECT_EQ(TextOf("highscore_name", {Real(6)}), "tie");
  EXPECT_EQ(Num("highscore_value", {Real(10)}), 20);  // 10 dropped out
  // Below all ten: nothing changes.
  Num("highscore_add", {S("low"), Real(5)});
  EXPECT_EQ(Num("highscore_value", {Real(10)}), 20);
  EXPECT_EQ(TextOf("highscore_name", {Real(10)}), "p8");
  // Outside 1-10.
  EXPECT_EQ(Num("highscore_value", {Real(0)}), 0);
  EXPECT_EQ(TextOf("highscore_name", {Real(11)}), "");
  EXPECT_TRUE(HighScore_Changed());
  Num("highscore_clear");
  // A cleared row shows this placeholder name, while a place outside the table gives an empty
  // text.
  EXPECT_EQ(TextOf("highscore_name", {Real(1)}), "<nobody>");
  EXPECT_EQ(Num("highscore_value", {Real(1)}), 0);
}

// ---- Modal dialogs -------------------------------------------------------------

TEST_F(InteractionTest, QuestionAnswersWithTheButtonAndClearsInput) {
  Dialog_QueueAnswer(DialogAnswer{true, "", ""});
  // Compared as a difference, so clears made before this point don't matter. Both dialogs must
  // clear the input, the cancelled one too.
  const uint32_t clears = IO_ClearCount();
  EXPECT_EQ(Num("show_question", {Real(3)}), 1);
  EXPECT_EQ(Num("show_question", {S("again?")}), 0);  // nothing queued: cancelled
  EXPECT_EQ(IO_ClearCount(), clears + 2);
  ASSERT_EQ(Dialog_Shown().size(), 2u);
  EXPECT_EQ(Dialog_Shown()[0].kind, DialogKind::kQuestion);
  EXPECT_EQ(Dialog_Shown()[0].text, "3");  // the text form of a number
  EXPECT_EQ(Dialog_Shown()[0].caption, "Skybound");
}

TEST_F(InteractionTest, PromptsOnOkAndCancel) {
  Dialog_QueueAnswer(DialogAnswer{true, "typed", ""});
  EXPECT_EQ(TextOf("get_string", {S("Name?"), S("bob")}), "typed");
  ASSERT_EQ(Dialog_Shown().size(), 1u);
  EXPECT_EQ(Dialog_Shown()[0].kind, DialogKind::kPrompt);
  EXPECT_EQ(Dialog_Shown()[0].text, "Name?");
  EXPECT_EQ(Dialog_Shown()[0].default_text, "bob");
  EXPECT_EQ(TextOf("get_string", {S("Name?"), S("bob")}), "");  // cancelled

  // The leading digits are used and the rest is dropped, so "42abc" gives 42. A text with no
  // leading number gives 0, not the default of 7.
  Dialog_QueueAnswer(DialogAnswer{true, "42abc", ""});
  EXPECT_EQ(Num("get_integer", {S("How many?"), Real(7)}), 42);
  EXPECT_EQ(Dialog_Shown().back().default_text, "7");
  Dialog_QueueAnswer(DialogAnswer{true, "none", ""});
  EXPECT_EQ(Num("get_integer", {S("How many?"), Real(7)}), 0);
  // Cancel leaves the result undefined.
  const RValue cancelled = CallRow("get_integer", {S("How many?"), Real(7)});
  EXPECT_EQ(RValue_GetKind(&cancelled), VALUE_UNDEFINED);
}

TEST_F(InteractionTest, FileDialogsOpenOnlyTheChosenFile) {
  Dialog_QueueAnswer(DialogAnswer{true, "/outside/level.txt", ""});
  EXPECT_EQ(TextOf("get_open_filename", {S("Levels|*.txt"), S("level.txt")}), "/outside/level.txt");
  // Choosing a file to open allows reading that one path. Writing to it and reading its neighbour
  // in the same folder stay refused.
  EXPECT_TRUE(FileSystem::Engine().IsPathAllowed(AllowList::kRead, "/outside/level.txt"));
  EXPECT_FALSE(FileSystem::Engine().IsPathAllowed(AllowList::kWrite, "/outside/level.txt"));
  EXPECT_FALSE(FileSystem::Engine().IsPathAllowed(AllowList::kRead, "/outside/other.txt"));

  // Cancelled: empty, and the lists stay as they were.
  EXPECT_EQ(TextOf("get_open_filename", {S("Levels|*.txt"), S("second.txt")}), "");
  // The name offered as the default must not become readable when the dialog is cancelled.
  EXPECT_FALSE(FileSystem::Engine().IsPathAllowed(AllowList::kRead, "second.txt"));

  Dialog_QueueAnswer(DialogAnswer{true, "/outside/shot.png", ""});
  EXPECT_EQ(TextOf("get_save_filename_ext", {S("Images|*.png"), S("shot"), S("/pictures"), S("Save as")}),
            "/outside/shot.png");
  // The save dialog grants writing, as the open dialog grants reading.
  EXPECT_TRUE(FileSystem::Engine().IsPathAllowed(AllowList::kWrite, "/outside/shot.png"));
  const DialogRequest& r = Dialog_Shown().back();
  EXPECT_EQ(r.kind, DialogKind::kSaveFile);
  EXPECT_EQ(r.filter, "Images|*.png");
  EXPECT_EQ(r.default_text, "shot");
  EXPECT_EQ(r.folder, "/pictures");
  EXPECT_EQ(r.title, "Save as");
}

TEST_F(InteractionTest, ShowErrorRaisesTheTextLiterally) {
  // The %d would be replaced or misread if the text were used as a format string, so it has to
  // come through unchanged.
  Num("show_error", {S("broken 100%d"), Real(1)});
  EXPECT_TRUE(Reported("broken 100%d"));
  EXPECT_TRUE(Dialog_Shown().empty());
}

TEST_F(InteractionTest, ShowErrorTellsTheDebuggerForNewerGames) {
  struct Case {
    uint32_t major;
    uint32_t first_word;
    bool told;
  };
  // A major version of 1 keeps the debugger from being told. With version 2, a first_word of 1
  // does too, but a nonzero first_word alone does not, as the 0x100 case shows.
  const Case cases[] = {{2, 0, true}, {3, 0x100, true}, {1, 0, false}, {2, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << " " << c.first_word);
    // Empties the log queue, so that a message from an earlier case is not counted for this one.
    Debug_ResetState();
    GameHeader().major_version = c.major;
    GameHeader().first_word = c.first_word;
    Num("show_error", {S("oops"), Real(0)});
    bool told = false;
    // Searches the whole queue, so other log messages around this one do no harm.
    for (const DebugLogMessage& m : Debug_LogQueue()) told = told || (m.category == 1 && m.text == "Show error");
    EXPECT_EQ(told, c.told);
  }
  Debug_ResetState();
}

TEST_F(InteractionTest, InfoRowsSayTheyAreNotSupported) {
  Num("show_info");
  EXPECT_TRUE(Reported("show_info(str) not supported"));
  EXPECT_EQ(Num("load_info", {S("x")}), 0);
  EXPECT_TRUE(Reported("load_info(str) not supported"));
}

}  // namespace

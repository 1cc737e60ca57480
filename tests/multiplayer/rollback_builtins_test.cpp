// The rollback built-ins and the input definitions: creating and joining
// games, launch parameters, player information, the read-only seed, input
// codes, widths, packing and decoding.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "input/gamepad.h"
#include "multiplayer/rollback_game_support.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace rollback_test {
namespace {

using RollbackBuiltinsTest = RollbackGameTest;

TEST_F(RollbackBuiltinsTest, CreateGameChoosesTheModeFromItsArguments) {
  struct Case {
    std::vector<RValue> args;
    RollbackMode mode;
    const char* error;
  };
  const Case cases[] = {
      {{Real(1)}, kModeSyncTest, nullptr},
      {{Real(1), Bool(false)}, kModeSinglePlayer, nullptr},
      {{Real(2), Bool(true)}, kModeSyncTest, nullptr},
      {{Real(2), Bool(false)}, kModeMultiplayer, "Multiplayer rollback is only supported in the zevoweb target."},
      {{Real(5)}, kModeNone, "number of players set to 5 but must be in the range 1 to 4."},
  };
  for (const Case& c : cases) {
    Rollback_ResetAll();
    P().hook = nullptr;
    world_test::Errors().clear();
    Call("rollback_create_game", c.args);
    EXPECT_EQ(Rollback_State().mode, c.mode);
    EXPECT_TRUE(Rollback_State().game_created);
    EXPECT_EQ(P().hook != nullptr, c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_TRUE(HasError(c.error)) << c.error;
    }
  }
}

// One frame's input record holds all players' inputs, 30 bytes: two room
// coordinates take 8 bytes a player, which three players fit and four do
// not.
TEST_F(RollbackBuiltinsTest, CreateGameRefusesInputsThatOverfillAFrame) {
  for (const int32_t players : {3, 4}) {
    SCOPED_TRACE(players);
    Rollback_ResetAll();
    P().hook = nullptr;
    world_test::Errors().clear();
    RValue def = Struct();
    SetVar(def.pObj, "rx", Real(40960));
    SetVar(def.pObj, "ry", Real(40961));
    Call("rollback_define_input", {def});
    ASSERT_EQ(Rollback_InputDefinition().input_size, 8);
    Call("rollback_create_game", {Real(players)});
    const bool refused = players == 4;
    EXPECT_EQ(HasError("rollback_create_game, the inputs of 4 players take 8 bytes each, more than the 30 bytes a frame holds."),
              refused);
    EXPECT_EQ(P().hook != nullptr, !refused);
    EXPECT_EQ(Rollback_Session() != nullptr, !refused);
    EXPECT_EQ(Rollback_State().mode, refused ? kModeNone : kModeSyncTest);
  }
}

// What the toString of a struct argument does while a rollback built-in runs.
std::function<void()> g_textAction;

void ActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_textAction) g_textAction();
  RValue_SetString(result, "game");
}

// The toString of the game's name throws to a handler outside, or leaves
// the game: no session is made and no frame hook installed.
TEST_F(RollbackBuiltinsTest, CreateGameStopsWhenItsNamesTextThrowsOrLeaves) {
  struct Case {
    const char* what;
    std::function<void()> action;
    bool created;  // the game stays created
  };
  const Case cases[] = {
      {"throws", [] { vm::g_exception_state.handler_found = true; }, true},
      {"leaves", [this] { Call("rollback_leave_game", {}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rollback_ResetAll();
    P().hook = nullptr;
    g_textAction = c.action;
    Call("rollback_create_game", {Real(2), Bool(true), StructWithToString(ActingToString)});
    g_textAction = nullptr;
    Exception_ResetState();
    EXPECT_EQ(Rollback_Session(), nullptr);
    EXPECT_EQ(P().hook, nullptr);
    EXPECT_EQ(Rollback_State().mode, kModeNone);
    EXPECT_EQ(Rollback_State().game_created, c.created);
  }
  // A toString that does neither lets the game be made.
  Rollback_ResetAll();
  Call("rollback_create_game", {Real(2), Bool(true), StructWithToString(ActingToString)});
  EXPECT_NE(Rollback_Session(), nullptr);
  EXPECT_NE(P().hook, nullptr);
}

TEST_F(RollbackBuiltinsTest, JoinGameRefusesAndInstallsNothing) {
  const RValue r = Call("rollback_join_game", {Real(0)});
  EXPECT_EQ(r.kind & KIND_MASK, VALUE_BOOL);
  EXPECT_EQ(r.val, 0.0);
  EXPECT_TRUE(ConsoleHas("Warning: You can only join multiplayer games in the zevoweb target.\n"));
  EXPECT_EQ(P().hook, nullptr);
  EXPECT_EQ(Rollback_Session(), nullptr);
  EXPECT_TRUE(Rollback_GameActive);
  Call("rollback_define_input", {Struct()});
  EXPECT_TRUE(HasError("rollback_define_input must be called before rollback_create_game and rollback_join_game."));
}

TEST_F(RollbackBuiltinsTest, LaunchParametersMatchByPrefixAndSkipTheProgram) {
  P().args = {"game=zero", "gamefoo=1", "game", "api_env=example.org"};
  EXPECT_EQ(LaunchParameter_Get("game"), "1");
  EXPECT_EQ(LaunchParameter_Get("track"), "");
  P().args = {"game=zero", "game"};
  EXPECT_EQ(LaunchParameter_Get("game"), "");
  P().args = {"program", "api_env=example.org"};
  Call("rollback_create_game", {Real(1)});
  EXPECT_EQ(Rollback_State().api_host, "example.org");
}

TEST_F(RollbackBuiltinsTest, DisplayEventsWithoutArgumentSwitchesOn) {
  Call("rollback_display_events", {Bool(false)});
  EXPECT_FALSE(Rollback_State().display_events);
  Call("rollback_display_events", {});
  EXPECT_TRUE(Rollback_State().display_events);
}

TEST_F(RollbackBuiltinsTest, PlayersOfATwoPlayerSyncTest) {
  Layer_Create(&room_, 0, "Instances");
  Call("rollback_create_game", {Real(2)});
  Frame();
  ASSERT_TRUE(Rollback_State().game_running);
  for (int32_t player : {0, 1}) {
    RValue info = Call("rollback_get_info", {Real(player)});
    ASSERT_EQ(info.kind & KIND_MASK, VALUE_OBJECT);
    EXPECT_EQ(MemberText(info.pObj, "player_type"), player == 0 ? "User" : "Guest");
    EXPECT_EQ(MemberText(info.pObj, "player_name"), "player " + std::to_string(player));
    EXPECT_EQ(Rollback_State().player_info[player].status, "JOINED");
  }
  world_test::Errors().clear();
  Call("rollback_get_info", {Real(2)});
  EXPECT_TRUE(HasError("Info player_id 2 is out of range."));
}

TEST_F(RollbackBuiltinsTest, TheSeedIsReadOnlyOnceAGameIsCreated) {
  Call("rollback_create_game", {Real(1)});
  Call("random_set_seed", {Real(3)});
  EXPECT_TRUE(HasError("The random number seed is set to be read-only"));
}

TEST_F(RollbackBuiltinsTest, PreferencesTooLargeAreRefused) {
  Call("rollback_use_player_prefs", {});
  RValue big = Array(200);
  Call("rollback_set_player_prefs", {big});
  EXPECT_TRUE(HasError("rollback_set_player_prefs: the preferences take"));
}

TEST_F(RollbackBuiltinsTest, DefaultPreferencesReachThePlayerAtCreation) {
  Call("rollback_get_player_prefs", {});
  EXPECT_TRUE(HasError("rollback_use_player_prefs must be called before rollback_get_player_prefs."));
  RValue prefs = Struct();
  RValue red = Text("red");
  SetVar(prefs.pObj, "hat", red);
  RValue_Free(&red);
  Call("rollback_use_player_prefs", {prefs});
  EXPECT_TRUE(Rollback_State().default_prefs.set);
  Call("rollback_create_game", {Real(1), Bool(false)});
  EXPECT_EQ(Rollback_State().event_id, 1014);
  RValue back = Call("rollback_get_player_prefs", {});
  ASSERT_EQ(back.kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(MemberText(back.pObj, "hat"), "red");
  EXPECT_EQ(Call("rollback_get_player_prefs", {Real(3)}).kind & KIND_MASK, VALUE_UNDEFINED);
}

TEST_F(RollbackBuiltinsTest, ConfigurationAfterCreationIsRefused) {
  EXPECT_EQ(Call("rollback_sync_on_frame", {}).val, 0.0) << "no session";
  Call("rollback_define_player", {Real(0)});
  Call("rollback_create_game", {Real(2), Bool(false)});
  Call("rollback_chat", {Text("hi")});
  EXPECT_TRUE(HasError("Could not call rollback_chat before fully connected to the game."));
  Call("rollback_define_player", {Real(0)});
  EXPECT_FALSE(HasError("rollback_define_player must be called before")) << "the same object again";
  Call("rollback_define_player", {Real(1)});
  EXPECT_TRUE(HasError("rollback_define_player must be called before rollback_create_game and rollback_join_game."));
  Call("rollback_use_manual_start", {});
  EXPECT_TRUE(HasError("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."));
  Call("rollback_define_mock_input", {Real(1), Struct()});
  EXPECT_TRUE(
      HasError("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game."));
}

// Leaving when no game runs (none made, or only a refused join) leaves
// nothing behind for the next game: a game created afterwards starts, keeps
// the configuration made after the leave, and the seed is writable again in
// between.
TEST_F(RollbackBuiltinsTest, LeavingWithoutAGameDoesNotEndTheNextOne) {
  Layer_Create(&room_, 0, "Instances");
  struct Case {
    const char* what;
    bool join;
    int leaves;
  };
  const Case cases[] = {
      {"nothing", false, 0}, {"one leave", false, 1}, {"two leaves", false, 2}, {"join and leave", true, 1}};
  for (const Case& c : cases) {
    Rollback_ResetAll();
    P().hook = nullptr;
    if (c.join) Call("rollback_join_game", {Real(0)});
    for (int i = 0; i < c.leaves; ++i) Call("rollback_leave_game", {});
    world_test::Errors().clear();
    Call("random_set_seed", {Real(3)});
    EXPECT_TRUE(world_test::Errors().empty()) << c.what << ": the seed is writable";
    EXPECT_FALSE(Rollback_State().game_created) << c.what;
    Call("rollback_use_player_prefs", {});
    Call("rollback_create_game", {Real(1), Bool(false)});
    Frame();
    Frame();
    EXPECT_TRUE(world_test::Errors().empty()) << c.what;
    EXPECT_TRUE(Rollback_State().game_created) << c.what;
    EXPECT_TRUE(Rollback_State().use_player_prefs) << c.what;
    EXPECT_NE(Rollback_Session(), nullptr) << c.what;
    EXPECT_NE(P().hook, nullptr) << c.what;
  }
  // Leaving a game twice ends it once, on the next frame.
  Call("rollback_leave_game", {});
  Call("rollback_leave_game", {});
  EXPECT_NE(Rollback_Session(), nullptr) << "not inside the call";
  Frame();
  EXPECT_EQ(Rollback_Session(), nullptr);
  EXPECT_FALSE(Rollback_State().game_created);
  EXPECT_EQ(P().hook, nullptr);
}

// A script that makes a game from its step event replaces the session while
// the frame that runs the step still uses the old one (and, in a sync test,
// while the old session is re-running that frame): the frame finishes on
// the old session and the new game goes on from the next frame.
TEST_F(RollbackBuiltinsTest, CreatingAGameFromInsideAFrame) {
  Layer_Create(&room_, 0, "Instances");
  struct Case {
    const char* what;
    std::vector<RValue> args;
  };
  const Case cases[] = {
      {"single player", {Real(1), Bool(false)}},
      {"sync test", {Real(2)}},
  };
  for (const Case& c : cases) {
    Rollback_ResetAll();
    P() = Phases{};
    Call("rollback_create_game", c.args);
    int creations = 0;
    P().step = [&] {
      if (creations++ < 3) Call("rollback_create_game", c.args);
    };
    for (int frame = 0; frame < 8; ++frame) Frame();
    EXPECT_GE(creations, 3) << c.what;
    EXPECT_NE(Rollback_Session(), nullptr) << c.what;
    EXPECT_NE(P().hook, nullptr) << c.what;
    P().step = nullptr;
  }
}

using RollbackInputTest = RollbackGameTest;

// Pad slot 0 connected with every button fully down and the sticks at rest.
bool ConnectPadHoldingEverything() {
  Gamepad_InitSlots(0);
  GamepadDevice* pad = Gamepad_GetPad(0);
  if (pad == nullptr) return false;
  pad->connected = 1;
  pad->Resize(kGamepadUserButtons, kGamepadUserAxes);
  const std::vector<float> buttons(kGamepadUserButtons, 1.0f);
  const std::vector<float> axes(kGamepadUserAxes, 0.0f);
  pad->SetValues(buttons.data(), axes.data());
  pad->connected = 1;
  return true;
}

TEST_F(RollbackInputTest, TheDefaultDefinitionTakesTwoBytes) {
  Rollback_DefaultInput();
  EXPECT_EQ(Rollback_InputDefinition().input_size, 2);
  Rollback_SetupInputStorage(1);
  IO_State().key_down[32] = 1;
  IO_State().key_down[90] = 1;
  const std::vector<uint8_t>& bits = Rollback_PackLocalInput();
  ASSERT_EQ(bits.size(), 2u);
  EXPECT_EQ(bits[0], 0x01) << "space at bit 0";
  EXPECT_EQ(bits[1], 0x08) << "z at bit 11";
}

TEST_F(RollbackInputTest, OneLabelForTwoCodesDecodesEither) {
  RValue def = Struct();
  RValue codes = Array(2);
  RValue c32 = Real(38);
  RValue c38 = Real(32);
  Array_SetElement(&codes, &c32, nullptr, 0);
  Array_SetElement(&codes, &c38, nullptr, 1);
  SetVar(def.pObj, "jump", codes);
  Rollback_DefineInput(def.pObj);
  ASSERT_EQ(Rollback_InputDefinition().entries.size(), 2u);
  EXPECT_EQ(Rollback_InputDefinition().entries[0].code, 32);
  Rollback_SetupInputStorage(1);
  RollbackInputStorage& s = Rollback_InputStorage();
  // Bit 0: code 32 (held now and before), bit 1: code 38 (held now only):
  // the first non-zero value in code order wins, here 38's press.
  s.current_inputs[0][0] = 0x03;
  s.previous_inputs[0][0] = 0x01;
  CScriptObject* out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "jump"), 1.0);
  EXPECT_EQ(Member(out, "jump_pressed"), 1.0);
  // 32 still held, 38 let go: held, not pressed, released through 38.
  s.current_inputs[0][0] = 0x01;
  s.previous_inputs[0][0] = 0x03;
  out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "jump"), 1.0);
  EXPECT_EQ(Member(out, "jump_pressed"), 0.0);
  EXPECT_EQ(Member(out, "jump_released"), 1.0);
  // Only 32 pressed: its press comes first.
  s.current_inputs[0][0] = 0x01;
  s.previous_inputs[0][0] = 0x00;
  out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "jump_pressed"), 1.0);
}

TEST_F(RollbackInputTest, DefinitionErrorsAndWidths) {
  RValue twice = Struct();
  SetVar(twice.pObj, "a", Real(65));
  SetVar(twice.pObj, "b", Real(65));
  Rollback_DefineInput(twice.pObj);
  EXPECT_TRUE(HasError("Input definition contains constant 65 twice which is not allowed."));
  RValue bad = Struct();
  RValue text = Text("x");
  SetVar(bad.pObj, "t", text);
  RValue_Free(&text);
  Rollback_DefineInput(bad.pObj);
  EXPECT_TRUE(HasError("Input definition with label t is not a real value or array of reals."));
  RValue wide = Struct();
  SetVar(wide.pObj, "mx", Real(40960));
  SetVar(wide.pObj, "sx", Real(32785));
  Rollback_DefineInput(wide.pObj);
  EXPECT_EQ(Rollback_InputDefinition().input_size, 6);
  EXPECT_TRUE(ConsoleHas("size 41 bits."));
}

// A definition refused part way leaves the one before it in force (or,
// with none before, the default one to come), never the codes read before
// the refusal under the earlier size.
TEST_F(RollbackInputTest, ARefusedDefinitionKeepsTheOneBefore) {
  auto refused = [](bool twice) {
    RValue def = Struct();
    // A room mouse code and keys, then a repeated code or a text.
    SetVar(def.pObj, "mx", Real(40960));
    RValue keys = Array(3);
    for (int32_t k = 0; k < 3; ++k) {
      RValue code = Real(100 + k);
      Array_SetElement(&keys, &code, nullptr, k);
    }
    SetVar(def.pObj, "keys", keys);
    RValue text = Text("x");
    SetVar(def.pObj, "bad", twice ? Real(40960) : text);
    RValue_Free(&text);
    return def;
  };
  for (const bool twice : {true, false}) {
    SCOPED_TRACE(twice);
    Rollback_ResetInput();
    world_test::Errors().clear();
    RValue first = refused(twice);
    Rollback_DefineInput(first.pObj);
    EXPECT_FALSE(world_test::Errors().empty());
    Rollback_DefaultInput();
    EXPECT_EQ(Rollback_InputDefinition().entries.size(), 12u) << "the default definition";
    EXPECT_EQ(Rollback_InputDefinition().input_size, 2);

    RValue good = Struct();
    SetVar(good.pObj, "fire", Real(70));
    Rollback_DefineInput(good.pObj);
    ASSERT_EQ(Rollback_InputDefinition().entries.size(), 1u);
    world_test::Errors().clear();
    RValue second = refused(twice);
    Rollback_DefineInput(second.pObj);
    EXPECT_FALSE(world_test::Errors().empty());
    const RollbackInputDefinition& d = Rollback_InputDefinition();
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].code, 70);
    EXPECT_EQ(d.entries[0].label, "fire");
    EXPECT_EQ(d.input_size, 1);
  }
}

TEST_F(RollbackInputTest, AnalogueAndMouseValuesDecode) {
  RValue def = Struct();
  SetVar(def.pObj, "stick", Real(32785));
  SetVar(def.pObj, "trig", Real(32775));
  SetVar(def.pObj, "rx", Real(40960));
  SetVar(def.pObj, "wx", Real(40962));
  Rollback_DefineInput(def.pObj);
  Rollback_SetupInputStorage(1);
  // Code order: trigger (8), stick (9), room x (32), window x (14).
  std::vector<uint8_t>& block = Rollback_InputStorage().current_inputs[0];
  int32_t p = 0;
  Rollback_PutBits(block.data(), &p, 250, 8);
  Rollback_PutBits(block.data(), &p, 250, 9);
  Rollback_PutBits(block.data(), &p, static_cast<uint32_t>(-5), 32);
  Rollback_PutBits(block.data(), &p, static_cast<uint32_t>(-5) & 0x3FFF, 14);
  CScriptObject* out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "trig"), 1.0);
  EXPECT_EQ(Member(out, "stick"), 0.0);
  EXPECT_EQ(Member(out, "rx"), -5.0);
  EXPECT_EQ(Member(out, "wx"), 16379.0);
  world_test::Errors().clear();
  Rollback_DecodeInput(1, false);
  EXPECT_TRUE(HasError("Input player_id 1 is out of range."));
}

TEST_F(RollbackInputTest, AStickAtRestAndAFullTriggerPackTo250) {
  Gamepad_Reset();
  ASSERT_TRUE(ConnectPadHoldingEverything());
  RValue def = Struct();
  SetVar(def.pObj, "stick", Real(32785));
  SetVar(def.pObj, "trig", Real(32775));
  Rollback_DefineInput(def.pObj);
  Rollback_SetupInputStorage(1);
  const std::vector<uint8_t> bits = Rollback_PackLocalInput();
  EXPECT_EQ(Rollback_GetBits(bits.data(), 0, 8), 250u) << "the trigger";
  EXPECT_EQ(Rollback_GetBits(bits.data(), 8, 9), 250u) << "the stick";
  Rollback_InputStorage().current_inputs[0] = bits;
  CScriptObject* out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "trig"), 1.0);
  EXPECT_EQ(Member(out, "stick"), 0.0);
  Gamepad_Reset();
}

TEST_F(RollbackInputTest, MockInputsApplyInSyncTestsOnly) {
  Rollback_DefaultInput();
  Rollback_SetupInputStorage(2);
  RValue mock = Struct();
  SetVar(mock.pObj, "fire", Real(70));
  Rollback_DefineMockInput(1, mock.pObj);
  IO_State().key_down[70] = 1;
  EXPECT_EQ(Member(Rollback_DecodeInput(1, true), "fire"), 1.0);
  EXPECT_EQ(Member(Rollback_DecodeInput(1, false), "fire"), -12345) << "no such member without the mock";
}

// Mouse buttons and the wheel: one bit each in code order (buttons 1 and 3,
// then wheel up and down), decoded with their presses.
TEST_F(RollbackInputTest, MouseButtonsAndTheWheelPackOneBitEach) {
  RValue def = Struct();
  SetVar(def.pObj, "down", Real(40965));
  SetVar(def.pObj, "up", Real(40964));
  SetVar(def.pObj, "middle", Real(3));
  SetVar(def.pObj, "left", Real(1));
  Rollback_DefineInput(def.pObj);
  EXPECT_EQ(Rollback_InputDefinition().input_size, 1);
  Rollback_SetupInputStorage(1);
  IO_State().mouse_down[0][0] = 1;
  IO_State().wheel_up[0] = 1;
  std::vector<uint8_t> bits = Rollback_PackLocalInput();
  ASSERT_EQ(bits.size(), 1u);
  EXPECT_EQ(bits[0], 0x05) << "left at bit 0, wheel up at bit 2";
  Rollback_InputStorage().current_inputs[0] = bits;
  CScriptObject* out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "left"), 1.0);
  EXPECT_EQ(Member(out, "left_pressed"), 1.0);
  EXPECT_EQ(Member(out, "middle"), 0.0);
  EXPECT_EQ(Member(out, "up"), 1.0);
  EXPECT_EQ(Member(out, "down"), 0.0);
  // The next frame: the wheel stopped, the right button is not in the
  // definition.
  IO_State().wheel_up[0] = 0;
  IO_State().wheel_down[0] = 1;
  IO_State().mouse_down[0][1] = 1;
  Rollback_InputStorage().previous_inputs[0] = bits;
  bits = Rollback_PackLocalInput();
  EXPECT_EQ(bits[0], 0x09) << "left still held, wheel down at bit 3";
  Rollback_InputStorage().current_inputs[0] = bits;
  out = Rollback_DecodeInput(0, false);
  EXPECT_EQ(Member(out, "left_pressed"), 0.0);
  EXPECT_EQ(Member(out, "up_released"), 1.0);
  EXPECT_EQ(Member(out, "down_pressed"), 1.0);
}

// A mock player reads this machine's pad (slot 0) and mouse directly; pad
// codes give nothing without a pad, the wheel codes are never held.
TEST_F(RollbackInputTest, MockInputsReadThePadAndTheMouse) {
  Rollback_DefaultInput();
  Rollback_SetupInputStorage(2);
  RValue mock = Struct();
  SetVar(mock.pObj, "jump", Real(32769));
  SetVar(mock.pObj, "gas", Real(32775));
  SetVar(mock.pObj, "steer", Real(32785));
  SetVar(mock.pObj, "click", Real(1));
  SetVar(mock.pObj, "scroll", Real(40964));
  Rollback_DefineMockInput(1, mock.pObj);
  IO_State().mouse_down[0][0] = 1;
  IO_State().wheel_up[0] = 1;
  Gamepad_Reset();
  CScriptObject* out = Rollback_DecodeInput(1, true);
  EXPECT_EQ(Member(out, "jump"), -12345) << "no pad: nothing";
  EXPECT_EQ(Member(out, "gas"), -12345);
  EXPECT_EQ(Member(out, "steer"), -12345);
  EXPECT_EQ(Member(out, "click"), 1.0);
  EXPECT_EQ(Member(out, "scroll"), 0.0);
  ASSERT_TRUE(ConnectPadHoldingEverything());
  out = Rollback_DecodeInput(1, true);
  EXPECT_EQ(Member(out, "jump"), 1.0);
  EXPECT_EQ(Member(out, "gas"), 1.0) << "unscaled";
  EXPECT_EQ(Member(out, "steer"), 0.0);
  EXPECT_EQ(Member(Rollback_DecodeInput(0, true), "jump"), -12345) << "player 0 has no mock";
  Gamepad_Reset();
}


// Numbers a script may pass where a mock player or a mock code is due:
// NaN, the infinities and values beyond the int range become -1, as codes
// outside the range do in an input definition (no player, no input); the
// rest truncate towards zero.
TEST_F(RollbackInputTest, MockInputNumbersOutsideTheIntRange) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    int32_t as_int;
  };
  const Case cases[] = {
      {nan, -1},          {inf, -1},
      {-inf, -1},         {1e300, -1},
      {2147483648.0, -1}, {-2147483649.0, -1},
      {2147483647.9, INT32_MAX}, {-2147483648.5, INT32_MIN},
      {2.9, 2},           {-2.9, -2},
  };
  for (const Case& c : cases) {
    Rollback_ResetAll();
    world_test::Errors().clear();
    RValue mock = Struct();
    SetVar(mock.pObj, "fire", Real(c.number));
    Call("rollback_define_mock_input", {Real(c.number), mock});
    EXPECT_TRUE(world_test::Errors().empty()) << c.number;
    const auto& all = Rollback_MockInputs();
    ASSERT_EQ(all.size(), 1u) << c.number;
    EXPECT_EQ(all.begin()->first, c.as_int) << "player of " << c.number;
    ASSERT_EQ(all.begin()->second.size(), 1u);
    EXPECT_EQ(all.begin()->second[0].code, c.as_int) << "code of " << c.number;
  }
  // A mock player that no number names is never decoded.
  Rollback_DefaultInput();
  Rollback_SetupInputStorage(2);
  world_test::Errors().clear();
  Rollback_DecodeInput(-1, true);
  EXPECT_TRUE(HasError("Input player_id -1 is out of range."));
}

// 64-bit integer codes of an input definition, alone or in an array: those
// outside the int range name no input (-1), as real numbers there do, and
// do not wrap around to a key.
TEST_F(RollbackInputTest, DefinitionInt64CodesOutsideTheIntRange) {
  auto int64 = [](int64_t n) {
    RValue v;
    RValue_SetInt64(&v, n);
    return v;
  };
  struct Case {
    int64_t number;
    int32_t code;
  };
  const Case cases[] = {
      {(int64_t{1} << 32) + 87, -1}, {-(int64_t{1} << 32) + 65, -1}, {INT64_MAX, -1},   {INT64_MIN, -1},
      {int64_t{INT32_MAX} + 1, -1},  {INT32_MAX, INT32_MAX},         {INT32_MIN, INT32_MIN}, {87, 87},
  };
  for (const Case& c : cases) {
    for (const bool in_array : {false, true}) {
      SCOPED_TRACE(std::to_string(c.number) + (in_array ? " in an array" : ""));
      world_test::Errors().clear();
      RValue def = Struct();
      RValue code = int64(c.number);
      if (in_array) {
        RValue codes = Array(1);
        Array_SetElement(&codes, &code, nullptr, 0);
        SetVar(def.pObj, "fire", codes);
      } else {
        SetVar(def.pObj, "fire", code);
      }
      Rollback_DefineInput(def.pObj);
      EXPECT_TRUE(world_test::Errors().empty());
      ASSERT_EQ(Rollback_InputDefinition().entries.size(), 1u);
      EXPECT_EQ(Rollback_InputDefinition().entries[0].code, c.code);
    }
  }
}

// Hostile player counts and player ids: every one ends in the range error
// (with the count the script meant) or in the player the number truncates
// to, never in a player outside the game.
TEST_F(RollbackBuiltinsTest, HostilePlayerCountsAndIds) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  RValue undefined;
  RValue_SetUndefined(&undefined);
  struct Count {
    RValue arg;
    int32_t players;    // the game's players when it starts
    const char* error;  // else the error ("" for any)
  };
  const Count counts[] = {
      {Real(0), 0, "number of players set to 0 but"},
      {Real(-1), 0, "number of players set to -1 but"},
      {Real(2147483648.0), 0, "number of players set to -2147483648 but"},
      {Real(nan), 0, "number of players set to 0 but"},
      {Real(inf), 0, "number of players set to 0 but"},
      {undefined, 0, ""},
      {Real(4294967297.0), 1, nullptr},
      {Real(4.9), 4, nullptr},
  };
  for (const Count& c : counts) {
    Rollback_ResetAll();
    P().hook = nullptr;
    world_test::Errors().clear();
    Call("rollback_create_game", {c.arg});
    if (c.error == nullptr) {
      EXPECT_TRUE(world_test::Errors().empty()) << c.players;
      EXPECT_EQ(Rollback_State().num_players, c.players);
      EXPECT_NE(P().hook, nullptr);
    } else {
      EXPECT_TRUE(HasError(c.error)) << c.error;
      EXPECT_EQ(P().hook, nullptr) << c.error;
    }
  }

  // Before the game runs both readers refuse, whatever the id.
  Rollback_ResetAll();
  P().hook = nullptr;
  world_test::Errors().clear();
  EXPECT_EQ(Call("rollback_get_input", {Real(0)}).kind & KIND_MASK, VALUE_UNDEFINED);
  EXPECT_TRUE(HasError("Do not read player input before the game has started."));
  EXPECT_EQ(Call("rollback_get_info", {Real(nan)}).kind & KIND_MASK, VALUE_UNDEFINED);
  EXPECT_TRUE(HasError("Do not read player info before the game has started."));

  Layer_Create(&room_, 0, "Instances");
  Call("rollback_create_game", {Real(2)});
  Frame();
  ASSERT_TRUE(Rollback_State().game_running);
  struct Id {
    double number;
    const char* error;  // nullptr: a player of the game
  };
  const Id ids[] = {
      {-1, "player_id -1 is out of range."},
      {2, "player_id 2 is out of range."},
      {2147483648.0, "player_id -2147483648 is out of range."},
      {4294967296.0, nullptr},
      {-0.5, nullptr},
      {1.999, nullptr},
      {1e300, nullptr},
      {nan, nullptr},
      {-inf, nullptr},
  };
  for (const Id& id : ids) {
    for (const char* name : {"rollback_get_input", "rollback_get_info"}) {
      world_test::Errors().clear();
      const RValue r = Call(name, {Real(id.number)});
      ASSERT_EQ(r.kind & KIND_MASK, VALUE_OBJECT) << name << " " << id.number;
      if (id.error == nullptr) {
        EXPECT_TRUE(world_test::Errors().empty()) << name << " " << id.number;
      } else {
        EXPECT_TRUE(HasError(id.error)) << name << " " << id.number << ": " << id.error;
      }
    }
  }
}

// The preferences blob holds exactly 800 bytes: a value whose saved form
// takes 800 bytes goes through set, creation and get unchanged, one byte
// more is refused. A struct that holds itself is saved by reference and
// comes back holding itself; arrays nested beyond the saver's depth raise
// an error and leave the stored preferences alone.
TEST_F(RollbackBuiltinsTest, PreferencesAtTheLimitCyclesAndDepth) {
  auto text_of = [](size_t n) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, std::string(n, 'q').c_str());
    return v;
  };
  Call("rollback_use_player_prefs", {});
  RValue cyclic = Struct();
  SetVar(cyclic.pObj, "me", cyclic);
  Call("rollback_set_player_prefs", {cyclic});
  EXPECT_TRUE(world_test::Errors().empty());
  ASSERT_TRUE(Rollback_State().default_prefs.set);
  const uint32_t cyclic_size = Rollback_State().default_prefs.size;
  SetVar(cyclic.pObj, "me", Real(0));
  RValue copy;
  PlayerPrefs_ToValue(Rollback_State().default_prefs, &copy);
  ASSERT_EQ(copy.kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_NE(copy.pObj, cyclic.pObj);
  const RValue* me = Var(copy.pObj, "me");
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(me->kind & KIND_MASK, VALUE_OBJECT);
  EXPECT_EQ(me->pObj, copy.pObj) << "the copy holds itself";
  SetVar(copy.pObj, "me", Real(0));

  RValue deep = Array(1);
  RValue inner = deep;
  for (int i = 0; i < 2000; ++i) {
    RValue next = Array(1);
    Array_SetElement(&inner, &next, nullptr, 0);
    inner = next;
  }
  Call("rollback_set_player_prefs", {deep});
  EXPECT_TRUE(HasError("nested deeper than"));
  EXPECT_EQ(Rollback_State().default_prefs.size, cyclic_size) << "the earlier preferences stay";

  // The saved size of a text grows with its length: find the 800-byte one.
  size_t fits = 0;
  for (size_t n = 700; n <= 800 && fits == 0; ++n) {
    RValue t = text_of(n);
    PlayerPrefs blob;
    if (PlayerPrefs_FromValue(&t, &blob) && blob.size == 800) fits = n;
    RValue_Free(&t);
  }
  ASSERT_NE(fits, 0u);
  world_test::Errors().clear();
  Call("rollback_set_player_prefs", {text_of(fits + 1)});
  EXPECT_TRUE(HasError("the preferences take 801 bytes"));
  EXPECT_EQ(Rollback_State().default_prefs.size, cyclic_size);
  world_test::Errors().clear();
  Call("rollback_set_player_prefs", {text_of(fits)});
  EXPECT_TRUE(world_test::Errors().empty());
  EXPECT_EQ(Rollback_State().default_prefs.size, 800u);

  Call("rollback_create_game", {Real(1), Bool(false)});
  EXPECT_EQ(Rollback_State().event_id, 1014) << "the 800-byte blob reaches the session";
  RValue back = Call("rollback_get_player_prefs", {});
  ASSERT_EQ(back.kind & KIND_MASK, VALUE_STRING);
  EXPECT_EQ(std::string(back.pRefString->text).size(), fits);
  RValue_Free(&back);
}

// A definition may bind one label to very many codes: reading it stays
// linear enough to finish, and the width and size come out of the sum.
TEST_F(RollbackInputTest, AVeryLongDefinition) {
  constexpr int32_t kCodes = 60000;
  // kCodes codes from 50000 up under one label, the last one replaced by
  // `last`, a room mouse code under an empty label and one under a very
  // long label.
  auto define = [](int32_t last) {
    RValue def = Struct();
    RValue codes = Array(kCodes);
    for (int32_t i = 0; i < kCodes; ++i) {
      RValue code = Real(i == kCodes - 1 ? last : 50000 + i);
      Array_SetElement(&codes, &code, nullptr, i);
    }
    SetVar(def.pObj, "keys", codes);
    SetVar(def.pObj, "", Real(40960));
    SetVar(def.pObj, std::string(4000, 'y').c_str(), Real(40961));
    Rollback_DefineInput(def.pObj);
  };
  define(50000 + kCodes - 1);
  EXPECT_TRUE(world_test::Errors().empty());
  const RollbackInputDefinition& d = Rollback_InputDefinition();
  ASSERT_EQ(d.entries.size(), static_cast<size_t>(kCodes) + 2);
  EXPECT_EQ(d.input_size, (kCodes + 64 + 7) / 8);
  EXPECT_EQ(d.entries[0].code, 40960);
  EXPECT_EQ(d.entries[0].label, "");
  EXPECT_EQ(d.entries[1].label.size(), 4000u);
  EXPECT_EQ(d.entries.back().code, 50000 + kCodes - 1);
  // A repeat at the very end is still found.
  define(50000);
  EXPECT_TRUE(HasError("Input definition contains constant 50000 twice which is not allowed."));
}

}  // namespace
}  // namespace rollback_test

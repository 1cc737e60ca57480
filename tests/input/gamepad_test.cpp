// The gamepad slots, the gamepad users' conversions, the value reads, the
// connection events and the gamepad built-ins, through the scripted backend.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/gamepad_builtins.h"
#include "input/gamepad_fixture.h"
#include "input/joystick.h"
#include "support/struct_values.h"
#include "support/test_names.h"
#include "support/value_makers.h"
#include "value/exception.h"
#include "value/value_links.h"

namespace {

using convert_test::Contains;
using convert_test::RaisedBy;
using gamepad_test::GamepadFixture;
using gamepad_test::PadBuiltin;
using gamepad_test::PadEvent;

// Tests script the backend through fake_, let Start find the devices and then let Gamepad_PollAll
// copy the scripted state into the slots. A change to fake_ is not visible in a slot until the
// next poll. PadWithAxes goes round all that and builds a pad that belongs to no slot, for testing
// the value reads alone.
class GamepadTest : public GamepadFixture {
 protected:
  // User 0 answers with the state; start-up and one poll.
  GamepadDevice* StartWithUser(const XInputPadState& state, int32_t user = 0) {
    // Set before Start because the scan at start-up is what discovers a user; a poll alone doesn't
    // pick up one that begins to answer later.
    fake_->users[user].answers = true;
    fake_->users[user].state = state;
    Start();
    Gamepad_PollAll();
    return Gamepad_GetPad(user);
  }
  // A pad with the axis values set directly (pool pads are wide enough).
  static std::unique_ptr<GamepadDevice> PadWithAxes(std::vector<float> axes, float dead_zone) {
    // The pad is made with index 4, the first slot after the four gamepad users, and as many axes
    // as values given. A code beyond that count can then be tested as a missing axis.
    auto pad = std::make_unique<GamepadDevice>(4, static_cast<int32_t>(axes.size()));
    pad->current_axes = axes;
    pad->axis_deadzone = dead_zone;
    return pad;
  }
};

// The raw value is moved to 0..65535, divided by 65535 and spread over -1..1. For 16384 that is
// 49152 / 65535, about 0.75001, which becomes about 0.50002. The range has no exact middle, so raw
// 0 comes out near 0.000015 and not at 0.
TEST_F(GamepadTest, StickValuesBecomeTheUnitRange) {
  const struct {
    int16_t raw;
    float expected;
  } cases[] = {
      {-32768, -1.0f},
      {32767, 1.0f},
      {0, static_cast<float>((32768.0 / 65535.0 - 0.5) * 2.0)},
      {16384, static_cast<float>(((16384.0 + 32768.0) / 65535.0 - 0.5) * 2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    XInputPadState s;
    s.thumb_lx = c.raw;
    s.thumb_ly = c.raw;
    s.thumb_rx = c.raw;
    s.thumb_ry = c.raw;
    GamepadDevice* pad = StartWithUser(s);
    ASSERT_NE(pad, nullptr);
    for (int a = 0; a < 4; ++a) EXPECT_EQ(pad->current_axes[a], c.expected) << "axis " << a;
    // Every raw value gets a start-up of its own, so no value left from the previous case can
    // satisfy the checks.
    Gamepad_Reset();
    XInput_Load();
  }
  EXPECT_GT(static_cast<float>((32768.0 / 65535.0 - 0.5) * 2.0), 0.0f) << "the centre reads slightly above 0";
}

// Triggers are buttons 10 and 11 and go through the ordinary threshold of 0.5: 128 / 255 is about
// 0.502 and counts as held, 127 / 255 is about 0.498 and doesn't.
TEST_F(GamepadTest, TriggerAt128IsHeldAndAt127IsNot) {
  XInputPadState s;
  s.left_trigger = 128;
  s.right_trigger = 127;
  GamepadDevice* pad = StartWithUser(s);
  EXPECT_FLOAT_EQ(pad->ButtonValue(10), 128.0f / 255.0f);
  EXPECT_TRUE(pad->ButtonDown(10));
  EXPECT_FALSE(pad->ButtonDown(11));
  EXPECT_TRUE(Number(F_GamepadButtonCheck, {Real(0), Real(32775)}) == 1.0) << "left trigger constant";
  EXPECT_TRUE(Number(F_GamepadButtonCheck, {Real(0), Real(32776)}) == 0.0) << "right trigger constant";
}

TEST_F(GamepadTest, ButtonBitsAndConstantsReadTheXInputLayout) {
  // Each constant against the one bit it must read on a gamepad-user slot.
  const struct {
    int32_t constant;
    uint16_t bit;
  } cases[] = {
      {32769, kXInputA},          {32770, kXInputB},           {32771, kXInputX},
      {32772, kXInputY},          {32773, kXInputLeftShoulder}, {32774, kXInputRightShoulder},
      {32777, kXInputBack},       {32778, kXInputStart},        {32779, kXInputLeftThumb},
      {32780, kXInputRightThumb}, {32781, kXInputDpadUp},       {32782, kXInputDpadDown},
      {32783, kXInputDpadLeft},   {32784, kXInputDpadRight},
  };
  fake_->users[0].answers = true;
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constant);
    // One bit is set at a time and read through all fourteen constants, so a constant wired to the
    // wrong bit, or to two bits, shows up as well as one that reads nothing.
    fake_->users[0].state.buttons = c.bit;
    Gamepad_PollAll();
    for (const auto& other : cases) {
      EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(0), Real(other.constant)}), other.bit == c.bit ? 1.0 : 0.0)
          << other.constant;
    }
  }
  // A raw code reads the same bit; 32768 (no constant) reads button 0.
  fake_->users[0].state.buttons = kXInputA;
  Gamepad_PollAll();
  // 12 is the button number that constant 32769 maps to on the first four slots.
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(0), Real(12)}), 1.0);
  // Button 0 is the pad's up direction, which isn't held while only A is.
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(0), Real(32768)}), 0.0);
  fake_->users[0].state.buttons = kXInputDpadUp;
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(0), Real(32768)}), 1.0);
}

// Pressed and released come from comparing the last two polls. A held from the second to the third
// poll is down in both but pressed only in the second.
TEST_F(GamepadTest, PressedAndReleasedLastOnePoll) {
  fake_->users[0].answers = true;
  Start();
  const std::vector<RValue> a = {Real(0), Real(32769)};
  const struct {
    uint16_t buttons;
    double down, pressed, released;
  } frames[] = {
      {0, 0, 0, 0},
      {kXInputA, 1, 1, 0},
      {kXInputA, 1, 0, 0},
      {0, 0, 0, 1},
      {0, 0, 0, 0},
  };
  int frame = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(frame++);
    fake_->users[0].state.buttons = f.buttons;
    // Exactly one poll per frame. The three reads that follow look at the same poll and don't use
    // up the pressed or released state.
    Gamepad_PollAll();
    EXPECT_EQ(Number(F_GamepadButtonCheck, a), f.down);
    EXPECT_EQ(Number(F_GamepadButtonCheckPressed, a), f.pressed);
    EXPECT_EQ(Number(F_GamepadButtonCheckReleased, a), f.released);
  }
}

// Outside the dead zone the rest of the range is stretched back to 0..1 and keeps its sign: (0.6 -
// 0.2) / (1 - 0.2) = 0.5. A value equal to the dead zone still reads 0. A dead zone of 1 would
// divide zero by zero, yet a full deflection must read 1 there. Bit 0x8000 turns the sign after
// that, and a code outside the pad's axes, negative ones included, reads 0.
TEST_F(GamepadTest, DeadZoneRescalesTheRemainingRange) {
  const struct {
    float dead_zone;
    float v;
    int32_t code;
    float expected;
  } cases[] = {
      {0.2f, 0.6f, 0, 0.5f},   {0.2f, -0.1f, 0, 0.0f},  {0.2f, -1.0f, 0, -1.0f},
      {1.0f, 1.0f, 0, 1.0f},   {1.0f, 0.99f, 0, 0.0f},  {0.25f, 0.25f, 0, 0.0f},
      {0.25f, 0.625f, 0, 0.5f}, {0.0f, -0.3f, 0, -0.3f}, {0.0f, -1.0f, 0x8000, 1.0f},
      {0.2f, 0.6f, 0x8000, -0.5f}, {0.0f, 0.5f, 3, 0.0f},  // axis 3 does not exist
      {0.0f, 0.5f, -1, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dead_zone << " " << c.v << " " << c.code);
    auto pad = PadWithAxes({c.v, 0.0f, 0.0f}, c.dead_zone);
    EXPECT_NEAR(Gamepad_GetInputValue(pad.get(), c.code), c.expected, 1e-6f);
  }
  // Bit 0x1000 reads a button through the axis read.
  auto pad = PadWithAxes({0.0f}, 0.0f);
  pad->current_buttons[2] = 0.75f;
  // Compared exactly, since a button read this way is passed through without any rescaling.
  EXPECT_EQ(Gamepad_GetInputValue(pad.get(), 0x1002), 0.75f);
  EXPECT_EQ(Gamepad_GetInputValue(pad.get(), 0x1009), 0.0f);
}

// In a button read, bit 0x1000 says that the code means an axis, and bit 0x2000 picks its negative
// direction, so -0.7 reads 0.7 through 0x3000 and 0 through 0x1000. The dead zone only cuts off
// here and doesn't rescale: 0.7 with a dead zone of 0.2 stays 0.7, where the axis read would give
// 0.625.
TEST_F(GamepadTest, AxisReadAsAButtonInEitherDirection) {
  const struct {
    float v;
    int32_t code;
    float expected;
  } cases[] = {
      {0.1f, 0x1000, 0.0f}, {0.7f, 0x1000, 0.7f}, {-0.7f, 0x1000, 0.0f},
      {-0.7f, 0x3000, 0.7f}, {-0.1f, 0x3000, 0.0f}, {0.7f, 0x3000, 0.0f},
      {0.7f, 0x5000, 0.7f},  // bit 0x4000 is dropped from the index
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " " << c.code);
    auto pad = PadWithAxes({c.v}, 0.2f);
    EXPECT_NEAR(Gamepad_AxisAsButton(pad.get(), c.code, pad->current_axes.data()), c.expected, 1e-6f);
    EXPECT_NEAR(pad->ButtonValue(c.code), c.expected, 1e-6f);
    // A new pad's button threshold is 0.5, and a value that equals it counts as down.
    EXPECT_EQ(pad->ButtonDown(c.code), c.expected >= 0.5f);
  }
  auto pad = PadWithAxes({0.9f}, 0.0f);
  EXPECT_EQ(pad->ButtonValue(0x1001), 0.0f) << "an axis beyond the count reads 0";
}

// Slots 0 to 3 use the XInput numbering and slots from 4 up another one, so 32769 is button 12 on
// slot 0 and button 0 on slot 4. Plain codes such as 100 pass through unchanged. A constant of the
// wrong sort for the read becomes 0 on the first slots but stays as it is on the later ones.
TEST_F(GamepadTest, ConstantsMapPerSlot) {
  const struct {
    int32_t slot, code, button, axis;
  } cases[] = {
      {0, 100, 100, 100},       {2, 32768, 0, 0},         {5, 32768, 32768, 32768}, {5, 100, 100, 100},
      {0, 32769, 12, 0},        {0, 32777, 5, 0},         {0, 32784, 3, 0},         {4, 32769, 0, 32769},
      {4, 32777, 8, 32777},     {4, 32784, 15, 32784},    {0, 32785, 0, 0},         {0, 32786, 0, 0x8001},
      {0, 32787, 0, 2},         {0, 32788, 0, 0x8003},    {11, 32786, 32786, 1},    {11, 32788, 32788, 3},
      {0, 32789, 0, 0},         {11, 32789, 32789, 32789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " " << c.code);
    EXPECT_EQ(Gamepad_MapConstant(c.slot, c.code), c.button);
    // 0x8001 is axis 1 with the inverting bit. The vertical stick constants carry that bit on
    // slots 0 to 3 only; slot 11 maps 32786 to plain axis 1.
    EXPECT_EQ(Gamepad_MapAxisConstant(c.slot, c.code), c.axis);
  }
}

TEST_F(GamepadTest, StickDownReadsPositiveThroughTheAxisConstant) {
  XInputPadState s;
  s.thumb_ly = -32768;  // fully down (Y grows upwards)
  StartWithUser(s);
  // The raw axis holds -1 here. Constant 32786 maps to 0x8001 on this slot, and the inverting bit
  // makes that 1.
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(0), Real(32786)}), 1.0);
  fake_->users[0].state.thumb_ly = 32767;
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(0), Real(32786)}), -1.0);
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(0), Real(1)}), 1.0) << "the raw axis is not inverted";
}

// Follows one user through a whole life: found by the scan at start-up, lost during a poll, and
// found again by a rescan. The slot object itself stays in place throughout, which is why the same
// pad pointer is read after the loss.
TEST_F(GamepadTest, DiscoveredAtStartUpAndLostWhenTheUserStopsAnswering) {
  fake_->users[2].answers = true;
  fake_->users[2].state.buttons = kXInputB;
  Start();
  // Compares the whole list, so an event for one of the silent users would fail the test too.
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 2}}));
  GamepadDevice* pad = Gamepad_GetPad(2);
  EXPECT_STREQ(pad->description, "XInput STANDARD GAMEPAD");
  Gamepad_PollAll();
  EXPECT_EQ(pad->ButtonCount(), 16);
  EXPECT_EQ(pad->AxisCount(), 4);
  // Button 13 is B, the bit scripted above.
  EXPECT_TRUE(pad->ButtonDown(13));
  EXPECT_TRUE(TakeEvents().empty()) << "a poll of a connected pad posts nothing";

  fake_->users[2].answers = false;
  Gamepad_PollAll();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad lost", 2}}));
  EXPECT_EQ(pad->connected, 0);
  EXPECT_STREQ(pad->description, "");
  EXPECT_EQ(pad->ButtonCount(), 0);
  // Clearing matters because the loss would otherwise leave B held for anything that reads the
  // values directly.
  EXPECT_EQ(pad->current_buttons[13], 0.0f) << "values cleared";

  // Back again: only a scan (a device change) finds it.
  fake_->users[2].answers = true;
  Gamepad_PollAll();
  EXPECT_TRUE(TakeEvents().empty());
  Gamepad_Rescan();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 2}}));
}

// Subtypes 6, 7 and 11 share one description, and a number without an entry, such as 9, gets the
// general "XInput device".
TEST_F(GamepadTest, DescriptionsFollowTheDeviceSubtype) {
  const struct {
    int32_t subtype;
    const char* description;
  } cases[] = {
      {1, "XInput STANDARD GAMEPAD"}, {2, "XInput WHEEL"},  {3, "XInput ARCADE STICK"},
      {4, "XInput FLIGHT STICK"},     {5, "XInput DANCE PAD"}, {6, "XInput GUITAR"},
      {7, "XInput GUITAR"},           {11, "XInput GUITAR"},  {8, "XInput DRUM KIT"},
      {19, "XInput ARCADE PAD"},      {9, "XInput device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtype);
    fake_->users[1].answers = true;
    fake_->users[1].subtype = c.subtype;
    // Started again without a reset in between, so the description has to be refreshed on a slot
    // that is already connected.
    Start();
    EXPECT_STREQ(Gamepad_GetPad(1)->description, c.description);
    EXPECT_EQ(Text(F_GamepadGetDescription, {Real(1)}), c.description);
  }
}

// The counts depend on the connected flag and not on the stored data: the hat put in by hand is
// hidden at first and appears once the flag is set, with no poll in between.
TEST_F(GamepadTest, AnUnconnectedPadReportsNoObjects) {
  Start();
  GamepadDevice* pad = Gamepad_GetPad(0);
  pad->hat_count = 1;
  pad->current_hats.assign(1, 5);
  EXPECT_EQ(pad->ButtonCount(), 0);
  EXPECT_EQ(pad->AxisCount(), 0);
  EXPECT_EQ(pad->HatCount(), 0);
  EXPECT_EQ(Number(F_GamepadButtonCount, {Real(0)}), 0.0);
  EXPECT_EQ(Number(F_GamepadAxisCount, {Real(0)}), 0.0);
  EXPECT_EQ(Number(F_GamepadHatCount, {Real(0)}), 0.0);
  pad->connected = 1;
  EXPECT_EQ(Number(F_GamepadHatCount, {Real(0)}), 1.0);
  EXPECT_EQ(Number(F_GamepadHatValue, {Real(0), Real(0)}), 5.0);
  // The pad has a single hat, so index 1 is past the end and reads 0.
  EXPECT_EQ(Number(F_GamepadHatValue, {Real(0), Real(1)}), 0.0);
}

TEST_F(GamepadTest, UsersNeedTheFeatureBitAndTheForeground) {
  // Without the game's gamepad usage bit nothing is scanned.
  GameHeader().function_usage_mask = ~uint64_t{4};
  fake_->users[0].answers = true;
  Start();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(Gamepad_GetPad(0)->connected, 0);

  GameHeader().function_usage_mask = ~uint64_t{0};
  // The bit is looked at on each scan, so setting it takes effect without a new start-up.
  Gamepad_Rescan();
  EXPECT_EQ(TakeEvents().size(), 1u);
  // In the background the users keep their values.
  fake_->users[0].state.buttons = kXInputA;
  SharedVeskerBlock_Get().data->window_active.store(0);
  Gamepad_PollAll();
  EXPECT_FALSE(Gamepad_GetPad(0)->ButtonDown(12));
  SharedVeskerBlock_Get().data->window_active.store(1);
  Gamepad_PollAll();
  EXPECT_TRUE(Gamepad_GetPad(0)->ButtonDown(12));
}

// Levels are limited to 0..1 when they are set, but nothing goes to the device until the next
// poll. Two polls therefore make two sends, however often the script sets a level.
TEST_F(GamepadTest, VibrationIsClampedAndSentOnEveryPoll) {
  fake_->users[0].answers = true;
  Start();
  Call(F_GamepadSetVibration, {Real(0), Real(2), Real(-1)});
  GamepadDevice* pad = Gamepad_GetPad(0);
  EXPECT_EQ(pad->left_motor, 1.0f);
  EXPECT_EQ(pad->right_motor, 0.0f);
  Gamepad_PollAll();
  EXPECT_EQ(fake_->users[0].left_motor, 65535);
  EXPECT_EQ(fake_->users[0].right_motor, 0);
  Call(F_GamepadSetVibration, {Real(0), Real(0.25), Real(0.5)});
  Gamepad_PollAll();
  // The level is cut to a whole number, not rounded: 0.25 * 65535 is 16383.75 and is sent as
  // 16383, and 0.5 gives 32767.
  EXPECT_EQ(fake_->users[0].left_motor, static_cast<uint16_t>(0.25f * 65535.0f));
  EXPECT_EQ(fake_->users[0].right_motor, static_cast<uint16_t>(0.5f * 65535.0f));
  EXPECT_EQ(fake_->users[0].vibration_sends, 2);
  // Unconnected users are not sent anything.
  Call(F_GamepadSetVibration, {Real(1), Real(1), Real(1)});
  Gamepad_PollAll();
  EXPECT_EQ(fake_->users[1].vibration_sends, 0);
}

// The number a struct argument's valueOf gives; it throws to a handler
// outside first.
double g_padThrownNumber = 0;

void PadThrowingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  // Marks a throw as caught by a handler further out, without unwinding. The C++ code carries on
  // and receives a number, so a setter has to check the exception state itself.
  vm::g_exception_state.handler_found = true;
  RValue_SetReal(result, g_padThrownNumber);
}

// A setter whose device or value is a struct whose valueOf throws to a
// handler outside sets nothing (on the pad named, or on pad 0 for the 0 a
// thrown read gives).
TEST_F(GamepadTest, ASetterWhoseNumberThrowsSetsNothing) {
  // Lets valueOf be found on the struct by its name; without the resolvers the struct could not be
  // turned into a number through it.
  Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  fake_->users[0].answers = true;
  Start();
  GamepadDevice* pad = Gamepad_GetPad(0);
  ASSERT_NE(pad, nullptr);
  const struct {
    PadBuiltin set;
    std::vector<double> args;
    std::function<float(const GamepadDevice&)> field;
  } cases[] = {
      {F_GamepadSetButtonThreshold, {0, 0.75}, [](const GamepadDevice& p) { return p.button_threshold; }},
      {F_GamepadSetAxisDeadzone, {0, 0.75}, [](const GamepadDevice& p) { return p.axis_deadzone; }},
      {F_GamepadSetVibration, {0, 0.75, 0.5}, [](const GamepadDevice& p) { return p.left_motor; }},
      {F_GamepadSetVibration, {0, 0.75, 0.5}, [](const GamepadDevice& p) { return p.right_motor; }},
  };
  for (const auto& c : cases) {
    // Puts the struct in each argument's place in turn, the device number included, with plain
    // numbers in the others.
    for (size_t struct_at = 0; struct_at < c.args.size(); ++struct_at) {
      SCOPED_TRACE(std::to_string(struct_at));
      const float before = c.field(*pad);
      std::vector<RValue> args;
      for (double a : c.args) args.push_back(Real(a));
      // The struct yields the very number it replaces. A setter that overlooked the throw would
      // thus store a valid new value, and the comparison with the old one would notice.
      g_padThrownNumber = c.args[struct_at];
      args[struct_at] = StructWithValueOf(PadThrowingValueOf);
      Call(c.set, args);
      EXPECT_TRUE(Exception_HandlerFound());
      // The state is global, so the next case would otherwise begin with a throw already pending.
      Exception_ResetState();
      EXPECT_EQ(c.field(*pad), before);
    }
  }
  Value_ResetLinks();
}

// Not-a-number and infinite levels, thresholds and dead zones: the motor
// levels sent stay within the device's range, and a threshold or dead zone
// that is not a number is refused like one outside 0..1 (a NaN threshold
// would otherwise make every button read as up for good).
TEST_F(GamepadTest, NotANumberAndInfiniteLevelsStayInTheirRanges) {
  fake_->users[0].answers = true;
  Start();
  GamepadDevice* pad = Gamepad_GetPad(0);
  const double nan = std::nan(""), inf = INFINITY;
  const struct {
    double left, right;
    uint16_t sent_left, sent_right;
  } levels[] = {
      {nan, nan, 0, 0}, {inf, -inf, 65535, 0}, {-inf, inf, 0, 65535}, {1e300, -1e300, 65535, 0}, {nan, 0.5, 0, 32767},
  };
  for (const auto& c : levels) {
    SCOPED_TRACE(std::to_string(c.left) + ", " + std::to_string(c.right));
    Call(F_GamepadSetVibration, {Real(0), Real(c.left), Real(c.right)});
    Gamepad_PollAll();
    EXPECT_EQ(fake_->users[0].left_motor, c.sent_left);
    EXPECT_EQ(fake_->users[0].right_motor, c.sent_right);
  }
  const struct {
    PadBuiltin set;
    double value;
    const char* error;
  } refused[] = {
      {F_GamepadSetButtonThreshold, nan, "Button threshold is outside the accepted range"},
      {F_GamepadSetButtonThreshold, inf, "Button threshold is outside the accepted range"},
      {F_GamepadSetAxisDeadzone, nan, "Axis dead zone is outside the accepted range"},
      {F_GamepadSetAxisDeadzone, -inf, "Axis dead zone is outside the accepted range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.error);
    // Both fields are kept, though each case sets one, so a refused call is also shown not to
    // touch the other.
    const float before_t = pad->button_threshold, before_d = pad->axis_deadzone;
    const std::string raised = RaisedBy([&] { Call(c.set, {Real(0), Real(c.value)}); });
    EXPECT_TRUE(Contains(raised, c.error)) << raised;
    EXPECT_EQ(pad->button_threshold, before_t);
    EXPECT_EQ(pad->axis_deadzone, before_d);
  }
}

TEST_F(GamepadTest, ShutdownTwiceAndAfterwards) {
  fake_->users[0].answers = true;
  // Adds a device on the joystick side, so the shutdown has an open handle to close as well as
  // slots to drop.
  fake_->AddJoystick(7, 0x1234, 0x5678, 4, 2, 0);
  Start();
  Gamepad_PollAll();
  TakeEvents();
  ASSERT_EQ(Gamepad_GetCount(), 12);
  ASSERT_EQ(DInput_DeviceCount(), 1);
  // Start-up reports lines as well; clearing them makes the count of 1 below refer to the shutdown
  // alone.
  value_test::TestNames().lines.clear();
  Gamepad_Shutdown();
  EXPECT_EQ(Gamepad_GetCount(), 0);
  EXPECT_EQ(DInput_DeviceCount(), 0);
  EXPECT_EQ(DInput_PoolPad(0), nullptr);
  EXPECT_FALSE(fake_->FindJoystick(7)->open);
  EXPECT_EQ(CountReported("Attempting to set gamepadcount to 0"), 1);
  Gamepad_Shutdown();
  EXPECT_EQ(CountReported("Attempting to set gamepadcount to 0"), 1) << "the second shutdown does nothing";
  // With no slots left, polls, scans and refreshes must pass without a crash and without posting
  // events.
  Gamepad_PollAll();
  Gamepad_Rescan();
  DInput_RefreshDevices();
  EXPECT_EQ(Number(F_GamepadIsConnected, {Real(0)}), 0.0);
  // A started pad without a GUID answers "none". Here even device 0 is out of range, because the
  // slot count is 0.
  EXPECT_EQ(Text(F_GamepadGetGuid, {Real(0)}), "device index out of range");
  EXPECT_TRUE(TakeEvents().empty());
  // And a new start after it works as the first did.
  Start();
  EXPECT_EQ(Gamepad_GetCount(), 12);
  // No poll has run yet, and one event has been posted although two devices are attached.
  EXPECT_EQ(TakeEvents().size(), 1u);
}

// Passing true leaves out the joystick side: the eight slots behind the four gamepad users are not
// made, and the attached joystick stays unseen.
TEST_F(GamepadTest, WithoutTheJoystickSideThereAreFourSlots) {
  fake_->AddJoystick(7, 0x1234, 0x5678, 4, 2, 0);
  Start(true);
  EXPECT_TRUE(Reported("Attempting to set gamepadcount to 4"));
  EXPECT_EQ(Number(F_GamepadGetDeviceCount, {}), 4.0);
  // Start-up may enumerate as it likes; the count is taken here so that the comparison covers the
  // refresh and the poll.
  const int32_t enumerations = fake_->enumerations;
  DInput_RefreshDevices();
  Gamepad_PollAll();
  EXPECT_EQ(fake_->enumerations, enumerations) << "joysticks are never enumerated";
  EXPECT_EQ(DInput_DeviceCount(), 0);
}

TEST_F(GamepadTest, RestartAnnouncesTheConnectedPadsAgain) {
  fake_->users[3].answers = true;
  fake_->AddJoystick(7, 0x1234, 0x5678, 4, 2, 0);
  Start();
  Gamepad_PollAll();
  // Throws away the first announcements, so the list below holds what Gamepad_PostConnectedEvents
  // posts and nothing else. It comes in slot order, with the joystick in slot 4, the first behind
  // the gamepad users.
  TakeEvents();
  Gamepad_PostConnectedEvents();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 3}, {"gamepad discovered", 4}}));
}

// With nothing connected, the text reads tell two situations apart: a slot that exists gives "no
// mapping" or "none", while a number outside 0..11 gives an out-of-range text. The description is
// simply empty in that case, and number reads give 0.
TEST_F(GamepadTest, DeviceQueriesOfTheBuiltIns) {
  Start();
  EXPECT_EQ(Number(F_GamepadIsSupported, {}), 1.0);
  EXPECT_EQ(Number(F_GamepadGetDeviceCount, {}), 12.0);
  EXPECT_EQ(Number(F_GamepadIsConnected, {Real(11)}), 0.0);
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(99)}), "device index out of range");
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(0)}), "no mapping");
  EXPECT_EQ(Text(F_GamepadGetGuid, {Real(0)}), "none");
  EXPECT_EQ(Text(F_GamepadGetGuid, {Real(-1)}), "device index out of range");
  EXPECT_EQ(Text(F_GamepadGetDescription, {Real(12)}), "");
  EXPECT_EQ(Number(F_GamepadGetButtonThreshold, {Real(0)}), 0.5);
  EXPECT_EQ(Number(F_GamepadGetAxisDeadzone, {Real(0)}), 0.0);
  EXPECT_EQ(RValue_GetKind(&owned_.back()), VALUE_REAL);
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(12), Real(0)}), 0.0);
  const RValue removed = Call(F_GamepadRemoveMapping, {Real(12)});
  EXPECT_EQ(RValue_GetKind(&removed), VALUE_UNDEFINED);
}

// Both ends of 0..1 are accepted, and a refused value leaves both settings alone. The order of the
// accepted rows matters: the last ones leave the threshold at 0 and the dead zone at 0.25, and the
// checks after the loop build on that.
TEST_F(GamepadTest, ThresholdAndDeadZoneRanges) {
  fake_->users[0].answers = true;
  Start();
  Gamepad_PollAll();
  const struct {
    PadBuiltin set;
    double value;
    const char* error;  // null: accepted
  } cases[] = {
      {F_GamepadSetButtonThreshold, 1.5, "Button threshold is outside the accepted range"},
      {F_GamepadSetButtonThreshold, -0.1, "Button threshold is outside the accepted range"},
      {F_GamepadSetButtonThreshold, 1.0, nullptr},
      {F_GamepadSetButtonThreshold, 0.0, nullptr},
      {F_GamepadSetAxisDeadzone, 1.01, "Axis dead zone is outside the accepted range"},
      {F_GamepadSetAxisDeadzone, -1.0, "Axis dead zone is outside the accepted range"},
      {F_GamepadSetAxisDeadzone, 0.25, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    GamepadDevice* pad = Gamepad_GetPad(0);
    const float before_t = pad->button_threshold, before_d = pad->axis_deadzone;
    const std::string raised = RaisedBy([&] { Call(c.set, {Real(0), Real(c.value)}); });
    if (c.error != nullptr) {
      EXPECT_TRUE(Contains(raised, c.error)) << raised;
      EXPECT_EQ(pad->button_threshold, before_t);
      EXPECT_EQ(pad->axis_deadzone, before_d);
    } else {
      EXPECT_EQ(raised, "");
    }
  }
  // Threshold 0: every button reads as held.
  for (int32_t b = 0; b < 16; ++b) EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(0), Real(b)}), 1.0) << b;
  // Dead zone 0.25 on the raw axis.
  GamepadDevice* pad = Gamepad_GetPad(0);
  // Written straight into the pad and read without a poll, because a poll would replace it with
  // the scripted stick.
  pad->current_axes[0] = 0.25f;
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(0), Real(0)}), 0.0);
  pad->current_axes[0] = 0.625f;
  // (0.625 - 0.25) / (1 - 0.25) = 0.5.
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(0), Real(0)}), 0.5);
}

// The two failures look different to a script: setting an option returns false as a boolean, while
// getting one returns undefined. Each also reports the option and the pad number.
TEST_F(GamepadTest, OptionsAndColoursOfferNothing) {
  Start();
  const RValue set = Call(F_GamepadSetOption, {Real(0), Str("light"), Real(1)});
  EXPECT_EQ(RValue_GetKind(&set), VALUE_BOOL);
  EXPECT_EQ(set.val, 0.0);
  EXPECT_TRUE(Reported("Failed to set option 'light' for gamepad 0.\n"));
  const RValue got = Call(F_GamepadGetOption, {Real(3), Str("light")});
  EXPECT_EQ(RValue_GetKind(&got), VALUE_UNDEFINED);
  EXPECT_TRUE(Reported("Could not get option 'light' for gamepad 3.\n"));
  EXPECT_EQ(Number(F_GamepadSetColor, {Real(0), Real(255)}), 0.0);
}

TEST_F(GamepadTest, WrongArgumentCountsRaise) {
  Start();
  const struct {
    PadBuiltin f;
    std::vector<RValue> args;
  } cases[] = {
      {F_GamepadIsConnected, {}},
      {F_GamepadButtonCheck, {Real(0)}},
      {F_GamepadAxisValue, {Real(0)}},
      {F_GamepadSetVibration, {Real(0), Real(1)}},
      {F_GamepadSetOption, {Real(0), Real(1)}},
      {F_GamepadTestMapping, {Real(4)}},
  };
  for (const auto& c : cases) {
    // Script errors are raised and caught by RaisedBy as text, so one table can cover functions
    // that take different numbers of arguments.
    EXPECT_TRUE(Contains(RaisedBy([&] { Call(c.f, c.args); }), "wrong number of arguments"));
  }
}

TEST_F(GamepadTest, WithoutABackendTheReadsWarnOnce) {
  Gamepad_SetBackend(nullptr);
  // The scripted backend is gone from here on, so fake_ is cleared with it and must not be used in
  // this test.
  fake_ = nullptr;
  XInput_Load();
  Start();
  EXPECT_EQ(Number(F_GamepadIsSupported, {}), 0.0);
  // The number of slots doesn't depend on a backend; the support query above is what tells a
  // script that none is there.
  EXPECT_EQ(Number(F_GamepadGetDeviceCount, {}), 12.0);
  Call(F_GamepadButtonCheck, {Real(0), Real(1)});
  Call(F_GamepadAxisValue, {Real(0), Real(1)});
  // Both the button read and the axis read hit the missing backend, yet the warning is written
  // once.
  EXPECT_EQ(CountReported("!!!!! xinput1_3.dll not found. Gamepad support disabled"), 1);
  Gamepad_PollAll();
  JoystickPosition pos;
  EXPECT_FALSE(Joystick_Query(0, &pos));
}

TEST_F(GamepadTest, LegacyJoysticksAreTheFirstTwoJoysticks) {
  // The references are used after further joysticks are added, so the scripted backend must keep
  // its entries in place when it grows.
  auto& first = fake_->AddJoystick(1, 0x1111, 0x0001, 8, 2, 0);
  auto& second = fake_->AddJoystick(2, 0x2222, 0x0002, 8, 2, 0);
  fake_->AddJoystick(3, 0x3333, 0x0003, 8, 2, 0);
  Start();
  first.state.axes[0] = -1000;
  first.state.axes[1] = 1000;
  first.state.buttons[0] = 1;
  first.state.buttons[3] = 1;
  JoystickPosition pos;
  // No Gamepad_PollAll has run since the state was changed, so the query has to read the device
  // itself. Axis values run from -1000 to 1000 and are spread over 0..65535, with 0 cut to 32767.
  ASSERT_TRUE(Joystick_Query(0, &pos));
  EXPECT_EQ(pos.x, 0u);
  EXPECT_EQ(pos.y, 65535u);
  // Buttons 0 and 3 become bits 0 and 3: 1 + 8 = 9.
  EXPECT_EQ(pos.buttons, 0x9u);
  ASSERT_TRUE(Joystick_Query(1, &pos));
  EXPECT_EQ(pos.x, 32767u) << "centred";
  EXPECT_FALSE(Joystick_Query(2, &pos)) << "only two legacy joysticks";
  // The joystick remains in the backend's list and only its poll fails, which is enough for it to
  // count as not attached; the first one isn't affected.
  second.poll_result = input::kJoyInputLost;
  EXPECT_FALSE(Joystick_IsAttached(1));
  EXPECT_TRUE(Joystick_IsAttached(0));
}

}  // namespace

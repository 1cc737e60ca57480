// The joystick side: enumeration and exclusion, the object table, the poll's
// conversions (axes, point-of-view hats, buttons), mapped layouts, lost
// devices and hot-plugging with pool-pad reuse, through the scripted backend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/gamepad_builtins.h"
#include "input/gamepad_fixture.h"
#include "support/value_makers.h"

namespace {

using gamepad_test::GamepadFixture;
using gamepad_test::PadEvent;

class DInputTest : public GamepadFixture {
 protected:
  // Adds a mapping line to the database.
  static void AddMapping(const std::string& line) {
    ASSERT_EQ(GamepadMapping_LoadText(line.c_str(), line.size()), 1) << line;
  }
  // Start-up and one poll.
  void StartAndPoll() {
    Start();
    Gamepad_PollAll();
  }
  // A device change (the window's hook).
  static void Replug() { DInput_RefreshDevices(); }
};

TEST_F(DInputTest, PointOfViewOctantsBecomeDirectionBits) {
  const struct {
    uint32_t pov;
    int32_t bits;
  } cases[] = {
      {0xFFFF, 0},  {0xFFFFFFFF, 0}, {0, 1},      {2249, 1},     {2250, 3},     {4500, 3},  {9000, 2},
      {13500, 6},   {18000, 4},      {22500, 12}, {27000, 8},    {31500, 9},    {33749, 9}, {33750, 1},
      {35999, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DInput_PovToHat(c.pov), c.bits) << c.pov;

  // The same through a device's poll.
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 2);
  StartAndPoll();
  GamepadDevice* pad = Gamepad_GetPad(4);
  EXPECT_EQ(pad->HatCount(), 2);
  EXPECT_EQ(pad->HatValue(0), 0) << "centred";
  j.state.povs[0] = 4500;
  j.state.povs[1] = 31500;
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadHatValue, {Real(4), Real(0)}), 3.0);
  EXPECT_EQ(Number(F_GamepadHatValue, {Real(4), Real(1)}), 9.0);
  EXPECT_EQ(pad->previous_hats[0], 0);
}

TEST_F(DInputTest, AnUnmappedDeviceReportsItsRawLayout) {
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 12, 4, 0, "Raw Stick");
  StartAndPoll();
  GamepadDevice* pad = Gamepad_GetPad(4);
  EXPECT_TRUE(Reported("No gamepad mapping found for GUID 03000000341200000100000000000000\n"));
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 4}}));
  EXPECT_EQ(pad->ButtonCount(), 12);
  EXPECT_EQ(pad->AxisCount(), 4);
  EXPECT_EQ(pad->HatCount(), 0);
  EXPECT_STREQ(pad->description, "Raw Stick");

  // Axes at the ends of the range, a middle value, buttons by index.
  const int32_t axes[4] = {-1000, 1000, 500, 0};
  for (int a = 0; a < 4; ++a) j.state.axes[a] = axes[a];
  j.state.buttons[11] = 1;
  j.state.buttons[12] = 1;  // beyond the device's buttons
  Gamepad_PollAll();
  EXPECT_EQ(pad->current_axes[0], -1.0f);
  EXPECT_EQ(pad->current_axes[1], 1.0f);
  EXPECT_EQ(pad->current_axes[2], 0.5f);
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(11)}), 1.0);
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32780)}), 1.0) << "constant 32780 is raw 11 here";
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(12)}), 0.0);
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(4), Real(32786)}), 1.0) << "not inverted on a pool pad";

  // Lost: the counts read 0, the values are cleared, the description stays.
  j.poll_result = input::kJoyInputLost;
  Gamepad_PollAll();
  Gamepad_PollAll();
  EXPECT_EQ(CountReported("Lost device -> Raw Stick - 8007001e\n"), 2) << "every frame while it fails";
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad lost", 4}}));
  EXPECT_EQ(pad->ButtonCount(), 0);
  EXPECT_EQ(pad->AxisCount(), 0);
  EXPECT_EQ(pad->current_axes[1], 0.0f);
  EXPECT_STREQ(pad->description, "Raw Stick");
  j.poll_result = input::kJoyOk;
  Gamepad_PollAll();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 4}}));
}

TEST_F(DInputTest, InTheBackgroundADeviceKeepsItsValues) {
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 0);
  j.state.buttons[0] = 1;
  StartAndPoll();
  TakeEvents();
  SharedVeskerBlock_Get().data->window_active.store(0);
  j.state.buttons[0] = 0;
  Gamepad_PollAll();
  GamepadDevice* pad = Gamepad_GetPad(4);
  EXPECT_EQ(pad->connected, 1);
  EXPECT_TRUE(pad->ButtonDown(0));
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_FALSE(Reported("Lost device"));
  SharedVeskerBlock_Get().data->window_active.store(1);
  Gamepad_PollAll();
  EXPECT_TRUE(pad->ButtonReleased(0));
}

TEST_F(DInputTest, ProductGuidForms) {
  const struct {
    uint16_t vendor, product;
    const char* guid;
  } cases[] = {
      {0x0F30, 0x010A, "03000000300f00000a01000000000000"},
      {0xFFFF, 0x0001, "03000000ffff00000100000000000000"},
      {0, 0, "101112131415161718191a1b1c1d1e1f"},  // no vendor/product form: kept as it is
  };
  uint64_t id = 1;
  for (const auto& c : cases) fake_->AddJoystick(id++, c.vendor, c.product, 2, 2, 0);
  StartAndPoll();
  // The list is newest first, so the last-added device is in slot 4.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int32_t slot = 4 + static_cast<int32_t>(std::size(cases) - 1 - i);
    EXPECT_EQ(Text(F_GamepadGetGuid, {Real(slot)}), cases[i].guid) << slot;
  }
  EXPECT_EQ(Number(F_GamepadIsConnected, {Real(7)}), 0.0);
  EXPECT_EQ(Text(F_GamepadGetGuid, {Real(7)}), "none");
}

TEST_F(DInputTest, GamepadUsersAndExcludedProductsAreNotOpened) {
  const struct {
    uint16_t vendor, product;
    bool user;
    bool opened;
  } cases[] = {
      {0x045E, 0x028E, false, false},  // wired XInput controller
      {0x045E, 0x02A1, false, false},  // XInput wireless receiver
      {0x28DE, 0x11FF, false, false},  // game platform's virtual gamepad
      {0x045E, 0x028F, false, true},
      {0x1234, 0x0001, true, false},   // served as a gamepad user
      {0x1234, 0x0002, false, true},
  };
  uint64_t id = 1;
  for (const auto& c : cases) fake_->AddJoystick(id++, c.vendor, c.product, 2, 2, 0).info.gamepad_user = c.user;
  StartAndPoll();
  EXPECT_EQ(DInput_DeviceCount(), 2);
  id = 1;
  for (const auto& c : cases) EXPECT_EQ(fake_->FindJoystick(id++)->open, c.opened) << c.vendor << "/" << c.product;
}

TEST_F(DInputTest, TheObjectTableFollowsTheStateOffsets) {
  // Seven axes: X, Y, Z, Rx, Ry, Rz and one slider.
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 3, 7, 1);
  StartAndPoll();
  const DInputDevice* d = DInput_DeviceList();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->axis_count, 7);
  EXPECT_EQ(d->button_count, 3);
  EXPECT_EQ(d->pov_count, 1);
  EXPECT_EQ(d->slider_count, 1);
  ASSERT_EQ(d->object_count, 11);
  for (int32_t i = 1; i < d->object_count; ++i) EXPECT_LT(d->objects[i - 1].offset, d->objects[i].offset);
  EXPECT_EQ(d->objects[6].offset, 24u) << "the slider";
  EXPECT_EQ(d->objects[7].offset, 32u) << "the point of view";
  EXPECT_EQ(d->objects[7].kind, static_cast<uint32_t>(kDInputObjectHat));
  EXPECT_EQ(d->objects[10].index, 2) << "buttons numbered among buttons";
  j.state.axes[6] = -250;
  Gamepad_PollAll();
  EXPECT_EQ(Gamepad_GetPad(4)->current_axes[6], -0.25f);
}

TEST_F(DInputTest, AMappedDeviceGetsTheStandardLayout) {
  // Names raw buttons 0-11 and axes 0-3; the device has 14 buttons, 5 axes.
  AddMapping(
      "03000000300f00000a01000000000000,3 In 1 Conversion Box,a:b2,b:b1,back:b9,"
      "dpdown:b10,dpleft:b11,dpright:b8,dpup:b0,leftshoulder:b6,lefttrigger:b4,leftx:a0,"
      "lefty:a1,rightshoulder:b7,righttrigger:b5,rightx:a3,righty:a2,start:b3,platform:Windows,");
  auto& j = fake_->AddJoystick(1, 0x0F30, 0x010A, 14, 5, 1);
  StartAndPoll();
  GamepadDevice* pad = Gamepad_GetPad(4);
  EXPECT_FALSE(Reported("No gamepad mapping found"));
  EXPECT_STREQ(pad->description, "3 In 1 Conversion Box");
  EXPECT_EQ(pad->ButtonCount(), 19) << "17 standard, then raw 12 and 13";
  EXPECT_EQ(pad->AxisCount(), 5) << "4 standard, then raw 4";
  EXPECT_EQ(Number(F_GamepadHatValue, {Real(4), Real(0)}), 0.0) << "a mapped pool pad has no hats";

  j.state.buttons[2] = 1;   // a
  j.state.buttons[9] = 1;   // back
  j.state.buttons[13] = 1;  // unnamed raw button 13
  j.state.axes[0] = -1000;  // leftx
  j.state.axes[2] = 1000;   // righty
  j.state.axes[4] = 500;    // unnamed raw axis 4
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32769)}), 1.0) << "a";
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32770)}), 0.0) << "b";
  EXPECT_EQ(pad->current_buttons[16], 1.0f) << "back";
  EXPECT_EQ(pad->current_buttons[17], 0.0f) << "raw 12";
  EXPECT_EQ(pad->current_buttons[18], 1.0f) << "raw 13";
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(4), Real(32785)}), -1.0);
  EXPECT_EQ(Number(F_GamepadAxisValue, {Real(4), Real(32788)}), 1.0);
  EXPECT_EQ(pad->current_axes[4], 0.5f);
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32777)}), 0.0) << "guide is unmapped here";
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(4)}).rfind("03000000300f00000a01000000000000,3 In 1 Conversion Box,platform:Windows,a:b2,", 0),
            0u);
}

TEST_F(DInputTest, LinuxRowsServeWhenNoWindowsRowMatches) {
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 4, 2, 0, "Linux Pad");
  const std::string own = j.info.sdl_guid;
  AddMapping(own + ",By Own Guid,a:b3,platform:Linux,");
  AddMapping(own + ",Windows Row With Own Guid,a:b1,platform:Windows,");
  StartAndPoll();
  EXPECT_STREQ(Gamepad_GetPad(4)->description, "By Own Guid") << "the own GUID only matches Linux rows";
  EXPECT_EQ(Text(F_GamepadGetGuid, {Real(4)}), "03000000341200000100000000000000");

  // A Windows row for the vendor/product GUID wins over the Linux row.
  Gamepad_Reset();
  XInput_Load();
  AddMapping("03000000341200000100000000000000,Windows Row,a:b0,");
  StartAndPoll();
  EXPECT_STREQ(Gamepad_GetPad(4)->description, "Windows Row");
  j.state.buttons[0] = 1;
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32769)}), 1.0);
}

TEST_F(DInputTest, HotPlugPostsEventsAndReusesTheFreedPad) {
  fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 0, "One");
  fake_->AddJoystick(2, 0x1234, 0x0002, 2, 2, 0, "Two");
  StartAndPoll();
  // Newest first: "Two" is in slot 4, "One" in slot 5.
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 4}, {"gamepad discovered", 5}}));
  EXPECT_EQ(DInput_FreePadCount(), 6);

  fake_->RemoveJoystick(1);
  Replug();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad lost", 5}}));
  EXPECT_STREQ(Gamepad_GetPad(5)->description, "");
  EXPECT_FALSE(Gamepad_GetPad(4)->description[0] == 0) << "the kept device keeps its pad";
  EXPECT_EQ(DInput_FreePadCount(), 7);

  // Plugged back in: the most recently freed pad, so the same slot.
  fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 0, "One");
  Replug();
  Gamepad_PollAll();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 5}}));
  EXPECT_STREQ(Gamepad_GetPad(5)->description, "One");

  // Both unplugged in one change (the list's order: "Two" then "One", so
  // slot 5's pad is freed last), then a new one takes that pad.
  fake_->joysticks.clear();
  Replug();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad lost", 4}, {"gamepad lost", 5}}));
  fake_->AddJoystick(3, 0x1234, 0x0003, 2, 2, 0, "Three");
  Replug();
  Gamepad_PollAll();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 5}}));
  EXPECT_EQ(DInput_DeviceCount(), 1);
}

TEST_F(DInputTest, AFailedEnumerationChangesNothing) {
  fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 0);
  StartAndPoll();
  TakeEvents();
  fake_->joysticks.clear();
  fake_->enumeration_fails = true;
  Replug();
  EXPECT_EQ(DInput_DeviceCount(), 1);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(DInputTest, NinthDeviceWaitsForAFreePad) {
  for (uint64_t id = 1; id <= 9; ++id) fake_->AddJoystick(id, 0x1234, static_cast<uint16_t>(id), 2, 2, 0);
  StartAndPoll();
  EXPECT_EQ(TakeEvents().size(), 8u);
  EXPECT_EQ(DInput_DeviceCount(), 9);
  EXPECT_EQ(DInput_FreePadCount(), 0);
  // The device without a pad is never polled into one; the oldest (id 1) is
  // last in the list and got none.
  const DInputDevice* oldest = nullptr;
  for (const DInputDevice* d = DInput_DeviceList(); d != nullptr; d = d->next) oldest = d;
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->instance_id, 1u);
  EXPECT_EQ(oldest->pad, nullptr);

  // One goes away: the device that has no pad does not get one (it is not
  // new), a new device does.
  fake_->RemoveJoystick(9);
  Replug();
  EXPECT_EQ(TakeEvents().size(), 1u);
  EXPECT_EQ(oldest->pad, nullptr);
  fake_->AddJoystick(10, 0x1234, 0x000A, 2, 2, 0);
  Replug();
  Gamepad_PollAll();
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 4}}));
}

TEST_F(DInputTest, ADeviceThatDoesNotOpenIsDropped) {
  fake_->AddJoystick(1, 0x1234, 0x0001, 2, 2, 0).fail_open = true;
  fake_->AddJoystick(2, 0x1234, 0x0002, 2, 2, 0);
  StartAndPoll();
  EXPECT_EQ(DInput_DeviceCount(), 1);
  EXPECT_EQ(TakeEvents(), (std::vector<PadEvent>{{"gamepad discovered", 4}}));
}

TEST_F(DInputTest, TestMappingBelongsToThePad) {
  AddMapping("03000000341200000100000000000000,Database Row,a:b0,");
  auto& j = fake_->AddJoystick(1, 0x1234, 0x0001, 4, 2, 0);
  StartAndPoll();
  GamepadMapping* database = Gamepad_GetPad(4)->mapping;
  ASSERT_NE(database, nullptr);
  Call(F_GamepadTestMapping, {Real(4), Str("test,Test Row,a:b3,")});
  GamepadDevice* pad = Gamepad_GetPad(4);
  ASSERT_NE(pad->mapping, nullptr);
  EXPECT_TRUE(pad->mapping_owned);
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(4)}), "test,Test Row,platform:Windows,a:b3,");
  j.state.buttons[3] = 1;
  Gamepad_PollAll();
  EXPECT_EQ(Number(F_GamepadButtonCheck, {Real(4), Real(32769)}), 1.0);
  // Removed: the pad reports raw values; the database row is untouched and
  // does not come back on its own.
  Call(F_GamepadRemoveMapping, {Real(4)});
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(4)}), "no mapping");
  EXPECT_EQ(GamepadMapping_DatabaseHead(), database);
  Gamepad_PollAll();
  EXPECT_EQ(pad->ButtonCount(), 4);
  Replug();
  EXPECT_EQ(Text(F_GamepadGetMapping, {Real(4)}), "no mapping");
  // An unparsable test text leaves no mapping.
  Call(F_GamepadTestMapping, {Real(4), Str("only,")});
  EXPECT_EQ(pad->mapping, nullptr);
}

}  // namespace

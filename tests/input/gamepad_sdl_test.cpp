// The SDL controller backend on the real path: under SDL's dummy video
// driver, with no controller attached, window creation opens SDL's
// game-controller subsystem, builds the twelve slots, fills the database
// with SDL's own rows and finds nothing to announce; shutdown closes it
// again. With one of SDL's virtual joysticks attached, the pad it borrows
// follows every change SDL makes to it, whether SDL posts its joystick
// events (the backend counts them, and leaves an unchanged device unread)
// or not. Each runs in a child process so that SDL's process-long state
// stays out of the test process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "core/shared_block_view.h"
#include "services/async_event.h"
#include "input/dinput_devices.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "input/joystick.h"
#include "pal/window_system.h"
#include "support/child_checks.h"

namespace {

void OpenWithoutDevices() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("DISPLAY", ":dummy", 1);
  setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr) << "SDL's dummy video starts";
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
  Gamepad_Reset();
  Gamepad_SetBackend(nullptr);
  GamepadMapping_ResetDatabase();
  AsyncEvent_Reset();

  Gamepad_WindowCreate(false, true);
  ASSERT_NE(Gamepad_Backend(), nullptr);
  EXPECT_TRUE(XInput_IsLoaded());
  EXPECT_EQ(Gamepad_GetCount(), 12);
  EXPECT_EQ(DInput_DeviceCount(), 0);
  ASSERT_GT(GamepadMapping_DatabaseCount(), 0) << "SDL's own rows";
  for (const GamepadMapping* m = GamepadMapping_DatabaseHead(); m != nullptr; m = m->next) {
    EXPECT_EQ(m->platform, kMappingLinux) << m->guid_text;
    EXPECT_EQ(m->guid_text.size(), 32u) << m->name;
  }
  Gamepad_Rescan();
  DInput_RefreshDevices();
  Gamepad_PollAll();
  Joystick_UpdatePresence();
  JoystickPosition pos;
  EXPECT_FALSE(Joystick_Query(0, &pos));
  for (int32_t slot = 0; slot < Gamepad_GetCount(); ++slot) EXPECT_EQ(Gamepad_GetPad(slot)->connected, 0);
  EXPECT_EQ(AsyncEvent_Count(), 0) << "no connection events";

  Gamepad_Shutdown();
  EXPECT_EQ(Gamepad_Backend(), nullptr) << "the backend made at window creation closes";
  EXPECT_EQ(Gamepad_GetCount(), 0);
  Gamepad_Shutdown();
  GamepadMapping_ResetDatabase();
  windows.reset();
}

void FollowAVirtualJoystick() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("DISPLAY", ":dummy", 1);
  setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
  std::unique_ptr<pal::WindowSystem> windows = pal::WindowSystem_CreateSdl();
  ASSERT_NE(windows, nullptr) << "SDL's dummy video starts";
  SharedVeskerBlockData_SetDefaults(SharedVeskerBlock_Get().data);
  SharedVeskerBlock_Get().data->window_active.store(1);
  Gamepad_Reset();
  Gamepad_SetBackend(nullptr);
  GamepadMapping_ResetDatabase();
  AsyncEvent_Reset();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 1);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_FALSE(SDL_IsGameController(index)) << "a plain joystick, served by the joystick side";
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();

  Gamepad_WindowCreate(false, true);
  ASSERT_EQ(DInput_DeviceCount(), 1);
  GamepadDevice* pad = Gamepad_GetPad(4);
  ASSERT_NE(pad, nullptr);

  // Per frame: whether SDL posts joystick events, the virtual device's
  // axis 0 and button 1, and what the pad holds after the poll.
  struct Frame {
    bool events;
    int16_t axis;
    uint8_t button;
    float pad_axis;
    bool down, pressed;
  };
  const Frame frames[] = {
      {true, 16384, 0, 0.5f, false, false},
      {true, 16384, 0, 0.5f, false, false},
      {true, 16384, 1, 0.5f, true, true},
      {true, 16384, 1, 0.5f, true, false},
      {true, 16384, 1, 0.5f, true, false},
      {true, -32768, 1, -1.0f, true, false},
      {true, -32768, 0, -1.0f, false, false},
      {true, -32768, 0, -1.0f, false, false},
      {false, 0, 1, 0.0f, true, true},  // changes SDL makes without posting events
      {false, 0, 1, 0.0f, true, false},
      {false, 16384, 0, 0.5f, false, false},
      {true, 16384, 0, 0.5f, false, false},
      {true, 0, 1, 0.0f, true, true},  // events again
      {true, 0, 1, 0.0f, true, false},
      {true, 0, 1, 0.0f, true, false},
  };
  int32_t n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(testing::Message() << "frame " << n++);
    SDL_JoystickEventState(f.events ? SDL_ENABLE : SDL_IGNORE);
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, 0, f.axis), 0) << SDL_GetError();
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, 1, f.button), 0) << SDL_GetError();
    Gamepad_PollAll();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(pad->current_axes[0], f.pad_axis);
    EXPECT_EQ(pad->ButtonDown(1), f.down);
    EXPECT_EQ(pad->ButtonPressed(1), f.pressed);
  }

  SDL_JoystickClose(joystick);
  Gamepad_Shutdown();
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  GamepadMapping_ResetDatabase();
  AsyncEvent_Reset();
  windows.reset();
}

// Runs `body` in a child process and expects its checks to pass.
void RunGamepadSdlChild(void (*body)()) { ExpectChildChecksPass(body); }

TEST(GamepadSdlTest, OpensWithoutDevicesUnderTheDummyDriver) { RunGamepadSdlChild(OpenWithoutDevices); }

TEST(GamepadSdlTest, APoolPadFollowsAVirtualJoystickWithAndWithoutItsEvents) { RunGamepadSdlChild(FollowAVirtualJoystick); }

}  // namespace

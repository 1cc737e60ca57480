// The SDL controller backend on the real path: under SDL's dummy video
// driver, with no controller attached, window creation opens SDL's
// game-controller subsystem, builds the twelve slots, fills the database
// with SDL's own rows and finds nothing to announce; shutdown closes it
// again. It runs in a child process so that SDL's process-long state stays
// out of the test process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "core/shared_block_view.h"
#include "engine/async_event.h"
#include "input/dinput_devices.h"
#include "input/gamepad.h"
#include "input/gamepad_mapping.h"
#include "input/joystick.h"
#include "pal/window_system.h"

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

TEST(GamepadSdlTest, OpensWithoutDevicesUnderTheDummyDriver) {
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OpenWithoutDevices();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

}  // namespace

// The game built-ins that wait, set the scheduler resolution and hand over
// to another game, called through the registered table as scripts call
// them; and the window's part of a hand-over made in full-screen mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/process_relaunch.h"
#include "core/shared_block_view.h"
#include "core/thread.h"
#include "core/timing.h"
#include "engine/builtin_registration.h"
#include "services/engine_globals.h"
#include "services/game_header.h"
#include "services/platform_services.h"
#include "gfx/game_window.h"
#include "gfx/graphics.h"
#include "pal/clock.h"
#include "pal/console_output.h"
#include "pal/window_system.h"
#include "support/own_arguments.h"
#include "support/value_makers.h"
#include "value/builtin_table.h"
#include "value/error.h"
#include "value/ref_string.h"
#include "value/rvalue.h"
#include "world/game_change_builtin.h"

namespace {

namespace fs = std::filesystem;

// Started with this flag, the test binary is the relaunched engine of the
// full-screen hand-over test: it ends at once, before any test runs.
constexpr const char* kRowsChildFlag = "--game-rows-test-child";
const bool g_rows_child_played = [] {
  const std::vector<std::string> arguments = testsupport::OwnArguments();
  if (arguments.size() >= 2 && arguments[1] == kRowsChildFlag) _exit(0);
  return false;
}();

int g_rows_leave_calls = 0;
int g_rows_full_screen_seen = -1;
void RowsRecordLeave() {
  ++g_rows_leave_calls;
  g_rows_full_screen_seen = SharedVeskerBlock_Get().data->full_screen.load();
  SharedVeskerBlock_Get().data->full_screen.store(0);  // as the window code does
}

// What the relaunch's hooks saw (nothing is ended or shut down for real).
int g_rows_relaunch_exits = 0;
int g_rows_relaunch_code = -1;
int g_rows_relaunch_shutdowns = 0;
void RowsNoPump() {}
void RowsRecordShutdown() { ++g_rows_relaunch_shutdowns; }
void RowsRecordExit(int code) {
  ++g_rows_relaunch_exits;
  g_rows_relaunch_code = code;
}

class GameRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_output_ = pal::InstallConsoleOutput(&out_);
    previous_clock_ = pal::InstallClock(&clock_);
    Thread_InitMainThread();
    Run_Headless = true;
    GameHeader_Reset();
    GameHeader().major_version = 2;
    PlatformServices_Reset();
    BuiltinRegistration_Reset();
    Camera_InitFunctions();
    InitZAVFunctions();
    g_rows_relaunch_exits = 0;
    g_rows_relaunch_code = -1;
    g_rows_relaunch_shutdowns = 0;
    g_rows_leave_calls = 0;
    g_rows_full_screen_seen = -1;
    Process_SetLeaveFullScreen(RowsRecordLeave);
    const ProcessRelaunchHooks hooks{RowsNoPump, RowsRecordShutdown, RowsRecordExit, 20};
    Process_SetRelaunchHooks(&hooks);
    out_.Clear();
  }
  void TearDown() override {
    Process_SetRelaunchHooks(nullptr);
    Process_SetLeaveFullScreen(nullptr);
    // Ends a period a test left set (which also puts the sleep margin back).
    Win32_SetSchedulerResolution(0);
    PlatformServices_Reset();
    BuiltinRegistration_Reset();
    GameHeader_Reset();
    Error_ResetState();
    EngineGlobals_Reset();
    Run_Headless = false;
    Thread_ShutdownMainThread();
    pal::InstallClock(previous_clock_);
    pal::InstallConsoleOutput(previous_output_);
  }

  // Calls a built-in by name as the interpreter would; the result as a real.
  double Call(const char* name, std::vector<RValue> args) {
    const int32_t index = BuiltinFunction_Find(name);
    EXPECT_GE(index, 0) << name;
    RValue result;
    RValue_SetUndefined(&result);
    if (index < 0) return -999;
    BuiltinFunction_Call(index, &result, nullptr, nullptr, static_cast<int32_t>(args.size()),
                         args.empty() ? nullptr : args.data());
    for (RValue& arg : args) RValue_Free(&arg);
    const double out = RValue_GetKind(&result) == VALUE_REAL ? result.val : -999;
    RValue_Free(&result);
    return out;
  }
  static RValue RowsText(const char* text) {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_SetString(&v, text);
    return v;
  }

  pal::FakeClock clock_{5000000};
  pal::CapturingConsoleOutput out_;

 private:
  pal::ConsoleOutput* previous_output_ = nullptr;
  pal::Clock* previous_clock_ = nullptr;
};

TEST_F(GameRowsTest, SleepWaitsItsMillisecondsOnThePlainTimer) {
  struct SleepCase {
    double milliseconds;
    int64_t waited_us;
  };
  const SleepCase cases[] = {{10, 10000}, {1, 1000}, {0, 0}, {-5, 0}, {2500, 2500000}};
  for (const SleepCase& c : cases) {
    const int64_t before = clock_.Now();
    clock_.ClearRecords();
    Call("sleep", {Real(c.milliseconds)});
    EXPECT_EQ(clock_.Now() - before, c.waited_us) << c.milliseconds;
    // One plain timer wait and no busy-wait turns.
    EXPECT_TRUE(clock_.Spins().empty()) << c.milliseconds;
    EXPECT_EQ(clock_.Sleeps(), c.waited_us > 0 ? std::vector<int64_t>{c.waited_us} : std::vector<int64_t>{})
        << c.milliseconds;
  }
}

TEST_F(GameRowsTest, SchedulerResolutionIsClampedToTheTimerRangeAndReadBack) {
  EXPECT_EQ(Call("scheduler_resolution_get", {}), -1);
  PlatformServices_SetTimerCaps(2, 50);
  struct ResolutionCase {
    double set;
    double got;
    const char* console;
  };
  const ResolutionCase cases[] = {
      {5, 5, "Setting scheduler resolution to 5\n"},
      {1, 2, "Unsetting previous scheduler resolution of 5\nSetting scheduler resolution to 2\n"},
      {500, 50, "Unsetting previous scheduler resolution of 2\nSetting scheduler resolution to 50\n"},
      {0, -1, "Unsetting previous scheduler resolution of 50\n"},
      {-3, -1, ""},  // nothing set, nothing to end
      {7, 7, "Setting scheduler resolution to 7\n"},
      {-1, -1, "Unsetting previous scheduler resolution of 7\n"},
  };
  for (const ResolutionCase& c : cases) {
    out_.Clear();
    Call("scheduler_resolution_set", {Real(c.set)});
    EXPECT_EQ(Call("scheduler_resolution_get", {}), c.got) << c.set;
    EXPECT_EQ(out_.Stdout(), c.console) << c.set;
  }
}

TEST_F(GameRowsTest, GameChangeReadsBothArgumentsAsTextAndRelaunchesThere) {
  std::string current;
  ASSERT_TRUE(fs::exists(fs::current_path()));
  current = fs::current_path().string();
  struct ChangeCase {
    std::vector<RValue> args;
    std::string console;  // "" when no relaunch is tried
    bool error;
  };
  // The working folders do not exist, so the start fails and the call
  // returns; the parameters would only list the test binary's tests.
  std::vector<ChangeCase> cases;
  cases.push_back({{}, "", true});
  cases.push_back({{RowsText("/no such folder")}, "", true});
  cases.push_back({{RowsText("/no such folder"), RowsText("--gtest_list_tests")},
                   "Setting workingdir to " + current + "/no such folder\n"
                   "CreateProcess() failed with error code: 0x2\n",
                   false});
  cases.push_back({{Real(5), RowsText("--gtest_list_tests")},
                   "Setting workingdir to " + current + "/5\nCreateProcess() failed with error code: 0x2\n", false});
  ASSERT_FALSE(fs::exists(fs::path(current) / "5"));
  for (ChangeCase& c : cases) {
    const size_t argc = c.args.size();
    Error_ResetState();
    out_.Clear();
    Call("game_change", std::move(c.args));
    const std::string error = Error_LastText();
    EXPECT_EQ(error.find("game_change() - wrong number of arguments") != std::string::npos, c.error)
        << argc << ": " << error;
    if (!c.error) {
      EXPECT_EQ(out_.Stdout(), c.console) << argc;
    } else {
      EXPECT_EQ(out_.Stdout().find("Setting workingdir"), std::string::npos) << argc;
    }
    EXPECT_EQ(g_rows_relaunch_exits, 0);
    EXPECT_EQ(g_rows_relaunch_shutdowns, 0);
    EXPECT_EQ(g_rows_leave_calls, 0);
  }
}

TEST_F(GameRowsTest, FullScreenHandOverLeavesFullScreenOnceTheChildExists) {
  SharedVeskerBlock_Get().data->full_screen.store(1);
  Call("game_change", {RowsText(""), RowsText(kRowsChildFlag)});
  EXPECT_EQ(g_rows_leave_calls, 1);
  EXPECT_EQ(g_rows_full_screen_seen, 1);
  // Set again for the child, which goes full screen itself.
  EXPECT_EQ(SharedVeskerBlock_Get().data->full_screen.load(), 1);
  EXPECT_NE(out_.Stdout().find("WARNING: game_change() called while in full-screen mode!"), std::string::npos);
  // The first engine shut its game down and followed the child to its end.
  EXPECT_EQ(g_rows_relaunch_shutdowns, 1);
  EXPECT_EQ(g_rows_relaunch_exits, 1);
  EXPECT_EQ(g_rows_relaunch_code, 0);

  // Not in full screen: the window is left alone.
  g_rows_leave_calls = 0;
  SharedVeskerBlock_Get().data->full_screen.store(0);
  Call("game_change", {RowsText(""), RowsText(kRowsChildFlag)});
  EXPECT_EQ(g_rows_leave_calls, 0);
  EXPECT_EQ(SharedVeskerBlock_Get().data->full_screen.load(), 0);
}

// The window's part of a full-screen hand-over, on the null window system.
class LeaveFullScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineGlobals_Reset();
    GameWindow_Reset(true);
    system_.SetDisplays({pal::DisplayInfo{{-1280, 0, 0, 1024}, 60, false},
                         pal::DisplayInfo{{0, 0, 2560, 1440}, 60, true}});
    pal::WindowDesc desc;
    desc.x = 300;
    desc.y = 200;
    desc.client_width = 640;
    desc.client_height = 480;
    desc.fullscreen = true;
    ASSERT_TRUE(system_.CreateWindow(desc));
    system_.SetFullscreen(true);
    system_.SetBordered(true);
    GameWindow_SetSystem(&system_);
    GameWindow_State().created = true;
    SharedVeskerBlock_Get().data->full_screen.store(1);
    FramePresent_Reset();
  }
  void TearDown() override {
    GameWindow_State().created = false;
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    FramePresent_Reset();
    EngineGlobals_Reset();
  }
  pal::NullWindowSystem system_;
};

TEST_F(LeaveFullScreenTest, WindowLeavesFullScreenBorderlessAndCoversThePrimaryDisplay) {
  GameChange_LeaveFullScreen();
  EXPECT_FALSE(system_.Fullscreen());
  EXPECT_TRUE(system_.LastDesc().borderless);
  const pal::WindowRect client = system_.ClientRect();
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.top, 0);
  EXPECT_EQ(client.Width(), 2560);
  EXPECT_EQ(client.Height(), 1440);
  EXPECT_EQ(FramePresent_Counts().resets, 1u);  // the graphics were reset
  EXPECT_EQ(SharedVeskerBlock_Get().data->full_screen.load(), 0);
}

TEST_F(LeaveFullScreenTest, NothingHappensWithoutAWindow) {
  GameWindow_State().created = false;
  GameChange_LeaveFullScreen();
  EXPECT_TRUE(system_.Fullscreen());
  EXPECT_EQ(system_.ClientRect().left, 300);
  EXPECT_EQ(FramePresent_Counts().resets, 0u);
  EXPECT_EQ(SharedVeskerBlock_Get().data->full_screen.load(), 1);
}

}  // namespace

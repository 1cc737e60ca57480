// The engine run in-process with a window of the null window system, whose
// messages the test scripts between loop turns: a posted quit request ends
// the loop, the loop starts with the window focused and its frame timer
// armed, and the window's loss of activation to another program gives the
// pause event for exactly one frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
#include "core/shared_block_view.h"
#include "engine/frame_phases.h"
#include "engine/game_flow.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gfx/game_window.h"
#include "pal/clock.h"
#include "pal/window_system.h"

namespace window_events_run_test {

using namespace pal::win;

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
void CollectLine(const char* text) { Lines().emplace_back(text); }

int32_t CountLines(const std::string& text) {
  int32_t n = 0;
  for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::string WriteEndlessGame(uint64_t extra_option_flags = 0) {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/window_events_run.win";
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  desc.options.flags |= extra_option_flags;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What a run's turns did: the script of each turn and what it saw.
struct Turns {
  pal::NullWindowSystem* windows = nullptr;
  int32_t count = 0;
  // After this turn the script acts (posts messages or the quit request).
  int32_t act_after = -1;
  void (*act)(Turns*) = nullptr;
  std::vector<bool> paused;  // Run_PauseEventActive after each turn
  std::vector<int32_t> drawn;  // Run_DrawnFrameCount after each turn
};

void AfterTurn(void* user) {
  auto* t = static_cast<Turns*>(user);
  ++t->count;
  t->paused.push_back(Run_PauseEventActive());
  t->drawn.push_back(Run_DrawnFrameCount());
  if (t->count == t->act_after && t->act != nullptr) t->act(t);
}

class WindowEventsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
    GameWindow_SetSystem(&windows_);
    turns_.windows = &windows_;
  }
  void TearDown() override {
    Vesker_ResetEngine();
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    Console_SetOutputCallback(nullptr);
  }
  int Run(int32_t max_turns, uint64_t extra_option_flags = 0) {
    const std::string game = WriteEndlessGame(extra_option_flags);
    const char* argv[] = {"vesker", "-game", game.c_str()};
    VeskerRunOptions options;
    options.max_turns = max_turns;
    options.after_turn = AfterTurn;
    options.user = &turns_;
    return Vesker_Run(3, argv, options);
  }

  pal::NullWindowSystem windows_;
  Turns turns_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
};

TEST_F(WindowEventsRunTest, APostedQuitEndsTheMainLoop) {
  turns_.act_after = 3;
  turns_.act = [](Turns*) { Run_PostQuit(); };
  EXPECT_EQ(Run(50), 0);
  // The quit is handed out by the next pump, at the latest after the next turn.
  EXPECT_GE(turns_.count, 3);
  EXPECT_LE(turns_.count, 4);
  EXPECT_EQ(Vesker_LastRunReport().turns, turns_.count);
  EXPECT_EQ(Run_EndCount(), 1);
  EXPECT_FALSE(Vesker_LastRunReport().ended_by_request);
}

TEST_F(WindowEventsRunTest, LosingTheActivationToAnotherProgramPausesForOneFrame) {
  struct Case {
    const char* name;
    LParam activated_window;  // the window that takes the activation (0: another program's)
    bool pauses;
  };
  const Case cases[] = {{"another program", 0, true}, {"a window of this program", 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vesker_ResetEngine();
    Lines().clear();
    Console_SetOutputCallback(CollectLine);
    turns_ = Turns{};
    turns_.windows = &windows_;
    turns_.act_after = 2;
    static LParam activated;
    activated = c.activated_window;
    turns_.act = [](Turns* t) { t->windows->Post(WM_ACTIVATE, WA_INACTIVE, activated); };
    EXPECT_EQ(Run(8), 0);
    ASSERT_EQ(turns_.paused.size(), 8u);
    int32_t paused_turns = 0;
    size_t first = turns_.paused.size();
    for (size_t i = 0; i < turns_.paused.size(); ++i) {
      if (!turns_.paused[i]) continue;
      ++paused_turns;
      first = std::min(first, i);
    }
    EXPECT_EQ(paused_turns, c.pauses ? 1 : 0);
    EXPECT_EQ(CountLines("Pause event has been registered for this frame"), c.pauses ? 1 : 0);
    EXPECT_EQ(CountLines("Pause event has been unregistered"), c.pauses ? 1 : 0);
    if (c.pauses) {
      // The frame after the message was pumped: turn 3 or 4.
      EXPECT_GE(first, 2u);
      EXPECT_LE(first, 3u);
    }
  }
}

// With the freeze option, the frames after the window lost its activation
// to another program draw nothing until it is activated again; without the
// option every turn draws.
TEST_F(WindowEventsRunTest, TheFreezeOptionStopsTheFramesWhileTheWindowIsInactive) {
  constexpr uint64_t kFreeze = 1ull << 15;
  for (const bool freeze : {true, false}) {
    SCOPED_TRACE(freeze ? "freeze" : "no freeze");
    Vesker_ResetEngine();
    turns_ = Turns{};
    turns_.windows = &windows_;
    turns_.act_after = 2;
    turns_.act = [](Turns* t) {
      t->windows->Post(WM_ACTIVATEAPP, 0, 0);
      t->act_after = 6;
      t->act = [](Turns* u) { u->windows->Post(WM_ACTIVATEAPP, 1, 0); };
    };
    EXPECT_EQ(Run(10, freeze ? kFreeze : 0), 0);
    ASSERT_EQ(turns_.drawn.size(), 10u);
    int32_t idle_turns = 0;
    for (size_t i = 1; i < turns_.drawn.size(); ++i) idle_turns += turns_.drawn[i] == turns_.drawn[i - 1] ? 1 : 0;
    // Posted after turns 2 and 6, each message is pumped by the next turn:
    // four turns of the ten stand still.
    EXPECT_EQ(idle_turns, freeze ? 4 : 0);
    EXPECT_GT(turns_.drawn.back(), turns_.drawn[5]) << "the frames run again once the window is active";
  }
}

TEST_F(WindowEventsRunTest, TheLoopStartsWithTheWindowFocusedAndTheFrameTimerArmed) {
  // The focus goes away during start-up (the message is pumped after the
  // window is made); the live-wallpaper frame timer exists but is not armed.
  windows_.Post(WM_KILLFOCUS);
  Window_HookMouseInput();
  static bool focused_at_first_turn;
  static int64_t timer_due_at_first_turn;
  focused_at_first_turn = false;
  timer_due_at_first_turn = 0;
  turns_.act_after = 1;
  turns_.act = [](Turns*) {
    focused_at_first_turn = SharedVeskerBlock_Get().data->window_active.load() != 0;
    timer_due_at_first_turn = GameWindow_State().frame_timer_due;
  };
  EXPECT_EQ(Run(2), 0);
  EXPECT_TRUE(focused_at_first_turn);
  EXPECT_LT(timer_due_at_first_turn, 0) << "armed: a relative due time";
}

}  // namespace window_events_run_test

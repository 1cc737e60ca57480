// The engine run in-process with a window of the null window system, whose
// messages the test scripts between loop turns: a posted quit request ends
// the loop.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/run_flags.h"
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

std::string WriteEndlessGame() {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/window_events_run.win";
  const std::vector<uint8_t> bytes = gamekit::BuildMinimalGame("exit.i\n").bytes;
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
};

void AfterTurn(void* user) {
  auto* t = static_cast<Turns*>(user);
  ++t->count;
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
  int Run(int32_t max_turns) {
    const std::string game = WriteEndlessGame();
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

}  // namespace window_events_run_test

// The bundled demo game (demo/) played for five minutes of game time: with
// a display (DISPLAY set, the null window of an in-process run) it stays in
// its first room until Escape, here pressed in frame 18,000 under the fake
// clock. The player is held right and down into the room's bottom-right
// corner for the first ten seconds. Every summary (one a second from the
// controller's alarm) must show everything inside the room, the player's box
// too, and every moving object somewhere else than a second before.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "gfx/game_window.h"
#include "input/input_state.h"
#include "pal/clock.h"
#include "support/output_lines.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"

namespace demo_long_run_test {

constexpr int32_t kVkEscape = 27;
constexpr int32_t kVkRight = 39;
constexpr int32_t kVkDown = 40;
constexpr int32_t kFrames = 18000;  // five minutes at 60 frames a second
constexpr int32_t kHoldFrames = 600;
constexpr double kRoomWidth = 1280;
constexpr double kRoomHeight = 960;
constexpr double kPlayerHalf = 12;  // the player's 24 x 24 box round its origin

std::string& LongRunOutput() {
  static std::string text;
  return text;
}
void CollectLongRunLine(const char* text) {
  LongRunOutput() += text;
  if (LongRunOutput().empty() || LongRunOutput().back() != '\n') LongRunOutput() += '\n';
}

// After turn t the messages for frame t + 1 arrive: right and down are held
// from frame 2 to frame 600, Escape is pressed in the last frame.
void Drive(void* user) {
  auto* turn = static_cast<int32_t*>(user);
  const int32_t next = ++*turn + 1;
  if (next == 2) {
    IO_OnKeyDown(kVkRight, false);
    IO_OnKeyDown(kVkDown, false);
  } else if (next == kHoldFrames + 1) {
    IO_OnKeyUp(kVkRight);
    IO_OnKeyUp(kVkDown);
  } else if (next == kFrames) {
    IO_OnKeyDown(kVkEscape, false);
  }
}

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// One second's summary: where each thing is, by the name the summary gives
// it ("player", "seeker", "runner", the bodies by instance id), and the
// runner's corner.
struct Summary {
  int32_t second = 0;
  int32_t instances = 0;
  std::map<std::string, Point> at;
  Point runner_target;
};

// Reads the summaries out of the run's lines into *out; a line that starts
// like a summary line but does not read is a failure.
void ReadSummaries(const std::string& output, std::vector<Summary>* summaries) {
  std::vector<Summary>& out = *summaries;
  for (const std::string& line : OutputLinesStartingWith(output, "")) {
    int second = 0, frame = 0, room = 0, count = 0, id = 0, object = 0, steps = 0;
    double x = 0, y = 0, tx = 0, ty = 0;
    if (line.rfind("demo: second ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "demo: second %d: frame %d, ref room %d, %d instances", &second, &frame,
                            &room, &count),
                4)
          << line;
      EXPECT_EQ(frame, second * 60) << line;
      EXPECT_EQ(room, 0) << line;
      out.push_back(Summary{second, count, {}, {}});
      continue;
    }
    if (out.empty()) continue;
    Summary& s = out.back();
    if (line.rfind("player: second ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "player: second %d at %lf,%lf", &second, &x, &y), 3) << line;
      EXPECT_EQ(second, s.second) << line;
      s.at["player"] = {x, y};
    } else if (line.rfind("demo:   ref instance ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "demo:   ref instance %d of ref object %d at %lf,%lf after %d steps", &id,
                            &object, &x, &y, &steps),
                5)
          << line;
      s.at["body " + std::to_string(id)] = {x, y};
    } else if (line.rfind("demo:   seeker ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "demo:   seeker ref instance %d at %lf,%lf,", &id, &x, &y), 3) << line;
      s.at["seeker"] = {x, y};
    } else if (line.rfind("demo:   runner ", 0) == 0) {
      ASSERT_EQ(std::sscanf(line.c_str(), "demo:   runner ref instance %d at %lf,%lf, moving towards %lf,%lf:", &id,
                            &x, &y, &tx, &ty),
                5)
          << line;
      s.at["runner"] = {x, y};
      s.runner_target = {tx, ty};
    }
  }
}

class DemoLongRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    LongRunOutput().clear();
    Console_SetOutputCallback(CollectLongRunLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    // The run with a display leaves its window's record for the next test
    // otherwise.
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    Console_SetOutputCallback(nullptr);
    std::remove(game_.c_str());
  }

  std::string BuildDemo() {
    const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_DEMO_DIR));
    game_ = std::string(ENGINE_TEST_DATA_DIR) + "/demo_long_run.win";
    std::ofstream out(game_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
    return game_;
  }

  ScopedEnvironmentVariable display_{"DISPLAY", ":4242"};
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  std::string game_;
};

TEST_F(DemoLongRunTest, FiveMinutesInTheFirstRoomKeepEverythingInsideAndMoving) {
  const std::string game = BuildDemo();
  int32_t turn = 0;
  VeskerRunOptions options;
  options.after_turn = Drive;
  options.user = &turn;
  std::vector<const char*> argv = {"vesker", "-game", game.c_str()};
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  const std::string& out = LongRunOutput();
  EXPECT_EQ(MainLoop_State().frames_run, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(OutputLinesStartingWith(out, "demo: game end"),
            (std::vector<std::string>{"demo: game end after 18000 frames in 1 rooms"}));

  std::vector<Summary> summaries;
  ReadSummaries(out, &summaries);
  if (HasFatalFailure()) return;
  ASSERT_EQ(summaries.size(), static_cast<size_t>(kFrames / 60));
  // The balls met and went in the first second; the controller, the
  // mover, the body, the seeker, the runner and the player stay.
  const std::set<std::string> moving = {"body 100002", "body 100003", "seeker", "runner"};
  std::set<std::pair<double, double>> corners;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const Summary& s = summaries[i];
    SCOPED_TRACE("second " + std::to_string(s.second));
    ASSERT_EQ(s.second, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(s.instances, 6);
    ASSERT_EQ(s.at.size(), moving.size() + 1);
    for (const auto& [name, p] : s.at) {
      EXPECT_TRUE(p.x >= 0 && p.x < kRoomWidth && p.y >= 0 && p.y < kRoomHeight)
          << name << " at " << p.x << "," << p.y;
    }
    const Point player = s.at.at("player");
    EXPECT_TRUE(player.x >= kPlayerHalf && player.x <= kRoomWidth - kPlayerHalf && player.y >= kPlayerHalf &&
                player.y <= kRoomHeight - kPlayerHalf)
        << "the player's box round " << player.x << "," << player.y;
    // The runner never passes its round of corners.
    const Point runner = s.at.at("runner");
    EXPECT_TRUE(runner.x >= 40 && runner.x <= 600 && runner.y >= 40 && runner.y <= 440)
        << "runner at " << runner.x << "," << runner.y;
    corners.insert({s.runner_target.x, s.runner_target.y});
    if (i == 0) continue;
    for (const std::string& name : moving) {
      EXPECT_FALSE(s.at.at(name) == summaries[i - 1].at.at(name)) << name << " did not move in a second";
    }
  }
  // Held into the bottom-right corner, the player's box touches both edges.
  EXPECT_EQ(summaries[9].at.at("player"), (Point{kRoomWidth - kPlayerHalf, kRoomHeight - kPlayerHalf}));
  EXPECT_EQ(summaries.back().at.at("player"), (Point{kRoomWidth - kPlayerHalf, kRoomHeight - kPlayerHalf}));
  EXPECT_EQ(corners, (std::set<std::pair<double, double>>{{600, 40}, {600, 440}, {40, 440}, {40, 40}}));
}

}  // namespace demo_long_run_test

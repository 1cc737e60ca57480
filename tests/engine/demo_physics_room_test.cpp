// The demo's physics room (DEMO_ROOM=physics): crates dropped onto a ramp
// stay on it, a ball rolls down it, a stream of water (150 soft-body
// particles) fills a basin at the bottom and two light crates float on it. Without a display it is a timed run of
// four seconds as a process of the vesker binary; with one (the null window
// of an in-process run under the fake clock) it plays on for two minutes,
// the ball starting again at the ramp's top each time it has rolled off,
// until Escape. Every summary line is read back and checked against the
// ramp's surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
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
#include "support/test_needs.h"
#include "support/vesker_process.h"

namespace demo_physics_room_test {

// The ramp's top surface: from (40, 280) down to (440, 440).
double RampY(double x) { return 280.0 + (x - 40.0) * 0.4; }
const double kSlopeDegrees = std::atan(0.4) * 180.0 / 3.14159265358979;

struct Crate {
  int id = 0;
  double x = 0, y = 0, angle = 0;
};
struct Summary {
  int second = 0;
  double ball_x = 0, ball_y = 0;
  std::vector<Crate> crates;
  std::vector<Crate> floaters;
  int water = -1;
};

void ReadSummaries(const std::string& output, std::vector<Summary>* summaries) {
  for (const std::string& line : OutputLinesStartingWith(output, "physics: ")) {
    Summary s;
    if (std::sscanf(line.c_str(), "physics: second %d: ball at %lf,%lf", &s.second, &s.ball_x, &s.ball_y) == 3) {
      summaries->push_back(s);
      continue;
    }
    Crate c;
    if (std::sscanf(line.c_str(), "physics:   crate ref instance %d at %lf,%lf, angle %lf", &c.id, &c.x, &c.y,
                    &c.angle) == 4) {
      ASSERT_FALSE(summaries->empty()) << line;
      summaries->back().crates.push_back(c);
      continue;
    }
    if (std::sscanf(line.c_str(), "physics:   floater ref instance %d at %lf,%lf", &c.id, &c.x, &c.y) == 3) {
      ASSERT_FALSE(summaries->empty()) << line;
      summaries->back().floaters.push_back(c);
      continue;
    }
    int water = 0;
    if (std::sscanf(line.c_str(), "physics:   water: %d drops", &water) == 1) {
      ASSERT_FALSE(summaries->empty()) << line;
      summaries->back().water = water;
      continue;
    }
    ASSERT_EQ(line.rfind("physics: ref room 2 starts", 0), 0u) << "a line that does not read: " << line;
  }
}

// The crates rest flat on the ramp: centres half a crate (8 pixels across
// the slope) above its surface, turned with the slope.
void ExpectCratesOnTheRamp(const Summary& s) {
  SCOPED_TRACE("second " + std::to_string(s.second));
  ASSERT_EQ(s.crates.size(), 3u);
  for (const Crate& c : s.crates) {
    EXPECT_TRUE(c.x > 40 && c.x < 440) << c.id << " at x " << c.x;
    const double above = RampY(c.x) - c.y;
    EXPECT_NEAR(above, 8.0 / std::cos(kSlopeDegrees * 3.14159265358979 / 180.0), 1.5) << c.id << " at " << c.x << "," << c.y;
    EXPECT_NEAR(std::fmod(std::fabs(c.angle), 90.0), kSlopeDegrees, 2.0) << c.id;
  }
}

std::string BuildDemo(const std::string& name) {
  const gamekit::BuiltGame game = gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_DEMO_DIR));
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  return path;
}

class DemoPhysicsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_F(DemoPhysicsProcessTest, CratesRestOnTheRampAndTheBallRollsDown) {
  const ProcessResult r = RunVesker({"-game", BuildDemo("demo_physics_process.win")},
                                    {.timeout_seconds = 60, .environment = "DEMO_ROOM=physics"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The first room's start lines come first, as in every run.
  EXPECT_NE(r.output.find("demo: ref room 0 starts with 8 instances"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("demo: ref room 2 starts with 13 instances"), std::string::npos) << r.output;
  std::vector<Summary> summaries;
  ReadSummaries(r.output, &summaries);
  if (HasFatalFailure()) return;
  ASSERT_EQ(summaries.size(), 4u) << r.output;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const Summary& s = summaries[i];
    EXPECT_EQ(s.second, static_cast<int>(i) + 1);
    ExpectCratesOnTheRamp(s);
    // The ball rolls on the ramp's surface (its radius, 12, above it
    // across the slope) while it is over the ramp.
    if (s.ball_x < 430) {
      EXPECT_NEAR(RampY(s.ball_x) - s.ball_y, 12.0 / std::cos(kSlopeDegrees * 3.14159265358979 / 180.0), 2.0)
          << "second " << s.second << ": ball at " << s.ball_x << "," << s.ball_y;
    }
    if (i == 0) continue;
    const Summary& before = summaries[i - 1];
    EXPECT_GT(s.ball_x, before.ball_x + 5) << "down the slope in second " << s.second;
    EXPECT_GT(s.ball_y, before.ball_y + 2) << "down the slope in second " << s.second;
    // Resting: the crates do not move after they landed.
    if (i >= 2) {
      for (size_t k = 0; k < s.crates.size(); ++k) {
        EXPECT_NEAR(s.crates[k].x, before.crates[k].x, 0.5) << s.crates[k].id;
        EXPECT_NEAR(s.crates[k].y, before.crates[k].y, 0.5) << s.crates[k].id;
      }
    }
  }
  // The stream: two drops a step until the maximum of 150.
  EXPECT_EQ(summaries[0].water, 118);
  EXPECT_EQ(summaries[3].water, 150);
  // Faster each second: it rolls, it does not slide at a constant speed.
  EXPECT_GT(summaries[3].ball_x - summaries[2].ball_x, summaries[1].ball_x - summaries[0].ball_x);
  EXPECT_NE(r.output.find("demo: game end after 240 frames in 2 rooms"), std::string::npos) << r.output;
}

// ---- In a window, for minutes ----------------------------------------------------

constexpr int32_t kVkEscape = 27;
constexpr int32_t kFrames = 7200;  // two minutes at 60 frames a second

std::string& RunOutput() {
  static std::string text;
  return text;
}
void CollectLine(const char* text) {
  RunOutput() += text;
  if (RunOutput().empty() || RunOutput().back() != '\n') RunOutput() += '\n';
}
void PressEscapeLast(void* user) {
  auto* turn = static_cast<int32_t*>(user);
  if (++*turn + 1 == kFrames) IO_OnKeyDown(kVkEscape, false);
}

class DemoPhysicsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    RunOutput().clear();
    Console_SetOutputCallback(CollectLine);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    GameWindow_Reset(true);
    GameWindow_SetSystem(nullptr);
    Console_SetOutputCallback(nullptr);
    std::remove(game_.c_str());
  }
  ScopedEnvironmentVariable display_{"DISPLAY", ":4242"};
  ScopedEnvironmentVariable room_{"DEMO_ROOM", "physics"};
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  std::string game_;
};

TEST_F(DemoPhysicsWindowTest, TwoMinutesKeepTheCratesOnTheRampAndTheBallRolling) {
  game_ = BuildDemo("demo_physics_window.win");
  int32_t turn = 0;
  VeskerRunOptions options;
  options.after_turn = PressEscapeLast;
  options.user = &turn;
  std::vector<const char*> argv = {"vesker", "-game", game_.c_str()};
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  EXPECT_EQ(MainLoop_State().frames_run, static_cast<uint64_t>(kFrames));
  std::vector<Summary> summaries;
  ReadSummaries(RunOutput(), &summaries);
  if (HasFatalFailure()) return;
  // One a second from the frame the physics room started in.
  ASSERT_GE(summaries.size(), static_cast<size_t>(kFrames / 60 - 2));
  ASSERT_LE(summaries.size(), static_cast<size_t>(kFrames / 60));
  int restarts = 0;
  for (size_t i = 0; i < summaries.size(); ++i) {
    const Summary& s = summaries[i];
    ExpectCratesOnTheRamp(s);
    EXPECT_TRUE(s.ball_x > 0 && s.ball_x < 640 && s.ball_y > 0 && s.ball_y < 480)
        << "second " << s.second << ": ball at " << s.ball_x << "," << s.ball_y;
    if (i > 0 && s.ball_x < summaries[i - 1].ball_x) ++restarts;
    // The water stays in the basin, the floaters on it once they are down
    // (they fall slowly: they have a linear damping of 2).
    if (s.second >= 2) {
      EXPECT_EQ(s.water, 150) << s.second;
    }
    ASSERT_EQ(s.floaters.size(), 2u);
    if (s.second >= 20) {
      for (const Crate& f : s.floaters) {
        EXPECT_TRUE(f.x > 480 && f.x < 620) << f.id << " at " << f.x;
        EXPECT_TRUE(f.y < 440 - 8 - 15 && f.y > 380) << f.id << " afloat at " << f.y;
      }
    }
    if (i > 0) {
      EXPECT_FALSE(s.ball_x == summaries[i - 1].ball_x && s.ball_y == summaries[i - 1].ball_y) << s.second;
    }
  }
  // A round takes some seconds: down the ramp, along the floor, back to the top.
  EXPECT_GE(restarts, 10);
}

}  // namespace demo_physics_room_test

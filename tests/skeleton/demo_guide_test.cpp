// The demo's guide (the controller's skeleton sprite) in the demo's timed
// run: its idle animation's event reaches the controller's Other 59 event,
// which prints it, while the demo's own lines stay as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "pal/clock.h"
#include "pal/playback.h"
#include "skeleton/skeleton_sprite.h"
#include "support/console_collect.h"
#include "support/output_lines.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"

namespace skeleton_demo_test {
namespace {

class DemoGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
    pal::Playback_Install(&offline_);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    // The game's skeletons installed the engine's hooks in the runtime.
    Skeleton_RemoveRuntimeHooks();
    pal::Playback_Install(nullptr);
    Console_SetOutputCallback(nullptr);
  }

  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
  pal::FakeClock clock_{1000000};
  pal::ScopedClock scoped_clock_{&clock_};
  pal::OfflinePlayback offline_;
};

TEST_F(DemoGuideTest, TheGuidesIdleEventIsPrintedInTheTimedRun) {
  const std::string demo = std::string(ENGINE_TEST_SOURCE_DIR) + "/../../demo";
  const gamekit::GameDesc desc = gamekit::LoadGameDescription(demo);
  const gamekit::BuiltGame built = gamekit::BuildGame(desc);
  gamekit::WriteAudioGroupFiles(ENGINE_TEST_DATA_DIR, desc);
  const std::string game = std::string(ENGINE_TEST_DATA_DIR) + "/demo_guide.win";
  {
    std::ofstream out(game, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  }
  std::vector<const char*> argv = {"vesker", "-game", game.c_str()};
  VeskerRunOptions options;
  options.after_turn = [](void* user) { static_cast<pal::OfflinePlayback*>(user)->Render(800); };
  options.user = &offline_;
  ASSERT_EQ(Vesker_Run(static_cast<int>(argv.size()), argv.data(), options), 0);
  // The player stands still: the guide idles, breathing once a cycle of 2 s
  // (at 1 s); the run's 3 s end before its second breath.
  EXPECT_EQ(OutputLinesStartingWith(ConsoleCollected(), "skeleton:"),
            (std::vector<std::string>{"skeleton: breath event on track 0"}))
      << ConsoleCollected();
  EXPECT_EQ(OutputLinesStartingWith(ConsoleCollected(), "demo: game end").size(), 2u);
}

}  // namespace
}  // namespace skeleton_demo_test

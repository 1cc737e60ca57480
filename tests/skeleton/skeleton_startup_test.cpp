// Start-up over a data file with a broken skeleton: the runtime's
// "Spine Error:" line, the sprite loader's framed report and, at the end of
// start-up, the one "Spine Errors Detected" report with the count and the
// last error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_main.h"
#include "engine/vesker_startup.h"
#include "pal/console_output.h"
#include "value/error_dialog.h"
#include "gamekit/game_builder.h"
#include "support/console_collect.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "skeleton/skeleton_sprite_fixture.h"

namespace skeleton_sprite_test {
namespace {

class SkeletonStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    ConsoleCollected().clear();
    Console_SetOutputCallback(CollectConsoleLine);
    previous_ = pal::InstallConsoleOutput(&captured_);
  }
  void TearDown() override {
    Vesker_ResetEngine();
    Console_SetOutputCallback(nullptr);
    pal::InstallConsoleOutput(previous_);
    Skeleton_RemoveRuntimeHooks();
  }
  // The console's lines and the error report's text (written to the
  // output directly).
  std::string Output() const { return ConsoleCollected() + captured_.Stdout(); }
  pal::CapturingConsoleOutput captured_;
  pal::ConsoleOutput* previous_ = nullptr;
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_F(SkeletonStartupTest, ABrokenSkeletonIsReportedOnceStartUpEnds) {
  gamekit::SkeletonSpriteDesc broken = HeroSprite();
  broken.name = "spr_broken";
  broken.json = R"({ "bones": [ { "name": "root" } ], "slots": [ { "name": "a", "bone": "nope" } ] })";
  const gamekit::BuiltGame game = gamekit::BuildGame(GameWith({HeroSprite(), broken}));
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/skeleton_startup.win";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  const std::vector<const char*> argv = {"vesker", "-game", path.c_str(), "-headless"};
  VeskerRunOptions options;
  Vesker_Run(static_cast<int>(argv.size()), argv.data(), options);
  // The report is the error dialog's text (the dialog itself is the
  // platform's; under tests it answers at once).
  const ErrorDialogRecord& dialog = ErrorDialog_Record();
  const std::string out = Output() + (dialog.text != nullptr ? dialog.text : "");
  EXPECT_NE(out.find("Spine Error:"), std::string::npos) << out;
  EXPECT_NE(out.find("Spine Error Detected: spr_broken - "), std::string::npos) << out;
  const size_t report = out.find("Spine Errors Detected: ");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_NE(out.find("errors found - last error:", report), std::string::npos) << out;
  EXPECT_NE(out.find(" see console output for further errors", report), std::string::npos) << out;
  EXPECT_NE(out.find("Spine Errors Detected: 1 errors found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Spine Error Detected: spr_hero"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace skeleton_sprite_test

// Games that name the platform family's built-ins load and run them. Each
// game runs as a process, headless.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <fstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "support/scoped_env.h"
#include "support/scoped_save_area.h"
#include "support/vesker_process.h"

namespace {

// Pushes the numbers (last first) and calls the function, leaving its answer.
std::string Answer(const std::string& function, const std::vector<double>& args = {}) {
  std::string listing;
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    // Each number is pushed as a double and then converted to a variable, the form in which the
    // call takes its arguments; 320 becomes "push.d 320.000000".
    listing += "push.d " + std::to_string(*it) + "\nconv.d.v\n";
  }
  // The count after the name tells the call how many values to take from the stack.
  return listing + "call.i " + function + " " + std::to_string(args.size()) + "\n";
}
// popz removes the unused answer, so the stack is as it was before the call and snippets can be
// joined freely.
std::string CallAndDrop(const std::string& function, const std::vector<double>& args = {}) {
  return Answer(function, args) + "popz.v\n";
}
// Prints "@" + text + " " + the answer of the call.
std::string Say(const std::string& text, const std::string& function, const std::vector<double>& args = {}) {
  // The label goes on the stack before the answer, and the answer is turned into text so that the
  // addition joins strings instead of adding numbers. The final popz drops what show_debug_message
  // itself returns.
  return "push.s \"@" + text + " \"\nconv.s.v\n" + Answer(function, args) +
         "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

// One generated game and what its process must produce. The expected lines are searched for one by
// one, so their order in the output is not checked.
struct NameCase {
  const char* name;
  std::string listing;
  int exit_code;
  std::vector<std::string> lines;  // each must be in the output
};

class PlatformNamesTest : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary to run the process tests";
  }
  // Both guards are members, so they cover the whole test, including the time the child process
  // runs.
  ScopedEnvironmentVariable no_display_{"DISPLAY", nullptr};
  ScopedSaveArea save_area_;
};

TEST_P(PlatformNamesTest, GameLoadsAndEachCallAnswers) {
  const NameCase& c = GetParam();
  // The case name is part of the file name, so cases running side by side do not overwrite each
  // other's game.
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/platform_names_" + c.name + ".win";
  const std::vector<uint8_t> bytes = gamekit::BuildMinimalGame(c.listing).bytes;
  {
    // The block closes the stream, so the file is complete before the child process reads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const ProcessResult r = RunVesker({"-game", path, "-headless"}, {.timeout_seconds = 60, .environment = ""});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
  // This is the check that covers names placed after exit.i: they never run, so only a failed
  // lookup while the game loads could reveal them.
  EXPECT_EQ(r.output.find("Unable to find function"), std::string::npos) << r.output;
  for (const std::string& line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// Each case is a short program joined from the helpers above. In VirtualKeys the first two adds
// answer 1 and 2, deleting 1 frees that record, and the third add answers 1 again; handle 0 is
// illegal and ends the process with code 1. VideoOpen spells out its first call because Answer can
// push only numbers and video_open takes a string. The function at the end names each test after
// its case, so case names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Games, PlatformNamesTest,
    ::testing::Values(
        // Names after the end of the code are never called.
        NameCase{"AllFour",
                 CallAndDrop("display_set_gui_size", {320, 240}) + Say("gui width", "display_get_gui_width") +
                     Say("gui height", "display_get_gui_height") +
                     Say("key", "virtual_key_add", {0, 0, 32, 32, 65}) + "exit.i\n" +
                     CallAndDrop("application_surface_enable", {1}) + CallAndDrop("os_get_info"),
                 0, {"@gui width 320", "@gui height 240", "@key 1"}},
        // Handles count from 1; a freed record is the next one claimed.
        NameCase{"VirtualKeys",
                 Say("first", "virtual_key_add", {0, 0, 10, 10, 65}) +
                     Say("second", "virtual_key_add", {20, 0, 10, 10, 66}) + CallAndDrop("virtual_key_show", {2}) +
                     CallAndDrop("virtual_key_hide", {2}) + CallAndDrop("virtual_key_delete", {1}) +
                     Say("again", "virtual_key_add", {0, 0, 5, 5, 67}) + "exit.i\n",
                 0, {"@first 1", "@second 2", "@again 1"}},
        NameCase{"IllegalVirtualKey", CallAndDrop("virtual_key_show", {0}) + "exit.i\n", 1,
                 {"Illegal virtual key handle"}},
        NameCase{"ApplicationSurfaceEnable",
                 CallAndDrop("application_surface_enable", {0}) + Say("off", "application_surface_is_enabled") +
                     CallAndDrop("application_surface_enable", {1}) + Say("on", "application_surface_is_enabled") +
                     "exit.i\n",
                 0, {"@off 0", "@on 1"}},
        NameCase{"OsGetInfo", Say("info", "os_get_info") + "exit.i\n", 0, {"@info "}},
        // One name of each stub kind: the game runs on.
        NameCase{"OtherPlatformStubs",
                 Say("users", "xboxone_get_user_count") + Say("login", "achievement_login") +
                     Say("win8", "win8_share_url", {1, 2, 3}) + Say("uwp", "uwp_livetile_tile_clear") +
                     CallAndDrop("iap_status") + Say("real", "extension_stubfunc_real") + "exit.i\n",
                 0,
                 {"@users -1", "@login 0", "@win8 0", "@uwp 0", "@real 0", "Windows8 functionality not supported",
                  "Windows UWP functionality not supported", "IAP routine has been deprecated."}},
        // A video file that is not there: the open fails, the game runs on.
        NameCase{"VideoOpen",
                 "push.s \"missing.mp4\"\nconv.s.v\ncall.i video_open 1\npopz.v\n" + Say("status", "video_get_status") +
                     Say("duration", "video_get_duration") + "exit.i\n",
                 0, {"@status 0", "@duration 0"}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace

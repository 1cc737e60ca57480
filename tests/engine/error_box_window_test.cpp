// The "Code Error" box of a windowed run: under a private X server, a game
// whose Step raises a runtime error shows a window titled "Code Error";
// xdotool presses Abort in it (Return, the box's default button) and the
// program ends with exit code 1. (The dialog's text and buttons are checked
// in-process through the scripted dialog.)
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gamekit/game_builder.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

std::string WriteStepErrorGame() {
  gamekit::GameDesc desc = gamekit::MinimalGameDesc("exit.i\n");
  gamekit::CodeBlockDesc step;
  step.name = "gml_Object_obj_fail_Step_0";
  // os_is_network_connected(4) raises a runtime error (no such attempt mode).
  step.listing =
      "push.s \"step runs\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\npush.i.e 4\nconv.i.v\n"
      "call.i os_is_network_connected 1\npopz.v\nexit.i\n";
  desc.code.push_back(step);
  gamekit::ObjectDesc object;
  object.name = "obj_fail";
  object.events.push_back({3, 0, static_cast<int32_t>(desc.code.size() - 1)});
  desc.objects.push_back(object);
  gamekit::RoomInstanceDesc instance;
  instance.object_index = 0;
  desc.rooms[0].instances.push_back(instance);
  desc.header.last_instance_id = 100002;
  const std::vector<uint8_t> bytes = gamekit::BuildGame(desc).bytes;
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/error_box_window.win";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ErrorBoxWindowTest, AStepErrorShowsTheCodeErrorBoxAndAbortEndsWithOne) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string game = WriteStepErrorGame();
  const std::string marker = std::string(ENGINE_TEST_DATA_DIR) + "/error_box_seen";
  std::remove(marker.c_str());
  // The driver waits for the box by its title, notes that it saw it, and
  // presses Return there (Abort is the default button).
  const std::string driver = "xdotool search --sync --onlyvisible --name '^Code Error$' > '" + marker +
                             "' && sleep 0.5 && xdotool search --onlyvisible --name '^Code Error$' windowfocus --sync "
                             "key --clearmodifiers Return";
  VeskerRunLimits limits;
  limits.timeout_seconds = 90;
  limits.leaks_checked = false;  // the display driver's allocations at exit, as in the other window tests
  const ProcessResult run = RunVesker({"-game", game}, limits, driver);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("step runs"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("unsupported attempt_connection parameter (4)"), std::string::npos) << run.output;
  std::ifstream seen(marker);
  std::string window;
  EXPECT_TRUE(static_cast<bool>(std::getline(seen, window)) && !window.empty()) << "no window titled Code Error";
}

}  // namespace

// The program with a display: `vesker -game F` opens a real window (SDL with
// a GL context) under a private X server, and Alt+F4 typed into it by
// xdotool closes the game the way the desktop's close does.
#include <gtest/gtest.h>
#include "support/test_needs.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gamekit/game_builder.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

std::string WriteEndlessGame() {
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/windowed_run.win";
  const std::vector<uint8_t> bytes =
      gamekit::BuildMinimalGame("push.s \"window up\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n")
          .bytes;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(WindowedRunTest, AltF4InTheWindowEndsTheGame) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "set VESKER_BIN to the vesker binary";
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string game = WriteEndlessGame();
  // xdotool waits for the window (SDL names its class after the program),
  // focuses it and types Alt+F4; the run is limited in case it never comes.
  // The display driver is unloaded before the process exits, so what it
  // keeps has no module name a suppression could match: this child runs
  // without the exit-time leak check (the in-process tests keep theirs).
  VeskerRunLimits limits;
  limits.timeout_seconds = 90;
  limits.leaks_checked = false;
  const ProcessResult run =
      RunVesker({"-game", game}, limits, "xdotool search --sync --onlyvisible --classname vesker windowfocus key alt+F4");
  const std::string& output = run.output;
  EXPECT_EQ(run.exit_code, 0) << output;
  EXPECT_NE(output.find("window up"), std::string::npos) << output;
  EXPECT_NE(output.find("Entering main loop."), std::string::npos) << output;
  EXPECT_NE(output.find("###game_end###254"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to create mainwindow"), std::string::npos) << output;
}

}  // namespace

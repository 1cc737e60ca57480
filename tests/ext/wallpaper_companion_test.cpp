// The live-wallpaper mode end to end: the program runs
// tests/ext/wallpaper_game with "-wallpaper" against the python companion
// tests/ext/fake_companion.py on the link's own port, 127.0.0.1:38183. That
// port lies in the system's range for outgoing connections, where any other
// test's connection (or its closed connection's minute of waiting) may hold
// it, so the tests run in a network namespace of their own (`unshare -rn`,
// only its loopback up): the test binary runs itself there for the inner
// suite, which never runs on the host. The configuration and subscription
// messages after "connected", updates and subscription data reaching the
// game's events, two messages in one packet, a message sent in two parts, a
// number as a configuration update; the subscriptions' string rule; and
// under a private X server the desktop mouse: the pointer moved and clicked
// outside the window reaches the game relative to the monitor.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/own_network.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLinkPort = 38183;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when nothing listens on (or holds) the port: a bind succeeds.
bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class WallpaperCompanionInner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WALLPAPER_LINK_INNER"), nullptr) << "only inside the test's namespace";
    if (VeskerBinary().empty()) GTEST_SKIP() << "no program to run";
    std::string pattern = (fs::temp_directory_path() / "wallpaper_companion_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    game_ = dir_ + "/wallpaper.win";
    const gamekit::BuiltGame game =
        gamekit::BuildGame(gamekit::LoadGameDescription(std::string(ENGINE_TEST_SOURCE_DIR) + "/wallpaper_game"));
    std::ofstream(game_, std::ios::binary)
        .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  }
  void TearDown() override {
    if (companion_started_) WaitForCompanion(15);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Starts the companion in the background with a plan and waits until it
  // listens (bounded).
  void StartCompanion(const std::string& plan) {
    ASSERT_TRUE(PortFree(kLinkPort)) << "port " << kLinkPort << " (the wallpaper link's) is taken in the namespace";
    const std::string command = "(timeout -k 5 60 python3 '" + std::string(ENGINE_TEST_SOURCE_DIR) +
                                "/fake_companion.py' --port " + std::to_string(kLinkPort) + " --plan " + plan +
                                " --log '" + dir_ + "/companion.log' --ready '" + dir_ + "/ready' --timeout 40 > '" +
                                dir_ + "/companion.out' 2>&1; echo $? > '" + dir_ + "/companion.rc') &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    companion_started_ = true;
    for (int i = 0; i < 200 && !fs::exists(dir_ + "/ready"); ++i) {
      if (fs::exists(dir_ + "/companion.rc")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(dir_ + "/ready")) << ReadText(dir_ + "/companion.out");
  }
  // The companion's exit code once it ended (-1: it did not within the time).
  int WaitForCompanion(int seconds) {
    for (int i = 0; i < seconds * 20 && !fs::exists(dir_ + "/companion.rc"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    companion_started_ = false;
    if (!fs::exists(dir_ + "/companion.rc")) return -1;
    return std::atoi(ReadText(dir_ + "/companion.rc").c_str());
  }

  ProcessResult RunGame(const std::string& mode, int frames, const std::string& driver = "",
                        const std::string& extra_env = "") {
    VeskerRunLimits limits;
    // The X libraries keep blocks to the end of the process.
    limits.leaks_checked = driver.empty();
    limits.timeout_seconds = 60;
    limits.environment = "WP_MODE=" + mode + " WP_FRAMES=" + std::to_string(frames) + " " + extra_env;
    return RunVesker({"-game", game_, "-wallpaper"}, limits, driver);
  }

  std::string dir_;
  std::string game_;
  bool companion_started_ = false;
};

// The frame number of the "wp: config TEXT at N" line, -1 when absent.
int ConfigFrame(const std::string& output, const std::string& config) {
  const std::string line = "wp: config " + config + " at ";
  const size_t at = output.find(line);
  if (at == std::string::npos) return -1;
  return std::atoi(output.c_str() + at + line.size());
}

TEST_F(WallpaperCompanionInner, DISABLED_TheCompanionDrivesTheGamesConfiguration) {
  StartCompanion("flow");
  const ProcessResult run = RunGame("flow", 3600);
  const std::string& out = run.output;
  ASSERT_EQ(WaitForCompanion(20), 0) << ReadText(dir_ + "/companion.out") << ReadText(dir_ + "/companion.log")
                                     << out.substr(0, 3000);
  const std::string log = ReadText(dir_ + "/companion.log");
  SCOPED_TRACE(out + "\n---- companion ----\n" + log);

  // The definition's section holds a number.
  EXPECT_NE(out.find("wp: bg 1 real 1"), std::string::npos);
  EXPECT_NE(out.find("Connecting to 127.0.0.1:38183...\n"), std::string::npos);
  // After "connected": the definition, the configuration and the
  // subscriptions.
  const size_t connected = log.find("step: connected");
  ASSERT_NE(connected, std::string::npos);
  const std::string after = log.substr(connected);
  const size_t definition = after.find("in: {\"type\":\"config_definition\",\"value\":[{");
  ASSERT_NE(definition, std::string::npos);
  const std::string definition_line = after.substr(definition, after.find('\n', definition) - definition);
  for (const char* part : {"\"type\":\"section\"", "\"name\":\"colors\"", "\"children\":[{\"name\":\"bg\",\"value\":1.0}]"}) {
    EXPECT_NE(definition_line.find(part), std::string::npos) << part;
  }
  EXPECT_NE(after.find("in: {\"type\":\"config\",\"value\":{\"colors\":{\"bg\":1.0}}}"), std::string::npos);
  EXPECT_NE(after.find("in: {\"type\":\"subscriptions\",\"value\":{\"subscriber\":\"win_vesker\","
                       "\"subscriptions\":[\"time\"]}}"),
            std::string::npos);
  // An update and subscription data reach the events.
  EXPECT_GT(ConfigFrame(out, "{\"colors\":{\"bg\":2.0}}"), 0);
  EXPECT_NE(out.find("wp: data {\"time\":5.0} at "), std::string::npos);
  // Two in one packet: both in one frame, in order.
  const int first = ConfigFrame(out, "{\"n\":\"first\"}");
  EXPECT_GT(first, 0);
  EXPECT_EQ(ConfigFrame(out, "{\"n\":\"second\"}"), first);
  EXPECT_LT(out.find("{\"n\":\"first\"}"), out.find("{\"n\":\"second\"}"));
  // Sent in two parts 100 ms apart: handled whole.
  EXPECT_GT(ConfigFrame(out, "{\"n\":\"split\"}"), first);
  EXPECT_EQ(out.find("JSON parse error of packet."), std::string::npos);
  // A number as the update: the error, and no configuration event after it.
  const size_t error = out.find("Error in LiveWallpaper config update. Expected object as argument.");
  ASSERT_NE(error, std::string::npos);
  EXPECT_EQ(out.find("wp: config", error), std::string::npos);
  EXPECT_NE(run.exit_code, 0) << "the error is not caught by the game";
}

TEST_F(WallpaperCompanionInner, DISABLED_SubscriptionsMustBeStrings) {
  const ProcessResult run = RunGame("badsubs", 600);
  const std::string& out = run.output;
  const size_t mouse = out.find("LiveWallpaper: mouse input enabled");
  const size_t error = out.find("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
  ASSERT_NE(mouse, std::string::npos) << out;
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_LT(mouse, error);
  EXPECT_NE(out.find("#######!!!!!####### Hooking Mouse Input"), std::string::npos) << out;
  EXPECT_EQ(out.find("wp: subscribed"), std::string::npos) << out;
}

TEST_F(WallpaperCompanionInner, DISABLED_TheDesktopMouseReachesTheGameUnderAnXServer) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "xdotool is missing";
  XvfbServer x("1024x768x24");
  if (!x.Running()) ENGINE_NEEDS() << "Xvfb did not start";
  StartCompanion("listen");
  // Once the game's window shows: the window is moved aside (the engine
  // never moves a wallpaper), the pointer goes to a point outside it, the
  // left button is held a moment (the hook polls the pointer once a frame:
  // a press and release between two polls is not seen), and the pointer
  // moves to x 130, where the game ends. (One group, so all of it runs
  // beside the program.)
  const std::string driver =
      "{ w=$(timeout 30 xdotool search --sync --onlyvisible --classname vesker | head -n 1); sleep 2; "
      "xdotool windowmove $w 600 400; sleep 0.5; xdotool mousemove 100 120; sleep 0.7; "
      "xdotool mousedown 1; sleep 0.7; xdotool mouseup 1; sleep 0.5; xdotool mousemove 130 150; }";
  const ProcessResult run = RunGame("mouse", 3000, driver, "DISPLAY=" + x.Display());
  const std::string& out = run.output;
  WaitForCompanion(15);
  EXPECT_EQ(run.exit_code, 0) << out;
  EXPECT_NE(out.find("LiveWallpaper: mouse input enabled"), std::string::npos) << out;
  EXPECT_NE(out.find("wp: mouse 100 120"), std::string::npos) << out;
  EXPECT_NE(out.find("wp: press 100 120"), std::string::npos) << out;
  EXPECT_NE(out.find("wp: mouse 130 150"), std::string::npos) << out;
}

// The inner suite in a network namespace of its own.
TEST(WallpaperCompanion, RunsInAPrivateNetwork) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "no program to run";
  if (!engine_test::OwnNetworkAllowed()) {
    ENGINE_NEEDS() << "unshare -rn is refused here: the wallpaper link's tests run only in a namespace of their own";
  }
  const engine_test::OwnNetworkRun run = engine_test::RunSelfInOwnNetwork(
      "ip link set lo up && WALLPAPER_LINK_INNER=1 exec \"$0\" --gtest_filter=WallpaperCompanionInner.* "
      "--gtest_also_run_disabled_tests");
  ASSERT_TRUE(run.ran);
  if (run.output.find("[  SKIPPED ]") != std::string::npos) ENGINE_NEEDS() << run.output;
  EXPECT_TRUE(run.passed) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 3 tests."), std::string::npos) << run.output;
}

}  // namespace

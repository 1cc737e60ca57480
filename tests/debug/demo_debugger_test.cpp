// The demo built with the debugger asked for (demo_debug.win, its own port)
// and run as a process: tools/debug_client lists its instances with their
// objects and positions, and pause and resume stop and restart it.
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "debug/debugger_fixture.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/scoped_env.h"
#include "support/vesker_process.h"

namespace debug_test {
namespace {

std::string RunTool(const std::string& args) {
  std::string out;
  std::FILE* pipe = popen(("timeout 20 '" DEBUG_CLIENT_BINARY "' " + args + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(DemoDebugger, ClientListsInstancesAndPausesTheDemo) {
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  gamekit::GameDesc desc = gamekit::LoadGameDescription(ENGINE_DEMO_DIR);
  desc.header.debugger_quiet = 0;
  const int port = FreePort();
  desc.header.debugger_port = static_cast<uint32_t>(port);
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/demo_debug";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string path = dir + "/demo_debug.win";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  auto run = std::async(std::launch::async, [&] {
    return RunVesker({"-game", path}, {.timeout_seconds = 180, .leaks_checked = false, .environment = ""});
  });

  // The first client lets start-up go on; the room's instances come once
  // it runs (at most 30 s).
  std::string listed;
  for (int i = 0; i < 60 && listed.find("instance ") == std::string::npos; ++i) {
    listed = RunTool(std::to_string(port) + " instances");
    if (listed.find("instance ") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(std::regex_search(listed, std::regex("instance 1\\d{5} object \\d+ at -?[0-9.]+,-?[0-9.]+"))) << listed;
  // pause: paused until the tool's input ends, then resumed. The engine
  // takes one debugger at a time: until it has seen the last tool leave, a
  // new one is refused, so the tool is started again then.
  const std::string said = dir + "/pause.txt";
  std::string text;
  for (int attempt = 0; attempt < 20 && text.find("paused 1") == std::string::npos; ++attempt) {
    std::FILE* pause = popen(
        ("timeout 20 '" DEBUG_CLIENT_BINARY "' " + std::to_string(port) + " pause >'" + said + "' 2>&1").c_str(), "w");
    ASSERT_NE(pause, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pclose(pause);
    std::ifstream in(said);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(std::regex_search(text, std::regex("paused 1 [^\\n]*\\npaused 0 "))) << text;
  const ProcessResult result = run.get();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Debugger connected"), std::string::npos);
}

}  // namespace
}  // namespace debug_test

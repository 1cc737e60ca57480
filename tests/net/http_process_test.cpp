// The engine as a process ending with HTTP transfers running: a game that
// starts three GETs of a route that never answers and ends ten frames
// later leaves at once (its transfers stopped and their threads joined at
// shutdown), exit code 0, under the sanitizer tree with the leak check on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "net/http_server_fixture.h"
#include "support/scoped_env.h"
#include "support/vesker_process.h"

namespace {

TEST(HttpProcess, AGameEndingWithTransfersRunningLeavesAtOnce) {
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  http_test::HttpServer server;
  const gamekit::BuiltGame game =
      gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_TEST_SOURCE_DIR "/http_end_game"));
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/http_end_game.win";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult run = RunVesker(
      {"-game", path}, {.timeout_seconds = 60, .environment = "HTTP_URL=" + server.Url("/silent")});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("http: three requests started"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("http: ending"), std::string::npos) << run.output;
  // The silent route would hold a transfer for its 60 s timeout.
  EXPECT_LT(seconds, 20.0) << run.output;
}

}  // namespace

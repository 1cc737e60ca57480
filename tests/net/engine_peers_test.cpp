// Two engine processes over loopback: tests/net/echo_game run once as the
// server and once as the client (no display, the null devices), the client
// connecting synchronously and framed and asynchronously and raw, 1,000
// framed packets of 1 to 200,000 bytes and 100 raw ones echoed back. Both
// print what they received; the test compares them and the client's own
// checksum of what it sent. Both run in a network namespace of the test's own
// (its loopback alone): the two ports the client and the server use, probed
// free, cannot be taken meanwhile by anything else on the machine.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <string>

#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "support/own_network.h"
#include "support/scoped_env.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"

namespace {

int FreePortPair() {
  // Two consecutive ports the kernel hands out and nobody holds now.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int a = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t len = sizeof any;
    if (bind(a, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      close(a);
      continue;
    }
    getsockname(a, reinterpret_cast<sockaddr*>(&any), &len);
    const int port = ntohs(any.sin6_port);
    const int b = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 next{};
    next.sin6_family = AF_INET6;
    next.sin6_port = htons(static_cast<uint16_t>(port + 1));
    const bool free_next = port < 65535 && bind(b, reinterpret_cast<sockaddr*>(&next), sizeof next) == 0;
    close(a);
    close(b);
    if (free_next) return port;
  }
  return 0;
}

std::string Received(const std::string& output) {
  std::smatch m;
  const std::regex line("net: received [^\n]*");
  return std::regex_search(output, m, line) ? m.str() : std::string("<none>");
}

TEST(EnginePeers, TwoEnginesEchoFramedAndRawPackets) {
  if (VeskerBinary().empty()) ENGINE_NEEDS() << "no program to run";
  if (!engine_test::OwnNetworkAllowed()) {
    ENGINE_NEEDS() << "unshare -rn is refused here: the two engines run only in a network of their own";
  }
  const engine_test::OwnNetworkRun run = engine_test::RunSelfInOwnNetwork(
      "ip link set lo up && ENGINE_PEERS_INNER=1 exec \"$0\" --gtest_filter=EnginePeersInner.* "
      "--gtest_also_run_disabled_tests");
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.passed) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

// The inner test: run only inside the namespace above (disabled, so never on
// the host).
TEST(EnginePeersInner, DISABLED_TwoEnginesEchoFramedAndRawPackets) {
  ASSERT_NE(std::getenv("ENGINE_PEERS_INNER"), nullptr) << "only inside the test's network";
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  const gamekit::BuiltGame game =
      gamekit::BuildGame(gamekit::LoadGameDescription(ENGINE_TEST_SOURCE_DIR "/echo_game"));
  const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/echo_game.win";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  const int port = FreePortPair();
  ASSERT_GT(port, 0);
  const std::string env = "NET_PORT=" + std::to_string(port);
  auto server = std::async(std::launch::async, [&] {
    return RunVesker({"-game", path}, {.timeout_seconds = 120, .environment = "NET_ROLE=server " + env});
  });
  // The client starts once the server listens (a probe that connects and
  // leaves before the handshake's answer makes no event), at most 30 s on.
  bool listening = false;
  for (int i = 0; i < 600 && !listening; ++i) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening = connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(probe);
    if (!listening) usleep(50 * 1000);
  }
  ASSERT_TRUE(listening);
  const ProcessResult client =
      RunVesker({"-game", path}, {.timeout_seconds = 120, .environment = "NET_ROLE=client " + env});
  const ProcessResult served = server.get();
  EXPECT_EQ(client.exit_code, 0) << client.output;
  EXPECT_EQ(served.exit_code, 0) << served.output;
  EXPECT_NE(served.output.find("net: server 0 1"), std::string::npos) << served.output;
  EXPECT_NE(client.output.find("net: raw connect 1"), std::string::npos) << client.output;
  const std::string got = Received(client.output);
  EXPECT_EQ(got, Received(served.output));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(got, m, std::regex("received 1000 packets (\\d+) bytes crc (\\d+) raw 100000")))
      << got;
  EXPECT_NE(client.output.find("net: sent crc " + m[2].str()), std::string::npos) << client.output;
}

}  // namespace

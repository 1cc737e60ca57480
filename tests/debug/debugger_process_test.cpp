// The engine run as a process on a game whose header asks for the debugger:
// the ping on the "options.ini" address, the wait at start-up until the
// client sent its breakpoint list, the listener on the IPv4 loopback, the
// instances, pause and resume; and the same game without the request, which
// opens no debugger socket.
#include <fstream>
#include <iterator>
#include <future>
#include <regex>

#include "debug/debugger_fixture.h"
#include "debug/debugger_protocol.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "net/packet_framing.h"
#include "support/scoped_env.h"
#include "support/vesker_process.h"

namespace debug_test {
namespace {

std::string WriteGame(const std::string& name, int port, bool debugger, int ping_port) {
  gamekit::GameDesc desc = gamekit::LoadGameDescription(ENGINE_TEST_SOURCE_DIR "/debug_game");
  desc.header.debugger_port = static_cast<uint32_t>(port);
  desc.header.debugger_quiet = debugger ? 0 : 1;
  const gamekit::BuiltGame game = gamekit::BuildGame(desc);
  const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/" + name;
  EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string path = dir + "/game.win";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
  std::ofstream ini(dir + "/options.ini", std::ios::trunc);
  ini << "[DEFAULT]\n";
  if (ping_port > 0) ini << "debugIP=127.0.0.1:" << ping_port << "\n";
  return path;
}

bool ListenerOnLoopback(int port) {
  std::ifstream tcp6("/proc/net/tcp6");
  std::string line;
  char want[64];
  std::snprintf(want, sizeof want, "0000000000000000FFFF00000100007F:%04X", port);
  while (std::getline(tcp6, line)) {
    if (line.find(want) != std::string::npos) return true;
  }
  return false;
}

// Reads past one value record.
void SkipValue(Reader& r) {
  switch (r.U32() & 0xFFFFFF) {
    case 0:
    case 13:
      r.F64();
      break;
    case 1:
      r.Str();
      break;
    case 2:
    case 3:
    case 10:
    case 15:
      r.U64();
      break;
    case 6:
      r.U64();
      r.S32();
      break;
    case 7:
      r.S32();
      break;
    default:
      break;
  }
}

Reader Reply(DebugClient& c, uint32_t command, const std::vector<uint8_t>& payload) {
  if (!c.Send(command, payload)) return Reader({});
  Reader r(c.Receive(10000));
  r.U32();
  r.U32();
  r.U32();
  return r;
}

TEST(DebuggerProcess, GameAskingForTheDebuggerWaitsPingsAndAnswers) {
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  DebugClient c;
  const int ping_port = c.ListenForPings();
  ASSERT_GT(ping_port, 0);
  const int port = FreePort();
  const std::string path = WriteGame("asks", port, true, ping_port);
  auto run = std::async(std::launch::async, [&] {
    return RunVesker({"-game", path}, {.timeout_seconds = 120, .leaks_checked = true, .environment = ""});
  });

  const std::vector<std::string> pings = c.ReceivePings(3, 30000);
  ASSERT_EQ(pings.size(), 3u);
  EXPECT_EQ(pings[0], std::string(kDebuggerPingText, kDebuggerPingSize));
  EXPECT_TRUE(ListenerOnLoopback(port));
  ASSERT_TRUE(c.Connect(port, 10000));
  // The pings stop for good at the connection.
  c.ReceivePings(10, 600);
  EXPECT_TRUE(c.ReceivePings(1, 1200).empty());
  ASSERT_TRUE(c.Send(kDbgBreakpoints, Bytes().U32(0).data));

  // The room runs: its two instances, their objects and positions.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(c.Send(kDbgPause));
  Reader paused = Reply(c, kDbgStatus, Bytes().U32(1).S32(0).data);
  EXPECT_EQ(paused.U32(), 1u) << "paused";
  Reader r = Reply(c, kDbgInstances, Bytes().U32(2).S32(100001).S32(100002).data);
  EXPECT_EQ(r.U32(), 2u);
  for (int id : {100001, 100002}) {
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(id));
    ASSERT_EQ(r.U32(), 1u) << "found";
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(id));
    EXPECT_EQ(r.U32(), 0u) << "object 0";
    const float x = r.F32();
    const float y = r.F32();
    EXPECT_EQ(x, id == 100001 ? 10.0f : 30.0f);
    EXPECT_EQ(y, id == 100001 ? 20.0f : 40.0f);
    // The rest of the record up to its variables: 80 fields after x and y.
    for (int i = 0; i < 9 + 1 + 2 + 1 + 1 + 1 + 3 + 12 + 7 + 2 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 18 + 5 + 1; ++i) r.U32();
    EXPECT_EQ(r.U32(), 5u) << "no sequence instance: undefined";
    const uint32_t vars = r.U32();
    bool frames = false;
    for (uint32_t v = 0; v < vars && !r.bad; ++v) {
      EXPECT_EQ(r.S32(), -1) << "no game data packet yet: names";
      frames = frames || r.Str() == "frames";
      SkipValue(r);
    }
    EXPECT_TRUE(frames);
  }
  EXPECT_FALSE(r.bad);
  ASSERT_TRUE(c.Send(kDbgResume));
  Reader running = Reply(c, kDbgStatus, Bytes().U32(2).S32(0).data);
  EXPECT_EQ(running.U32(), 0u) << "resumed";

  const ProcessResult result = run.get();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const size_t waiting = result.output.find("Waiting for debugger to connect...");
  const size_t created = result.output.find("dbg: create");
  ASSERT_NE(waiting, std::string::npos) << result.output;
  ASSERT_NE(created, std::string::npos) << result.output;
  EXPECT_LT(waiting, created) << "the room starts after the wait";
  EXPECT_NE(result.output.find("dbg: done"), std::string::npos) << result.output;
}

TEST(DebuggerProcess, GameNotAskingOpensNoSocketEvenWithDebug) {
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  DebugClient c;
  const int ping_port = c.ListenForPings();
  const int port = FreePort();
  const std::string path = WriteGame("quiet", port, false, ping_port);
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    std::vector<std::string> args = {"-game", path};
    if (debug) args.insert(args.begin(), "-debug");
    const ProcessResult result = RunVesker(args, {.timeout_seconds = 60, .leaks_checked = true, .environment = ""});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(result.output.find("Start debug server2"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("dbg: done"), std::string::npos) << result.output;
  }
  EXPECT_TRUE(c.ReceivePings(1, 200).empty());
}

// "-profiledump FILE 0" on a game that asks for the debugger: the profiler
// runs from the first frame and its table is written to the file at exit
// (the game's name, the frame count, the column heads, the game's scripts).
TEST(DebuggerProcess, ProfileDumpWritesTheTableAtExit) {
  ASSERT_FALSE(VeskerBinary().empty());
  ScopedEnvironmentVariable no_display{"DISPLAY", nullptr};
  DebugClient c;
  const int ping_port = c.ListenForPings();
  ASSERT_GT(ping_port, 0);
  const int port = FreePort();
  const std::string path = WriteGame("profiled", port, true, ping_port);
  const std::string dump = std::string(ENGINE_TEST_DATA_DIR) + "/profiled/profile.txt";
  std::remove(dump.c_str());
  auto run = std::async(std::launch::async, [&] {
    return RunVesker({"-game", path, "-profiledump", dump, "0"},
                     {.timeout_seconds = 120, .leaks_checked = true, .environment = ""});
  });
  ASSERT_EQ(c.ReceivePings(1, 30000).size(), 1u);
  ASSERT_TRUE(c.Connect(port, 10000));
  ASSERT_TRUE(c.Send(kDbgBreakpoints, Bytes().U32(0).data));
  const ProcessResult result = run.get();
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Dumping profile data to " + dump), std::string::npos) << result.output;
  std::ifstream in(dump);
  ASSERT_TRUE(in.good()) << "no " << dump << "\n" << result.output;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind(path + " (Win32)\n", 0), 0u) << text;
  EXPECT_NE(text.find("Frame Count:"), std::string::npos) << text;
  EXPECT_NE(text.find("CALL"), std::string::npos) << text;
  EXPECT_NE(text.find("MS/FRAME"), std::string::npos) << text;
  EXPECT_NE(text.find("gml_Object_"), std::string::npos) << "the game's event code in the table\n" << text;
}

}  // namespace
}  // namespace debug_test

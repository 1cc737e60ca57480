// The engine run as a process on a game whose header asks for the debugger:
// the ping on the "options.ini" address, the wait at start-up until the
// client sent its breakpoint list, the listener on the IPv4 loopback, the
// instances, pause and resume; and the same game without the request, which
// opens no debugger socket.
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "debug/debugger_fixture.h"
#include "debug/debugger_protocol.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "net/packet_framing.h"
#include "support/scoped_env.h"
#include "support/test_needs.h"
#include "support/vesker_process.h"
#include "support/xvfb_server.h"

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

// What a game data packet names, read field by field to its end.
struct GameData {
  bool whole = false;  // every section read, the size word right, nothing left
  std::set<std::string> codes;
  std::vector<std::string> objects;
  std::string obj_events;  // "type:subtype:code " of every object's events
  std::set<std::string> functions;
  std::map<std::string, int32_t> variables;
  std::vector<std::string> rooms;
  uint32_t timelines = 0;
};

GameData ReadGameData(std::vector<uint8_t> bytes) {
  GameData d;
  const size_t size = bytes.size();
  Reader r(std::move(bytes));
  if (r.U32() != kDebuggerTag || r.U32() != size || r.U32() != 2) return d;
  if (r.U32() != 0x5645525Fu || r.U32() != 17 || r.U32() != 0) return d;
  if (r.U32() != 0x434F4445u) return d;
  const uint32_t codes = r.U32();
  for (uint32_t i = 0; i < codes && !r.bad; ++i) {
    r.U32();
    d.codes.insert(r.Str());
  }
  if (r.U32() != 0x4F424A5Fu) return d;
  const uint32_t objects = r.U32();
  for (uint32_t i = 0; i < objects && !r.bad; ++i) {
    for (int k = 0; k < 6; ++k) r.U32();
    d.objects.push_back(r.Str());
    for (uint32_t type = 0; type < 15; ++type) {
      const uint32_t events = r.U32();
      for (uint32_t e = 0; e < events && !r.bad; ++e) {
        const uint32_t subtype = r.U32();
        r.U32();
        const uint64_t address = r.U64();
        EXPECT_NE(address, 0u);
        d.obj_events += std::to_string(type) + ":" + std::to_string(subtype) + ":" + r.Str() + " ";
      }
    }
  }
  if (r.U32() != 0x53435254u) return d;
  const uint32_t scripts = r.U32();
  for (uint32_t i = 0; i < scripts && !r.bad; ++i) {
    if (r.U32() != 0xFFFFFFFFu) {
      r.U64();
      r.U64();
    }
    r.Str();
  }
  if (r.U32() != 0x46554E43u) return d;
  const uint32_t functions = r.U32();
  for (uint32_t i = 0; i < functions && !r.bad; ++i) d.functions.insert(r.Str());
  const int32_t variables = r.S32();
  for (int32_t i = 0; i < variables && !r.bad; ++i) {
    const int32_t id = r.S32();
    d.variables[r.Str()] = id;
  }
  if (r.U32() != 0x43434F44u) return d;
  const uint32_t rooms = r.U32();
  for (uint32_t i = 0; i < rooms && !r.bad; ++i) {
    d.rooms.push_back(r.Str());
    if (r.U32() != 0xFFFFFFFFu) r.U64();
    const uint32_t instances = r.U32();
    for (uint32_t k = 0; k < instances && !r.bad; ++k) {
      r.U32();
      r.U64();
      r.Str();
      r.U32();
    }
  }
  if (r.U32() != 0x544D4C4Eu) return d;
  d.timelines = r.U32();
  for (uint32_t i = 0; i < d.timelines && !r.bad; ++i) {
    r.Str();
    const uint32_t moments = r.U32();
    for (uint32_t m = 0; m < moments && !r.bad; ++m) {
      r.U32();
      r.U32();
      r.U64();
    }
  }
  d.whole = !r.bad && r.Left() == 0;
  return d;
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

  // The game data packet describes the gamekit file; after it the variables
  // of an instance go by the ids it named.
  ASSERT_TRUE(c.Send(kDbgGameData));
  const GameData data = ReadGameData(c.Receive(10000));
  EXPECT_TRUE(data.whole);
  EXPECT_TRUE(data.codes.count("gml_Object_obj_dbg_Create_0"));
  EXPECT_TRUE(data.codes.count("gml_Object_obj_dbg_Step_0"));
  ASSERT_FALSE(data.objects.empty());
  EXPECT_EQ(data.objects[0], "obj_dbg");
  EXPECT_EQ(data.obj_events, "0:0:gml_Object_obj_dbg_Create_0 3:0:gml_Object_obj_dbg_Step_0 ");
  EXPECT_TRUE(data.functions.count("show_debug_message"));
  EXPECT_TRUE(data.functions.count("game_end"));
  ASSERT_TRUE(data.variables.count("frames"));
  EXPECT_GE(data.variables.at("frames"), 100000);
  EXPECT_EQ(data.rooms, std::vector<std::string>{"rm_dbg"});
  EXPECT_EQ(data.timelines, 0u);
  Reader named = Reply(c, kDbgInstances, Bytes().U32(1).S32(100001).data);
  named.U32();
  named.U32();
  ASSERT_EQ(named.U32(), 1u);
  for (int i = 0; i < 80; ++i) named.U32();  // id .. layer
  named.U32();                                        // sequence_instance: undefined
  const uint32_t named_vars = named.U32();
  bool by_id = false;
  for (uint32_t v = 0; v < named_vars && !named.bad; ++v) {
    const int32_t id = named.S32();
    if (id == -1) named.Str();
    by_id = by_id || id == data.variables.at("frames");
    SkipValue(named);
  }
  EXPECT_TRUE(by_id) << "frames goes by the id of the game data packet";
  EXPECT_FALSE(named.bad);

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

// With a window and no debugger, closing the window during the start-up
// wait ends the process before the first frame.
TEST(DebuggerProcess, ClosingTheWindowDuringTheWaitEndsTheGame) {
  ASSERT_FALSE(VeskerBinary().empty());
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  const std::string path = WriteGame("closed", FreePort(), true, 0);
  // The display driver's exit-time allocations carry no module name a
  // suppression could match: no leak check for this child.
  const ProcessResult result =
      RunVesker({"-game", path}, {.timeout_seconds = 50, .leaks_checked = false, .environment = ""},
                "xdotool search --sync --onlyvisible --classname vesker windowfocus key alt+F4");
  EXPECT_NE(result.exit_code, 124) << "killed at the time limit\n" << result.output;
  EXPECT_NE(result.output.find("Waiting for debugger to connect..."), std::string::npos) << result.output;
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.find("dbg: done"), std::string::npos) << "no frame ran\n" << result.output;
  EXPECT_EQ(result.output.find("Debugger not connected"), std::string::npos) << "ended by the window\n"
                                                                            << result.output;
}

// In a window, while paused: a left click on an instance (a quick one, down
// and up between two looks of the pause loop) makes it the picked instance
// the debugger asks for (command 15); before it there is none.
TEST(DebuggerProcess, AClickWhilePausedPicksTheInstanceUnderTheMouse) {
  ASSERT_FALSE(VeskerBinary().empty());
  XvfbServer server;
  if (!server.Running()) ENGINE_NEEDS() << "no Xvfb";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) ENGINE_NEEDS() << "no xdotool";
  DebugClient c;
  const int ping_port = c.ListenForPings();
  ASSERT_GT(ping_port, 0);
  const int port = FreePort();
  const std::string path = WriteGame("picked", port, true, ping_port);
  auto run = std::async(std::launch::async, [&] {
    return RunVesker({"-game", path}, {.timeout_seconds = 90, .leaks_checked = false, .environment = ""});
  });
  ASSERT_EQ(c.ReceivePings(1, 30000).size(), 1u);
  ASSERT_TRUE(c.Connect(port, 10000));
  ASSERT_TRUE(c.Send(kDbgBreakpoints, Bytes().U32(0).data));
  // The window shows with the first frame; the game is paused there.
  ASSERT_EQ(std::system("xdotool search --sync --onlyvisible --classname vesker >/dev/null 2>&1"), 0);
  ASSERT_TRUE(c.Send(kDbgPause));
  EXPECT_EQ(Reply(c, kDbgStatus, Bytes().U32(1).S32(0).data).U32(), 1u) << "paused";
  auto picked = [&] {
    if (!c.Send(kDbgPickedInstance)) return 0u;
    Reader r(c.Receive(10000));
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), 15u);
    return r.U32();
  };
  EXPECT_EQ(picked(), 0xFFFFFFFFu) << "no click yet";
  // The first instance's sprite covers (10, 20) to (26, 36) of the room,
  // which the 64 x 64 window shows whole.
  ASSERT_EQ(std::system("xdotool search --sync --onlyvisible --classname vesker "
                        "mousemove --window %1 15 25 click 1 >/dev/null 2>&1"),
            0);
  uint32_t id = 0xFFFFFFFFu;
  for (int i = 0; i < 100 && id == 0xFFFFFFFFu; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    id = picked();
  }
  EXPECT_EQ(id, 100001u);
  ASSERT_TRUE(c.Send(kDbgResume));
  const ProcessResult result = run.get();
  EXPECT_EQ(result.exit_code, 0) << result.output;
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

// The debugger link over loopback: the server's address and ports, the ping,
// the connection and its end, the start-up wait, the pause state, quit, the
// background poll and the event log.
#include <fstream>
#include <sstream>

#include "debug/debugger_fixture.h"
#include "debug/debugger_protocol.h"
#include "net/packet_framing.h"

namespace debug_test {
namespace {

using LinkTest = DebuggerTest;

TEST_F(LinkTest, ListensOnIPv4LoopbackOnlyAndRefusesASecondClient) {
  const int port = Start();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(Logged("[DbgServer]" + std::to_string(port) + "\n"));
  // /proc/net/tcp6 names the listener's address: ::ffff:127.0.0.1.
  std::ifstream tcp6("/proc/net/tcp6");
  std::string line;
  char want[64];
  std::snprintf(want, sizeof want, "0000000000000000FFFF00000100007F:%04X", port);
  bool found = false;
  while (std::getline(tcp6, line)) found = found || line.find(want) != std::string::npos;
  EXPECT_TRUE(found) << want;

  DebugClient first;
  ASSERT_TRUE(Attach(first, port));
  EXPECT_TRUE(Logged("Debugger connected\n"));
  DebugClient second;
  bool closed = false;
  bool connected = false;
  // Two outcomes count as a refusal: the connect fails, or it succeeds and the link then closes
  // the socket. The kernel can complete a loopback connection from the listen backlog before the
  // server has looked at it, so connecting proves nothing by itself.
  Drive([&] {
    connected = second.ConnectRaw(port, 2000);
    closed = connected && second.WaitClosed(3000);
  });
  EXPECT_TRUE(!connected || closed) << "a second client is refused";
  EXPECT_TRUE(Debug_IsConnected());
  // Command 1 asks for the status. The reply is read as tag, size, command, run state (0 is
  // running) and then the caller's own number, so 77 coming back ties the reply to this request.
  Reader r = Ask(first, 1, Bytes().U32(77).S32(0).data);
  EXPECT_EQ(r.U32(), kDebuggerTag);
  r.U32();
  EXPECT_EQ(r.U32(), 1u);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_EQ(r.U32(), 77u) << "the first client still answered";
}

TEST_F(LinkTest, TriesFivePortsFromTheDebugPort) {
  const int base = FreePortRun(5);
  ASSERT_NE(base, 0) << "no five free ports in a row";
  {
    // With the first three ports taken, the server has to move on to the fourth: for a base of
    // 20000 it skips 20000 to 20002 and listens on 20003.
    HeldPort a(base), b(base + 1), c(base + 2);
    ASSERT_TRUE(a.fd >= 0 && b.fd >= 0 && c.fd >= 0);
    ASSERT_TRUE(Debug_StartServer(base, nullptr, 0, true));
    EXPECT_EQ(Debug_ServerPort(), base + 3);
    EXPECT_TRUE(Logged("[DbgServer]" + std::to_string(base + 3) + "\n"));
    EXPECT_TRUE(Debug_StartServer(base, nullptr, 0, true)) << "a second start does nothing";
    EXPECT_EQ(Debug_ServerPort(), base + 3);
    // The server must let go of base + 3 here, because the second half holds all five ports itself
    // to make the start fail.
    Debug_ResetState();
  }
  value_test::TestNames().lines.clear();
  HeldPort a(base), b(base + 1), c(base + 2), d(base + 3), e(base + 4);
  EXPECT_FALSE(Debug_StartServer(base, nullptr, 0, true));
  EXPECT_TRUE(Logged("[DbgServer]Failed\n"));
  EXPECT_FALSE(Debug_ServerStarted());
  Debug_Tick();  // no link: nothing
}

TEST_F(LinkTest, PingsEveryHalfSecondUntilADebuggerConnects) {
  // The link runs on the fake clock, so the ping spacing depends on g_fake_now alone and not on
  // how fast the test machine is.
  Network_SetClock(FakeNow);
  DebugClient c;
  const int ping_port = c.ListenForPings();
  ASSERT_GT(ping_port, 0);
  const int port = Start("127.0.0.1", ping_port);
  EXPECT_TRUE(Logged("DebuggerCreateIPSocket\n"));
  // Ticks 300,000 us apart: a ping on every other one (more than 500,000
  // us after the last).
  for (int i = 0; i < 6; ++i) {
    Debug_Tick();
    g_fake_now += 300'000;
  }
  const std::vector<std::string> pings = c.ReceivePings(10, 500);
  // The six ticks fall at 0, 0.3, 0.6, 0.9, 1.2 and 1.5 seconds. Pings go out at 0, 0.6 and 1.2,
  // which makes three; asking for up to ten lets a surplus ping show.
  ASSERT_EQ(pings.size(), 3u);
  for (const std::string& p : pings) EXPECT_EQ(p, std::string(kDebuggerPingText, kDebuggerPingSize));
  EXPECT_EQ(LoggedCount("PingIP 127.0.0.1 Port:" + std::to_string(ping_port)), 3);

  ASSERT_TRUE(Attach(c, port));
  EXPECT_TRUE(Logged("DebuggerDestroyIPSocket"));
  c.ReceivePings(10, 100);  // those sent while the client was connecting
  // Each step of 600,000 us is longer than the ping interval, so a ping would be due on every tick
  // if the connection did not hold it back.
  for (int i = 0; i < 6; ++i) {
    Debug_Tick();
    g_fake_now += 600'000;
  }
  EXPECT_TRUE(c.ReceivePings(1, 200).empty()) << "no ping once connected";
  c.Close();
  Pump(1000, [] { return !Debug_IsConnected(); });
  for (int i = 0; i < 4; ++i) {
    Debug_Tick();
    g_fake_now += 600'000;
  }
  EXPECT_TRUE(c.ReceivePings(1, 200).empty()) << "and none after the disconnection";
}

TEST_F(LinkTest, StartUpWaitsForTheBreakpointListOrItsBound) {
  const int port = Start();
  EXPECT_TRUE(Debug_WaitRequest());
  // With a client: the wait ends once it connected and sent its list.
  DebugClient c;
  // The client has its own thread because this one plays the start-up loop. The 100 ms between
  // connecting and sending the list gives the loop time to see a client that is connected but has
  // not sent its list yet.
  std::thread client([&] {
    if (c.Connect(port, 5000)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.Send(9, Bytes().U32(0).data);
    }
  });
  int turns = 0;
  // The loop goes on while either condition is unmet. A false from on_wait_turn means the link
  // gave up waiting, and the turn limit keeps a failure from hanging the test.
  while ((Debug_WaitRequest() || !Debug_Connected()) && turns++ < 2000) {
    Debug_Tick();
    if (!Debug_State().on_wait_turn()) break;
  }
  client.join();
  EXPECT_FALSE(Debug_WaitRequest());
  EXPECT_TRUE(Debug_Connected());
  EXPECT_TRUE(Debug_Link().breakpoints_received);
  EXPECT_FALSE(Debug_LinkPaused());
}

TEST_F(LinkTest, StartUpWaitEndsAfterSixtySecondsWithoutADebugger) {
  Network_SetClock(FakeNow);
  Start();
  int turns = 0;
  bool ended_by_link = false;
  while ((Debug_WaitRequest() || !Debug_Connected()) && turns++ < 1000) {
    Debug_Tick();
    if (!Debug_State().on_wait_turn()) {
      ended_by_link = true;
      break;
    }
    g_fake_now += 1'000'000;
  }
  EXPECT_TRUE(ended_by_link);
  // One fake second passes per turn and the first turn runs at second 0, so turn 61 is the one
  // that sees 60 seconds gone. The range leaves a little room around that.
  EXPECT_GE(turns, 59);
  EXPECT_LE(turns, 62);
  EXPECT_TRUE(Logged("Debugger not connected, running without it\n"));
  EXPECT_FALSE(Debug_WaitRequest());
  EXPECT_FALSE(Debug_LinkPaused()) << "the game starts unpaused";
  EXPECT_TRUE(Debug_ServerStarted()) << "the server keeps listening";
}

// Entering the main loop while the wait is still set (the debugger paused
// the game during it) starts the game paused; once the wait ended it runs.
TEST_F(LinkTest, MainLoopStartsPausedWhileTheWaitIsStillSet) {
  const int port = Start();
  ASSERT_TRUE(Debug_Link().waiting);
  Debug_EnterMainLoop();
  EXPECT_TRUE(Debug_LinkPaused());
  EXPECT_TRUE(Logged("...Waiting for debugger to connect...\n"));
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  // Command 4 is resume. It has to leave both the pause and the wait flag cleared, since the
  // second Debug_EnterMainLoop would pause again if the flag were still set.
  Drive([&] { c.Send(4); });
  Pump(500, [] { return !Debug_LinkPaused() && !Debug_Link().waiting; });
  EXPECT_FALSE(Debug_Link().waiting);
  EXPECT_FALSE(Debug_LinkPaused());
  Debug_EnterMainLoop();
  EXPECT_FALSE(Debug_LinkPaused()) << "the wait ended: the game runs";
}

// Older-format games: the console's lines are captured from the server's
// start and handed over (and emptied) by the status reply, with the average
// frame rate in place of the samples and no event log.
TEST_F(LinkTest, OlderFormatGamesHandOverTheConsoleCapture) {
  const int port = FreePort();
  // Start always passes true for the last argument, so this test calls the server directly with
  // false to get the older format.
  ASSERT_TRUE(Debug_StartServer(port, nullptr, 0, false));
  DebugClient c;
  ASSERT_TRUE(Attach(c, Debug_ServerPort()));
  OutputConsole.Output("captured line\n");
  // Reads a whole status reply and returns its console text. Each call is a real request, so it
  // also empties the capture; the check on Left shows that no event log follows.
  auto status = [&] {
    Reader r = Ask(c, 1, Bytes().U32(5).S32(0).data);
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u) << "running";
    EXPECT_EQ(r.U32(), 5u);
    r.S32();  // the average frame rate
    r.U32();
    r.U64();
    const std::string text = r.Str();
    EXPECT_EQ(r.S32(), 0) << "no profile";
    EXPECT_EQ(r.Left(), 0u);
    return text;
  };
  EXPECT_NE(status().find("captured line\n"), std::string::npos);
  EXPECT_EQ(status().find("captured line"), std::string::npos) << "emptied by the hand-over";
  Debug_DestroyLink();
  OutputConsole.Output("after the link\n");
  EXPECT_EQ(Debug_TakeCapture(), "") << "no capture without a link";
}

TEST_F(LinkTest, DisconnectionWhilePausedResumesAndClearsTheDebuggerState) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  // Command 3 pauses, and the status request's second word, 3 here and 0 in the other tests,
  // changes the profiler and the frame limiter. Receiving the reply inside the script makes sure
  // the link has handled both before the checks run.
  Drive([&] { c.Send(3) && c.Send(1, Bytes().U32(1).S32(3).data) && !c.Receive(5000).empty(); });
  EXPECT_TRUE(Debug_LinkPaused());
  EXPECT_TRUE(Profiler_Enabled() || !Profiler_Initialised());
  EXPECT_FALSE(Debug_Link().frame_limiter);
  c.Close();
  // Everything the client changed must fall back once the link notices the closed socket, or the
  // game would stay paused with nobody left to resume it.
  Pump(2000, [] { return !Debug_IsConnected(); });
  EXPECT_FALSE(Debug_IsConnected());
  EXPECT_TRUE(Logged("Debugger disconnected\n"));
  EXPECT_FALSE(Debug_LinkPaused());
  EXPECT_TRUE(Debug_Link().frame_limiter);
  EXPECT_FALSE(Profiler_Enabled());
  EXPECT_EQ(Breakpoint_Count(), 0);
  EXPECT_FALSE(Debug_State().attached);
}

// A peer that goes away in the middle of a request: the link sees the end,
// and nothing of the cut request reaches the next peer's conversation.
TEST_F(LinkTest, APeerGoneInTheMiddleOfARequestLeavesTheNextPeerUntouched) {
  const int port = Start();
  Bytes status;
  // A complete status request of six words; the third word, 24, is its length in bytes.
  status.U32(kDebuggerTag).U32(44).U32(24).U32(1).U32(0xAAAA).S32(0);
  // The cuts fall inside the tag (3), inside the second word (6), right after the command word
  // (16) and before the last payload word (20).
  for (const size_t cut : {size_t{3}, size_t{6}, size_t{16}, size_t{20}}) {
    SCOPED_TRACE(cut);
    {
      DebugClient gone;
      ASSERT_TRUE(Attach(gone, port));
      const std::vector<uint8_t> part(status.data.begin(), status.data.begin() + static_cast<long>(cut));
      Drive([&] { gone.SendRaw(part); });
      // Gives the link time to read the partial request before the socket closes, so that there is
      // something left over to discard.
      Pump(100);
      gone.Close();
    }
    Pump(2000, [] { return !Debug_IsConnected(); });
    ASSERT_FALSE(Debug_IsConnected());
    DebugClient next;
    ASSERT_TRUE(Attach(next, port));
    // Bytes kept from the cut request would be joined to this one. The different number, 0xBBBB
    // against 0xAAAA, shows which request was answered.
    Reader r = Ask(next, 1, Bytes().U32(0xBBBB).S32(0).data);
    EXPECT_EQ(r.U32(), kDebuggerTag);
    r.U32();
    EXPECT_EQ(r.U32(), 1u);
    r.U32();
    EXPECT_EQ(r.U32(), 0xBBBBu) << "the new peer's own request answered";
    next.Close();
    Pump(2000, [] { return !Debug_IsConnected(); });
  }
  EXPECT_TRUE(Debug_ServerStarted());
}

TEST_F(LinkTest, PauseLoopEndsOnResumeOrStep) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    bool stepped;
  };
  // The packets are built by hand: resume is four words (16 bytes, command 4), and step over adds
  // one payload word (20 bytes, command 6).
  Bytes resume;
  resume.U32(kDebuggerTag).U32(44).U32(16).U32(4);
  Bytes step;
  step.U32(kDebuggerTag).U32(44).U32(20).U32(6).U32(1);
  for (const Case& k : {Case{"resume", resume.data, false}, Case{"step over", step.data, true}}) {
    SCOPED_TRACE(k.name);
    // Debug_PauseLoop blocks this thread and serves the link itself, so Drive cannot be used. The
    // delay lets the loop start before the request arrives.
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.SendRaw(k.request);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool stepped = Debug_PauseLoop();
    t.join();
    EXPECT_EQ(stepped, k.stepped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A step leaves its mode set in the shared state; it is cleared so that it does not carry
    // over.
    Debug_State().step_mode = DEBUG_STEP_NONE;
  }
}

TEST_F(LinkTest, RuntimeErrorWaitsInTheDebuggerWithItsText) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  std::vector<uint8_t> first, second;
  // The error report blocks until a resume arrives, so the client asks twice with command 11 and
  // then sends command 4. Without that last command the test would not get past the report.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.Send(11, Bytes().S32(0).data)) first = c.Receive(5000);
    if (c.Send(11, Bytes().S32(0).data)) second = c.Receive(5000);
    c.Send(4);
  });
  Debug_ReportErrorAndWait("ERROR in action number 1: boom");
  t.join();
  EXPECT_FALSE(Debug_LinkPaused()) << "resume acts as Ignore";
  // Both replies have the same layout and values except for the error text, which only the first
  // one carries.
  for (int k = 0; k < 2; ++k) {
    Reader r(k == 0 ? first : second);
    r.U32();
    r.U32();
    r.U32();
    EXPECT_EQ(r.U32(), 1u) << "paused";
    r.U32();
    r.U64();
    EXPECT_EQ(r.U64(), ~uint64_t{0}) << "no script context";
    EXPECT_EQ(r.U32(), 0u) << "globals";
    EXPECT_EQ(r.Str(), "");
    for (int i = 0; i < 6; ++i) r.U32();
    EXPECT_EQ(r.U32(), 0u) << "instance list";
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Str(), k == 0 ? "ERROR in action number 1: boom" : "") << "cleared once sent";
    EXPECT_EQ(r.Left(), 0u);
  }
}

TEST_F(LinkTest, RestartSuspendsBreakpointsUntilItIsCarriedOut) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  Drive([&] { c.Send(14); });
  Pump(500, [] { return Breakpoint_Suspended(); });
  EXPECT_TRUE(Breakpoint_Suspended());
  // Nothing here carries out the restart, so the test makes the call that lifts the suspension
  // itself.
  Debug_ResumeBreakpoints();
  EXPECT_FALSE(Breakpoint_Suspended());
}

TEST_F(LinkTest, QuitTakesEffectAfterTheDisconnection) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  Drive([&] { c.Send(20); });
  // Pumps for the full time without a condition, so a server that stopped at once on the quit
  // command would be caught by the check below.
  Pump(200);
  EXPECT_TRUE(Logged("Got Debugger quit command\n"));
  EXPECT_TRUE(Debug_ServerStarted()) << "still connected";
  c.Close();
  Pump(2000, [] { return !Debug_ServerStarted(); });
  EXPECT_TRUE(Logged("Killing debug server\n"));
  EXPECT_FALSE(Debug_ServerStarted());
}

TEST_F(LinkTest, BackgroundPollAnswersWhileTheMainThreadIsBlocked) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  // From here on the test neither pumps nor ticks the link, so a reply can only come from the
  // background poll.
  Debug_StartBackgroundPoll();
  EXPECT_TRUE(Debug_BackgroundPollRunning());
  // This thread blocks (as in a modal dialog); the client asks for status.
  ASSERT_TRUE(c.Send(1, Bytes().U32(5).S32(0).data));
  const auto start = std::chrono::steady_clock::now();
  Reader r(c.Receive(1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(r.U32(), kDebuggerTag);
  Debug_StopBackgroundPoll();
  EXPECT_FALSE(Debug_BackgroundPollRunning());
}

TEST_F(LinkTest, EventLogHoldsAtMost4096MessagesOf511Characters) {
  // Queues 4097 messages, m0 to m4096. The last one finds the queue full and is dropped, so the
  // newest entry kept is m4095 and the older ones stay.
  for (size_t i = 0; i < kDebugLogMaxQueued + 1; ++i) Debug_LogEvent(2, "m%zu", i);
  ASSERT_EQ(Debug_LogQueue().size(), kDebugLogMaxQueued);
  EXPECT_EQ(Debug_LogQueue().back().text, "m4095");
  // Empties the queue; the long message could not get in otherwise. Its 600 characters are then
  // cut to 511.
  Debug_FreeEventTexts();
  Debug_LogEvent(1, "%s", std::string(600, 'x').c_str());
  ASSERT_EQ(Debug_LogQueue().size(), 1u);
  EXPECT_EQ(Debug_LogQueue()[0].text.size(), kDebugLogMaxText);
}

TEST_F(LinkTest, AnOversizedRequestIsRefusedAndTheLinkStaysUp) {
  const int port = Start();
  DebugClient c;
  ASSERT_TRUE(Attach(c, port));
  Bytes huge;
  // The length word claims 16 bytes more than the packet cap, though only the 16 header bytes are
  // sent. The refusal therefore has to come from the header and not from waiting for the rest.
  huge.U32(kDebuggerTag).U32(44).U32(static_cast<uint32_t>(kPacketCap + 16)).U32(1);
  Drive([&] { c.SendRaw(huge.data); });
  Pump(300);
  EXPECT_TRUE(Debug_ServerStarted());
}

}  // namespace
}  // namespace debug_test

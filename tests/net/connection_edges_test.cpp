// Connections at their edges: a full server, handshakes that go wrong,
// foreign bytes on a framed connection, the debugger's forms, the dumps of
// "-networkdebug", and the life of sockets across a shutdown and restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "net/net_fixture.h"
#include "net/zz_server.h"
#include "pal/net_socket.h"
#include "services/engine_settings.h"

namespace {

using net_test::CountOpenFds;
using net_test::Event;
using net_test::kPeerPrelude;
using net_test::NetTest;

class ConnectionEdges : public NetTest {};

// 1,015 clients of a 1,014-client server; the peer raises its own limit.
const char* kCrowd = R"PY(
import resource
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
port = int(sys.argv[2])
socks = []; greeted = 0; last = b""
for i in range(1015):
    c = socket.create_connection(("127.0.0.1", port), timeout=20)
    want = 18 if i < 1014 else 6
    got = b""
    while len(got) < want:
        b = c.recv(want - len(got))
        if not b: break
        got += b
    if got == GREETING: greeted += 1
    last = got
    socks.append(c)
with open(sys.argv[3], "w") as f: f.write("%d %s" % (greeted, last.decode("ascii", "replace")))
)PY";

// The standard output sent to /dev/null for the scope (flushed at both
// ends): the crowd's two thousand console lines (its connections and
// closings) would bury a failure's message in a test log that shows only
// its first part.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDOUT_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

TEST_F(ConnectionEdges, TheClientPastTheMaximumIsRefused) {
  auto [server, port] = Server(0, false, 1014);
  int peer_status = -1;
  {
    QuietStdout quiet;
    StartPeer(std::string(kPeerPrelude) + kCrowd, {std::to_string(port), dir_ + "/crowd"}, false);
    peer_status = WaitPeer(60000);
    PollUntil([] { return false; }, 300);  // the crowd's closings
  }
  EXPECT_EQ(peer_status, 0);
  EXPECT_EQ(ReadFile("crowd"), "1014 GOAWAY");
  EXPECT_TRUE(Logged("Client Refused: "));
  EXPECT_TRUE(TakeEvents().empty());  // nobody answered, the refused one is silent
  for (const Event& e : all_events_) EXPECT_NE(e.Type(), 1);
}

// An engine-style server whose greeting or confirmation is off, by mode.
const char* kOddServer = R"PY(
mode = sys.argv[2]
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept(); c.settimeout(5)
if mode == "short": c.sendall(GREETING[:17])
elif mode == "long": c.sendall(GREETING + b"!")
else: c.sendall(GREETING)
if mode in ("wrong", "foreign", "debugger", "long"):
    a = b""
    while len(a) < 16: a += c.recv(16 - len(a))
    if mode == "wrong":
        c.sendall(struct.pack("<III", 1, 2, 12))
    else:
        c.sendall(struct.pack("<III", CONFIRM_WORDS[0], CONFIRM_WORDS[1], 12))
        time.sleep(0.1)
        if mode == "foreign":
            c.sendall(b"GET / HTTP/1.0\r\n\r\n"); time.sleep(0.1)
            c.sendall(frame(b"after"))
        elif mode == "debugger":
            body = b"D" * 20
            c.sendall(struct.pack("<III", 0xBE11C0DE, 44, 12 + len(body)) + body)
try:
    alive = deadline(10)
    while alive() and c.recv(1024): pass
except Exception:
    pass
)PY";

TEST_F(ConnectionEdges, HandshakesThatFail) {
  // The handshake's time: short where the peer never sends what is missing;
  // where the peer must answer (or send the greeting before step 2 times
  // out), long enough that a peer the machine is slow to run still does.
  struct Case {
    const char* mode;
    int timeout_ms;
    const char* logged;
  };
  const Case cases[] = {
      {"short", 300, "Handshake step 1 timed out"},
      {"long", 10000, "Handshake step 2 failed (format mismatch)."},
      {"wrong", 10000, "ProcessKZSHandshakeData2 failed SIG1 1 SIG2 2 Size 12"},
      {"silent", 2000, "Handshake step 2 timed out"},
  };
  for (const Case& c : cases) {
    CallNum("network_set_config", {Num(0), Num(c.timeout_ms)});
    const std::string port = StartPeer(std::string(kPeerPrelude) + kOddServer, {c.mode});
    const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    ClearLines();
    EXPECT_EQ(CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), -1) << c.mode;
    EXPECT_TRUE(Logged(c.logged)) << c.mode << "\n" << Lines();
    EXPECT_FALSE(Network_Entry(s)->socket->HasSystemSocket()) << c.mode;
    Call("network_destroy", {Num(s)});
    WaitPeer();
  }
  // The same failure in an asynchronous connect is a type 4 event with 0.
  CallNum("network_set_config", {Num(0), Num(10000)});
  const std::string port = StartPeer(std::string(kPeerPrelude) + kOddServer, {"wrong"});
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), s);
  std::vector<Event> events = EventsUntil(1, 15000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 4);
  EXPECT_EQ(events[0]["succeeded"], "0");
}

// A loopback connection to the port that sends the bytes (none: silent);
// reads wait at most 5 s.
int Peer(int port, const std::string& bytes = "") {
  const int fd = pal::net::Open(true);
  sockaddr_in6 to = pal::net::MappedAddress(htonl(0x7F000001), htons(static_cast<uint16_t>(port)));
  EXPECT_EQ(pal::net::Connect(fd, to), 0);
  pal::net::SetReceiveTimeout(fd, 5000);
  if (!bytes.empty()) {
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<long>(bytes.size()));
  }
  return fd;
}
// Whether the server closed the peer's connection (what it sent first is
// read past); false when the connection stayed open for 5 s.
bool ClosedByServer(int fd) {
  char b[256];
  for (int i = 0; i < 64; ++i) {
    const long n = recv(fd, b, sizeof b, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;  // the debugger's server resets
  }
  return false;
}

std::atomic<int64_t> g_handshake_now{0};

TEST_F(ConnectionEdges, PeersThatNeverFinishTheirHandshakeAreDroppedInTime) {
  g_handshake_now = 1'000'000'000;
  Network_SetClock(+[] { return g_handshake_now.load(); });
  struct ClockBack {
    ~ClockBack() { Network_SetClock(nullptr); }
  } clock_back;
  // A game's short connect timeout does not shorten its peers' wait.
  CallNum("network_set_config", {Num(0), Num(1000)});
  // Plain names: the lambdas below capture them.
  const auto [framed_id, framed_port] = Server(0);
  const auto [ws_id, ws_port] = Server(6);
  const auto [ws_raw_id, ws_raw_port] = Server(6, true);
  const int framed = framed_id, ws = ws_id, ws_raw = ws_raw_id;
  zzServer debug(false);
  ASSERT_EQ(debug.Start(0, 0, 1, true), 0);
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  struct Stalled {
    const char* what;
    int port;
    std::string sent;
    int fd = -1;
  };
  Stalled stalled[] = {
      {"silent on a framed server", framed_port, ""},
      {"part of the answer", framed_port, std::string("VESKANSW", 8)},
      {"silent on a kind-6 server", ws_port, ""},
      {"part of the upgrade request", ws_raw_port, "GET / HTTP/1.1\r\nHost"},
      {"silent on the debugger's server", debug.m_listen->m_port, ""},
  };
  for (Stalled& p : stalled) p.fd = Peer(p.port, p.sent);
  // Upgraded later (its answer then has a wait of its own), and one that
  // finished: both stay.
  const int upgraded = Peer(ws_port);
  const int finished = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect", {Num(finished), Str("127.0.0.1"), Num(framed_port)}), 0);
  auto clients = [](int id) { return Network_Entry(id)->server->m_clientCount; };
  auto settle = [&] {
    for (int i = 0; i < 20; ++i) {
      Network_Poll();
      debug.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  const bool accepted = PollUntil([&] {
    debug.Process();
    return clients(framed) == 3 && clients(ws) == 2 && clients(ws_raw) == 1 && debug.m_clientCount == 1;
  });
  ASSERT_TRUE(accepted);
  g_handshake_now += 40'000'000;
  ASSERT_EQ(send(upgraded, upgrade.data(), upgrade.size(), 0), static_cast<long>(upgrade.size()));
  ASSERT_TRUE(PollUntil([&] {
    pollfd p{upgraded, POLLIN, 0};
    return poll(&p, 1, 0) > 0;  // the upgrade's answer
  }));
  g_handshake_now += 9'000'000;  // 49 s after the accepts
  settle();
  EXPECT_EQ(clients(framed), 3);
  EXPECT_EQ(clients(ws), 2);
  EXPECT_EQ(clients(ws_raw), 1);
  EXPECT_EQ(debug.m_clientCount, 1);
  EXPECT_FALSE(Logged("Handshake timed out"));
  g_handshake_now += 2'000'000;  // 51 s
  settle();
  EXPECT_EQ(clients(framed), 1) << "the finished one stays";
  EXPECT_EQ(clients(ws), 1) << "the upgraded one stays";
  EXPECT_EQ(clients(ws_raw), 0);
  EXPECT_EQ(debug.m_clientCount, 0);
  for (Stalled& p : stalled) {
    EXPECT_TRUE(ClosedByServer(p.fd)) << p.what;
    pal::net::Close(p.fd);
  }
  EXPECT_TRUE(Logged("Handshake timed out"));
  g_handshake_now += 40'000'000;  // 51 s after the upgrade
  settle();
  EXPECT_EQ(clients(ws), 0);
  EXPECT_TRUE(ClosedByServer(upgraded));
  pal::net::Close(upgraded);
  EXPECT_EQ(clients(framed), 1);
  // The slots went back: the servers' three and the engine's client with
  // its server-side twin.
  int in_use = 0;
  for (int i = 0; i < kSocketTableSize; ++i) in_use += Network_Entry(i)->in_use ? 1 : 0;
  EXPECT_EQ(in_use, 5);
  // No event for a peer the game never saw connect.
  for (const Event& e : TakeEvents()) EXPECT_NE(e.Type(), 2) << e["socket"];
  for (const Event& e : all_events_) EXPECT_NE(e.Type(), 2) << e["socket"];
}

TEST_F(ConnectionEdges, ForeignBytesAndTheDebuggerFormOnAFramedConnection) {
  for (const char* mode : {"foreign", "debugger"}) {
    const std::string port = StartPeer(std::string(kPeerPrelude) + kOddServer, {mode});
    const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    ClearLines();
    ASSERT_EQ(CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), 0) << mode;
    std::vector<Event> events = EventsUntil(1);
    ASSERT_EQ(events.size(), 1u) << mode;
    if (std::string(mode) == "foreign") {
      EXPECT_EQ(Text(events[0]), "after");
      EXPECT_TRUE(Logged("WARNING: Discarding malformed data on socket " + std::to_string(s) +
                         " - are you mixing raw/non-raw network APIs?\n"));
    } else {
      ASSERT_EQ(events[0].payload.size(), 32u);
      EXPECT_EQ(ReadU32(events[0].payload.data()), 0xBE11C0DEu);
    }
    Call("network_destroy", {Num(s)});
    WaitPeer();
  }
}

TEST_F(ConnectionEdges, DebuggerServerClientsTakeNoSlot) {
  zzServer server(false);
  ASSERT_EQ(server.Start(0, 0, 4, true), 0);
  const int port = server.m_listen->m_port;
  const int c = pal::net::Open(true);
  sockaddr_in6 to = pal::net::MappedAddress(htonl(0x7F000001), htons(static_cast<uint16_t>(port)));
  ASSERT_EQ(pal::net::Connect(c, to), 0);
  pal::net::SetReceiveTimeout(c, 5000);  // the reads below wait at most 5 s
  for (int i = 0; i < 200 && server.m_clientCount == 0; ++i) {
    server.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(server.m_clientCount, 1);
  for (int i = 0; i < kSocketTableSize; ++i) EXPECT_FALSE(Network_Entry(i)->in_use);
  uint8_t answer[kAnswerSize];
  Handshake_WriteAnswer(answer);
  char greeting[18];
  ASSERT_EQ(recv(c, greeting, 18, MSG_WAITALL), 18);
  ASSERT_EQ(send(c, answer, sizeof answer, 0), 16);
  uint8_t debug[48] = {};
  WriteU32(debug, kDebuggerTag);
  WriteU32(debug + 4, 44);
  WriteU32(debug + 8, 48);
  ASSERT_EQ(send(c, debug, sizeof debug, 0), 48);
  for (int i = 0; i < 100 && !Logged("Debugger connected\n"); ++i) {
    server.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(Logged("Debugger connected\n"));
  for (int i = 0; i < 20; ++i) server.Process();
  EXPECT_TRUE(TakeEvents().empty());  // neither a connect event nor the debugger packet
  pal::net::Close(c);
  for (int i = 0; i < 200 && server.m_clientCount == 1; ++i) {
    server.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(server.m_clientCount, 0);
}

TEST_F(ConnectionEdges, NetworkDebugDumpsWhatIsSentAndDelivered) {
  auto [server, port] = Server(1);
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  Engine_Settings().network_debug = true;
  const int32_t b = Buffer("Dump me, 0123456789!");
  ClearLines();
  CallNum("network_send_udp", {Num(s), Str("127.0.0.1"), Num(port), Num(b), Num(20)});
  EventsUntil(1);
  const int tcp_server = Server(0).first;
  const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect", {Num(tcp), Str("127.0.0.1"),
                                        Num(Network_Entry(tcp_server)->server->m_listen->m_port)}),
            0);
  CallNum("network_send_packet", {Num(tcp), Num(b), Num(20)});
  EventsUntil(2);
  Engine_Settings().network_debug = false;
  EXPECT_TRUE(Logged("WRI : ")) << Lines();
  EXPECT_TRUE(Logged("RCV : "));
  EXPECT_TRUE(Logged("00000000 ::  44 75 6d 70 20 6d 65 2c 20 30 31 32 33 34 35 36\t D u m p . m e . . 0 1 2 3 4 5 6\n"))
      << Lines();
  EXPECT_TRUE(Logged("00000010 ::  37 38 39 21\t 7 8 9 .\n"));
}

TEST_F(ConnectionEdges, LifeAcrossShutdownAndRestart) {
  Network_Shutdown();
  const int baseline = CountOpenFds();
  {
    auto [server, port] = Server(0);
    const int c = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    ASSERT_EQ(CallNum("network_connect", {Num(c), Str("127.0.0.1"), Num(port)}), 0);
    const int u = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
    CallNum("network_set_config", {Num(2), Num(u)});
    const int32_t b = Buffer("reliable");
    CallNum("network_send_udp", {Num(u), Str("127.0.0.1"), Num(9), Num(b), Num(8)});
    EXPECT_GT(CountOpenFds(), baseline);
    EXPECT_TRUE(Network_Settings().started);
  }
  Network_Shutdown();
  EXPECT_FALSE(Network_Settings().started);
  EXPECT_EQ(ReliableUdp_PendingCount(), 0);
  EXPECT_EQ(CountOpenFds(), baseline);  // the watcher too
  EXPECT_EQ(Socket_OpenCount(), 0);
  DropEvents();
  // Started again by the next socket, which works.
  auto [server, port] = Server(1);
  EXPECT_TRUE(Network_Settings().started);
  const int u = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  const int32_t b = Buffer("again");
  CallNum("network_send_udp", {Num(u), Str("127.0.0.1"), Num(port), Num(b), Num(5)});
  std::vector<Event> events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Text(events[0]), "again");
}

TEST_F(ConnectionEdges, DestroyedInsideTheirOwnEventsAndWithQueuedSends) {
  const int baseline = CountOpenFds();
  // A server destroyed while its client's event is handled.
  // Plain names: the lambdas below capture them.
  const auto [server_id, port] = Server(0, true);
  const int server = server_id;
  const int c = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(c), Str("127.0.0.1"), Num(port)}), 0);
  const int32_t b = Buffer(std::string(1 << 20, 'z'));
  bool destroyed = false;
  PollUntil([&] {
    for (const Event& e : TakeEvents()) {
      if (e.Type() == 1 && !destroyed) {
        Call("network_destroy", {Num(server)});
        destroyed = true;
      }
    }
    return destroyed;
  });
  ASSERT_TRUE(destroyed);
  for (int i = 0; i < 5; ++i) Network_Poll();
  // A socket destroyed with a queued send: a listener that never accepts.
  const int quiet = pal::net::Open(true);
  sockaddr_in6 loop = pal::net::MappedAddress(htonl(0x7F000001), 0);
  ASSERT_EQ(pal::net::Bind(quiet, loop), 0);
  ASSERT_EQ(pal::net::Listen(quiet, 4), 0);
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(pal::net::LocalPort(quiet))}), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(CallNum("network_send_raw", {Num(s), Num(b), Num(1 << 20)}), 1 << 20);
  EXPECT_GT(Network_Entry(s)->socket->QueuedBytes(), 0u);
  Call("network_destroy", {Num(s)});
  Call("network_destroy", {Num(c)});
  pal::net::Close(quiet);
  DropEvents();
  EXPECT_EQ(Socket_OpenCount(), 0);
  // (The watcher opened by the first socket is the one descriptor left.)
  EXPECT_LE(CountOpenFds(), baseline + 1);
}

}  // namespace

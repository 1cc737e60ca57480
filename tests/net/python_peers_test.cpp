// The engine's sockets and servers against peers written in python3 on
// loopback: the handshake from both sides, packets cut across single-byte
// writes, peers that reset, peers that never read, raw UDP, and a
// reliable-UDP peer that drops and repeats datagrams.
#include <sys/resource.h>

#include <set>

#include "net/net_fixture.h"
#include "net/zz_server.h"

namespace {

using net_test::Event;
using net_test::kPeerPrelude;
using net_test::NetTest;

class PythonPeers : public NetTest {};

// An engine-style server: greets, checks the answer, confirms, then writes
// framed packets one byte at a time.
const char* kBytewiseServer = R"PY(
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept()
c.settimeout(10)
c.sendall(GREETING)
answer = b""
while len(answer) < 16:
    answer += c.recv(16 - len(answer))
w1, w2, size = struct.unpack("<III", answer[:12])
assert (w1, w2, size) == (ANSWER_WORDS[0], ANSWER_WORDS[1], 16)
c.sendall(struct.pack("<III", CONFIRM_WORDS[0], CONFIRM_WORDS[1], 12))
data = frame(b"one") + frame(b"") + frame(bytes(range(256)) * 8)
for b in data:
    c.send(bytes([b])); time.sleep(0.0005)
c.recv(1)
)PY";

TEST_F(PythonPeers, HandshakeWithAPeerServerAndPacketsWrittenByteByByte) {
  const std::string port = StartPeer(std::string(kPeerPrelude) + kBytewiseServer);
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), 0) << Lines();
  std::vector<Event> events = EventsUntil(3, 10000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(Text(events[0]), "one");
  EXPECT_EQ(events[1].payload.size(), 0u);
  ASSERT_EQ(events[2].payload.size(), 2048u);
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(events[2].payload[i], i % 256);
  EXPECT_FALSE(Logged("Discarding malformed data"));
}

// Clients of an engine server: one answers with arbitrary last bytes and
// sends a packet, one answers wrongly, one leaves before answering, one
// resets in the middle of a packet.
const char* kClients = R"PY(
port = int(sys.argv[2]); out = sys.argv[3]
def connect():
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    g = b""
    while len(g) < 18:
        g += c.recv(18 - len(g))
    assert g == GREETING, g
    return c
results = []
good = connect()
good.sendall(struct.pack("<III", ANSWER_WORDS[0], ANSWER_WORDS[1], 16) + os.urandom(4))
conf = good.recv(12)
results.append("confirmed" if conf == struct.pack("<III", CONFIRM_WORDS[0], CONFIRM_WORDS[1], 12) else "bad")
good.sendall(frame(b"hello from python"))
bad = connect()
bad.sendall(struct.pack("<IIII", 1, 2, 16, 0))
results.append("closed" if bad.recv(12) == b"" else "open")
early = connect(); early.close()
reset = connect()
reset.sendall(struct.pack("<III", ANSWER_WORDS[0], ANSWER_WORDS[1], 16) + b"\0\0\0\0")
reset.recv(12)
reset.sendall(frame(b"x" * 1000)[:500])
time.sleep(0.2)
reset.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
reset.close()
with open(out, "w") as f: f.write(" ".join(results))
report(0)
time.sleep(0.5)
good.close()
)PY";

TEST_F(PythonPeers, ServerSideOfTheHandshake) {
  auto [server, port] = Server(0);
  StartPeer(std::string(kPeerPrelude) + kClients, {std::to_string(port), dir_ + "/results"}, false);
  EXPECT_EQ(WaitPeer(), 0);
  PollUntil([] { return false; }, 200);
  TakeEvents();
  EXPECT_EQ(ReadFile("results"), "confirmed closed");
  EXPECT_TRUE(Logged("ERROR: login failed\n"));
  int connects = 0, disconnects = 0;
  std::vector<std::string> data;
  for (const Event& e : all_events_) {
    if (e.Type() == 1) ++connects;
    if (e.Type() == 2) ++disconnects;
    if (e.Type() == 3) data.push_back(Text(e));
  }
  // The good and the reset client connected; both left; the early leaver
  // and the refused one made no event; half a packet delivers nothing.
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(disconnects, 2);
  EXPECT_EQ(data, (std::vector<std::string>{"hello from python"}));
  EXPECT_EQ(Network_Entry(server)->server->m_clientCount, 0);
}

// A raw server that accepts and does not read for a while, then counts.
const char* kSlowReader = R"PY(
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept()
time.sleep(1.0)
total = 0; alive = deadline(20)
c.settimeout(5)
want = int(sys.argv[3])
while total < want and alive():
    b = c.recv(1 << 20)
    if not b: break
    total += len(b)
with open(sys.argv[2], "w") as f: f.write(str(total))
)PY";

TEST_F(PythonPeers, APeerThatDoesNotReadQueuesTheSendsWithoutStallingTheFrame) {
  const int packets = 160;
  const int size = 64 * 1024;
  const std::string port =
      StartPeer(std::string(kPeerPrelude) + kSlowReader, {dir_ + "/count", std::to_string(packets * size)});
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), 0);
  const int32_t b = Buffer(std::string(size, 'q'));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < packets; ++i) {
    ASSERT_EQ(CallNum("network_send_raw", {Num(s), Num(b), Num(size)}), size) << i;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_GT(Network_Entry(s)->socket->QueuedBytes(), 0u);
  EXPECT_EQ(WaitPeer(20000), 0);
  EXPECT_EQ(ReadFile("count"), std::to_string(packets * size));
  EXPECT_EQ(Network_Entry(s)->socket->QueuedBytes(), 0u);
}

// A server that resets every connection at once.
const char* kResetter = R"PY(
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
c.recv(10)
c.close()
)PY";

TEST_F(PythonPeers, APeerResetDuringSendsLeavesTheProcessAlive) {
  const std::string port = StartPeer(std::string(kPeerPrelude) + kResetter);
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str()))}), 0);
  const int32_t b = Buffer(std::string(4096, 'r'));
  CallNum("network_send_raw", {Num(s), Num(b), Num(4096)});
  EXPECT_EQ(WaitPeer(), 0);
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    Network_Poll();
    failed = CallNum("network_send_raw", {Num(s), Num(b), Num(4096)}) < 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(failed);
  // No event: a client whose peer went away only fails its sends.
  Network_Poll();
  for (const Event& e : TakeEvents()) EXPECT_NE(e.Type(), 2);
}

// Raw UDP: the peer echoes each datagram reversed.
const char* kUdpEcho = R"PY(
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.0.0.1", 0)); u.settimeout(10)
report(u.getsockname()[1])
for _ in range(3):
    d, a = u.recvfrom(65536)
    u.sendto(d[::-1], a)
)PY";

TEST_F(PythonPeers, RawUdpBothWays) {
  const std::string port = StartPeer(std::string(kPeerPrelude) + kUdpEcho);
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  const std::string sizes[] = {"abc", std::string(1400, 'm'), std::string(60000, 'L')};
  std::vector<std::string> got;
  for (const std::string& text : sizes) {
    const int32_t b = Buffer(text);
    EXPECT_EQ(CallNum("network_send_udp_raw", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str())), Num(b),
                                               Num(text.size())}),
              static_cast<double>(text.size()));
    std::vector<Event> events = EventsUntil(1, 5000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ip"], "127.0.0.1");
    EXPECT_EQ(events[0]["port"], port);
    got.push_back(Text(events[0]));
  }
  EXPECT_EQ(got[0], "cba");
  EXPECT_EQ(got[2].size(), 60000u);
  EXPECT_EQ(WaitPeer(), 0);
}

// A reliable-UDP peer built from the protocol alone: it drops a third of the
// datagrams and repeats a fifth of its acknowledgements, acknowledges what it
// got, and sends 30 sequenced packets of its own, resending until they are
// acknowledged. The losses come from a seeded generator: a fixed "every third
// datagram" can line up with the engine's resend cycle and lose one packet for
// ever.
const char* kReliablePeer = R"PY(
import random
def crc(b):
    r = 0xFFFFFFFF
    for x in b:
        r ^= x
        for _ in range(8):
            r = (r >> 1) ^ 0xEDB88320 if r & 1 else r >> 1
    return r
def packet(kind, seq, payload):
    body = struct.pack("<II", kind, seq) + payload
    return struct.pack("<I", crc(body)) + body
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.0.0.1", 0)); u.settimeout(0.05)
report(u.getsockname()[1])
engine_port = None
want = int(sys.argv[2])
got = set(); seen = 0; acked = set(); unacked = {}; rng = random.Random(7)
next_seq = 5000; sent_own = 0; last_send = 0; alive = deadline(30)
while alive():
    try:
        d, a = u.recvfrom(70000)
        seen += 1
        if rng.random() < 1 / 3: continue
        engine_port = a[1]
        if crc(d[4:]) != struct.unpack("<I", d[:4])[0]: continue
        kind, seq = struct.unpack("<II", d[4:12])
        if kind == 1:
            got.add(d[12:])
            acks = [seq]
            for _ in range(2 if rng.random() < 0.2 else 1):
                u.sendto(packet(2, next_seq, struct.pack("<I", seq)), a)
            next_seq += 1
        elif kind == 2:
            for i in range(12, len(d), 4):
                unacked.pop(struct.unpack("<I", d[i:i+4])[0], None)
    except socket.timeout:
        pass
    if engine_port is not None and sent_own < 30:
        s = next_seq; next_seq += 1
        p = packet(1, s, b"py%02d" % sent_own)
        unacked[s] = p; sent_own += 1
        u.sendto(p, ("127.0.0.1", engine_port))
        if sent_own % 4 == 0: u.sendto(p, ("127.0.0.1", engine_port))
    if time.time() - last_send > 0.3:
        last_send = time.time()
        for p in list(unacked.values()):
            u.sendto(p, ("127.0.0.1", engine_port))
    if len(got) >= want and sent_own == 30 and not unacked: break
with open(sys.argv[3], "w") as f: f.write("%d %d" % (len(got), len(unacked)))
)PY";

TEST_F(PythonPeers, ReliableUdpAgainstALossyPeer) {
  ReliableUdp_SetConfig("resend_time", "0.2");
  ReliableUdp_SetConfig("ack_send_time", "0.1");
  const int packets = 40;
  const std::string port =
      StartPeer(std::string(kPeerPrelude) + kReliablePeer, {std::to_string(packets), dir_ + "/reliable"});
  const int s = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  CallNum("network_set_config", {Num(2), Num(s)});
  for (int i = 0; i < packets; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "engine%02d", i);
    const int32_t b = Buffer(text);
    EXPECT_EQ(CallNum("network_send_udp", {Num(s), Str("127.0.0.1"), Num(std::atoi(port.c_str())), Num(b), Num(8)}), 8);
  }
  std::set<std::string> from_peer;
  int deliveries = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = -1;
  while (std::chrono::steady_clock::now() < end) {
    Network_Poll();
    for (const Event& e : TakeEvents()) {
      if (e.Type() != 3) continue;
      ++deliveries;
      from_peer.insert(Text(e));
    }
    if (waitpid(peers_.back(), &status, WNOHANG) == peers_.back()) {
      peers_.pop_back();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile("reliable"), std::to_string(packets) + " 0");
  EXPECT_EQ(from_peer.size(), 30u);
  EXPECT_EQ(deliveries, 30);  // each delivered once, repeats dropped
}

}  // namespace

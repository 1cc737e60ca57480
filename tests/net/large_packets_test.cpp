// Framed packets arriving in pieces on a connection of this process: large
// ones are received straight into their own buffers, small ones cut out of
// bulk reads, in both directions (a server's client and a client socket),
// whatever the pieces; a cut-off large packet delivers nothing and leaks
// nothing, and refused bytes after one are dropped.
#include <poll.h>
#include <sys/socket.h>

#include "net/net_fixture.h"
#include "net/packet_framing.h"
#include "pal/net_socket.h"
#include "services/engine_settings.h"

namespace {

using net_test::Event;
using net_test::NetTest;

uint8_t LargePacketByte(size_t packet, size_t offset) {
  return static_cast<uint8_t>(packet * 31 + offset * 7 + (offset >> 8));
}

std::vector<uint8_t> LargePacketPayload(size_t packet, size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = LargePacketByte(packet, i);
  return p;
}

// The framed stream of packets of these payload sizes.
std::vector<uint8_t> LargePacketStream(const std::vector<size_t>& sizes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    uint8_t header[kPacketHeaderSize];
    Packet_WriteHeader(header, static_cast<uint32_t>(sizes[i]));
    out.insert(out.end(), header, header + sizeof header);
    const std::vector<uint8_t> p = LargePacketPayload(i, sizes[i]);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class LargePackets : public NetTest {
 protected:
  // A server and a client of this process, connected with the handshake;
  // the connect event is taken.
  void Connect() {
    auto [server, port] = Server(0);
    server_ = server;
    client_ = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    ASSERT_EQ(CallNum("network_connect", {Num(client_), Str("127.0.0.1"), Num(port)}), 0);
    ASSERT_EQ(EventsUntil(1).size(), 1u);
    accepted_ = -1;
    for (int id = 0; id < kSocketTableSize; ++id) {
      const SocketTableEntry* e = Network_Entry(id);
      if (e->in_use && e->server_client && e->socket->m_owner == Network_Entry(server_)->server) accepted_ = id;
    }
    ASSERT_GE(accepted_, 0);
  }
  int Fd(int id) { return Network_Entry(id)->socket->Fd(); }

  // Writes the bytes to fd in pieces (the last size repeats, 0 is the
  // rest), a network pass after each; the data events, until `count` have
  // come (other events are dropped).
  std::vector<Event> Deliver(int fd, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
                             size_t count) {
    std::vector<Event> got;
    auto take = [&] {
      for (Event& e : TakeEvents()) {
        if (e.Type() == 3) got.push_back(std::move(e));
      }
    };
    size_t at = 0;
    size_t turn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (at < bytes.size() && std::chrono::steady_clock::now() < end) {
      const size_t want = pieces[std::min(turn, pieces.size() - 1)];
      ++turn;
      size_t piece = want == 0 ? bytes.size() - at : std::min(want, bytes.size() - at);
      while (piece > 0 && std::chrono::steady_clock::now() < end) {
        const long n = pal::net::Send(fd, bytes.data() + at, piece);
        if (n > 0) {
          at += static_cast<size_t>(n);
          piece -= static_cast<size_t>(n);
        } else {
          Network_Poll();  // the reader makes room
          take();
        }
      }
      Network_Poll();
      take();
    }
    PollUntil(
        [&] {
          take();
          return got.size() >= count;
        },
        5000);
    return got;
  }

  int server_ = -1;
  int client_ = -1;
  int accepted_ = -1;
};

TEST_F(LargePackets, EveryPacketArrivesWholeAndInOrderWhateverThePieces) {
  const std::vector<size_t> mixed = {100, 70000, 0, 9000, 5, 8191, 8192, 200000, 12, 65536};
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    std::vector<size_t> pieces;
  } cases[] = {
      {"one 64 KiB packet at once", {65536}, {0}},
      {"its header a byte at a time", {65536}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
      {"the header and one payload byte first", {65536}, {13, 0}},
      {"the last payload byte alone", {65536}, {65547, 1}},
      {"large and small packets at once", mixed, {0}},
      {"large and small packets in 997-byte pieces", mixed, {997}},
      {"large and small packets in pieces of 65,548 bytes", mixed, {65548}},
      {"a header ending each piece", {20000, 20000, 20000}, {12, 20012, 20012, 20000}},
      {"a packet past the first block step, in 100 KiB pieces", {3 << 20}, {100 * 1024}},
      // Runs of one size are read several packets to a receive.
      {"a run of one size at once", std::vector<size_t>(10, 65536), {0}},
      {"a run of one size in pieces ending inside later packets", std::vector<size_t>(9, 40000),
       {40012 + 12 + 5, 40007 + 20000, 3, 0}},
      {"a run of one size, each header split", std::vector<size_t>(7, 30000), {30005}},
      {"a run whose size changes", {65536, 65536, 65536, 70000, 65536, 100, 65536, 65536, 8191, 65536}, {0}},
      {"a run, small packets, the run again", {20000, 20000, 20000, 5, 0, 7, 20000, 20000}, {0}},
  };
  Connect();
  for (const Case& c : cases) {
    for (const bool to_server : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (to_server ? ", to the server's client" : ", to the client socket"));
      const int from = to_server ? Fd(client_) : Fd(accepted_);
      const int to = to_server ? accepted_ : client_;
      std::vector<Event> events = Deliver(from, LargePacketStream(c.sizes), c.pieces, c.sizes.size());
      ASSERT_EQ(events.size(), c.sizes.size());
      for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].Type(), 3) << i;
        EXPECT_EQ(events[i]["id"], std::to_string(to)) << i;
        std::ostringstream size;  // as the fixture writes numbers
        size << static_cast<double>(c.sizes[i]);
        EXPECT_EQ(events[i]["size"], size.str()) << i;
        EXPECT_FALSE(events[i].Has("message_type"));
        EXPECT_TRUE(events[i].payload == LargePacketPayload(i, c.sizes[i])) << "packet " << i;
      }
    }
  }
  EXPECT_FALSE(Logged("WARNING")) << Lines();
}

// Debugger-form packets (delivered whole, header included) too large to be
// moved in front of each read, between framed ones, whatever the pieces.
TEST_F(LargePackets, LargeDebuggerFormPacketsArriveWholeBetweenFramedOnes) {
  auto debugger_form = [](size_t total, uint8_t seed) {
    std::vector<uint8_t> p(total);
    WriteU32(p.data(), kDebuggerTag);
    WriteU32(p.data() + 4, kDebuggerHeaderSize);
    WriteU32(p.data() + 8, static_cast<uint32_t>(total));
    for (size_t i = 12; i < total; ++i) p[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return p;
  };
  const std::vector<uint8_t> first = debugger_form(70000, 1), second = debugger_form(300 * 1024, 2);
  const std::vector<uint8_t> small = LargePacketStream({5});
  std::vector<uint8_t> bytes = first;
  bytes.insert(bytes.end(), small.begin(), small.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), small.begin(), small.end());
  Connect();
  for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{0}, {997}, {65548}, {69999, 2, 0}}) {
    for (const bool to_server : {true, false}) {
      SCOPED_TRACE(std::to_string(pieces[0]) + (to_server ? ", to the server's client" : ", to the client socket"));
      std::vector<Event> events = Deliver(to_server ? Fd(client_) : Fd(accepted_), bytes, pieces, 4);
      ASSERT_EQ(events.size(), 4u);
      EXPECT_TRUE(events[0].payload == first);
      EXPECT_TRUE(events[1].payload == LargePacketPayload(0, 5));
      EXPECT_TRUE(events[2].payload == second);
      EXPECT_TRUE(events[3].payload == LargePacketPayload(0, 5));
    }
  }
  EXPECT_FALSE(Logged("WARNING")) << Lines();
}

TEST_F(LargePackets, ACutOffPacketDeliversNothingAndRefusedBytesAfterOneAreDropped) {
  Connect();
  // A header claiming the largest payload, 100 bytes of it, then the
  // sender goes: a disconnect event and nothing else.
  std::vector<uint8_t> start(kPacketHeaderSize + 100, 0x42);
  Packet_WriteHeader(start.data(), static_cast<uint32_t>(kPacketCap));
  ASSERT_EQ(pal::net::Send(Fd(client_), start.data(), start.size()), static_cast<long>(start.size()));
  for (int i = 0; i < 5; ++i) Network_Poll();
  Call("network_destroy", {Num(client_)});
  std::vector<Event> events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 2);
  EXPECT_EQ(events[0]["socket"], std::to_string(accepted_));

  // A receiving socket destroyed halfway through a large packet.
  Connect();
  std::vector<uint8_t> half = LargePacketStream({65536});
  half.resize(half.size() / 2);
  ASSERT_EQ(pal::net::Send(Fd(accepted_), half.data(), half.size()), static_cast<long>(half.size()));
  for (int i = 0; i < 5; ++i) Network_Poll();
  Call("network_destroy", {Num(client_)});
  for (int i = 0; i < 5; ++i) Network_Poll();
  for (const Event& e : TakeEvents()) EXPECT_NE(e.Type(), 3);

  // Large packets (one, or a run of one size), refused bytes arriving with
  // them, then a small packet.
  for (const size_t run : {1, 5}) {
    SCOPED_TRACE(run);
    Connect();
    std::vector<uint8_t> bytes = LargePacketStream(std::vector<size_t>(run, 65536));
    const std::string foreign = "no header here, twenty";
    bytes.insert(bytes.end(), foreign.begin(), foreign.end());
    ClearLines();
    events = Deliver(Fd(accepted_), bytes, {0}, run);
    ASSERT_EQ(events.size(), run);
    for (size_t i = 0; i < run; ++i) EXPECT_TRUE(events[i].payload == LargePacketPayload(i, 65536)) << i;
    EXPECT_TRUE(Logged("WARNING: Discarding malformed data on socket " + std::to_string(client_) +
                       " - are you mixing raw/non-raw network APIs?\n"));
    events = Deliver(Fd(accepted_), LargePacketStream({7}), {0}, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].payload == LargePacketPayload(0, 7));
    Call("network_destroy", {Num(client_)});
    EventsUntil(1);  // the server's client is gone
  }
}

TEST_F(LargePackets, NetworkDebugDumpsALargePacketReceivedWhole) {
  Connect();
  Engine_Settings().network_debug = true;
  ClearLines();
  std::vector<Event> events = Deliver(Fd(accepted_), LargePacketStream({8192}), {100, 0}, 1);
  Engine_Settings().network_debug = false;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(Logged("RCV : "));
  EXPECT_TRUE(Logged("00001ff0 :: ")) << "the dump's last line";
  EXPECT_FALSE(Logged("00002000 :: "));
}

}  // namespace

// Reliable UDP between sockets of this process on loopback, with the
// network's clock in the test's hands: checksums, duplicates, batched
// acknowledgements, resends, and the peer table's bound.
#include "net/net_fixture.h"
#include "net/packet_framing.h"

namespace {

using net_test::Event;
using net_test::NetTest;

int64_t g_now = 1000000;
int64_t FakeNow() { return g_now; }

class ReliableUdp : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    g_now = 1000000;
    Network_SetClock(FakeNow);
  }
  void TearDown() override {
    Network_SetClock(nullptr);
    NetTest::TearDown();
  }
  // A bound UDP socket; its id and port.
  std::pair<int, int> Udp(bool reliable) {
    const int id = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
    EXPECT_GE(id, 0);
    if (reliable) CallNum("network_set_config", {Num(2), Num(id)});
    return {id, Network_Entry(id)->socket->m_port};
  }
  static std::string Datagram(uint32_t type, uint32_t sequence, const std::string& payload) {
    std::string d(12, '\0');
    auto* p = reinterpret_cast<uint8_t*>(d.data());
    WriteU32(p + 4, type);
    WriteU32(p + 8, sequence);
    d += payload;
    p = reinterpret_cast<uint8_t*>(d.data());
    WriteU32(p, ReliableUdp_Checksum(p + 4, d.size() - 4));
    return d;
  }
  void SendRaw(int from, int port, const std::string& bytes) {
    const int32_t b = Buffer(bytes);
    EXPECT_EQ(CallNum("network_send_udp_raw", {Num(from), Str("127.0.0.1"), Num(port), Num(b), Num(bytes.size())}),
              static_cast<double>(bytes.size()));
    Buffer_Free(b);
  }
  // The events of one socket among those collected so far.
  std::vector<Event> For(int id, const std::vector<Event>& events) {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e["id"] == std::to_string(id)) out.push_back(e);
    }
    return out;
  }
};

TEST_F(ReliableUdp, ChecksumIsTheRegisterWithoutTheFinalComplement) {
  EXPECT_EQ(ReliableUdp_Checksum(reinterpret_cast<const uint8_t*>("abc"), 3), 0xCADBBE3Du);
}

TEST_F(ReliableUdp, DamagedDuplicateAndShortDatagrams) {
  auto [receiver, port] = Udp(true);
  auto [sender, sender_port] = Udp(false);
  std::string good = Datagram(1, 77, "payload");
  std::string bad = good;
  bad[6] ^= 0x10;
  SendRaw(sender, port, bad);
  SendRaw(sender, port, good);
  SendRaw(sender, port, good);
  for (size_t n = 0; n < 12; ++n) SendRaw(sender, port, std::string(n, '\x01'));
  // Type 0: an 8-byte header.
  std::string unsequenced = Datagram(0, 0, "");
  unsequenced = unsequenced.substr(0, 4) + unsequenced.substr(4, 4) + "zz";
  WriteU32(reinterpret_cast<uint8_t*>(unsequenced.data()),
           ReliableUdp_Checksum(reinterpret_cast<const uint8_t*>(unsequenced.data()) + 4, unsequenced.size() - 4));
  SendRaw(sender, port, unsequenced);
  std::vector<Event> events = EventsUntil(2, 3000);
  PollUntil([] { return false; }, 100);
  events = For(receiver, events);
  for (Event& e : For(receiver, TakeEvents())) events.push_back(e);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "payload");
  EXPECT_EQ(std::string(events[1].payload.begin(), events[1].payload.end()), "zz");
  EXPECT_TRUE(Logged("RELY: crc on incoming packet from 127.0.0.1:" + std::to_string(sender_port) +
                     " does not match, discarding!\n"));
  EXPECT_TRUE(Logged("Already received packet 77 from 127.0.0.1:" + std::to_string(sender_port) + "\n"));
  // The empty one is dropped before the check; 1 to 11 bytes are short.
  for (int n = 1; n < 12; ++n) {
    EXPECT_TRUE(Logged("Dropping short reliable datagram (" + std::to_string(n) + " bytes)")) << n;
  }
  EXPECT_FALSE(Logged("Dropping short reliable datagram (0 bytes)"));
}

TEST_F(ReliableUdp, AcknowledgementAfterThe254thPacket) {
  auto [receiver, port] = Udp(true);
  auto [peer, peer_port] = Udp(false);
  for (uint32_t s = 1; s <= 253; ++s) SendRaw(peer, port, Datagram(1, 1000 + s, "x"));
  std::vector<Event> events = EventsUntil(253, 5000);
  EXPECT_EQ(For(receiver, events).size(), 253u);
  EXPECT_TRUE(For(peer, events).empty());  // no acknowledgement yet
  SendRaw(peer, port, Datagram(1, 1254, "x"));
  events = EventsUntil(2, 3000);
  const std::vector<Event> acks = For(peer, events);
  ASSERT_EQ(acks.size(), 1u);
  const std::vector<uint8_t>& ack = acks[0].payload;
  ASSERT_EQ(ack.size(), 12u + 254 * 4);
  EXPECT_EQ(ack[4], 2);
  EXPECT_EQ(ReadU32(ack.data() + 12), 1001u);
  EXPECT_EQ(ReadU32(ack.data() + 12 + 253 * 4), 1254u);
  EXPECT_EQ(ReliableUdp_Checksum(ack.data() + 4, ack.size() - 4), ReadU32(ack.data()));
}

TEST_F(ReliableUdp, AcknowledgedPacketsAreNotResent) {
  auto [sender, port] = Udp(true);
  auto [peer, peer_port] = Udp(false);
  const int32_t b = Buffer("abc");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CallNum("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(peer_port), Num(b), Num(3)}), 3);
  }
  // The non-reliable peer sees the header as data.
  std::vector<Event> events = EventsUntil(3, 3000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.size(), 15u);
  EXPECT_EQ(events[0].payload[4], 1);
  uint32_t seq[8];
  ASSERT_EQ(ReliableUdp_PendingSequences(seq, 8), 3);
  std::string list(12, '\0');
  for (int i = 0; i < 3; ++i) WriteU32(reinterpret_cast<uint8_t*>(list.data()) + i * 4, seq[i]);
  // An acknowledgement naming numbers never sent changes nothing else.
  std::string stray(4, '\0');
  WriteU32(reinterpret_cast<uint8_t*>(stray.data()), 999999);
  SendRaw(peer, port, Datagram(2, 50, list + stray));
  ASSERT_TRUE(PollUntil([] { return ReliableUdp_PendingCount() == 0; }, 3000));
  DropEvents();
  g_now += 4000000;
  for (int i = 0; i < 5; ++i) Network_Poll();
  PollUntil([] { return false; }, 100);
  for (const Event& e : For(peer, TakeEvents())) {
    ASSERT_GE(e.payload.size(), 5u);
    EXPECT_NE(e.payload[4], 1) << "a data packet was resent";
  }
}

TEST_F(ReliableUdp, FailedSendsAreResentAndOverduePacketsGoOneAFrame) {
  auto [sender, port] = Udp(true);
  auto [peer, peer_port] = Udp(false);
  const int32_t b = Buffer("0123456789");
  zzSocket* s = Network_Entry(sender)->socket;
  s->Close();
  EXPECT_LT(CallNum("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(peer_port), Num(b), Num(1)}), 0);
  ASSERT_EQ(s->CreateSocket(), 0);
  EXPECT_EQ(ReliableUdp_PendingCount(), 1);
  g_now += 3100000;
  Network_Poll();
  std::vector<Event> events = EventsUntil(1, 3000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.size(), 13u);
  // Ten packets, none acknowledged: one resend a frame, oldest first.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(CallNum("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(peer_port), Num(b), Num(i + 1)}), i + 1);
  }
  EventsUntil(10, 3000);
  g_now += 3100000;
  std::vector<uint32_t> resent;
  for (int frame = 0; frame < 12; ++frame) {
    Network_Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    s->ReceiveDatagrams();  // (the peer's reads, without another pass)
    Network_Entry(peer)->socket->ReceiveDatagrams();
    std::vector<Event> got = For(peer, TakeEvents());
    EXPECT_LE(got.size(), 1u) << frame;
    for (const Event& e : got) resent.push_back(ReadU32(e.payload.data() + 8));
  }
  ASSERT_EQ(resent.size(), 11u);  // the first packet and the ten
  for (size_t i = 1; i < resent.size(); ++i) EXPECT_LT(resent[i - 1], resent[i]);
}

// A freed socket's unacknowledged packets and peers go with it: its id may go
// to a new socket before their resend or acknowledgement is due, which once
// sent them on through the new socket, from its port, to the old peer.
// An acknowledgement takes out exactly the packets it names, in any order,
// among packets of several sockets, after others went with their socket.
TEST_F(ReliableUdp, AnAcknowledgementRemovesExactlyThePacketsItNames) {
  auto [gone, gone_port] = Udp(true);
  auto [kept, port] = Udp(true);
  auto [peer, peer_port] = Udp(false);
  const int32_t b = Buffer("abc");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CallNum("network_send_udp", {Num(gone), Str("127.0.0.1"), Num(peer_port), Num(b), Num(3)}), 3);
    EXPECT_EQ(CallNum("network_send_udp", {Num(kept), Str("127.0.0.1"), Num(peer_port), Num(b), Num(3)}), 3);
  }
  uint32_t seq[8];
  ASSERT_EQ(ReliableUdp_PendingSequences(seq, 8), 6);
  // The sends alternate: the first socket's are 0, 2 and 4.
  Call("network_destroy", {Num(gone)});
  ASSERT_EQ(ReliableUdp_PendingCount(), 3);
  auto list = [](std::initializer_list<uint32_t> numbers) {
    std::string l;
    for (uint32_t n : numbers) {
      std::string w(4, '\0');
      WriteU32(reinterpret_cast<uint8_t*>(w.data()), n);
      l += w;
    }
    return l;
  };
  // The gone socket's numbers among two of the kept ones (the last first,
  // and twice) and one never sent.
  SendRaw(peer, port, Datagram(2, 60, list({seq[5], seq[0], seq[2], seq[4], seq[1], seq[5], 999999})));
  ASSERT_TRUE(PollUntil([] { return ReliableUdp_PendingCount() == 1; }, 3000));
  uint32_t left[4];
  ASSERT_EQ(ReliableUdp_PendingSequences(left, 4), 1);
  EXPECT_EQ(left[0], seq[3]);
  SendRaw(peer, port, Datagram(2, 61, list({seq[1], seq[3]})));  // one already gone
  ASSERT_TRUE(PollUntil([] { return ReliableUdp_PendingCount() == 0; }, 3000));
  EXPECT_EQ(ReliableUdp_PendingBytes(), 0);
  Buffer_Free(b);
}

TEST_F(ReliableUdp, AFreedSocketsPacketsAndPeersGoWithIt) {
  auto [sender, port] = Udp(true);
  auto [peer, peer_port] = Udp(false);  // takes the datagrams as they come
  const int32_t b = Buffer("secret");
  EXPECT_EQ(CallNum("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(peer_port), Num(b), Num(6)}), 6);
  EXPECT_EQ(EventsUntil(1, 3000).size(), 1u);
  EXPECT_EQ(ReliableUdp_PendingCount(), 1);
  Call("network_destroy", {Num(sender)});
  EXPECT_EQ(ReliableUdp_PendingCount(), 0);
  auto [taker, taker_port] = Udp(true);
  ASSERT_EQ(taker, sender) << "the new socket takes the freed id";
  g_now += 3100000;  // past the resend time
  for (int frame = 0; frame < 5; ++frame) {
    Network_Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_TRUE(For(peer, TakeEvents()).empty()) << "resent through socket " << taker << " from port " << taker_port;

  // A receiving socket's peers: freed with it, so no acknowledgement of
  // theirs leaves through the socket that takes its id.
  auto [receiver, receiver_port] = Udp(true);
  SendRaw(peer, receiver_port, Datagram(1, 5, "x"));
  EventsUntil(1, 3000);
  EXPECT_EQ(ReliableUdp_PeerCount(), 1);
  Call("network_destroy", {Num(receiver)});
  EXPECT_EQ(ReliableUdp_PeerCount(), 0);
  Buffer_Free(b);
}

// A loopback peer that never acknowledges: the packets kept for it stop at
// the bounds, a send past them is refused with -1 and leaves the kept ones
// as they were, other destinations are still served, and room comes back as
// the peer acknowledges.
TEST_F(ReliableUdp, PacketsKeptForAPeerThatNeverAcknowledgesAreBounded) {
  const auto [sender, port] = Udp(true);
  const auto [peer, peer_port_] = Udp(false);  // reads nothing back: no acknowledgements
  const int peer_port = peer_port_;
  const int from = sender;
  const int32_t b = Buffer("abc");
  auto send = [&](const char* host, int32_t size = 3) {
    return CallNum("network_send_udp", {Num(from), Str(host), Num(peer_port), Num(b), Num(size)});
  };
  for (int i = 0; i < kReliableMaxPendingPerDestination; ++i) ASSERT_EQ(send("127.0.0.1"), 3) << i;
  EXPECT_EQ(send("127.0.0.1"), -1);
  EXPECT_EQ(ReliableUdp_PendingCount(), kReliableMaxPendingPerDestination);
  EXPECT_EQ(ReliableUdp_PendingBytes(), int64_t{kReliableMaxPendingPerDestination} * 15);
  // The same peer under another name is another destination.
  EXPECT_EQ(send("127.0.0.2"), 3);
  // The refused send took no sequence number and none of the kept ones went.
  std::vector<uint32_t> seq(kReliableMaxPendingPerDestination + 1);
  ASSERT_EQ(ReliableUdp_PendingSequences(seq.data(), static_cast<int32_t>(seq.size())),
            kReliableMaxPendingPerDestination + 1);
  for (size_t i = 1; i < seq.size(); ++i) EXPECT_EQ(seq[i], seq[i - 1] + 1) << i;

  // An acknowledgement of the oldest makes room for one more.
  std::string list(4, '\0');
  WriteU32(reinterpret_cast<uint8_t*>(list.data()), seq[0]);
  SendRaw(peer, port, Datagram(2, 9, list));
  ASSERT_TRUE(PollUntil([] { return ReliableUdp_PendingCount() == kReliableMaxPendingPerDestination; }, 3000));
  EXPECT_EQ(send("127.0.0.1"), 3);
  EXPECT_EQ(send("127.0.0.1"), -1);

  // Resends keep the count where it is.
  g_now += 3100000;
  for (int frame = 0; frame < 5; ++frame) Network_Poll();
  EXPECT_EQ(ReliableUdp_PendingCount(), kReliableMaxPendingPerDestination + 1);
  Buffer_Free(b);
}

TEST_F(ReliableUdp, BytesKeptForOneDestinationAndForAllAreBounded) {
  int sender = Udp(true).first;
  int peer_port = Udp(false).second;
  // Datagrams too large for UDP: each send fails at the socket and is kept
  // for a resend all the same, until the bytes' bound.
  const int64_t size = int64_t{1} << 20;
  const int32_t big = Buffer(std::string(static_cast<size_t>(size), 'b'));
  auto send = [&](const std::string& host, int32_t buffer, int64_t n) {
    return CallNum("network_send_udp", {Num(sender), Str(host.c_str()), Num(peer_port), Num(buffer), Num(n)});
  };
  const int64_t fit = kReliableMaxPendingBytesPerDestination / (size + 12);
  for (int64_t i = 0; i < fit; ++i) EXPECT_NE(send("127.0.0.1", big, size), -1) << i;
  EXPECT_EQ(send("127.0.0.1", big, size), -1);
  EXPECT_EQ(ReliableUdp_PendingCount(), fit);
  EXPECT_EQ(ReliableUdp_PendingBytes(), fit * (size + 12));
  Buffer_Free(big);

  // In all: packets to many destinations stop at the total count.
  Network_Reset();
  sender = Udp(true).first;
  peer_port = Udp(false).second;
  const int32_t small = Buffer("s");
  const int32_t hosts = kReliableMaxPending / kReliableMaxPendingPerDestination;
  for (int32_t h = 1; h <= hosts; ++h) {
    const std::string host = "127.0.0." + std::to_string(h);
    for (int32_t i = 0; i < kReliableMaxPendingPerDestination; ++i) ASSERT_EQ(send(host, small, 1), 1) << host << " " << i;
  }
  EXPECT_EQ(ReliableUdp_PendingCount(), kReliableMaxPending);
  EXPECT_EQ(send("127.0.0." + std::to_string(hosts + 1), small, 1), -1);
  EXPECT_EQ(ReliableUdp_PendingCount(), kReliableMaxPending);
  Buffer_Free(small);
}

TEST_F(ReliableUdp, PeerTableIsBounded) {
  const std::string d = Datagram(1, 5, "p");
  const auto* bytes = reinterpret_cast<const uint8_t*>(d.data());
  size_t start = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string sender = "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    ReliableUdp_Receive(1, bytes, d.size(), sender.c_str(), 4000, &start);
  }
  EXPECT_EQ(ReliableUdp_PeerCount(), kReliableMaxPeers);
  EXPECT_EQ(ReliableUdp_DroppedFromNewPeers(), 44);
  EXPECT_FALSE(ReliableUdp_Receive(1, bytes, d.size(), "127.9.9.9", 4000, &start));
  EXPECT_EQ(ReliableUdp_DroppedFromNewPeers(), 45);
  // A known peer is still heard.
  const std::string d2 = Datagram(1, 6, "p");
  EXPECT_TRUE(ReliableUdp_Receive(1, reinterpret_cast<const uint8_t*>(d2.data()), d2.size(), "127.0.0.3", 4000, &start));
  g_now += kReliablePeerSilence;
  EXPECT_TRUE(ReliableUdp_Receive(1, bytes, d.size(), "127.9.9.9", 4000, &start));
  EXPECT_EQ(ReliableUdp_PeerCount(), kReliableMaxPeers);
  EXPECT_EQ(ReliableUdp_DroppedFromNewPeers(), 45);
  // 100,000 spoofed sources within the minute: the 255 silent peers make
  // room for as many newcomers, then the table holds.
  for (int i = 0; i < 100000; ++i) {
    // Loopback addresses (127.16.0.0 and up): names only, nothing is sent.
    const std::string sender = "127." + std::to_string(16 + i / 65536) + "." +
                               std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    ReliableUdp_Receive(1, bytes, d.size(), sender.c_str(), 5000, &start);
  }
  EXPECT_EQ(ReliableUdp_PeerCount(), kReliableMaxPeers);
  EXPECT_EQ(ReliableUdp_DroppedFromNewPeers(), 45 + 100000 - 255);
}

}  // namespace

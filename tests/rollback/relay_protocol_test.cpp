// The relay protocol against a stand-in relay socket on loopback, with the
// fake clock: message layout, reliable resends and acknowledgements, the
// chat throttle, ordered channels, the ping phase, rejections and game
// states in slices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pal/clock.h"
#include "pal/udp4.h"
#include "rollback/udp_relay.h"
#include "udp_fixture.h"

using rollback::RelayEvent;
using rollback::UdpRelayMsg;
using rollback::UdpRelayProtocol;

namespace {

// Runs one UdpRelayProtocol against a bare loopback socket that plays the relay. What the protocol
// sends travels through the transport to relay_fd, where AtRelay drains and parses it; answers
// take a shortcut, since Deliver serializes a message and hands the bytes straight to Receive.
// Time stands still unless a test advances the fake clock, and resends, pings and timeouts are
// then driven by loop.RunOnce. Member order matters: the clock is installed before the loop and
// transport are built, and relay, declared last, is destroyed before the transport it points to.
struct RelayFixture : testing::Test, rollback::DatagramHandler {
  pal::FakeClock clock{5000000000};
  pal::ScopedClock scoped{&clock};
  rollback::PollLoop loop;
  rollback::UdpTransport transport;
  int relay_fd = -1;
  std::unique_ptr<UdpRelayProtocol> relay;

  void SetUp() override {
    relay_fd = pal::udp4::OpenBound(0, rollback_test::Loopback());
    ASSERT_GE(relay_fd, 0);
    transport.Open(0, &loop, this, rollback_test::Loopback());
    // 7 and 99 come back as a and wide of the RequestInfo message in the ping test, so changing
    // them here changes what that test must expect.
    relay = std::make_unique<UdpRelayProtocol>(&transport, 7, rollback_test::Loopback(),
                                               static_cast<uint16_t>(pal::udp4::BoundPort(relay_fd)), 99, false);
    loop.Add(relay.get());
  }
  void TearDown() override { pal::udp4::Close(relay_fd); }
  void OnPeerDatagram(const sockaddr_in&, const uint8_t*, int) override {}
  void OnRelayDatagram(const sockaddr_in&, const uint8_t* bytes, int length) override {
    relay->Receive(bytes, length);
  }
  // What reached the relay socket since the last call.
  std::vector<UdpRelayMsg> AtRelay() {
    std::vector<UdpRelayMsg> got;
    uint8_t buffer[1500];
    sockaddr_in from{};
    for (;;) {
      long n = pal::udp4::RecvFrom(relay_fd, buffer, sizeof buffer, &from);
      // A negative result is the only way out of the loop, so the socket has to report an empty
      // queue instead of blocking.
      if (n < 0) break;
      UdpRelayMsg m;
      EXPECT_TRUE(m.Read(buffer, static_cast<int>(n)));
      got.push_back(m);
    }
    return got;
  }
  // Messages of other types are drained and thrown away as well, so a test that needs two types
  // from the same moment has to call AtRelay once and sort them itself.
  std::vector<UdpRelayMsg> AtRelayOfType(int type) {
    std::vector<UdpRelayMsg> all = AtRelay(), some;
    for (auto& m : all) {
      if (m.type == type) some.push_back(m);
    }
    return some;
  }
  void Deliver(const UdpRelayMsg& m) {
    uint8_t buffer[1200];
    int n = m.Write(buffer, sizeof buffer);
    relay->Receive(buffer, n);
  }
  // Popping empties the queue: a second call returns only what was raised in between, which is how
  // the tests show that a message raised nothing.
  std::vector<RelayEvent> Events() {
    std::vector<RelayEvent> events;
    RelayEvent e;
    while (relay->PopEvent(&e)) events.push_back(e);
    return events;
  }
  // The clock counts microseconds, so 20 ms becomes 20000. Nothing is sent by this alone; a timed
  // step also needs a pass of the loop.
  void Advance(int ms) { clock.Advance(static_cast<int64_t>(ms) * 1000); }
};

TEST(RelayMessages, AChecksumReportIsLaidOutLikeTheStart) {
  for (int type : {7, 8, 10}) {
    UdpRelayMsg m(static_cast<uint8_t>(type));
    m.a = 0x11223344;
    m.b = 0x55667788;
    m.message_id = 3;
    uint8_t buffer[64];
    // The type sits at offset 11 after eleven leading bytes, which leaves 24 - 12 = 12 bytes for
    // message_id, a and b.
    ASSERT_EQ(m.Write(buffer, sizeof buffer), 24) << type;
    EXPECT_EQ(std::memcmp(buffer, "zvprelay\x01\x08\x00", 11), 0);
    EXPECT_EQ(buffer[11], type);
    UdpRelayMsg back;
    ASSERT_TRUE(back.Read(buffer, 24));
    EXPECT_EQ(back.a, m.a);
    EXPECT_EQ(back.b, m.b);
    EXPECT_EQ(back.message_id, 3u);
  }
}

TEST(RelayMessages, ShortOrUnknownMessagesAreNotRead) {
  UdpRelayMsg m(UdpRelayMsg::ChatMsg);
  uint8_t buffer[1200];
  int n = m.Write(buffer, sizeof buffer);
  UdpRelayMsg back;
  EXPECT_TRUE(back.Read(buffer, n));
  EXPECT_FALSE(back.Read(buffer, n - 1));
  EXPECT_FALSE(back.Read(buffer, 8));  // the magic alone
  // Offset 11 is the type byte. Types run from 1 to 18, so 19 and 0 are the nearest values outside
  // the range on either side.
  buffer[11] = 19;
  EXPECT_FALSE(back.Read(buffer, n));
  buffer[11] = 0;
  EXPECT_FALSE(back.Read(buffer, n));
}

TEST_F(RelayFixture, TheCheckSumReportRaisesNoEventButIsAcknowledged) {
  UdpRelayMsg m(UdpRelayMsg::ChecksumReport);
  m.message_id = 41;
  Deliver(m);
  EXPECT_TRUE(Events().empty());
  auto acks = AtRelayOfType(UdpRelayMsg::MsgAck);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].a, 41u);
}

TEST_F(RelayFixture, EveryMessageButPingPongAndAckIsAcknowledged) {
  int expected = 0;
  for (int type = 1; type <= 18; ++type) {
    UdpRelayMsg m(static_cast<uint8_t>(type));
    m.message_id = static_cast<uint32_t>(100 + type);
    // A slice has to be consistent to count as valid: one slice in total, index 0 by default, and
    // a length in a that matches the single data byte.
    if (type == UdpRelayMsg::StateResponse) {
      m.byte1 = 1;
      m.a = 1;
      m.data = {7};
    }
    Deliver(m);
    // Types 4, 5 and 6 are the exceptions, which leaves 18 - 3 = 15 acknowledgements.
    if (type < 4 || type > 6) ++expected;
  }
  EXPECT_EQ(static_cast<int>(AtRelayOfType(UdpRelayMsg::MsgAck).size()), expected);
}

TEST_F(RelayFixture, OneChatPer100MillisecondsLowerIdFirst) {
  relay->SendChat("first", 1);
  relay->SendChat("second", 2);
  auto chats = AtRelayOfType(UdpRelayMsg::ChatMsg);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_STREQ(chats[0].text, "first");
  EXPECT_EQ(chats[0].a, 0xFFFFFFFFu);
  EXPECT_EQ(chats[0].c, 0u);  // channel 11's first number
  // The relay acknowledges the first; 99 ms later nothing goes, at 100 the second.
  UdpRelayMsg ack(UdpRelayMsg::MsgAck);
  // An acknowledgement names the message it answers in a. Sending it here keeps a resend of the
  // first chat from being taken for the second one.
  ack.a = chats[0].message_id;
  Deliver(ack);
  Advance(99);
  loop.RunOnce();
  EXPECT_TRUE(AtRelayOfType(UdpRelayMsg::ChatMsg).empty());
  Advance(1);
  loop.RunOnce();
  chats = AtRelayOfType(UdpRelayMsg::ChatMsg);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_STREQ(chats[0].text, "second");
  EXPECT_EQ(chats[0].c, 1u);
}

TEST_F(RelayFixture, UnacknowledgedMessagesAreSentAgainOnEveryPass) {
  relay->SendFrameReport(60);  // unreliable: once
  relay->SendChecksum(60, 0xABCD);
  // This also empties the socket, so a checksum report found after the pass below must have been
  // sent by that pass. The pass may send a ping too, hence the filter by type.
  EXPECT_EQ(AtRelay().size(), 2u);
  loop.RunOnce();
  auto again = AtRelayOfType(UdpRelayMsg::ChecksumReport);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].b, 0xABCDu);
  UdpRelayMsg ack(UdpRelayMsg::MsgAck);
  ack.a = again[0].message_id;
  Deliver(ack);
  EXPECT_EQ(relay->Unacknowledged(), 0);
}

TEST_F(RelayFixture, AStateGoesOutInSlicesAndComesBackWhole) {
  std::vector<uint8_t> state(2500);
  // The pattern differs at each slice start: bytes 0, 1000 and 2000 are 0, 88 and 176, so slices
  // joined in the wrong order would not compare equal.
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(relay->SendGameState(44, 3, state.data(), 2500));
  // Each reliable send resends what is not acknowledged yet: keep the first
  // copy of each slice.
  std::vector<UdpRelayMsg> slices;
  for (auto& m : AtRelayOfType(UdpRelayMsg::StateResponse)) {
    // With indexes arriving as 0, 0, 1, 0, 1, 2, only the first 0, the first 1 and the 2 match the
    // current size and are kept.
    if (m.byte2 == slices.size()) slices.push_back(m);
  }
  ASSERT_EQ(slices.size(), 3u);
  const uint32_t lengths[] = {1000, 1000, 500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(slices[i].byte0, 1);
    EXPECT_EQ(slices[i].byte1, 3);
    EXPECT_EQ(slices[i].byte2, i);
    EXPECT_EQ(slices[i].a, lengths[i]);
    EXPECT_EQ(slices[i].b, 44u);
    EXPECT_EQ(slices[i].c, 3u);
  }
  // The last slice comes first, so assembly has to place each one by its index; the single event
  // appears only once none is missing.
  for (int i : {2, 0, 1}) Deliver(slices[i]);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, RelayEvent::kGameState);
  EXPECT_EQ(events[0].f[0], 2500);
  EXPECT_EQ(events[0].f[1], 44);
  EXPECT_EQ(events[0].f[2], 3);
  EXPECT_EQ(events[0].data, state);
  // A late copy of a slice from a finished state must not raise the event again.
  Deliver(slices[0]);
  EXPECT_TRUE(Events().empty());
}

TEST_F(RelayFixture, The255SliceStateIsTheLargest) {
  std::vector<uint8_t> state(255001, 1);
  // Slices carry 1000 bytes and their count travels in byte1, so 255 * 1000 = 255000 is the limit
  // and one byte more would need a 256th slice. The refusal happens before anything is queued, as
  // the next check shows.
  EXPECT_FALSE(relay->SendGameState(1, 0, state.data(), 255001));
  EXPECT_EQ(relay->Unacknowledged(), 0);
  EXPECT_TRUE(relay->SendGameState(1, 0, state.data(), 255000));
  EXPECT_EQ(relay->Unacknowledged(), 255);
}

TEST_F(RelayFixture, BadSlicesAreDroppedAndOtherFramesIgnored) {
  UdpRelayMsg slice(UdpRelayMsg::StateResponse);
  slice.byte1 = 2;
  // Valid indexes run from 0 to byte1 - 1, here 0 and 1.
  slice.byte2 = 2;  // past the count
  slice.a = 10;
  slice.b = 5;
  slice.data.assign(10, 1);
  Deliver(slice);
  EXPECT_EQ(relay->Dropped(), 1);
  slice.byte1 = 0;  // no slices
  slice.byte2 = 0;
  Deliver(slice);
  EXPECT_EQ(relay->Dropped(), 2);
  slice.byte1 = 2;
  slice.byte2 = 0;
  Deliver(slice);  // frame 5 is assembled from here on
  // If frames were mixed, this slice 1 would complete the pair begun by slice 0 of frame 5 and
  // raise an event.
  slice.b = 6;
  slice.byte2 = 1;
  Deliver(slice);  // another frame: ignored
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(relay->WaitingGameStateFrame(), 5);
}

TEST_F(RelayFixture, PreferencesWaitForTheirTurnAndDuplicatesGo) {
  UdpRelayMsg prefs(UdpRelayMsg::PlayerPrefs);
  prefs.a = 1;
  // b is the message's number within its ordered channel. Number 1 arrives while 0 is missing, so
  // it is held and then released right behind 0. message_id stays the same throughout, so the
  // order cannot come from it.
  prefs.b = 1;
  prefs.c = 2;
  prefs.data = {'b', 'b'};
  Deliver(prefs);
  EXPECT_TRUE(Events().empty());
  prefs.b = 0;
  prefs.data = {'a', 'a'};
  Deliver(prefs);
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].f[2], 0);
  EXPECT_EQ(events[0].data, (std::vector<uint8_t>{'a', 'a'}));
  EXPECT_EQ(events[1].f[2], 1);
  Deliver(prefs);
  EXPECT_TRUE(Events().empty());
  // The start shares channel 7.
  UdpRelayMsg start(UdpRelayMsg::StartGame);
  start.a = 3;
  // The two preferences used numbers 0 and 1, so the start must carry 2 to be next in line.
  start.b = 2;
  Deliver(start);
  events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, RelayEvent::kStartGame);
  EXPECT_EQ(events[0].f[0], 3);
}

TEST_F(RelayFixture, RejectionReasons) {
  struct Case {
    uint8_t reason;
    int event;
  };
  // Each reason from 0 to 7 appears once; several of them share an event.
  const Case cases[] = {{0, RelayEvent::kGameFull},
                        {1, RelayEvent::kGameFull},
                        {7, RelayEvent::kGameFull},
                        {6, RelayEvent::kHighLatency},
                        {2, RelayEvent::kConnectionRejected},
                        {3, RelayEvent::kConnectionRejected},
                        {5, RelayEvent::kConnectionRejected},
                        {4, RelayEvent::kNotSupportedProtocolVersion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    // A rejection counts only in state 3, and handling one leaves that state, so every case has to
    // enter it again.
    relay->SendRequestInfo();
    ASSERT_EQ(relay->ConnectionState(), 3);
    UdpRelayMsg reject(UdpRelayMsg::ConnectionRejected);
    reject.byte0 = c.reason;
    std::strcpy(reject.text, "old client");
    Deliver(reject);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, c.event);
    if (c.reason == 4) {
      EXPECT_EQ(events[0].byte, 4);
      EXPECT_EQ(events[0].text, "old client");
    }
    Deliver(reject);  // outside state 3: no event
    EXPECT_TRUE(Events().empty());
  }
}

TEST_F(RelayFixture, ThreePingsThenTheIntroductionThenConnected) {
  for (int i = 0; i < 3; ++i) {
    loop.RunOnce();
    auto pings = AtRelayOfType(UdpRelayMsg::Ping);
    ASSERT_EQ(pings.size(), 1u) << i;
    EXPECT_EQ(relay->ConnectionState(), 2);
    loop.RunOnce();
    EXPECT_TRUE(AtRelayOfType(UdpRelayMsg::Ping).empty());  // waiting for the pong
    Advance(20);
    UdpRelayMsg pong(UdpRelayMsg::Pong);
    // The pong hands back the wide value of its own ping. Each answer comes 20 ms after the ping,
    // so the average of the three is 20, which the introduction then reports in b.
    pong.wide = pings[0].wide;
    Deliver(pong);
    EXPECT_EQ(relay->ConnectionState(), 1);
  }
  EXPECT_FLOAT_EQ(relay->AveragePing(), 20.0f);
  loop.RunOnce();
  auto info = AtRelayOfType(UdpRelayMsg::RequestInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].a, 7u);
  EXPECT_EQ(info[0].wide, 99u);
  EXPECT_EQ(info[0].b, 20u);
  EXPECT_EQ(relay->ConnectionState(), 3);
  UdpRelayMsg answer(UdpRelayMsg::ResponseInfo);
  answer.byte0 = 2;
  answer.byte1 = 1;
  // All bits set reads as -1 once the event holds it as a signed number.
  answer.a = 0xFFFFFFFFu;
  answer.b = 1;
  Deliver(answer);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, RelayEvent::kConnected);
  EXPECT_EQ(events[0].f[0], 2);
  EXPECT_EQ(events[0].f[1], 1);
  EXPECT_EQ(events[0].f[2], -1);
  EXPECT_EQ(relay->ConnectionState(), 4);
}

TEST_F(RelayFixture, AMissingPongRestartsThePings) {
  loop.RunOnce();
  // Removes the first ping from the socket, so the count at the end sees only the new one.
  AtRelay();
  Advance(2001);
  loop.RunOnce();  // back to state 0
  EXPECT_EQ(relay->ConnectionState(), 0);
  loop.RunOnce();  // and the first ping again
  EXPECT_EQ(AtRelayOfType(UdpRelayMsg::Ping).size(), 1u);
  EXPECT_EQ(relay->ConnectionState(), 2);
}

TEST_F(RelayFixture, TheUserTokenIsChecked) {
  // Keeps whatever the refusal prints out of the test output; the captured text is not checked.
  testing::internal::CaptureStdout();
  EXPECT_EQ(relay->SetUserToken("not a token"), 13);
  testing::internal::GetCapturedStdout();
  // Hex groups of 8, 4, 4, 4 and 12 digits are accepted in mixed case.
  EXPECT_EQ(relay->SetUserToken("0123abcd-4567-89ef-ABCD-0123456789ab"), 0);
}

}  // namespace

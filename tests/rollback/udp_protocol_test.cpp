// The peer protocol between two endpoints over loopback, with the fake
// clock: synchronisation, sequence numbers, inputs and acknowledgements,
// silence, shutdown, and datagrams from outside that must be dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "rollback/session.h"
#include "udp_fixture.h"

using rollback::GameInput;
using rollback::UdpMsg;
using rollback::UdpProtocol;
using rollback_test::EndpointPair;

namespace {

std::vector<int> Types(const std::vector<UdpProtocol::Event>& events) {
  std::vector<int> types;
  for (const auto& e : events) types.push_back(e.type);
  return types;
}

GameInput Input(int generation, int frame, uint8_t value, int size = 2) {
  uint8_t bytes[2] = {value, static_cast<uint8_t>(value ^ 0x5A)};
  GameInput in;
  in.Reset(bytes, size);
  in.generation = generation;
  in.frame = frame;
  return in;
}

// Sends a crafted message to an endpoint as if from its peer.
void Feed(UdpProtocol& to, UdpMsg& msg, uint16_t magic, uint16_t sequence) {
  msg.hdr.magic = magic;
  msg.hdr.sequence_number = sequence;
  to.ReceiveDatagram(reinterpret_cast<const uint8_t*>(&msg), msg.WireSize());
}

TEST(UdpProtocolSync, FiveRepliesGiveConnectedFourStepsAndSynchronised) {
  EndpointPair p;
  p.Synchronise();
  ASSERT_TRUE(p.a.endpoint.IsRunning());
  ASSERT_TRUE(p.b.endpoint.IsRunning());
  auto events = p.a.Events();
  EXPECT_EQ(Types(events), (std::vector<int>{0, 1, 1, 1, 1, 2}));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(events[i].u.synchronizing.count, i);
    EXPECT_EQ(events[i].u.synchronizing.total, 5);
  }
  EXPECT_EQ(p.a.endpoint.RemoteMagic(), p.b.endpoint.Magic());
}

TEST(UdpProtocolSync, AnUnsynchronisedEndpointAnswersAnyMagic) {
  EndpointPair p;
  UdpMsg request(UdpMsg::SyncRequest);
  request.u.sync_request.random_request = 4321;
  uint32_t sent = p.a.transport.packets_sent;
  Feed(p.a.endpoint, request, 0xBEEF, 0);
  EXPECT_EQ(p.a.transport.packets_sent, sent + 1);  // the reply went to b
  // b, not syncing yet, logs and ignores the reply but it reached it.
  p.b.loop.RunOnce();
  EXPECT_EQ(p.b.datagrams, 1);
}

TEST(UdpProtocolSequence, WrapsAt16BitsAndDropsOldNumbers) {
  EndpointPair p;
  p.Synchronise();
  const uint16_t magic = p.b.endpoint.Magic();
  UdpMsg report(UdpMsg::QualityReport);
  auto send = [&](uint16_t seq, int8_t fps) {
    report.u.quality_report.frame_rate = fps;
    Feed(p.a.endpoint, report, magic, seq);
    return p.a.endpoint.RemoteFrameRate();
  };
  // Walk the sequence up in steps the protocol accepts, to 65535.
  send(0x4000, 1);
  send(0x8000, 2);
  send(0xC000, 3);
  EXPECT_EQ(send(65535, 10), 10);
  EXPECT_EQ(send(0, 20), 20);  // difference 1
  EXPECT_EQ(send(20, 30), 30);
  EXPECT_EQ(send(10, 40), 30);  // 10 after 20: dropped
  // A foreign magic is refused.
  report.u.quality_report.frame_rate = 50;
  Feed(p.a.endpoint, report, static_cast<uint16_t>(magic + 1), 21);
  EXPECT_EQ(p.a.endpoint.RemoteFrameRate(), 30);
}

TEST(UdpProtocolInputs, OverlappingMessagesGiveEachFrameOnce) {
  EndpointPair p;
  p.Synchronise();
  p.a.Events();
  p.b.Events();
  const uint8_t values[] = {0x00, 0x01, 0x81, 0xFF, 0x10};
  for (int f = 0; f < 5; ++f) {
    p.a.endpoint.QueueLocalInput(Input(0, f, values[f]));
    p.b.loop.RunOnce();  // every message carries all unacknowledged frames
  }
  EXPECT_EQ(p.a.endpoint.PendingOutput(), 5);
  auto events = p.b.Events();
  std::vector<int> frames;
  for (const auto& e : events) {
    if (e.type != UdpProtocol::Event::Input) continue;
    frames.push_back(e.u.input.frame);
    EXPECT_EQ(e.u.input.bits[0], values[e.u.input.frame]);
    EXPECT_EQ(e.u.input.bits[1], values[e.u.input.frame] ^ 0x5A);
    EXPECT_EQ(e.u.input.size, 2);
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
  // b's next input message acknowledges a's frames.
  p.b.endpoint.SendInputMessage();
  p.a.loop.RunOnce();
  EXPECT_EQ(p.a.endpoint.PendingOutput(), 0);
}

TEST(UdpProtocolInputs, AnAcknowledgementPrunesUpToItsFrame) {
  EndpointPair p;
  p.Synchronise();
  for (int f = 0; f < 5; ++f) p.a.endpoint.QueueLocalInput(Input(0, f, 1));
  const uint16_t magic = p.b.endpoint.Magic();
  UdpMsg ack(UdpMsg::InputAck);
  ack.u.input_ack.ack_generation = 0;
  ack.u.input_ack.ack_frame = 2;
  Feed(p.a.endpoint, ack, magic, 100);
  EXPECT_EQ(p.a.endpoint.PendingOutput(), 2);
  ack.u.input_ack.ack_generation = 1;
  ack.u.input_ack.ack_frame = 0;
  Feed(p.a.endpoint, ack, magic, 101);
  EXPECT_EQ(p.a.endpoint.PendingOutput(), 0);
}

TEST(UdpProtocolSilence, NoticeThenTimeoutThenResumed) {
  EndpointPair p;
  p.Synchronise();
  p.a.loop.RunOnce();  // what b sent last arrives now; from here on b is silent
  p.a.Events();
  p.a.endpoint.SetSilenceTimeout(5000);
  p.a.endpoint.SetSilenceNotice(750);
  p.Advance(750);
  p.a.loop.RunOnce();
  EXPECT_TRUE(p.a.Events().empty());
  p.Advance(1);
  p.a.loop.RunOnce();
  auto events = p.a.Events();
  ASSERT_EQ(Types(events), std::vector<int>{5});
  EXPECT_EQ(events[0].u.network_interrupted.disconnect_timeout, 4250);
  p.Advance(5000 - 751);
  p.a.loop.RunOnce();
  EXPECT_TRUE(p.a.Events().empty());
  p.Advance(1);
  p.a.loop.RunOnce();
  EXPECT_EQ(Types(p.a.Events()), std::vector<int>{4});
  p.Advance(10);
  p.a.loop.RunOnce();
  EXPECT_TRUE(p.a.Events().empty());  // raised once
  p.b.loop.RunOnce();  // b sends its keep-alive, report and inputs
  p.a.loop.RunOnce();
  auto resumed = p.a.Events();
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed[0].type, 6);
}

TEST(UdpProtocolShutdown, ADisconnectedEndpointKeepsQuietAndLetsGo) {
  EndpointPair p;
  p.Synchronise();
  p.a.endpoint.BeginShutdown();
  const uint32_t sent = p.a.transport.packets_sent;
  for (int i = 0; i < 10; ++i) {
    p.Advance(400);
    p.a.loop.RunOnce();
  }
  EXPECT_EQ(p.a.transport.packets_sent, sent);
  const uint16_t magic = p.b.endpoint.Magic();
  UdpMsg request(UdpMsg::SyncRequest);
  Feed(p.a.endpoint, request, magic, 0);
  EXPECT_EQ(p.a.transport.packets_sent, sent);  // sync requests are ignored
  UdpMsg report(UdpMsg::QualityReport);
  Feed(p.a.endpoint, report, magic, 1);
  EXPECT_EQ(p.a.transport.packets_sent, sent + 1);  // but a report is answered
  EXPECT_TRUE(p.a.endpoint.HasTransport());
  p.Advance(1001);  // 5001 ms after the shutdown began
  p.a.loop.RunOnce();
  EXPECT_FALSE(p.a.endpoint.HasTransport());
}

TEST(UdpProtocolBadInput, DatagramsThatBreakTheRulesAreDroppedAndCounted) {
  EndpointPair p;
  p.Synchronise();
  p.b.Events();
  const uint16_t magic = p.a.endpoint.Magic();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto input_message = [&](uint16_t num_bits, uint8_t input_size, int length, int start_frame) {
    UdpMsg msg(UdpMsg::Input);
    msg.hdr.magic = magic;
    msg.hdr.sequence_number = 500;
    msg.u.input.num_bits = num_bits;
    msg.u.input.input_size = input_size;
    msg.u.input.start_frame = start_frame;
    msg.u.input.generation = 0;
    // Byte mode, index 15 of a 2-byte input: past the input.
    msg.u.input.bits[0] = 1 | (1 << 1) | (1 << 3);  // changed, mode 1, one byte follows
    msg.u.input.bits[0] |= (0xF << 4);              // index 15
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&msg);
    return std::vector<uint8_t>(raw, raw + length);
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"short_header", std::vector<uint8_t>(11, 0)},
      {"unknown_type", [&] { std::vector<uint8_t> b(12, 0); b[9] = 8; return b; }()},
      {"type_zero", [&] { std::vector<uint8_t> b(12, 0); b[9] = 0; return b; }()},
      {"short_sync_request", [&] { std::vector<uint8_t> b(18, 0); b[9] = 1; return b; }()},
      {"short_ack", [&] { std::vector<uint8_t> b(19, 0); b[9] = 7; return b; }()},
      {"bits_past_datagram", input_message(100, 2, 12 + 51 + 2, 0)},
      {"bits_over_maximum", input_message(4096, 2, 12 + 51 + 512, 0)},
      {"input_size_zero", input_message(8, 0, 12 + 51 + 1, 0)},
      {"input_size_31", input_message(8, 31, 12 + 51 + 1, 0)},
      {"index_past_input", input_message(22, 2, 12 + 51 + 3, 0)},
      // One unchanged input (the single bit 0) at the largest frame: the
      // next frame number would not fit an int.
      {"frames_past_the_largest", [&] {
         std::vector<uint8_t> b = input_message(1, 2, 12 + 51 + 1, std::numeric_limits<int>::max());
         b.back() = 0;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = p.b.endpoint.DroppedDatagrams();
    p.b.endpoint.ReceiveDatagram(c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(p.b.endpoint.DroppedDatagrams(), before + 1);
    EXPECT_TRUE(p.b.Events().empty());
    EXPECT_EQ(p.b.endpoint.LastReceivedInput().frame, -1);
  }
}

}  // namespace

// Cutting packets out of received bytes: packets split and joined across
// reads, damaged and hostile headers, the debugger's form, datagrams, and
// the handshake messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/packet_framing.h"

namespace {

// Checks PacketCutter and the handshake helpers on byte strings built in memory, with no socket
// involved. Header writes three 32-bit words and Framed puts a payload behind them; Feed then
// hands each read to Begin, calls Next until it returns false, and records what came out. The
// cutter carries an unfinished packet from one read to the next, so a test that reuses one depends
// on what earlier reads left in it. KeptBytes and KeptPacketStart look at that remainder once Next
// has run dry.
std::string Header(uint32_t tag, uint32_t second, uint32_t third) {
  std::string h(12, '\0');
  WriteU32(reinterpret_cast<uint8_t*>(h.data()), tag);
  WriteU32(reinterpret_cast<uint8_t*>(h.data() + 4), second);
  WriteU32(reinterpret_cast<uint8_t*>(h.data() + 8), third);
  return h;
}
// The second word is the header's own size, 12, and the third counts the payload alone:
// Framed("first") is 17 bytes with a third word of 5. The debugger form differs, its third word
// being the total with the header included.
std::string Framed(const std::string& payload) {
  return Header(kPacketTag, 12, static_cast<uint32_t>(payload.size())) + payload;
}

struct ReadResult {
  std::vector<std::string> packets;
  bool malformed = false;
};

// Feeds the reads in order; the packets each read gave.
std::vector<ReadResult> Feed(PacketCutter& cutter, CutMode mode, const std::vector<std::string>& reads) {
  std::vector<ReadResult> out;
  for (const std::string& r : reads) {
    ReadResult result;
    // The cutter gets a pointer into r, so r has to stay alive and unchanged until the Next loop
    // below is done.
    cutter.Begin(reinterpret_cast<const uint8_t*>(r.data()), r.size());
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool malformed = false;
    // The bound turns a Next that never returns false into a failed comparison instead of a hang.
    // It also caps a single read at 10000 packets.
    for (int guard = 0; guard < 10000; ++guard) {
      if (!cutter.Next(mode, &p, &n, &malformed)) break;
      // Copied at once, so the result doesn't depend on how long p stays valid after further Next
      // or Begin calls.
      result.packets.emplace_back(reinterpret_cast<const char*>(p), n);
    }
    result.malformed = malformed;
    out.push_back(result);
  }
  return out;
}

TEST(PacketCutter, PacketsJoinedAndSplitAcrossReads) {
  PacketCutter cutter;
  // Two packets in one read: two packets, in order.
  auto r = Feed(cutter, CutMode::kFramedStream, {Framed("first") + Framed("second")});
  ASSERT_EQ(r[0].packets, (std::vector<std::string>{"first", "second"}));
  // One packet over three reads: nothing until its last byte.
  const std::string one = Framed("split payload");
  // The 25 bytes are cut at 5 and 14, so the first read ends inside the header and the second ends
  // two bytes into the payload.
  r = Feed(cutter, CutMode::kFramedStream, {one.substr(0, 5), one.substr(5, 9), one.substr(14)});
  EXPECT_TRUE(r[0].packets.empty());
  EXPECT_TRUE(r[1].packets.empty());
  EXPECT_EQ(r[2].packets, (std::vector<std::string>{"split payload"}));
  EXPECT_EQ(cutter.KeptBytes(), 0u);
  // Split at every byte: exactly one packet, at the last byte.
  const std::string two = Framed("abcdefgh") + Framed("");
  // The stream is 20 + 12 = 32 bytes, so the cuts run from 1 to 31 and include 20, exactly between
  // the packets. One cutter serves them all, so bytes left over from one cut would spoil the next.
  for (size_t cut = 1; cut < two.size(); ++cut) {
    r = Feed(cutter, CutMode::kFramedStream, {two.substr(0, cut), two.substr(cut)});
    size_t total = r[0].packets.size() + r[1].packets.size();
    EXPECT_EQ(total, 2u) << cut;
    EXPECT_FALSE(r[0].malformed || r[1].malformed) << cut;
  }
}

TEST(PacketCutter, MalformedStreamBytesAreDroppedAndTheStreamGoesOn) {
  struct Case {
    const char* what;
    std::string bytes;
    bool malformed;
  };
  // The sizes sit where arithmetic goes wrong: 0xFFFFFFF4 + 12 wraps to 0 in 32 bits, and 2^31 is
  // negative as a signed int. A debugger total of 0 or 11 is smaller than the 12 header bytes it
  // must include.
  const Case cases[] = {
      {"raw text", std::string("hello there, engine"), true},
      {"header size 11", Header(kPacketTag, 11, 0), true},
      {"payload 0xFFFFFFF4", Header(kPacketTag, 12, 0xFFFFFFF4u), true},
      {"payload 2^31", Header(kPacketTag, 12, 0x80000000u), true},
      {"debugger total 0", Header(kDebuggerTag, 44, 0), true},
      {"debugger total 11", Header(kDebuggerTag, 44, 11), true},
      {"debugger tag, size 12", Header(kDebuggerTag, 12, 100), true},
  };
  for (const Case& c : cases) {
    PacketCutter cutter;
    // The good packet shares the read with the damaged bytes and is lost with them: the rest of
    // the read is dropped, with no search for the next tag.
    auto r = Feed(cutter, CutMode::kFramedStream, {c.bytes + Framed("after")});
    EXPECT_EQ(r[0].malformed, c.malformed) << c.what;
    if (c.malformed) {
      EXPECT_TRUE(r[0].packets.empty()) << c.what;
      EXPECT_EQ(cutter.KeptBytes(), 0u) << c.what;
    }
    // The next read is cut as usual.
    r = Feed(cutter, CutMode::kFramedStream, {Framed("next")});
    if (c.malformed) {
      EXPECT_EQ(r[0].packets, (std::vector<std::string>{"next"})) << c.what;
    }
  }
}

TEST(PacketCutter, SizesAtTheEdges) {
  PacketCutter cutter;
  // An empty payload is a packet of its own.
  auto r = Feed(cutter, CutMode::kFramedStream, {Framed("") + Framed("x")});
  EXPECT_EQ(r[0].packets, (std::vector<std::string>{"", "x"}));
  // 11 bytes of a header are kept, not refused.
  const std::string p = Framed("zz");
  // The packet is 14 bytes: one header byte is still missing after the first read, and the second
  // brings it with the payload.
  r = Feed(cutter, CutMode::kFramedStream, {p.substr(0, 11), p.substr(11)});
  EXPECT_TRUE(r[0].packets.empty());
  EXPECT_FALSE(r[0].malformed);
  EXPECT_EQ(r[1].packets, (std::vector<std::string>{"zz"}));
  // A payload at the cap is waited for; kept bytes never pass one packet.
  PacketCutter big;
  // The cap applies to the payload without its header: exactly kPacketCap is accepted, one more is
  // refused. The header alone decides, before any payload arrives.
  r = Feed(big, CutMode::kFramedStream, {Header(kPacketTag, 12, static_cast<uint32_t>(kPacketCap))});
  EXPECT_FALSE(r[0].malformed);
  EXPECT_EQ(big.KeptBytes(), 12u);
  PacketCutter over;
  r = Feed(over, CutMode::kFramedStream, {Header(kPacketTag, 12, static_cast<uint32_t>(kPacketCap) + 1)});
  EXPECT_TRUE(r[0].malformed);
  EXPECT_EQ(over.KeptBytes(), 0u);
}

// A packet arriving in many reads, after packets taken from the front of a
// read and before others: cut the same whatever the pieces, kept bytes
// never more than the incomplete packet.
TEST(PacketCutter, ALongPacketInManyReadsBetweenOthers) {
  std::string big = Header(kDebuggerTag, 44, 100000);
  // Filling starts at 12 because the total of 100000 includes the header. The pattern repeats
  // every 23 bytes, so text shifted by a whole 4096 or 65536 byte piece would not match.
  for (size_t i = big.size(); i < 100000; ++i) big += static_cast<char>('a' + i % 23);
  const std::string stream = Framed("before") + big + Framed("after") + Framed("last");
  const std::vector<std::string> expected = {"before", big, "after", "last"};
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{99999}, stream.size()}) {
    PacketCutter cutter;
    std::vector<std::string> reads;
    for (size_t at = 0; at < stream.size(); at += piece) reads.push_back(stream.substr(at, piece));
    std::vector<std::string> got;
    size_t fed = 0;
    bool bounded = true;
    for (const std::string& r : reads) {
      // One read per call, so that KeptBytes can be checked after each of them.
      for (const ReadResult& one : Feed(cutter, CutMode::kFramedStream, {r})) {
        EXPECT_FALSE(one.malformed) << piece;
        got.insert(got.end(), one.packets.begin(), one.packets.end());
      }
      fed += r.size();
      size_t delivered = 0;
      // Counts stream bytes, not delivered ones: framed packets come out without their 12 header
      // bytes, which are added back, while the debugger packet, recognised by its size, comes out
      // with them.
      for (const std::string& g : got) delivered += g.size() + (g.size() == big.size() ? 0 : 12);
      // With 4096-byte pieces, the first read delivers "before" (6 + 12 = 18 bytes), so exactly
      // 4078 must be kept.
      if (cutter.KeptBytes() != fed - delivered) bounded = false;
    }
    EXPECT_EQ(got, expected) << piece;
    EXPECT_TRUE(bounded) << piece;
    EXPECT_EQ(cutter.KeptBytes(), 0u) << piece;
  }
}

TEST(PacketCutter, DebuggerFormIsDeliveredWhole) {
  PacketCutter cutter;
  // The total of 48 is the 12 header bytes plus 36 of body; the 44 in the second word does not
  // enter into that sum.
  std::string packet = Header(kDebuggerTag, 44, 48) + std::string(36, 'd');
  auto r = Feed(cutter, CutMode::kFramedStream, {packet.substr(0, 20), packet.substr(20) + Framed("p")});
  EXPECT_TRUE(r[0].packets.empty());
  ASSERT_EQ(r[1].packets.size(), 2u);
  EXPECT_EQ(r[1].packets[0], packet);
  EXPECT_EQ(r[1].packets[1], "p");
}

TEST(PacketCutter, DatagramsAndRawStreams) {
  struct Case {
    const char* what;
    std::string datagram;
    std::string delivered;
  };
  // Claims 50 payload bytes but carries 10. On a stream this would be waited for; a datagram has
  // no continuation, so it is delivered as it came, header included.
  const std::string claims_more = Header(kPacketTag, 12, 50) + "only a few";
  const Case cases[] = {
      {"framed", Framed("payload"), "payload"},
      {"claims more than arrived", claims_more, claims_more},
      {"unframed", "plain bytes here", "plain bytes here"},
      {"short", "abc", "abc"},
      {"wrong header size", Header(kPacketTag, 13, 1) + "x", Header(kPacketTag, 13, 1) + "x"},
      {"huge claim", Header(kPacketTag, 12, 0xFFFFFFF4u), Header(kPacketTag, 12, 0xFFFFFFF4u)},
  };
  for (const Case& c : cases) {
    PacketCutter cutter;
    auto r = Feed(cutter, CutMode::kDatagram, {c.datagram});
    ASSERT_EQ(r[0].packets.size(), 1u) << c.what;
    EXPECT_EQ(r[0].packets[0], c.delivered) << c.what;
    EXPECT_EQ(cutter.KeptBytes(), 0u) << c.what;
  }
  PacketCutter raw;
  // An empty raw read gives no packet, unlike an empty framed payload, which gives an empty one.
  auto r = Feed(raw, CutMode::kRawStream, {"any bytes", ""});
  EXPECT_EQ(r[0].packets, (std::vector<std::string>{"any bytes"}));
  EXPECT_TRUE(r[1].packets.empty());
  // A server's client awaiting the answer takes exactly 16 bytes.
  PacketCutter answer;
  // The answer is completed by six bytes of the second read; the four left over must not come out
  // as a second packet.
  r = Feed(answer, CutMode::kAnswer, {std::string(10, 'a'), std::string(10, 'b')});
  EXPECT_TRUE(r[0].packets.empty());
  ASSERT_EQ(r[1].packets.size(), 1u);
  EXPECT_EQ(r[1].packets[0], std::string(10, 'a') + std::string(6, 'b'));
}

TEST(PacketCutter, AKeptPacketStartIsOfferedOnlyForALargeEnoughFramedPacket) {
  struct Case {
    const char* name;
    std::string read;
    // Compared with the payload size the header announces, not with the bytes that have arrived:
    // 9000 passes 8192 even when no payload byte is there yet.
    size_t min_payload;
    bool offered;
    size_t payload;
    std::string have;
  } cases[] = {
      {"header only", Header(kPacketTag, 12, 9000), 8192, true, 9000, ""},
      {"header and part", Header(kPacketTag, 12, 9000) + "abc", 8192, true, 9000, "abc"},
      {"below the least payload", Header(kPacketTag, 12, 8191) + "abc", 8192, false, 0, ""},
      {"part of a header", Header(kPacketTag, 12, 9000).substr(0, 11), 8192, false, 0, ""},
      {"the debugger form", Header(kDebuggerTag, 44, 9000) + "abc", 16, false, 0, ""},
      {"a complete packet, then a part", Framed("xy") + Header(kPacketTag, 12, 100) + "z", 1, true, 100, "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketCutter cutter;
    // Feed drains the complete packets first, leaving only the unfinished one. The read strings
    // die at the end of this statement, so the bytes seen through have below must be held by the
    // cutter itself.
    Feed(cutter, CutMode::kFramedStream, {c.read});
    size_t payload = 0;
    const uint8_t* have = nullptr;
    size_t have_size = 0;
    ASSERT_EQ(cutter.KeptPacketStart(c.min_payload, &payload, &have, &have_size), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ(payload, c.payload);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(have), have_size), c.have);
  }
}

TEST(Handshake, MessagesAndTheirChecks) {
  uint8_t answer[kAnswerSize];
  Handshake_WriteAnswer(answer);
  EXPECT_TRUE(Handshake_IsAnswer(answer, sizeof answer));
  // Any last four bytes.
  std::memset(answer + 12, 0xA5, 4);
  EXPECT_TRUE(Handshake_IsAnswer(answer, sizeof answer));
  // One flipped bit in the first word is enough for refusal, whereas the last four of the 16 bytes
  // were free to change.
  answer[0] ^= 1;
  EXPECT_FALSE(Handshake_IsAnswer(answer, sizeof answer));
  uint8_t confirmation[kConfirmationSize];
  Handshake_WriteConfirmation(confirmation);
  EXPECT_TRUE(Handshake_IsConfirmation(confirmation, sizeof confirmation));
  confirmation[5] ^= 1;
  EXPECT_FALSE(Handshake_IsConfirmation(confirmation, sizeof confirmation));
  const auto* g = reinterpret_cast<const uint8_t*>(kGreetingText);
  EXPECT_TRUE(Handshake_IsGreeting(g, kGreetingSize));
  EXPECT_FALSE(Handshake_IsGreeting(g, kGreetingSize - 1));  // 17 bytes
  // kGreetingSize is 18, the text plus its terminating zero; kClosingSize below leaves the zero
  // out.
  EXPECT_EQ(std::strlen(kGreetingText), 17u);
  EXPECT_EQ(std::strlen(kClosingText), kClosingSize);
}

}  // namespace

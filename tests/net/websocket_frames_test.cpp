// The WebSocket protocol pieces on their own: URLs, the accept value,
// frames built and read back (cut at every byte), and the reader's answers
// to hostile frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "net/websocket.h"

namespace ws_frames_test {

// Rows whose `ok` is false stop after the error check, so their host, port and path values are
// only fillers. An accepted URL is checked part by part, then written out with ToString and parsed
// a second time, which must give the same four parts.
TEST(WebSocketUrl, ParsesTheCasesScriptsGive) {
  struct Case {
    const char* text;
    // Decides for text without a scheme: "host" with true gives a secure URL on port 443, while
    // "host:81/x" with false gives an insecure one on its own port.
    bool default_secure;
    bool ok;
    int secure;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"ws://host", false, true, 0, "host", 80, "/"},
      {"wss://host:8443/a/b", false, true, 1, "host", 8443, "/a/b"},
      {"host", true, true, 1, "host", 443, "/"},
      {"host:81/x", false, true, 0, "host", 81, "/x"},
      {"ws:///host/p", false, true, 0, "host", 80, "/p"},
      {"ws://127.0.0.1:0", false, true, 0, "127.0.0.1", 0, "/"},
      {"http://host", false, false, 0, "", 0, ""},
      {"ws://host:65536", false, false, 0, "", 0, ""},
      {"ws://host:99999999999999999999", false, false, 0, "", 0, ""},
      {"ws://host:", false, false, 0, "", 0, ""},
      {"ws://host:x", false, false, 0, "", 0, ""},
      {"ws://host?x", false, true, 0, "host?x", 80, "/"},
      {"ws://", false, false, 0, "", 0, ""},
      {"ws:///", false, false, 0, "", 0, ""},
      {"", false, false, 0, "", 0, ""},
      {"/path", false, false, 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    WebSocketURL url;
    std::string error;
    const bool ok = WebSocketURL::Parse(c.text, c.default_secure, &url, &error);
    ASSERT_EQ(ok, c.ok) << c.text;
    if (!ok) {
      // The message quotes the input exactly as given, even when it is empty.
      EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.text + "'");
      continue;
    }
    EXPECT_EQ(url.secure, c.secure) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    // ToString gives a URL that parses back to the same parts.
    WebSocketURL again;
    // The default passed here is false, so a secure URL comes back secure only if ToString writes
    // its wss scheme. Passing nullptr leaves out the error text.
    ASSERT_TRUE(WebSocketURL::Parse(url.ToString().c_str(), false, &again, nullptr)) << url.ToString();
    EXPECT_EQ(again.secure, url.secure);
    EXPECT_EQ(again.host, url.host);
    EXPECT_EQ(again.port, url.port);
    EXPECT_EQ(again.path, url.path);
  }
  WebSocketURL url;
  ASSERT_TRUE(WebSocketURL::Parse("wss://h:443/p", false, &url, nullptr));
  EXPECT_EQ(url.ToString(), "wss://h/p");
  ASSERT_TRUE(WebSocketURL::Parse("ws://h:443/p", false, &url, nullptr));
  EXPECT_EQ(url.ToString(), "ws://h:443/p");
}

TEST(WebSocketAccept, MatchesTheProtocolsExample) {
  // The key is hashed as its 24 base64 characters, not as the 16 bytes they decode to. The result
  // is the base64 form of a 20-byte SHA-1 digest, hence 28 characters.
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  EXPECT_EQ(WebSocket_AcceptValue(key.data(), key.size()), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Builds one frame in two calls: with a null buffer the builder returns false and sets `n` to the
// size needed, then the second call fills a buffer of exactly that size.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload, uint8_t opcode, const uint8_t* mask, bool fin = true) {
  size_t n = 0;
  EXPECT_FALSE(WebSocket_BuildFrame(nullptr, &n, payload.data(), payload.size(), opcode, mask));
  std::vector<uint8_t> out(n);
  EXPECT_TRUE(WebSocket_BuildFrame(out.data(), &n, payload.data(), payload.size(), opcode, mask));
  // The builder sets the FIN bit itself, so a fragment is made by clearing it afterwards: a text
  // frame's 0x81 becomes 0x01.
  if (!fin) out[0] &= 0x7F;
  return out;
}

// A repeatable pattern in which 256 neighbouring bytes all differ, because 31 is odd. With seed 7
// it starts 7, 38, 69, so a lost or shifted byte shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// Feeds `wire` to a reader in reads of `step` bytes; the events' kinds and
// the messages' bytes.
struct Seen {
  // The three vectors run in parallel: index i in each belongs to the same event.
  std::vector<WebSocketEvent::Kind> kinds;
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<bool> text;
};
Seen ReadAll(std::vector<uint8_t> wire, size_t step, bool refuse_masked = false) {
  WebSocketFrameReader reader;
  reader.SetRefuseMasked(refuse_masked);
  Seen seen;
  for (size_t at = 0; at < wire.size(); at += step) {
    const size_t n = std::min(step, wire.size() - at);
    // Each read gets its own allocation, freed at the end of the pass. A reader that kept a
    // pointer into it, instead of copying an unfinished frame, would touch freed memory on the
    // next pass.
    std::vector<uint8_t> read(wire.begin() + static_cast<std::ptrdiff_t>(at),
                              wire.begin() + static_cast<std::ptrdiff_t>(at + n));
    reader.Begin(read.data(), read.size());
    // The bound keeps a reader that never reports kNone from hanging the test. It also limits one
    // read to 1000 events, far above what these tests send.
    for (int turn = 0; turn < 1000; ++turn) {
      const WebSocketEvent ev = reader.Next();
      if (ev.kind == WebSocketEvent::kNone) break;
      seen.kinds.push_back(ev.kind);
      // The event carries a pointer and a size, so its bytes are copied before the reader moves on
      // or `read` goes away.
      seen.payloads.emplace_back(ev.data, ev.data + ev.size);
      seen.text.push_back(ev.text);
      if (ev.kind != WebSocketEvent::kMessage && ev.kind != WebSocketEvent::kPing && ev.kind != WebSocketEvent::kPong) {
        // Leaves this read's loop only; a further read would still be fed. The tests with frames
        // that end the reading pass the whole wire as one read.
        break;
      }
    }
  }
  return seen;
}

TEST(WebSocketFrames, HeaderFormsAndByteExactRoundTrips) {
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  struct Case {
    size_t size;
    size_t header;
    // The second header byte of an unmasked frame: the length itself up to 125, 126 when two
    // length bytes follow, 127 when eight follow.
    uint8_t length_byte;
  };
  for (const Case& c : {Case{125, 2, 125}, Case{300, 4, 126}, Case{70000, 10, 127}}) {
    const std::vector<uint8_t> payload = Bytes(c.size, 7);
    const std::vector<uint8_t> plain = Frame(payload, kWsOpBinary, nullptr);
    ASSERT_EQ(plain.size(), c.header + c.size);
    EXPECT_EQ(plain[0], 0x82);
    EXPECT_EQ(plain[1], c.length_byte);
    if (c.size == 300) {
      // The length is big-endian: 300 is 0x012C, so the bytes are 1 and 44, and 1 * 256 + 44 gives
      // 300 again.
      EXPECT_EQ((plain[2] << 8) | plain[3], 300);
    }
    if (c.size == 70000) {
      uint64_t n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | plain[2 + i];
      EXPECT_EQ(n, 70000u);
    }
    const std::vector<uint8_t> masked = Frame(payload, kWsOpText, mask);
    EXPECT_EQ(masked[0], 0x81);
    EXPECT_EQ(masked[1] & 0x80, 0x80);
    // The four mask bytes sit between header and payload: 300 bytes become 4 + 4 + 300 = 308.
    EXPECT_EQ(masked.size(), c.header + 4 + c.size);
    // Reads of one byte cut inside the length and the mask. Seven is no multiple of four, so those
    // cuts fall at changing positions of the mask.
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}, masked.size()}) {
      const Seen seen = ReadAll(masked, step);
      ASSERT_EQ(seen.kinds.size(), 1u) << c.size << " in reads of " << step;
      EXPECT_EQ(seen.kinds[0], WebSocketEvent::kMessage);
      EXPECT_TRUE(seen.text[0]);
      EXPECT_EQ(seen.payloads[0], payload);
    }
  }
}

// Six frames must give four events: the ping and pong come out as soon as they are complete, ahead
// of the message whose fragments surround them. The wire is 35 bytes long and is replayed with
// every read size from 1 to 35.
TEST(WebSocketFrames, FragmentsPingsAndControlFramesBetweenThem) {
  const uint8_t mask[4] = {1, 2, 3, 4};
  std::vector<uint8_t> wire;
  auto add = [&](const std::vector<uint8_t>& f) { wire.insert(wire.end(), f.begin(), f.end()); };
  add(Frame({'a', 'b'}, kWsOpText, mask, false));
  add(Frame({'p'}, kWsOpPing, mask));
  add(Frame({'c'}, kWsOpContinuation, mask, false));
  add(Frame({}, kWsOpPong, nullptr));
  add(Frame({'d', 'e'}, kWsOpContinuation, mask));
  add(Frame({9}, kWsOpBinary, nullptr));
  for (size_t step = 1; step <= wire.size(); ++step) {
    const Seen seen = ReadAll(wire, step);
    ASSERT_EQ(seen.kinds.size(), 4u) << step;
    EXPECT_EQ(seen.kinds[0], WebSocketEvent::kPing);
    EXPECT_EQ(seen.payloads[0], std::vector<uint8_t>{'p'});
    EXPECT_EQ(seen.kinds[1], WebSocketEvent::kPong);
    EXPECT_EQ(seen.kinds[2], WebSocketEvent::kMessage);
    EXPECT_EQ(seen.payloads[2], (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    // Continuation frames carry no type of their own, so text or binary has to be remembered from
    // the first fragment.
    EXPECT_TRUE(seen.text[2]);
    EXPECT_EQ(seen.payloads[3], std::vector<uint8_t>{9});
    EXPECT_FALSE(seen.text[3]);
  }
}

TEST(WebSocketFrames, HostileFramesEndTheRead) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    WebSocketEvent::Kind kind;
    uint64_t length;
  };
  std::vector<uint8_t> top_bit = {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // The length is 0x04000001, one byte more than 64 MiB. No payload follows, so the reader has to
  // refuse on the header alone.
  std::vector<uint8_t> over_cap = {0x82, 127, 0, 0, 0, 0, 0x04, 0, 0, 1};
  std::vector<uint8_t> big_ping = {0x89, 126, 0, 126};
  // The payload is complete, so the refusal comes from the size and not from missing bytes.
  // Control frames may carry at most 125.
  big_ping.resize(4 + 126, 'x');
  std::vector<uint8_t> unknown = {0x83, 0, 0x82, 1, 'z'};
  std::vector<uint8_t> close_no_code = {0x88, 0, 0x82, 1, 'z'};
  // The close code is big-endian: 0x03E9 is 3 * 256 + 233 = 1001.
  std::vector<uint8_t> close_code = {0x88, 2, 0x03, 0xE9};
  std::vector<uint8_t> masked = {0x82, 0x81, 1, 2, 3, 4, 5};
  const Case cases[] = {
      {"2^63 length", top_bit, WebSocketEvent::kTooLarge, 0x8000000000000000ull},
      {"over the cap", over_cap, WebSocketEvent::kTooLarge, 0x04000001},
      {"ping of 126", big_ping, WebSocketEvent::kTooLarge, 126},
      {"unknown opcode", unknown, WebSocketEvent::kBadOpcode, 0},
      {"close without code", close_no_code, WebSocketEvent::kClose, 0},
      {"close 1001", close_code, WebSocketEvent::kClose, 0},
  };
  for (const Case& c : cases) {
    const Seen seen = ReadAll(c.wire, c.wire.size());
    ASSERT_EQ(seen.kinds.size(), 1u) << c.name;
    EXPECT_EQ(seen.kinds[0], c.kind) << c.name;
  }
  // The length reported, the close codes.
  WebSocketFrameReader reader;
  reader.Begin(top_bit.data(), top_bit.size());
  EXPECT_EQ(reader.Next().length, 0x8000000000000000ull);
  // Nothing of the refused frame is held back, so the same reader can start on new bytes below.
  EXPECT_EQ(reader.KeptBytes(), 0u);
  reader.Begin(close_code.data(), close_code.size());
  WebSocketEvent ev = reader.Next();
  EXPECT_TRUE(ev.has_code);
  EXPECT_EQ(ev.code, 1001);
  reader.Begin(close_no_code.data(), close_no_code.size());
  ev = reader.Next();
  EXPECT_FALSE(ev.has_code);
  // A client refuses masked frames from its server.
  EXPECT_EQ(ReadAll(masked, masked.size(), true).kinds, std::vector<WebSocketEvent::Kind>{WebSocketEvent::kMasked});
  // A message assembled over the cap.
  WebSocketFrameReader assembly;
  std::vector<uint8_t> first = {0x02, 127, 0, 0, 0, 0, 0x03, 0xFF, 0xFF, 0xFF};
  // The first fragment holds 0x03FFFFFF bytes, which the reader accepts and stores. The two bytes
  // of the second bring the message to 0x04000001, so the limit must apply to the sum and not just
  // to single frames.
  first.resize(first.size() + 0x03FFFFFF, 1);
  assembly.Begin(first.data(), first.size());
  EXPECT_EQ(assembly.Next().kind, WebSocketEvent::kNone);
  std::vector<uint8_t> second = {0x80, 2, 1, 2};
  assembly.Begin(second.data(), second.size());
  ev = assembly.Next();
  EXPECT_EQ(ev.kind, WebSocketEvent::kTooLarge);
  // The stored fragment is released together with the refusal.
  EXPECT_EQ(assembly.AssemblyBytes(), 0u);
}

TEST(WebSocketFrames, TruncatedFramesAreKeptNotRead) {
  const uint8_t mask[4] = {9, 8, 7, 6};
  for (size_t size : {size_t{0}, size_t{5}, size_t{125}, size_t{126}, size_t{300}, size_t{65536}}) {
    const std::vector<uint8_t> frame = Frame(Bytes(size, 3), kWsOpBinary, mask);
    // Small frames are cut at every byte, starting with an empty read at 0. The 65536-byte payload
    // makes a frame of 65550 bytes, which steps of 997 cut at 66 places.
    for (size_t cut = 0; cut < frame.size(); cut += (size > 1000 ? 997 : 1)) {
      WebSocketFrameReader reader;
      // Exactly the bytes of the cut, so any read past them is seen by
      // the sanitizers.
      std::vector<uint8_t> part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
      reader.Begin(part.data(), part.size());
      ASSERT_EQ(reader.Next().kind, WebSocketEvent::kNone) << size << " cut at " << cut;
      // All bytes handed in count as kept, header and mask included, until the frame is whole.
      EXPECT_EQ(reader.KeptBytes(), cut);
      std::vector<uint8_t> rest(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end());
      reader.Begin(rest.data(), rest.size());
      const WebSocketEvent ev = reader.Next();
      ASSERT_EQ(ev.kind, WebSocketEvent::kMessage);
      EXPECT_EQ(std::vector<uint8_t>(ev.data, ev.data + ev.size), Bytes(size, 3));
    }
  }
}

TEST(WebSocketRandom, KeysDiffer) {
  uint8_t a[16], b[16];
  ASSERT_TRUE(WebSocket_RandomBytes(a, sizeof a));
  ASSERT_TRUE(WebSocket_RandomBytes(b, sizeof b));
  // Copied into vectors because comparing the arrays themselves would compare addresses. Two equal
  // draws of 128 random bits are too unlikely to matter.
  EXPECT_NE(std::vector<uint8_t>(a, a + 16), std::vector<uint8_t>(b, b + 16));
}

}  // namespace ws_frames_test

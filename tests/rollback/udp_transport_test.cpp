// The transport's routing, the poll loop, and the address and user-token
// parsers (text only, no traffic).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "pal/environment.h"
#include "pal/udp4.h"
#include "rollback/udp.h"
#include "udp_fixture.h"

namespace {

// Keeps the lengths per callback and nothing else. The datagrams in the test have distinct sizes,
// so a length shows both which route was taken and whether the data was cut.
struct Recorder : rollback::DatagramHandler {
  std::vector<int> peer_lengths;
  std::vector<int> relay_lengths;
  void OnPeerDatagram(const sockaddr_in&, const uint8_t*, int length) override { peer_lengths.push_back(length); }
  void OnRelayDatagram(const sockaddr_in&, const uint8_t*, int length) override { relay_lengths.push_back(length); }
};

// The four datagrams are sent before the loop first runs, so they wait in the socket and one poll
// must read them in sending order. Their sender is a plain socket that was never registered as a
// relay, which leaves the leading bytes as the sole ground for routing.
TEST(UdpTransport, TellsRelayDatagramsByTheirMagicWhateverTheSender) {
  rollback::PollLoop loop;
  rollback::UdpTransport transport;
  Recorder recorder;
  transport.Open(0, &loop, &recorder, rollback_test::Loopback());
  ASSERT_TRUE(transport.Socket()->Valid());
  int sender = pal::udp4::OpenBound(0, rollback_test::Loopback());
  ASSERT_GE(sender, 0);
  // The transport was opened on port 0, so the system chose the port and it has to be read back
  // from the socket.
  sockaddr_in to = rollback::MakeAddress(rollback_test::Loopback(), static_cast<uint16_t>(transport.Socket()->Port()));
  // One byte short of the magic, so it must take the peer route. The next string is the bare magic
  // with no payload and already counts as relay traffic.
  const std::string seven(rollback::kRelayMagic, 7);
  const std::string eight(rollback::kRelayMagic, 8);
  const std::string longer = eight + std::string(30, 'x');
  const std::string big(1500, 'y');
  for (const std::string* d : {&seven, &eight, &longer, &big}) pal::udp4::SendTo(sender, d->data(), d->size(), to);
  EXPECT_FALSE(loop.RunOnce());
  EXPECT_EQ(recorder.peer_lengths, (std::vector<int>{7, 1200}));  // cut to 1,200 bytes
  EXPECT_EQ(recorder.relay_lengths, (std::vector<int>{8, 38}));
  EXPECT_EQ(transport.packets_received, 4u);
  // A second poll with nothing waiting reads nothing.
  EXPECT_FALSE(loop.RunOnce());
  EXPECT_EQ(transport.packets_received, 4u);
  pal::udp4::Close(sender);
}

// RunOnce returns true when some sink returned false, the reverse of what a sink reports. The null
// sink added between the two must neither crash the loop nor end the round early.
TEST(PollLoop, RunsEverySinkAndReportsAFalse) {
  struct Sink : rollback::PollClient {
    bool result = true;
    int polls = 0;
    bool OnPoll() override {
      ++polls;
      return result;
    }
  } a, b;
  rollback::PollLoop loop;
  loop.Add(&a);
  loop.Add(nullptr);
  loop.Add(&b);
  EXPECT_FALSE(loop.RunOnce());
  a.result = false;
  EXPECT_TRUE(loop.RunOnce());
  EXPECT_EQ(b.polls, 2);  // also after a sink returned false
}

TEST(AddressParsing, HostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.9:7000", true, "127.0.0.9", 7000},
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1:65535", true, "127.0.0.1", 65535},
      {"127.0.0.9:70000", false, nullptr, 0},  // not a port
      {"127.0.0.9:99999999999999999999", false, nullptr, 0},
      {"localhost", false, nullptr, 0},
      {"127.0.0.9:", false, nullptr, 0},
      {":7000", false, nullptr, 0},
      {"a:b:7000", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    uint16_t port = 0;
    // ASSERT leaves the whole test at the first mismatch, so later rows are not tried after a
    // failure. The trace names the row that failed.
    ASSERT_EQ(rollback::ParseAddress(c.text, &address, &port), c.ok);
    if (c.ok) {
      // Going back through AddressText compares readable text, so the table needs no knowledge of
      // the byte order in which the address is held.
      EXPECT_EQ(rollback::AddressText(rollback::MakeAddress(address, 0)), c.address);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(AddressParsing, HostWithoutPort) {
  uint32_t address = 0;
  EXPECT_TRUE(rollback::ParseAddress("localhost", &address));
  EXPECT_EQ(address, rollback_test::Loopback());
  EXPECT_TRUE(rollback::ParseAddress("127.0.0.9", &address));
  EXPECT_EQ(rollback::AddressText(rollback::MakeAddress(address, 0)), "127.0.0.9");
  EXPECT_FALSE(rollback::ParseAddress("", &address));
}

TEST(AddressParsing, Utf16TextIsReadAsUtf8) {
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_TRUE(rollback::ParseAddress(u"127.0.0.9:7000", &address, &port));
  EXPECT_EQ(port, 7000);
  EXPECT_TRUE(rollback::ParseAddress(u"127.0.0.1", &address));
  EXPECT_EQ(address, rollback_test::Loopback());
  // 0xD800 is half of a surrogate pair with no partner and has no valid UTF-8 form. The whole text
  // is refused even though its first part parsed on its own above.
  EXPECT_FALSE(rollback::ParseAddress(std::u16string(u"127.0.0.9:7000") + char16_t(0xD800), &address, &port));
}

TEST(UserToken, ThirtySixHexDigitsAndDashes) {
  struct Case {
    std::string text;
    bool valid;
    const char* message;  // in the standard output, or null
  };
  // The second row shows that dashes may stand anywhere: 2 + 32 + 2 characters. Length and symbols
  // are one check and the digit count another: 36 letters pass the first but hold 36 digits
  // instead of 32, while 35 characters or a g fail the first.
  const Case cases[] = {
      {"0123abcd-4567-89ef-ABCD-0123456789ab", true, nullptr},
      {"--0123abcd456789efABCD0123456789ab--", true, nullptr},
      {std::string(36, 'a'), false, "Wrong format"},
      {std::string(36, '-'), false, "Wrong format"},
      {"0123abcd-4567-89ef-ABCD-0123456789a", false, "wrong symbols or has invalid length"},
      {"0123abcd-4567-89ef-ABCD-0123456789ag", false, "wrong symbols or has invalid length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStdout();
    rollback::UserToken token = rollback::ParseUserToken(c.text);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(token.valid, c.valid);
    if (c.message != nullptr) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      // The refused text must appear in the output next to the reason.
      EXPECT_NE(out.find(c.text), std::string::npos);
    } else {
      EXPECT_EQ(out, "");
    }
  }
  rollback::UserToken token = rollback::ParseUserToken("0123abcd-4567-89ef-ABCD-0123456789ab");
  // Each byte takes two digits, high digit first, with dashes skipped and letter case ignored:
  // ABCD gives 0xAB, 0xCD.
  const uint8_t expected[16] = {0x01, 0x23, 0xab, 0xcd, 0x45, 0x67, 0x89, 0xef,
                                0xAB, 0xCD, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
  EXPECT_EQ(std::memcmp(token.bytes, expected, 16), 0);
}

TEST(Environment, IntegersAndSwitches) {
  // Reading an integer stops at the first character that is not a digit, so 40ms gives 40, and the
  // same text also counts as a true switch.
  pal::Environment_Set("rollback_test_int", "40ms");
  EXPECT_EQ(rollback::Env_GetInt("rollback_test_int"), 40);
  EXPECT_TRUE(rollback::Env_GetBool("rollback_test_int"));
  pal::Environment_Set("rollback_test_int", "TRUE");
  EXPECT_TRUE(rollback::Env_GetBool("rollback_test_int"));
  pal::Environment_Set("rollback_test_int", "no");
  EXPECT_FALSE(rollback::Env_GetBool("rollback_test_int"));
  // Removing the variable gives the unset case, 0 and false, and keeps the value from leaking into
  // later tests in the process.
  pal::Environment_Unset("rollback_test_int");
  EXPECT_EQ(rollback::Env_GetInt("rollback_test_int"), 0);
  EXPECT_FALSE(rollback::Env_GetBool("rollback_test_int"));
}

}  // namespace

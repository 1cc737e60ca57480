// The live-wallpaper companion link in the process: a listener of the test
// on a port of its own stands for the companion, the network's clock is the
// test's. The ping and its period, the reconnects, the framing (messages cut
// anywhere, several in one read, lengths that cannot fit), the message
// table with bad content, and the two built-ins with what they build and
// send.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "engine/vesker_startup.h"
#include "ext/wallpaper.h"
#include "ext/wallpaper_link.h"
#include "gamekit/game_builder.h"
#include "gamekit/game_description.h"
#include "gfx/game_window.h"
#include "net/socket_table.h"
#include "pal/net_socket.h"
#include "services/engine_settings.h"
#include "services/game_data.h"
#include "services/wallpaper_mode.h"
#include "value/error.h"
#include "value/exception.h"
#include "value/object_container.h"
#include "value/plain_struct.h"
#include "value/ref_array.h"
#include "value/ref_string.h"
#include "value/script_object.h"
#include "value/value_links.h"
#include "engine/command_line.h"
#include "engine/main_loop.h"
#include "engine/vesker_main.h"
#include "vm/code_load_state.h"

namespace {

// Time in microseconds, handed to the network through FakeClock. It moves by assignment, so a test
// crosses a ten-second period (10000000) without waiting for it.
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// One text for the whole test binary, built at first use. Collect appends to it, the fixtures
// clear it in SetUp, and Raised cuts its share out by remembering the size beforehand.
std::string& Console() {
  static std::string text;
  return text;
}
void Collect(const char* text) { Console() += text; }

// Counts matches that do not overlap: the search goes on behind the whole match, so "aa" is found
// once in "aaa". The step is the length of part, which must therefore not be empty.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Builds one message as it travels: the text's length in four bytes, lowest byte first, then the
// text. The length leaves out its own four bytes. A text of 300 bytes (0x012C) starts with 2C 01
// 00 00.
std::string Frame(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + text;
}
// The four length bytes alone, lowest first, for announcing a length that the bytes sent behind it
// do not match: 0x80000000 gives 00 00 00 80.
std::string Length(uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

// The companion's side: a listening socket on loopback and the accepted link.
class Companion {
 public:
  // backlog 0: one connection it has not taken fills its queue, so a later
  // connect stays in progress until it accepts.
  explicit Companion(int backlog = 4) {
    listener_ = pal::net::Open(true);
    // The IPv4 loopback address in its IPv6 form, with port 0 so that the system picks a free
    // port. IPv6-only has to be off before the bind, or the socket would not take an IPv4-mapped
    // address.
    sockaddr_in6 any = pal::net::MappedAddress(htonl(INADDR_LOOPBACK), 0);
    pal::net::SetV6Only(listener_, false);
    if (pal::net::Bind(listener_, any) != 0 || pal::net::Listen(listener_, backlog) != 0) return;
    // The chosen port is known once the bind is done. If bind or listen failed, the constructor
    // has already returned and port_ stays 0.
    port_ = pal::net::LocalPort(listener_);
  }
  ~Companion() {
    if (peer_ >= 0) pal::net::Close(peer_);
    if (listener_ >= 0) pal::net::Close(listener_);
  }
  int32_t Port() const { return port_; }
  // Accepts the engine's connection (bounded wait).
  bool Accept() {
    // Drops the connection taken before, so one Companion can serve a link that reconnects, or
    // take first a filler and then the link. Resetting peer_ keeps a failed wait from leaving a
    // closed descriptor behind.
    if (peer_ >= 0) pal::net::Close(peer_);
    peer_ = -1;
    pollfd p{listener_, POLLIN, 0};
    if (pal::net::Poll(&p, 1, 3000) <= 0) return false;
    peer_ = pal::net::Accept(listener_, nullptr, nullptr);
    return peer_ >= 0;
  }
  void Send(const std::string& bytes) {
    size_t at = 0;
    // A send may take part of the bytes, so at counts what has gone out and the rest is tried
    // again after up to 10 ms of waiting for room. The link runs on this same thread and reads
    // nothing meanwhile, hence the limit on the tries.
    for (int tries = 0; at < bytes.size() && tries < 1000; ++tries) {
      const long n = pal::net::Send(peer_, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
      pollfd p{peer_, POLLOUT, 0};
      if (at < bytes.size()) pal::net::Poll(&p, 1, 10);
    }
  }
  // Every byte that arrives within the time.
  std::string Read(int wait_ms = 200) {
    std::string got;
    // Waits wait_ms for the first bytes, then 20 ms for each further piece, and stops at the first
    // silence, at a closed connection or after 100 turns. When nothing comes the result is ""
    // after the full first wait, which is how the tests show that no ping was sent.
    for (int turns = 0; turns < 100; ++turns) {
      pollfd p{peer_, POLLIN, 0};
      if (pal::net::Poll(&p, 1, wait_ms) <= 0) break;
      char buffer[70000];
      const long n = pal::net::Recv(peer_, buffer, sizeof buffer, true);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
      wait_ms = 20;
    }
    return got;
  }
  // Whole messages of what Read gives.
  std::vector<std::string> Messages(int wait_ms = 200) {
    const std::string bytes = Read(wait_ms);
    std::vector<std::string> out;
    size_t at = 0;
    // The subtraction cannot wrap: at moves on by 4 + n after n bytes were found to be there, so
    // it stays within the size. An incomplete message at the end is left out of the result.
    while (bytes.size() - at >= 4) {
      uint32_t n = 0;
      // The step through uint8_t matters where char is signed: a length byte of 0x80 or more would
      // otherwise widen to a negative number and set the bits above it.
      for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)])) << (8 * i);
      // Compares with what is left instead of adding n to the position, so a huge n cannot
      // overflow the check.
      if (bytes.size() - at - 4 < n) break;
      out.push_back(bytes.substr(at + 4, n));
      at += 4 + n;
    }
    return out;
  }
  // A closed connection turns readable and then gives no bytes or an error. A byte still waiting
  // is consumed and counts as open, so a test reads pending messages such as the ping first.
  // Silence for 500 ms also counts as open.
  bool PeerClosed() {
    pollfd p{peer_, POLLIN, 0};
    if (pal::net::Poll(&p, 1, 500) <= 0) return false;
    char c;
    return pal::net::Recv(peer_, &c, 1, true) <= 0;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int32_t port_ = 0;
};

class WallpaperLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Console().clear();
    Console_SetOutputCallback(Collect);
    Error_SetShowDialogs(false);
    g_now = 0;
    Network_SetClock(FakeClock);
    // A game's names, so structs get their members, and the object
    // container that keeps the wallpaper structs.
    std::string pattern = (std::filesystem::temp_directory_path() / "wallpaper_link_XXXXXX").string();
    // mkdtemp writes the final name over the XXXXXX in the string's own buffer, so pattern holds
    // the real directory afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/main.asm") << "exit.i\n";
    const std::string text = "name wp_link\ncode main main.asm\nglobal_init main\n";
    // Kept in a member because the block is handed over as a bare pointer and size. The fixture's
    // members live until after TearDown, so the bytes are still there when the engine is reset.
    bytes_ = gamekit::BuildGame(gamekit::ParseGameDescription(text, dir_)).bytes;
    GameData_SetBlock(bytes_.data(), bytes_.size());
    ASSERT_TRUE(Code_Load());
    if (ObjectContainer_Global() == nullptr) ObjectContainer_CreateGlobal();
  }
  void TearDown() override {
    // Takes the test's clock and collector out before the reset, so nothing that runs later in
    // this binary depends on g_now or adds to the collected text.
    Network_SetClock(nullptr);
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs f; the runtime errors it raised (thrown, or written by the dialog
  // path), "" when none.
  template <class F>
  std::string Raised(F&& f) {
    // Clears the error state on both sides of f, so one case's error does not reach the next. The
    // result is the thrown text followed by all console output f caused, ordinary lines included;
    // callers therefore search it for a message instead of comparing the whole.
    Error_ResetState();
    const size_t before = Console().size();
    std::string raised;
    try {
      f();
    } catch (const ZZKZLException& e) {
      raised = e.what();
    }
    raised += Console().substr(before);
    Error_ResetState();
    return raised;
  }

  // A link to the companion, connected, its start-up ping taken.
  void ConnectLink(NetworkManager* link) {
    // The first instant at which the link tries to connect. Process starts the connect, Accept
    // takes it, and further calls with 5 ms between them let the link notice. An ASSERT that fails
    // here leaves this helper, not the calling test.
    g_now = 10000000;
    link->Process();
    ASSERT_TRUE(companion_.Accept());
    for (int i = 0; i < 100 && !link->Connected(); ++i) {
      link->Process();
      // With a count of 0 poll looks at no descriptor and is simply a 5 ms sleep.
      pollfd p{0, 0, 0};
      poll(&p, 0, 5);
    }
    ASSERT_TRUE(link->Connected());
    // Takes the ping off the connection, so what a test reads next is what its own steps caused.
    EXPECT_EQ(companion_.Read(), Frame(kWallpaperPing));
  }

  static RValue Parsed(const std::string& json);
  // wallpaper_config as JSON text ("<none>" when the row fails).
  static std::string ConfigText();

  Companion companion_;
  std::string dir_;
  std::vector<uint8_t> bytes_;
};

// Calls a built-in directly with one argument and null for both objects. The argument is this
// function's own copy, and an error thrown by f passes through to Raised.
RValue Call(void (*f)(RValue*, CScriptObject*, CScriptObject*, int32_t, RValue*), RValue arg) {
  RValue result;
  RValue_SetUndefined(&result);
  f(&result, nullptr, nullptr, 1, &arg);
  return result;
}

// The values of a small definition: {"type": ..., "name": ..., "value": ...}.
RValue Entry(const char* name, const RValue& value, const char* type = nullptr) {
  RValue v;
  RValue_SetUndefined(&v);
  CScriptObject* s = Struct_NewPlain(&v);
  // A null type or name leaves the member out altogether, which is how a test makes an entry
  // without one. The value member is set in every case.
  if (type != nullptr) s->SetMemberString("type", type);
  if (name != nullptr) s->SetMemberString("name", name);
  s->SetMemberValue("value", &value, 0);
  // The struct now holds the string, so the reference made by Text is released here, through a
  // copy because value is const. A string passed in must not be used again by the caller; structs
  // and arrays are not released.
  if (RValue_GetKind(&value) == VALUE_STRING) {
    RValue copy = value;
    RValue_Free(&copy);
  }
  return v;
}
// The values are taken over (a string's reference is released once it is
// in the array).
RValue Array(const std::vector<RValue>& values) {
  RValue a;
  RValue_SetArray(&a, Array_Create());
  for (const RValue& v : values) {
    Array_Push(a.pRefArray, &v);
    if (RValue_GetKind(&v) == VALUE_STRING) {
      RValue copy = v;
      RValue_Free(&copy);
    }
  }
  return a;
}
RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue Text(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  RValue_SetString(&v, s);
  return v;
}


// The JSON text of wallpaper_config, through the message the link sends.
std::string WallpaperLinkTest::ConfigText() {
  // The value itself is not looked at, just whether there is one. In the text a real has a decimal
  // part, so an update sent as 1 reads back as 1.0, while 32-bit and 64-bit integers print without
  // one.
  RValue v;
  if (!Wallpaper_GetConfig(nullptr, 0, &v)) return "<none>";
  return Wallpaper_ConfigMessage();
}

TEST_F(WallpaperLinkTest, ThePingIsSixteenBytesEveryTenSecondsOnceConnected) {
  NetworkManager link(kWallpaperLinkHost, companion_.Port());
  EXPECT_EQ(std::strlen(kWallpaperPing), 16u);
  // Halfway through the first period: Process must not even open a socket. ConnectLink then goes
  // to 10000000, where connect and first ping belong.
  g_now = 5000000;
  link.Process();
  EXPECT_FALSE(link.HasSocket()) << "the first period has not come";
  ConnectLink(&link);
  EXPECT_NE(Console().find("Connecting to 127.0.0.1:" + std::to_string(companion_.Port()) + "...\n"), std::string::npos);
  // The second time is one microsecond before the next period, so a ping sent early shows up here.
  for (const int64_t t : {15000000, 19999999}) {
    g_now = t;
    link.Process();
    EXPECT_EQ(companion_.Read(50), "") << "no ping at " << t;
  }
  g_now = 20000000;
  link.Process();
  EXPECT_EQ(companion_.Read(), Frame(kWallpaperPing));
  // The time of the last ping is the clock's value at the sending, from which the next period can
  // be followed.
  EXPECT_EQ(link.LastPing(), 20000000);
}

// A reconnect whose connect is still in progress waits for it: no ping is
// sent into the unconnected socket (which fails and destroys it), and once
// the companion takes the connection the period's ping arrives.
TEST_F(WallpaperLinkTest, AConnectStillInProgressIsWaitedForThenPinged) {
  Companion busy(0);
  ASSERT_GT(busy.Port(), 0);
  // Non-blocking, so connect returns at once and the wait for POLLOUT tells when it is done. The
  // filler must be in the queue before the link starts, or the link itself could take the only
  // place.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(filler, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(busy.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(filler, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  pollfd w{filler, POLLOUT, 0};
  ASSERT_EQ(poll(&w, 1, 3000), 1) << "the filler's connect completes into the queue";

  NetworkManager link(kWallpaperLinkHost, busy.Port());
  g_now = 10000000;
  link.Process();
  ASSERT_TRUE(link.HasSocket());
  // About 200 ms of frames with the clock standing still, all in one period. The link has to keep
  // its socket without calling itself connected; a ping sent now would fail and cost it the
  // socket.
  for (int frame = 0; frame < 20; ++frame) {
    pollfd p{0, 0, 0};
    poll(&p, 0, 10);
    link.Process();
    ASSERT_TRUE(link.HasSocket()) << "frame " << frame << "\n" << Console();
    EXPECT_FALSE(link.Connected()) << "frame " << frame;
  }
  EXPECT_EQ(Count(Console(), "Error connecting socket"), 0u) << Console();

  // The companion takes the filler; the link's connect then completes (its
  // SYN is sent again within a few seconds) and the ping follows.
  ASSERT_TRUE(busy.Accept());
  // Up to 800 turns of 10 ms, about eight seconds, since the repeated SYN is timed by the system
  // and not by the test's clock.
  for (int frame = 0; frame < 800 && !link.Connected(); ++frame) {
    pollfd p{0, 0, 0};
    poll(&p, 0, 10);
    link.Process();
  }
  ASSERT_TRUE(link.Connected()) << Console();
  // The second Accept closes the filler's end and takes the next connection in the queue, the
  // link's. Reading before this would read from the filler.
  ASSERT_TRUE(busy.Accept());
  EXPECT_EQ(busy.Read(), Frame(kWallpaperPing));
  close(filler);
}

TEST_F(WallpaperLinkTest, WithoutACompanionEachPeriodTriesOnceAndSaysSo) {
  int32_t closed_port = 0;
  {
    // Opened just to learn a free port. The inner block ends its life and closes the listener, so
    // connects to that port are refused.
    Companion gone;
    closed_port = gone.Port();
  }
  NetworkManager link(kWallpaperLinkHost, closed_port);
  const std::string line = "Error connecting socket to 127.0.0.1:" + std::to_string(closed_port) + ".";
  // The count of error lines grows at 10000000, 20000000 and 30000000. The times between them fall
  // into a period already tried and must add nothing, so the running totals are 1, 1, 1, 2, 2, 3.
  const int64_t times[] = {10000000, 10016000, 15000000, 20000000, 20500000, 30000000};
  const size_t lines_after[] = {1, 1, 1, 2, 2, 3};
  for (size_t i = 0; i < std::size(times); ++i) {
    g_now = times[i];
    // The refusal may come at once or on the next frame of the period.
    for (int frame = 0; frame < 20 && link.HasSocket(); ++frame) {
      link.Process();
      pollfd p{0, 0, 0};
      poll(&p, 0, 5);
    }
    // Without a socket this call either starts the period's attempt or, when that was already
    // made, does nothing. The loop behind it gives the refusal up to 20 turns of 5 ms to arrive
    // and the link to drop the socket.
    if (!link.HasSocket()) link.Process();
    for (int frame = 0; frame < 20 && link.HasSocket(); ++frame) {
      pollfd p{0, 0, 0};
      poll(&p, 0, 5);
      link.Process();
    }
    EXPECT_EQ(Count(Console(), line), lines_after[i]) << "at " << times[i] << "\n" << Console();
    EXPECT_FALSE(link.Connected());
  }
}

TEST_F(WallpaperLinkTest, MessagesCutAnywhereArriveWhole) {
  NetworkManager link(kWallpaperLinkHost, companion_.Port());
  ConnectLink(&link);
  // An update has no effect until the game has offered a configuration, so one with n at 0 is set
  // first.
  Call(F_WallpaperSetConfig, Array({Entry("n", Real(0))}));
  const std::string first = Frame("{\"type\": \"config_update\", \"value\": {\"n\": 1}}");
  const std::string second = Frame("{\"type\": \"config_update\", \"value\": {\"n\": 2}}");
  // Two in one packet: both in this frame, in order.
  companion_.Send(first + second);
  // Lets both messages reach the receive buffer, so that a single Process finds them together.
  poll(nullptr, 0, 50);
  link.Process();
  EXPECT_EQ(ConfigText(), "{\"type\":\"config\",\"value\":{\"n\":2.0}}");
  // The space after the colon marks the text as the companion sent it; the messages the engine
  // builds have none. The order in the console is thus the order of handling.
  EXPECT_LT(Console().find("\"n\": 1"), Console().find("\"n\": 2"));
  // Cut inside the length, inside the text, and one byte at a time.
  const std::string third = Frame("{\"type\": \"config_update\", \"value\": {\"n\": 3}}");
  // A cut at 2 splits the four length bytes, a cut at 10 leaves six bytes of the text, and the
  // last one holds back just the final byte.
  for (const size_t cut : {size_t{2}, size_t{10}, third.size() - 1}) {
    SCOPED_TRACE(cut);
    // Puts n back to 0. The round before left it at 3, and an update applied too early or not at
    // all would go unnoticed.
    Call(F_WallpaperSetConfig, Array({Entry("n", Real(0))}));
    companion_.Send(third.substr(0, cut));
    poll(nullptr, 0, 30);
    link.Process();
    // The kept bytes include those of the length, so the count equals the cut itself even when the
    // length is not complete yet.
    EXPECT_EQ(link.KeptBytes(), cut);
    EXPECT_EQ(ConfigText(), "{\"type\":\"config\",\"value\":{\"n\":0.0}}");
    poll(nullptr, 0, 100);
    companion_.Send(third.substr(cut));
    poll(nullptr, 0, 30);
    link.Process();
    EXPECT_EQ(link.KeptBytes(), 0u);
    EXPECT_EQ(ConfigText(), "{\"type\":\"config\",\"value\":{\"n\":3.0}}");
  }
  // The largest message that fits the buffer.
  const std::string big_value(kWallpaperLinkReadSize - 4 - 48, 'x');
  // The JSON around the value takes 45 of the 48 bytes set aside for it. With the four length
  // bytes the whole is 4 + 45 + (size - 52), three bytes less than the read size.
  const std::string big = Frame("{\"type\": \"config_update\", \"value\": {\"s\": \"" + big_value + "\"}}");
  ASSERT_LE(big.size(), static_cast<size_t>(kWallpaperLinkReadSize));
  companion_.Send(big);
  // A message this long may arrive in several reads, so Process runs until the new value shows in
  // the configuration or 20 turns have passed.
  for (int i = 0; i < 20 && link.KeptBytes() < big.size() && ConfigText().find("\"s\"") == std::string::npos; ++i) {
    poll(nullptr, 0, 20);
    link.Process();
  }
  EXPECT_NE(ConfigText().find(big_value), std::string::npos);
}

TEST_F(WallpaperLinkTest, LengthsThatCannotFitCloseTheLinkAndTheNextPingReconnects) {
  struct Case {
    const char* name;
    uint32_t length;
  };
  // A length must leave room for its own four bytes: 65,533 + 4 is 65,537, one more than the read
  // size of 65,536. The other two catch 32-bit arithmetic: 2^31 is negative as a signed number,
  // and 2^32 - 1 plus 4 wraps round to 3.
  const Case cases[] = {{"65,533 bytes", kWallpaperLinkReadSize - 3}, {"2^31", 0x80000000u}, {"2^32 - 1", 0xFFFFFFFFu}};
  NetworkManager link(kWallpaperLinkHost, companion_.Port());
  int64_t period = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!link.Connected()) {
      // Each refused length closed the link, so each round moves to a fresh period: 20000000, then
      // 30000000, then 40000000.
      g_now = 10000000 * (++period + 1);
      link.Process();
      ASSERT_TRUE(companion_.Accept());
      for (int i = 0; i < 100 && !link.Connected(); ++i) {
        poll(nullptr, 0, 5);
        link.Process();
      }
      ASSERT_TRUE(link.Connected());
      // The ping has to be read here, otherwise PeerClosed below would find its first byte and
      // report the connection as open.
      EXPECT_EQ(companion_.Read(), Frame(kWallpaperPing));
    }
    // Two bytes of text are enough, because the link has to refuse by the length alone and not
    // wait for the rest.
    companion_.Send(Length(c.length) + "{}");
    poll(nullptr, 0, 50);
    link.Process();
    EXPECT_FALSE(link.HasSocket());
    EXPECT_NE(Console().find("message of " + std::to_string(c.length) + " bytes cannot fit"), std::string::npos);
    EXPECT_TRUE(companion_.PeerClosed());
    // Nothing until the next period.
    g_now += 1000;
    link.Process();
    EXPECT_FALSE(link.HasSocket());
  }
}

TEST_F(WallpaperLinkTest, BadMessagesRaiseTheirErrorsAndChangeNothing) {
  // HandleMessage is called directly and Process is not, so no connection is made and the port
  // number plays no part.
  NetworkManager link(kWallpaperLinkHost, 1);
  // Before the game offered a configuration, updates and resets do nothing.
  for (const std::string early : {"{\"type\": \"config_reset\"}", "{\"type\": \"config_update\", \"value\": 5}",
                                  "{\"type\": \"subscription_data\", \"value\": {\"t\": 1}}"}) {
    const std::string raised = Raised([&] { link.HandleMessage(early.data(), early.size()); });
    EXPECT_EQ(raised.find("Error"), std::string::npos) << early << ": " << raised;
    EXPECT_EQ(ConfigText(), "<none>");
  }
  Call(F_WallpaperSetConfig, Array({Entry("bg", Real(7))}));
  const std::string unchanged = ConfigText();
  // Builds {"a":{"a": ... 1 ... }} with 1,000 objects inside one another. The parser has to turn
  // this depth down as an error.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 1000; ++i) deep += "}";
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" : none
  };
  // A wrong value for config_update raises an error, while a missing, numeric or unknown type is
  // passed over silently. The text with a zero byte gets an explicit length, as the plain string
  // constructor would stop at the zero; HandleMessage takes pointer and size, so it sees the bytes
  // behind it.
  const Case cases[] = {
      {"empty", "", "JSON parse error of packet."},
      {"not JSON", "{type", "JSON parse error of packet."},
      {"an array", "[1, 2]", "Unsupported structure of packet."},
      {"a number", "5", "Unsupported structure of packet."},
      {"a string", "\"config_update\"", "Unsupported structure of packet."},
      {"a number as value", "{\"type\": \"config_update\", \"value\": 5}",
       "Error in LiveWallpaper config update. Expected object as argument."},
      {"an array as value", "{\"type\": \"config_update\", \"value\": [1]}",
       "Error in LiveWallpaper config update. Expected object as argument."},
      {"a text as data", "{\"type\": \"subscription_data\", \"value\": \"x\"}", ""},
      {"nested 1,000 deep", "{\"type\": \"config_update\", \"value\": " + deep + "}", "JSON parse error of packet."},
      {"invalid UTF-8", "{\"type\": \"config_update\", \"value\": {\"s\": \"\xC3\x28\"}}", "JSON parse error of packet."},
      {"an overlong form", "{\"type\": \"config_update\", \"value\": {\"s\": \"\xC0\xAF\"}}", "JSON parse error of packet."},
      {"a zero byte", std::string("{\"type\": \"config_update\", \"value\": {}}\0x", 41), "JSON parse error of packet."},
      {"no type", "{\"value\": {\"n\": 1}}", ""},
      {"a type that is a number", "{\"type\": 3, \"value\": {\"n\": 1}}", ""},
      {"an unknown type", "{\"type\": \"weather\", \"value\": {\"n\": 1}}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raised = Raised([&] { link.HandleMessage(c.text.data(), c.text.size()); });
    if (*c.error == '\0') {
      EXPECT_EQ(raised.find("Error"), std::string::npos) << raised;
    } else {
      EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
    }
    // Checked after each case, so a message that changed the configuration before failing is
    // caught under its own name.
    EXPECT_EQ(ConfigText(), unchanged);
  }
}

TEST_F(WallpaperLinkTest, TheDefinitionBuildsNumbersTextsAndSections) {
  RValue yes;
  RValue_SetBool(&yes, true);
  RValue big;
  // 2^40 is 1099511627776, too large for 32 bits, so the message shows whether the integer keeps
  // its full width.
  RValue_SetInt64(&big, int64_t{1} << 40);
  RValue small;
  RValue_SetInt32(&small, -3);
  RValue children = Array({Entry("bg", yes), Entry("fg", Text("red"))});
  // For a section the entries come from its children member. The value of 0 is there because Entry
  // always sets one, and it does not appear in the message.
  RValue colors = Entry("colors", Real(0), "section");
  colors.pObj->SetMemberValue("children", &children, 0);
  RValue unnamed = Entry(nullptr, Real(4));
  RValue no_value;
  RValue_SetUndefined(&no_value);
  // Made by hand, since Entry cannot leave out the value. A missing value adds nothing to the
  // configuration and raises nothing, whereas a value that is present but undefined is an error.
  CScriptObject* bare = Struct_NewPlain(&no_value);
  bare->SetMemberString("name", "nothing");
  Call(F_WallpaperSetConfig, Array({colors, Entry("big", big), Entry("small", small), unnamed, no_value}));
  RValue config;
  ASSERT_TRUE(Wallpaper_GetConfig(nullptr, 0, &config));
  const RValue* section = config.pObj->FindSlot(Value_FindByName("colors"));
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(RValue_GetKind(section), VALUE_OBJECT);
  const RValue* bg = section->pObj->FindSlot(Value_FindByName("bg"));
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(RValue_GetKind(bg), VALUE_REAL) << "a bool becomes a number";
  EXPECT_EQ(bg->val, 1.0);
  const RValue* fg = section->pObj->FindSlot(Value_FindByName("fg"));
  ASSERT_NE(fg, nullptr);
  EXPECT_STREQ(RValue_GetStringOrEmpty(fg), "red");
  EXPECT_EQ(RValue_GetKind(config.pObj->FindSlot(Value_FindByName("big"))), VALUE_INT64);
  EXPECT_EQ(RValue_GetKind(config.pObj->FindSlot(Value_FindByName("small"))), VALUE_INT32);
  EXPECT_EQ(config.pObj->FindSlot(Value_FindByName("nothing")), nullptr);
  const std::string message = Wallpaper_ConfigMessage();
  // rfind with position 0 can match at the very start alone, so this tests for a prefix.
  EXPECT_EQ(message.rfind("{\"type\":\"config\",\"value\":{", 0), 0u) << message;
  for (const char* part : {"\"colors\":{\"bg\":1.0,\"fg\":\"red\"}", "\"big\":1099511627776", "\"small\":-3"}) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  }
  EXPECT_EQ(Wallpaper_DefinitionMessage().rfind("{\"type\":\"config_definition\",\"value\":[", 0), 0u);

  // config_reset brings the definition's values back.
  NetworkManager link(kWallpaperLinkHost, 1);
  const std::string update = "{\"type\": \"config_update\", \"value\": {\"other\": 1}}";
  link.HandleMessage(update.data(), update.size());
  // An update replaces the configuration as a whole: colors, big and small are gone and just the
  // new member is left. The reset below therefore has to build them again from the definition.
  EXPECT_EQ(ConfigText(), "{\"type\":\"config\",\"value\":{\"other\":1.0}}");
  const std::string reset = "{\"type\": \"config_reset\"}";
  link.HandleMessage(reset.data(), reset.size());
  EXPECT_EQ(ConfigText(), Wallpaper_ConfigMessage());
  EXPECT_NE(ConfigText().find("\"colors\":{\"bg\":1.0,\"fg\":\"red\"}"), std::string::npos);
}

TEST_F(WallpaperLinkTest, DefinitionErrorsLeaveThePreviousConfiguration) {
  Call(F_WallpaperSetConfig, Array({Entry("kept", Real(1))}));
  const std::string before = ConfigText();
  RValue children_not_array = Entry("s", Real(0), "section");
  RValue five = Real(5);
  children_not_array.pObj->SetMemberValue("children", &five, 0);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  RValue array_value = Array({Real(1)});
  // A section whose children lead back to itself.
  RValue cycle = Entry("loop", Real(0), "section");
  // The array's copy points to the same struct as cycle, so giving that struct the array as its
  // children closes the loop. A builder without a depth limit would not come back from it.
  RValue cycle_children = Array({cycle});
  cycle.pObj->SetMemberValue("children", &cycle_children, 0);
  struct Case {
    const char* name;
    RValue arg;
    const char* error;
  };
  // In the expected texts kind 5 is the undefined value and kind 2 the array. A failed definition
  // keeps the earlier configuration, so the cases share one starting state and need no reset
  // between them.
  const Case cases[] = {
      {"not an array", Real(3), "Error in LiveWallpaper config definition. Expected array."},
      {"a member that is not a struct", Array({Real(1)}),
       "Error in LiveWallpaper config definition. Array members should be objects."},
      {"children that are not an array", Array({children_not_array}),
       "Error in LiveWallpaper config definition. Expected array in children property in section."},
      {"an undefined value", Array({Entry("u", undefined)}),
       "Error in LiveWallpaper config definition. Unsupported value of property 'u' of kind '5'."},
      {"an array value", Array({Entry("a", array_value)}),
       "Error in LiveWallpaper config definition. Unsupported value of property 'a' of kind '2'."},
      {"a cycle", Array({cycle}), "Sections nested too deep."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raised = Raised([&] { Call(F_WallpaperSetConfig, c.arg); });
    EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
    EXPECT_EQ(ConfigText(), before);
  }
}

TEST_F(WallpaperLinkTest, SubscriptionsInstallTheMouseHookAndRefuseNonStrings) {
  // The hook is installed as soon as "desktop_mouse" is met, before the number behind it raises
  // the error. It stays installed, while the subscriptions themselves are not stored.
  const std::string raised = Raised([] { Call(F_WallpaperSetSubscriptions, Array({Text("desktop_mouse"), Real(5)})); });
  EXPECT_NE(Console().find("LiveWallpaper: mouse input enabled\n"), std::string::npos);
  EXPECT_TRUE(GameWindow_State().mouse_hook);
  EXPECT_LT(Console().find("LiveWallpaper: mouse input enabled"),
            Console().find("Error in LiveWallpaper subscriptions definition. Array members should be strings."));
  EXPECT_NE(raised.find("Error in LiveWallpaper subscriptions definition. Array members should be strings."),
            std::string::npos);
  RValue data;
  EXPECT_FALSE(Wallpaper_GetSubscriptionData(nullptr, 0, &data)) << "the subscription state is left unchanged";
  EXPECT_EQ(Wallpaper_SubscriptionsMessage(), "");

  Call(F_WallpaperSetSubscriptions, Array({Text("time")}));
  EXPECT_EQ(Wallpaper_SubscriptionsMessage(),
            "{\"type\":\"subscriptions\",\"value\":{\"subscriber\":\"win_vesker\",\"subscriptions\":[\"time\"]}}");
  ASSERT_TRUE(Wallpaper_GetSubscriptionData(nullptr, 0, &data));
  NetworkManager link(kWallpaperLinkHost, 1);
  const std::string message = "{\"type\": \"subscription_data\", \"value\": {\"time\": 5}}";
  link.HandleMessage(message.data(), message.size());
  RValue after;
  ASSERT_TRUE(Wallpaper_GetSubscriptionData(nullptr, 0, &after));
  // The data arrives as a new struct put in the old one's place, so a value fetched earlier does
  // not show it and has to be fetched again.
  EXPECT_NE(after.pObj, data.pObj);
  const RValue* time = after.pObj->FindSlot(Value_FindByName("time"));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(RValue_GetKind(time), VALUE_REAL);
  EXPECT_EQ(time->val, 5.0);
}

TEST_F(WallpaperLinkTest, InWallpaperModeTheBuiltInsAndConnectedSendTheirMessages) {
  // Set before the built-ins run, since it is in this mode that they send. The link comes from
  // NetworkManager_Create, because the built-ins are given no link and reach the shared one.
  WallpaperMode().active = true;
  NetworkManager* link = NetworkManager_Create(companion_.Port());
  ConnectLink(link);
  Call(F_WallpaperSetConfig, Array({Entry("bg", Real(2))}));
  Call(F_WallpaperSetSubscriptions, Array({Text("time")}));
  const std::vector<std::string> sent = companion_.Messages();
  // WallpaperSetConfig sends two messages, the definition and then the configuration;
  // WallpaperSetSubscriptions sends the third.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "{\"type\":\"config_definition\",\"value\":[{\"name\":\"bg\",\"value\":2.0}]}");
  EXPECT_EQ(sent[1], "{\"type\":\"config\",\"value\":{\"bg\":2.0}}");
  EXPECT_EQ(sent[2], Wallpaper_SubscriptionsMessage());
  // "connected" with values: applied, then the three again.
  companion_.Send(Frame("{\"type\": \"connected\", \"value\": {\"bg\": 9}}"));
  poll(nullptr, 0, 50);
  link->Process();
  const std::vector<std::string> again = companion_.Messages();
  ASSERT_EQ(again.size(), 3u);
  // The value 9 is applied before the answers go out: the configuration says 9.0, while the
  // definition still carries the game's own 2.0. That 2.0 is what the reset below brings back.
  EXPECT_EQ(again[0], sent[0]);
  EXPECT_EQ(again[1], "{\"type\":\"config\",\"value\":{\"bg\":9.0}}");
  EXPECT_EQ(again[2], sent[2]);
  // config_reset: the definition's values, sent back.
  companion_.Send(Frame("{\"type\": \"config_reset\"}"));
  poll(nullptr, 0, 50);
  link->Process();
  const std::vector<std::string> reset = companion_.Messages();
  // A reset is answered with the configuration alone; the definition and the subscriptions have
  // not changed.
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0], sent[1]);
  NetworkManager_Destroy();
  EXPECT_TRUE(companion_.PeerClosed());
}


// The program's start-up and frames in this process: the wallpaper game run
// with "-wallpaper" against the test's companion on the start-up port.
class WallpaperRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vesker_ResetEngine();
    Console().clear();
    Console_SetOutputCallback(Collect);
    std::string pattern = (std::filesystem::temp_directory_path() / "wallpaper_run_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const gamekit::BuiltGame game =
        gamekit::BuildGame(gamekit::LoadGameDescription(std::string(ENGINE_TEST_SOURCE_DIR) + "/wallpaper_game"));
    std::ofstream(dir_ + "/game.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(game.bytes.data()), static_cast<std::streamsize>(game.bytes.size()));
    setenv("WP_MODE", "plain", 1);
    // Far more frames than the 20 turns the test allows, so the run ends by max_turns.
    setenv("WP_FRAMES", "100000", 1);
    // Has to be set before Vesker_Run, which makes its link to this port during start-up. TearDown
    // puts the usual port back, as the setting would otherwise stay for later tests.
    NetworkManager_SetStartPort(companion_.Port());
  }
  void TearDown() override {
    NetworkManager_SetStartPort(kWallpaperLinkPort);
    unsetenv("WP_MODE");
    unsetenv("WP_FRAMES");
    Console_SetOutputCallback(nullptr);
    Vesker_ResetEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // What AfterTurn and the test share. The state of the main loop and the link is copied on each
  // turn, so after Vesker_Run has returned the fields still show the last turn.
  struct Turns {
    Companion* companion = nullptr;
    int turn = 0;
    bool accepted = false;
    uint64_t wallpaper_turns = 0;
    bool link_made = false;
  };
  static void AfterTurn(void* user) {
    Turns* t = static_cast<Turns*>(user);
    ++t->turn;
    t->wallpaper_turns = MainLoop_State().wallpaper_turns;
    t->link_made = NetworkManager_Get() != nullptr;
    // The connect was begun at start-up and waits in the listener's queue, so it can be taken
    // after the first turn.
    if (t->turn == 1) {
      t->accepted = t->companion->Accept();
      if (t->accepted) t->companion->Send(Frame("{\"type\": \"connected\"}"));
    }
    // Both messages go out in one Send, so that the link can find them in one read and deliver
    // both in the same frame.
    if (t->turn == 10 && t->accepted) {
      t->companion->Send(Frame("{\"type\": \"config_update\", \"value\": {\"n\": 1}}") +
                         Frame("{\"type\": \"subscription_data\", \"value\": {\"t\": 2}}"));
    }
  }

  Companion companion_;
  std::string dir_;
};

TEST_F(WallpaperRunTest, StartUpConnectsAndTheUpdatePhaseDeliversTheEvents) {
  Turns turns;
  turns.companion = &companion_;
  VeskerRunOptions options;
  options.max_turns = 20;
  options.after_turn = AfterTurn;
  options.user = &turns;
  // Must outlive the run, because argv holds a pointer into this string.
  const std::string game = dir_ + "/game.win";
  const char* argv[] = {"vesker", "-game", game.c_str(), "-wallpaper"};
  Vesker_Run(4, argv, options);
  const std::string& out = Console();
  EXPECT_TRUE(turns.accepted) << out;
  EXPECT_TRUE(turns.link_made);
  EXPECT_EQ(turns.wallpaper_turns, 20u) << "the occlusion rule counts the turns";
  EXPECT_NE(out.find("Connecting to 127.0.0.1:" + std::to_string(companion_.Port()) + "...\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("wp: bg 1 real"), std::string::npos) << out;
  // Both messages of the one packet in the same frame, in order.
  const std::string config_line = "wp: config {\"n\":1.0} at ";
  const std::string data_line = "wp: data {\"t\":2.0} at ";
  const size_t config_at = out.find(config_line);
  const size_t data_at = out.find(data_line);
  ASSERT_NE(config_at, std::string::npos) << out;
  ASSERT_NE(data_at, std::string::npos) << out;
  EXPECT_LT(config_at, data_at);
  // atoi starts right behind "at " and stops at the end of the digits, so the two frame numbers
  // are compared and not the lines.
  EXPECT_EQ(std::atoi(out.c_str() + config_at + config_line.size()), std::atoi(out.c_str() + data_at + data_line.size()));
  // The packet is sent after turn 10 has ended, so frame 11 is the earliest that can handle it.
  EXPECT_GE(std::atoi(out.c_str() + config_at + config_line.size()), 11);
  const std::vector<std::string> sent = companion_.Messages();
  size_t definitions = 0;
  for (const std::string& m : sent) definitions += m.rfind("{\"type\":\"config_definition\"", 0) == 0 ? 1 : 0;
  EXPECT_GE(definitions, 1u) << "sent again after \"connected\"";
}

}  // namespace

namespace {

TEST(WallpaperModeTest, TheModeComesFromTheCommandLine) {
  struct Case {
    const char* text;
    bool active;
    int32_t monitor_mode;
    int32_t monitor_index;
  };
  // The expected modes are 0 for main or no option, 1 for a numbered monitor and 2 for span; the
  // index is -1 unless a number was given. The last case shows that -monitor is taken in even when
  // the wallpaper mode is off.
  const Case cases[] = {
      {"vesker", false, 0, -1},
      {"vesker -wallpaper", true, 0, -1},
      {"vesker -wallpaper -monitor span", true, 2, -1},
      {"vesker -wallpaper -monitor main", true, 0, -1},
      {"vesker -wallpaper -monitor 1", true, 1, 1},
      {"vesker -monitor 2", false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The settings are cleared first, so options of the case before do not carry over.
    // WallpaperMode_FromSettings comes last, as it reads what the parsing stored.
    EngineSettings_Reset();
    CommandLine_SetText(c.text);
    Vesker_ParseCommandLine();
    WallpaperMode_FromSettings();
    EXPECT_EQ(Wallpaper_IsActive(), c.active);
    EXPECT_EQ(WallpaperMode().monitor_mode, c.monitor_mode);
    EXPECT_EQ(WallpaperMode().monitor_index, c.monitor_index);
  }
  // Text, settings and mode belong to the whole process, so all three are put back for the tests
  // that follow.
  CommandLine_Reset();
  EngineSettings_Reset();
  WallpaperMode_Reset();
  EXPECT_FALSE(Wallpaper_IsActive());
}

}  // namespace

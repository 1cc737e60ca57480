// The network built-ins over real loopback sockets: sockets and servers of
// this process talking to each other, the table's limits, the settings, the
// events and their keys, and the socket layer's texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>

#include "net/net_fixture.h"
#include "net/zz_server.h"
#include "pal/net_socket.h"

namespace {

using net_test::Event;
using net_test::NetTest;

// Drives the built-ins by name through the fixture and checks each call three ways: its return
// value, the log lines and the events queued for the game. Sockets and servers share one table of
// ids, so an id from a create call can be looked up with Network_Entry to see the state behind it.
// Events whose arrival depends on the network are collected with EventsUntil, while TakeEvents
// reads what is already queued. Event types seen here are 1 for a connection, 2 for a
// disconnection and 4 for the result of an asynchronous connect. Several tests change process-wide
// settings, the clock or the table, so the order of steps inside a test matters.
class NetworkBuiltins : public NetTest {};

// The index of a built-in is part of what is pinned, so inserting a row in the middle fails here
// even if every name still exists.
TEST_F(NetworkBuiltins, RowsAtTheirIndicesWithTheirCounts) {
  // Each pair is a name and its declared argument count. The -1 of network_set_config goes with a
  // call that takes a varying number: the tests below pass it one, two or three arguments.
  const std::pair<const char*, int> rows[] = {
      {"network_create_socket", 1}, {"network_create_socket_ext", 2}, {"network_create_server", 3},
      {"network_create_server_raw", 3}, {"network_connect", 3}, {"network_connect_raw", 3},
      {"network_connect_async", 3}, {"network_connect_raw_async", 3}, {"network_send_packet", 3},
      {"network_send_raw", 3}, {"network_send_broadcast", 3}, {"network_send_udp", 5},
      {"network_send_udp_raw", 5}, {"network_resolve", 1}, {"network_destroy", 1},
      {"network_set_timeout", 3}, {"network_set_config", -1},
  };
  // The number 17 stands here and in the loop bound, so a new built-in needs both changed along
  // with its row. The assertion stops the test before the loop asks for an index that may not
  // exist.
  ASSERT_EQ(BuiltinFunction_Count(), 17);
  for (int i = 0; i < 17; ++i) {
    const char* name = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(BuiltinFunction_Get(i, &name, nullptr, &count));
    EXPECT_STREQ(name, rows[i].first);
    EXPECT_EQ(count, rows[i].second) << name;
  }
}

TEST_F(NetworkBuiltins, ResolveGivesTheIPv4LoopbackForLocalhost) {
  // Whatever the hosts file lists first (see name_resolution_test.cpp for
  // names with both kinds of address).
  RValue r = Call("network_resolve", {Str("localhost")});
  EXPECT_STREQ(RValue_GetStringOrEmpty(&r), "127.0.0.1");
  // (An unknown name is asked only inside the namespaces of
  // name_resolution_test.cpp, where no query can leave the machine.)
}

// Pins how addresses are printed in logs and events: IPv4 inside IPv6 is shown as plain IPv4, and
// IPv6 with a port gets brackets.
TEST_F(NetworkBuiltins, AddressTexts) {
  char text[96];
  sockaddr_in6 mapped = pal::net::MappedAddress(htonl(0x7F000001), htons(6510));
  ASSERT_TRUE(pal::net::AddressPortText(mapped, text, sizeof text));
  EXPECT_STREQ(text, "127.0.0.1:6510");
  ASSERT_TRUE(pal::net::AddressText(reinterpret_cast<sockaddr*>(&mapped), sizeof mapped, text, sizeof text));
  EXPECT_STREQ(text, "127.0.0.1");
  sockaddr_in6 link{};
  link.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1", &link.sin6_addr);
  // A link-local address means nothing without its interface, so the scope id must survive into
  // the text as %3.
  link.sin6_scope_id = 3;
  link.sin6_port = htons(6510);
  ASSERT_TRUE(pal::net::AddressPortText(link, text, sizeof text));
  EXPECT_STREQ(text, "[fe80::1%3]:6510");
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "127.1.2.3", &v4.sin_addr);
  ASSERT_TRUE(pal::net::AddressText(reinterpret_cast<sockaddr*>(&v4), sizeof v4, text, sizeof text));
  EXPECT_STREQ(text, "127.1.2.3");
  sockaddr_in6 global{};
  global.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::5", &global.sin6_addr);
  // The scope id is set on purpose: for a global address it must not show up, so the text has no
  // %7.
  global.sin6_scope_id = 7;
  ASSERT_TRUE(pal::net::AddressText(reinterpret_cast<sockaddr*>(&global), sizeof global, text, sizeof text));
  EXPECT_STREQ(text, "2001:db8::5");
}

TEST_F(NetworkBuiltins, LocalAddressesAndConnectedState) {
  Network_LogLocalAddresses();
  EXPECT_TRUE(Logged("Local addresses ---"));
  EXPECT_TRUE(Logged("Host name is "));
  EXPECT_TRUE(Logged("\n---------------------------------------------------------------------------------\n") ||
              Logged("---------------------------------------------------------------------------------\n"));
  EXPECT_TRUE(Network_IsWindows8OrNewer());
  // The result depends on the machine that runs the test, so only the two permitted values are
  // checked, not which one it is.
  const int32_t connected = Network_IsConnected();
  EXPECT_TRUE(connected == 0 || connected == 2);
}

TEST_F(NetworkBuiltins, ErrorTexts) {
  // One function serves both errno values and the resolver's EAI codes; in glibc the latter are
  // negative and cannot collide with the former. The texts are compared to the letter, trailing
  // newline included.
  const std::pair<int, const char*> cases[] = {
      {EINTR, "Error (WSAEINTR): interrupted system call\n"},
      {EBADF, "Error (WSAEBADF): bad file number\n"},
      {EACCES, "Error (WSAEACCES): permission denied\n"},
      {EFAULT, "Error (WSAEFAULT): bad address\n"},
      {EINVAL, "Error (WSAEINVAL): invalid argument\n"},
      {EMFILE, "Error (WSAEMFILE): too many open files\n"},
      {EWOULDBLOCK, "Error (WSAEWOULDBLOCK): operation would block\n"},
      {EINPROGRESS, "Error (WSAEINPROGRESS): operation now in progress\n"},
      {EALREADY, "Error (WSAEALREADY): operation already in progress\n"},
      {ENOTSOCK, "Error (WSAENOTSOCK): socket operation on non-socket\n"},
      {EDESTADDRREQ, "Error (WSAEDESTADDRREQ): destination address required\n"},
      {EPROTOTYPE, "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"},
      {EPROTONOSUPPORT, "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"},
      {EOPNOTSUPP, "Error (WSAEOPNOTSUPP): operation not supported on socket\n"},
      {ETIMEDOUT, "Error (WSAETIMEDOUT): Connection timed out.\n"},
      {ECONNREFUSED, "Error (WSAECONNREFUSED): Connection refused.\n"},
      {EAI_NONAME, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
      {EAI_SERVICE, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(pal::net::ErrorText(code), text) << code;
  // A code without a text gives null, not an empty string, so a caller has to test the result
  // before printing it.
  EXPECT_EQ(pal::net::ErrorText(ENOENT), nullptr);
}

TEST_F(NetworkBuiltins, BindRetriesOnceAndATakenPortStaysTaken) {
  // The server keeps listening on its port for the whole test, which is what makes that port
  // taken.
  auto [server, port] = Server(0);
  ClearLines();
  // SO_REUSEADDR does not let a second TCP socket bind a port that another is listening on, so the
  // retry fails as well. The three log lines checked next show the order: first failure, retry,
  // final failure.
  const double id = CallNum("network_create_socket_ext", {Num(0), Num(port)});
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(Logged("Can't bind port\n"));
  EXPECT_TRUE(Logged("Setting SO_REUSEADDR and retrying..."));
  EXPECT_TRUE(Logged("Can't bind port even with SO_REUSEADDR\n"));
  // A free port binds at the first try.
  ClearLines();
  // Port 0 lets the system choose a free port, so this bind cannot meet a taken one. The lines
  // were cleared before it, otherwise the earlier failures would still be found.
  EXPECT_GE(CallNum("network_create_socket_ext", {Num(1), Num(0)}), 0);
  EXPECT_FALSE(Logged("Can't bind port"));
}

TEST_F(NetworkBuiltins, SyncNonRawConnectToAServerOfThisProcess) {
  auto [server, port] = Server(0);
  const int client = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_GE(client, 0);
  // A non-raw connect returns 0 only when the handshake is through, not merely when TCP has
  // connected; the log line below confirms it.
  EXPECT_EQ(CallNum("network_connect", {Num(client), Str("127.0.0.1"), Num(port)}), 0);
  EXPECT_TRUE(Logged("Handshake completed."));
  // The wait left the socket non-blocking.
  EXPECT_NE(fcntl(Network_Entry(client)->socket->Fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(std::string(Network_Entry(client)->socket->m_addressText), "127.0.0.1:" + std::to_string(port));
  // TakeEvents is used instead of EventsUntil: the server's connect event must already be queued
  // when the synchronous connect returns.
  std::vector<Event> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 1);
  // In a connect event "id" names the server and "socket" the new table entry made for the
  // accepted client. The port is the one the server listens on, not the client's own.
  EXPECT_EQ(events[0]["id"], std::to_string(server));
  EXPECT_EQ(events[0]["port"], std::to_string(port));
  // Here the address keeps its mapped form, unlike the socket's m_addressText above and the
  // datagram events, which show plain 127.0.0.1.
  EXPECT_EQ(events[0]["ip"], "::ffff:127.0.0.1");
  const int accepted = std::atoi(events[0]["socket"].c_str());
  EXPECT_TRUE(Network_Entry(accepted)->server_client);
  // Packets both ways, in order; no "message_type".
  const int32_t b = Buffer("ping-bytes");
  // The result counts the bytes put on the wire, with a 12-byte header before the payload: 4 + 12
  // = 16, and 10 + 12 = 22 for the next call.
  EXPECT_EQ(CallNum("network_send_packet", {Num(client), Num(b), Num(4)}), 16);
  EXPECT_EQ(CallNum("network_send_packet", {Num(client), Num(b), Num(10)}), 22);
  // A size past the buffer sends nothing.
  EXPECT_EQ(CallNum("network_send_packet", {Num(client), Num(b), Num(11)}), -1);
  events = EventsUntil(2);
  // TCP may deliver both packets in one read. Two events with payloads of 4 and 10 bytes show that
  // the receiver splits the stream by the headers and strips them.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "ping");
  EXPECT_EQ(std::string(events[1].payload.begin(), events[1].payload.end()), "ping-bytes");
  // A data event carries the id of the receiving entry, so on the server's side it is the accepted
  // socket and not the server.
  EXPECT_EQ(events[0]["id"], std::to_string(accepted));
  EXPECT_EQ(events[0]["size"], "4");
  EXPECT_FALSE(events[0].Has("message_type"));
  EXPECT_EQ(CallNum("network_send_packet", {Num(accepted), Num(b), Num(10)}), 22);
  events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], std::to_string(client));
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "ping-bytes");
  // The client leaves: a disconnect event with the same keys.
  Call("network_destroy", {Num(client)});
  events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 2);
  EXPECT_EQ(events[0]["socket"], std::to_string(accepted));
  // The accepted entry is given back without a network_destroy from the game, so its id may be
  // handed out again after the disconnect event.
  EXPECT_FALSE(Network_Entry(accepted)->in_use);
}

TEST_F(NetworkBuiltins, AsyncConnectPostsItsResult) {
  auto [server, port] = Server(0);
  const int client = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  // The asynchronous form returns the socket's id at once, not 0; success or failure follows in an
  // event of type 4.
  EXPECT_EQ(CallNum("network_connect_async", {Num(client), Str("127.0.0.1"), Num(port)}), client);
  // This is the same field that option 1 of network_set_config sets. Left on after the call, it
  // would still be on for later connects.
  EXPECT_FALSE(Network_Settings().async_connect);  // restored
  std::vector<Event> events = EventsUntil(2);
  ASSERT_EQ(events.size(), 2u);
  // Two events are due, the server's connect and the client's result, and their order is not
  // fixed, so the result is picked by type.
  const Event& result = events[0].Type() == 4 ? events[0] : events[1];
  EXPECT_EQ(result.Type(), 4);
  EXPECT_EQ(result["succeeded"], "1");
  EXPECT_EQ(result["socket"], std::to_string(client));
  EXPECT_EQ(result["id"], std::to_string(client));
  EXPECT_EQ(result["port"], std::to_string(port));
  // A raw async connect to a port nobody listens on fails with 0.
  const int lone = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  // With the server gone its port has no listener, which gives the next connect an address that
  // refuses it.
  Call("network_destroy", {Num(server)});
  // Clears whatever the destroyed server left behind, so that the one event awaited below is the
  // result for the lone socket.
  DropEvents();
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(lone), Str("127.0.0.1"), Num(port)}), lone);
  events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 4);
  EXPECT_EQ(events[0]["succeeded"], "0");
}

TEST_F(NetworkBuiltins, RefusedAndTimedOutConnects) {
  // A port nobody listens on.
  const int probe = pal::net::Open(true);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  ASSERT_EQ(pal::net::Bind(probe, any), 0);
  const int free_port = pal::net::LocalPort(probe);
  pal::net::Close(probe);
  const int a = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ClearLines();
  // Only the sign is checked here; the exact cause, ECONNREFUSED, is read from the log line.
  EXPECT_LT(CallNum("network_connect_raw", {Num(a), Str("127.0.0.1"), Num(free_port)}), 0);
  EXPECT_TRUE(Logged("Socket(" + std::to_string(a) + "): Connection to 127.0.0.1:" + std::to_string(free_port) +
                     " failed (" + std::to_string(ECONNREFUSED) + ")\n"))
      << Lines();
  // A listener whose backlog is full never answers: the timeout (200 ms).
  const int full = pal::net::Open(true);
  sockaddr_in6 loop = pal::net::MappedAddress(htonl(0x7F000001), 0);
  ASSERT_EQ(pal::net::Bind(full, loop), 0);
  // The listener is never asked to accept, so with a backlog of 0 its queue fills after very few
  // connections. Linux then leaves further attempts unanswered instead of refusing them.
  ASSERT_EQ(pal::net::Listen(full, 0), 0);
  const int full_port = pal::net::LocalPort(full);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int f = pal::net::Open(true);
    // The fillers must not block: once the queue is full, a blocking connect would hang the test
    // right here.
    pal::net::SetNonBlocking(f, true);
    sockaddr_in6 to = pal::net::MappedAddress(htonl(0x7F000001), htons(static_cast<uint16_t>(full_port)));
    pal::net::Connect(f, to);
    fillers.push_back(f);
  }
  // Option 0 is the connect timeout in milliseconds.
  CallNum("network_set_config", {Num(0), Num(200)});
  const int b = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ClearLines();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallNum("network_connect_raw", {Num(b), Str("127.0.0.1"), Num(full_port)}), -1);
  const auto spent = std::chrono::steady_clock::now() - start;
  // The lower bound sits a little under 200 ms to allow for timer differences. The upper one shows
  // that the configured value was used, since the default would take 50 seconds.
  EXPECT_GE(spent, std::chrono::milliseconds(150));
  EXPECT_LT(spent, std::chrono::milliseconds(5000));
  EXPECT_TRUE(Logged("failed (timeout)\n")) << Lines();
  // The default 50 s on a clock that runs a second a reading.
  CallNum("network_set_config", {Num(0), Num(50000)});
  // The clock counts microseconds, so each reading adds 1,000,000, which is one second. The
  // 50-second timeout is then used up after about 50 readings, in little real time. The unary plus
  // turns the lambda into the plain function pointer that is expected.
  Network_SetClock(+[] {
    static int64_t now = 0;
    return now += 1000000;
  });
  const int d = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ClearLines();
  const auto fake_start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallNum("network_connect_raw", {Num(d), Str("127.0.0.1"), Num(full_port)}), -1);
  // The real clock must be back before the asynchronous part, which measures a timeout of 200 ms
  // in real time.
  Network_SetClock(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - fake_start, std::chrono::milliseconds(5000));
  EXPECT_TRUE(Logged("failed (timeout)\n")) << Lines();
  // An asynchronous connect there reports failure once the time is up.
  CallNum("network_set_config", {Num(0), Num(200)});
  const int e = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  DropEvents();
  // The call itself succeeds and returns the id; the timeout is noticed later, while EventsUntil
  // waits.
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(e), Str("127.0.0.1"), Num(full_port)}), e);
  const auto async_start = std::chrono::steady_clock::now();
  std::vector<Event> events = EventsUntil(1, 3000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "0");
  EXPECT_GE(std::chrono::steady_clock::now() - async_start, std::chrono::milliseconds(150));
  EXPECT_TRUE(Logged("Socket connection timed out"));
  // The fillers stay open until here because each of the timed connects above relies on the full
  // queue.
  for (int f : fillers) pal::net::Close(f);
  pal::net::Close(full);
}

TEST_F(NetworkBuiltins, SettingsAndTheirErrors) {
  const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  // A server of kind 1, datagram, lives in the same table as the socket. The socket-only options
  // are tried on its id further down.
  auto [server, port] = Server(1);
  EXPECT_EQ(CallNum("network_set_config", {Num(0), Num(1234)}), 0);
  EXPECT_EQ(Network_Settings().connect_timeout_ms, 1234);
  EXPECT_EQ(CallNum("network_set_config", {Num(1), Num(1)}), 0);
  EXPECT_TRUE(Network_Settings().async_connect);
  // Turned off again at once, as the setting applies to the whole process and not to one socket.
  CallNum("network_set_config", {Num(1), Num(0)});
  CallNum("network_set_config", {Num(2), Num(udp)});
  // Options 2 and 3 switch one flag on and off for the socket named by the second argument; 6 and
  // 7 do the same for multicast.
  EXPECT_TRUE(Network_Entry(udp)->socket->m_reliable);
  CallNum("network_set_config", {Num(3), Num(udp)});
  EXPECT_FALSE(Network_Entry(udp)->socket->m_reliable);
  EXPECT_EQ(CallNum("network_set_config", {Num(4), Num(udp)}), 0);
  CallNum("network_set_config", {Num(5), Num(udp), Str("chat")});
  EXPECT_STREQ(Network_Entry(udp)->socket->m_webSocketProtocol.get(), "chat");
  CallNum("network_set_config", {Num(6), Num(udp)});
  EXPECT_TRUE(Network_Entry(udp)->socket->m_multicast);
  CallNum("network_set_config", {Num(7), Num(udp)});
  EXPECT_FALSE(Network_Entry(udp)->socket->m_multicast);
  EXPECT_TRUE(Network_Entry(udp)->socket->m_joined.empty());
  // Ids above the table or free do nothing.
  EXPECT_EQ(CallNum("network_set_config", {Num(2), Num(5000)}), 0);
  const std::pair<int, const char*> server_errors[] = {
      {2, "unable to enable reliable UDP on a server it must be a socket"},
      {3, "unable to disable reliable UDP on a server it must be a socket"},
      {5, "unable to set WS Protocol on a server it must be a socket"},
  };
  // Option 5 is called here without its text argument, so the check for a server has to come
  // before that argument is read.
  for (const auto& [option, text] : server_errors) {
    EXPECT_TRUE(convert_test::Contains(Raised("network_set_config", {Num(option), Num(server)}), text)) << option;
  }
  // An unknown option raises an error even with nothing after it, whereas a known option with an
  // unusable id just returns 0.
  EXPECT_TRUE(convert_test::Contains(Raised("network_set_config", {Num(99)}), "network_set_config : unknown parameter"));
  EXPECT_EQ(CallNum("network_set_timeout", {Num(udp), Num(10), Num(20)}), 0);
  EXPECT_EQ(Network_Entry(udp)->socket->m_receiveTimeout, 10);
}

TEST_F(NetworkBuiltins, TableAndServerLimits) {
  // 1015 is the first client count refused and 1014, used further down, the highest accepted; at
  // the low end 0 is refused.
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_server", {Num(0), Num(0), Num(1015)}),
                                     "Maximum number of clients for server must be less than 1014 on this platform"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_server", {Num(0), Num(0), Num(0)}),
                                     "Maximum number of clients for server cannot be less than 1"));
  // Unsupported kinds fail in two ways: 2 and 7 raise an error that names the kind, while 8, 3, 4
  // and 5 below return -1.
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_server", {Num(2), Num(0), Num(4)}),
                                     "Error: Bluetooth not yet implemented"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_server", {Num(7), Num(0), Num(4)}),
                                     "Error: WSS not yet implemented"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_socket", {Num(2)}), "Error: Bluetooth not yet implemented"));
  auto [ok, port] = Server(0, false, 1014);
  EXPECT_GE(ok, 0);
  // Counted after the good server is made, so the later comparison shows that the failed creations
  // leave no system socket open.
  const int before = Socket_OpenCount();
  EXPECT_EQ(CallNum("network_create_server", {Num(8), Num(0), Num(4)}), -1);
  for (int kind : {3, 4, 5}) {
    ClearLines();
    EXPECT_EQ(CallNum("network_create_server", {Num(kind), Num(0), Num(4)}), -1) << kind;
    EXPECT_TRUE(Logged("Error: Can't open main server socket\n")) << kind;
  }
  EXPECT_EQ(Socket_OpenCount(), before);
  // Kinds without a system socket: connects fail, sends give -1.
  const int k4 = static_cast<int>(CallNum("network_create_socket", {Num(4)}));
  ASSERT_GE(k4, 0);
  EXPECT_FALSE(Network_Entry(k4)->socket->HasSystemSocket());
  const int32_t b = Buffer("x");
  EXPECT_LT(CallNum("network_send_udp", {Num(k4), Str("127.0.0.1"), Num(port), Num(b), Num(1)}), 0);
  // Every id taken: the next socket is refused.
  for (int i = 0; i < kSocketTableSize; ++i) {
    if (!Network_Entry(i)->in_use) CallNum("network_create_socket", {Num(0)});
  }
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_socket", {Num(0)}), "Cannot allocate any more sockets"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_create_server", {Num(0), Num(0), Num(4)}),
                                     "Cannot allocate anymore sockets"));
}

TEST_F(NetworkBuiltins, DestroyingAServerFreesItsClientsWithoutEvents) {
  auto [server, port] = Server(0, true);
  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) {
    const int c = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    EXPECT_EQ(CallNum("network_connect_raw", {Num(c), Str("127.0.0.1"), Num(port)}), 0);
    clients.push_back(c);
  }
  // All three accepts must have been seen before the server is destroyed, otherwise there would be
  // no accepted entries to check.
  std::vector<Event> events = EventsUntil(3);
  ASSERT_EQ(events.size(), 3u);
  std::vector<int> accepted;
  for (const Event& e : events) {
    EXPECT_EQ(e.Type(), 1);  // a raw server posts at accept
    accepted.push_back(std::atoi(e["socket"].c_str()));
  }
  Call("network_destroy", {Num(server)});
  for (int a : accepted) EXPECT_FALSE(Network_Entry(a)->in_use);
  // The clients still exist and their connections have just been cut. The extra poll gives a late
  // disconnect event the chance to appear, and none may.
  Network_Poll();
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(NetworkBuiltins, DatagramServerReportsItsIdAndTheSender) {
  auto [server, port] = Server(1);
  const int udp = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  // The socket was bound to port 0, so m_port holds the port the system chose. The server should
  // report it as the sender's.
  const int udp_port = Network_Entry(udp)->socket->m_port;
  const int32_t b = Buffer("datagram!");
  // Framing adds 12 bytes to datagrams too: 9 + 12 = 21. The raw form below sends just the 4
  // payload bytes.
  EXPECT_EQ(CallNum("network_send_udp", {Num(udp), Str("127.0.0.1"), Num(port), Num(b), Num(9)}), 21);
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(port), Num(b), Num(4)}), 4);
  std::vector<Event> events = EventsUntil(2);
  ASSERT_EQ(events.size(), 2u);
  // A datagram server has no accepted entries, so its data events carry the server's own id, with
  // the sender in "ip" and "port".
  EXPECT_EQ(events[0]["id"], std::to_string(server));
  EXPECT_EQ(events[0]["ip"], "127.0.0.1");
  EXPECT_EQ(events[0]["port"], std::to_string(udp_port));
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "datagram!");
  EXPECT_EQ(std::string(events[1].payload.begin(), events[1].payload.end()), "data");
  // A raw UDP socket given a framed datagram delivers the payload; an
  // empty datagram is dropped without an event.
  const int raw = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  const int raw_port = Network_Entry(raw)->socket->m_port;
  // Sent before the framed datagram, so an event for the empty one would come first and the
  // payload check for "dat" would fail.
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(raw_port), Num(b), Num(0)}), 0);
  EXPECT_EQ(CallNum("network_send_udp", {Num(udp), Str("127.0.0.1"), Num(raw_port), Num(b), Num(3)}), 15);
  events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::string(events[0].payload.begin(), events[0].payload.end()), "dat");
  EXPECT_EQ(events[0]["id"], std::to_string(raw));
  // Broadcast needs the size argument; a TCP socket is refused.
  EXPECT_EQ(CallNum("network_send_broadcast", {Num(udp), Num(raw_port), Num(b)}), -1);
  const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ClearLines();
  EXPECT_EQ(CallNum("network_send_broadcast", {Num(tcp), Num(raw_port), Num(b), Num(1)}), -1);
  EXPECT_TRUE(Logged("network_send_broadcast - can only send broadcast on UDP sockets\n"));
  // A bad socket id is logged and gives -1, but a bad buffer id, as in the last check, raises an
  // error.
  EXPECT_EQ(CallNum("network_send_broadcast", {Num(900), Num(raw_port), Num(b), Num(1)}), -1);
  EXPECT_TRUE(Logged("network_send_broadcast - invalid socket ID specified (900)\n"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_send_broadcast", {Num(udp), Num(raw_port), Num(777), Num(1)}),
                                     "Illegal Buffer ID"));
}

TEST_F(NetworkBuiltins, WebSocketKindsWithoutAWebSocketPeer) {
  const int ws = static_cast<int>(CallNum("network_create_socket", {Num(6)}));
  ASSERT_GE(ws, 0);
  // The address text holds the port, here 1, and the port argument is 0. The synchronous form
  // reports the failure in its result, the asynchronous one returns the id and posts "succeeded"
  // as 0.
  EXPECT_EQ(CallNum("network_connect", {Num(ws), Str("ws://127.0.0.1:1/"), Num(0)}), -1);
  EXPECT_EQ(CallNum("network_connect_async", {Num(ws), Str("ws://127.0.0.1:1/"), Num(0)}), ws);
  std::vector<Event> events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type(), 4);
  EXPECT_EQ(events[0]["succeeded"], "0");
  const int32_t b = Buffer("x");
  EXPECT_EQ(CallNum("network_send_packet", {Num(ws), Num(b), Num(1)}), -1);
  EXPECT_EQ(CallNum("network_send_raw", {Num(ws), Num(b), Num(1)}), -1);
  // A kind-6 server's client whose first bytes are no HTTP request is
  // dropped without events.
  // Plain names: the lambdas below capture them.
  const auto [server_id, port] = Server(6);
  const int server = server_id;
  const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(port)}), 0);
  // Waits until the server has counted the client, so that the later fall to 0 means it was
  // dropped and not that it never arrived.
  ASSERT_TRUE(PollUntil([&] { return Network_Entry(server)->server->m_clientCount == 1; }));
  CallNum("network_send_raw", {Num(tcp), Num(b), Num(1)});
  EXPECT_TRUE(PollUntil([&] { return Network_Entry(server)->server->m_clientCount == 0; }));
  // As the client never finished a WebSocket handshake, neither its arrival nor its removal is
  // announced to the game.
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(NetworkBuiltins, ConnectArgumentErrors) {
  EXPECT_TRUE(convert_test::Contains(Raised("network_connect", {Num(0), Str("127.0.0.1")}), "Illegal argument count"));
  // A negative id raises an error, while the unused id 77 below only gives -1, and destroying 5000
  // only writes a log line.
  EXPECT_TRUE(convert_test::Contains(Raised("network_connect", {Num(-1), Str("127.0.0.1"), Num(1)}),
                                     "Illegal socket index"));
  EXPECT_TRUE(convert_test::Contains(Raised("network_connect_raw", {Num(-1), Str("127.0.0.1"), Num(1)}),
                                     "Illegal socket index"));
  // A free id is refused without effect.
  EXPECT_EQ(CallNum("network_connect", {Num(77), Str("127.0.0.1"), Num(1)}), -1);
  ClearLines();
  Call("network_destroy", {Num(5000)});
  EXPECT_TRUE(Logged("FreeSocket: Specified socket 5000 invalid\n"));
}

TEST_F(NetworkBuiltins, TheTableClearEmptiesEveryEntryHandedOutSinceTheLastClear) {
  // An entry written through its pointer, and slots taken, are emptied by
  // the clear; a clear with nothing handed out since leaves the table empty.
  Network_ClearTable();
  // The second clear runs with nothing handed out in between, the case in which there is nothing
  // to empty.
  Network_ClearTable();
  // The first slot's number is kept, not assumed to be 0; the checks need only that slots come in
  // sequence and start again at the same one.
  const int32_t first = Network_AllocSocketSlot();
  ASSERT_GE(first, 0);
  EXPECT_EQ(Network_AllocSocketSlot(), first + 1);
  Network_ClearTable();
  EXPECT_EQ(Network_AllocSocketSlot(), first) << "the slots taken are free again";
  Network_ClearTable();
  // The table cannot see a write made through this pointer, so handing the pointer out must itself
  // count as a use. Otherwise the clear would pass over entry 700 and server_client would stay
  // set.
  SocketTableEntry* entry = Network_Entry(700);
  ASSERT_NE(entry, nullptr);
  entry->server_client = true;
  Network_ClearTable();
  EXPECT_FALSE(Network_Entry(700)->server_client);
  EXPECT_EQ(Network_AllocSocketSlot(), first);
  Network_ClearTable();
}

TEST_F(NetworkBuiltins, TheClosingWalksFreeEveryEntryPutInUseSinceTheLastClear) {
  // The walks are skipped while nothing was handed out since the last clear;
  // an entry put in use by either way after a clear must still be freed.
  const struct {
    const char* way;
    int32_t (*put_in_use)();
    void (*close)();
  } cases[] = {
      {"slot taken, all sockets closed", [] { return Network_AllocSocketSlot(); }, &Network_CloseAllSockets},
      {"slot taken, all freed", [] { return Network_AllocSocketSlot(); }, &Network_FreeAll},
      {"entry written, all sockets closed",
       [] {
         // Only the flag is set and no socket or server is created, so the walks must cope with an
         // entry that has nothing to close.
         Network_Entry(600)->in_use = true;
         return 600;
       },
       &Network_CloseAllSockets},
      {"entry written, all freed",
       [] {
         Network_Entry(600)->in_use = true;
         return 600;
       },
       &Network_FreeAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    // Every case starts from a cleared table, so that the use made in it is the first since the
    // clear.
    Network_ClearTable();
    c.close();  // nothing in use: harmless
    const int32_t id = c.put_in_use();
    ASSERT_GE(id, 0);
    c.close();
    // Looking the entry up hands it out again, so the second close has a reason to walk the table
    // and meets an entry already freed.
    EXPECT_FALSE(Network_Entry(id)->in_use);
    c.close();
    EXPECT_FALSE(Network_Entry(id)->in_use) << "closing twice";
  }
  Network_ClearTable();
  const int32_t first = Network_AllocSocketSlot();
  Network_ClearTable();
  // Runs straight after a clear, when the walk has nothing to do. The next slot must still be the
  // first one.
  Network_CloseAllSockets();
  EXPECT_EQ(Network_AllocSocketSlot(), first) << "the table is still empty";
  Network_ClearTable();
}

}  // namespace

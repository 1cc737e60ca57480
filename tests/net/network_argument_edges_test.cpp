// The network built-ins given arguments a script should not give: ports
// outside 0 to 65535, sizes past the buffer or negative, buffers and sockets
// that are gone. Every such call is refused without effect, and nothing
// reaches the loopback peers that a wrapped port or an unchecked size would
// reach.
#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "net/net_fixture.h"
#include "pal/net_socket.h"
#include "support/struct_values.h"
#include "value/exception.h"

namespace network_argument_edges {
namespace {

using net_test::Event;
using net_test::NetTest;

class NetworkArgumentEdges : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // Members by name: a struct argument's valueOf and toString.
    Value_SetNameResolvers(value_test::SlotIdFromName, value_test::FindByName);
  }
  // A socket of the kind bound to a port of the IPv4 loopback the system
  // picks (listening for a stream socket); its port.
  static int LoopbackSocket(bool stream, int* fd) {
    *fd = pal::net::Open(stream);
    if (*fd < 0) return -1;
    if (pal::net::Bind(*fd, pal::net::MappedAddress(htonl(0x7F000001), 0)) != 0) return -1;
    if (stream && pal::net::Listen(*fd, 8) != 0) return -1;
    return pal::net::LocalPort(*fd);
  }
  // Whether anything is waiting on the system socket within the time.
  static bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return pal::net::Poll(&p, 1, ms) > 0;
  }
};

TEST_F(NetworkArgumentEdges, PortsOutsideTheirRangeAreRefusedNotWrapped) {
  int listener = -1;
  int receiver = -1;
  const int tcp_port = LoopbackSocket(true, &listener);
  const int udp_port = LoopbackSocket(false, &receiver);
  ASSERT_GT(tcp_port, 0);
  ASSERT_GT(udp_port, 0);
  const int32_t b = Buffer("wrapped");
  // Each of these ports is tcp_port or udp_port once cut to 16 bits.
  for (const int delta : {65536, -65536, 65536 * 3}) {
    SCOPED_TRACE(delta);
    const int tcp_wrapped = tcp_port + delta;
    const int udp_wrapped = udp_port + delta;
    ClearLines();
    const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    EXPECT_EQ(CallNum("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(tcp_wrapped)}), -1);
    EXPECT_EQ(CallNum("network_connect_raw_async", {Num(tcp), Str("127.0.0.1"), Num(tcp_wrapped)}), -1);
    EXPECT_FALSE(Readable(listener, 50)) << "no connection reached the listener";
    const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
    EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_wrapped), Num(b), Num(7)}), -1);
    EXPECT_EQ(CallNum("network_send_udp", {Num(udp), Str("127.0.0.1"), Num(udp_wrapped), Num(b), Num(7)}), -1);
    EXPECT_FALSE(Readable(receiver, 50)) << "no datagram reached the receiver";
    // Nothing is bound or listening on the port the cut would give.
    const int in_use = Socket_OpenCount();
    EXPECT_EQ(CallNum("network_create_socket_ext", {Num(1), Num(udp_wrapped)}), -1);
    EXPECT_EQ(CallNum("network_create_server", {Num(0), Num(tcp_wrapped), Num(4)}), -1);
    EXPECT_EQ(CallNum("network_create_server_raw", {Num(1), Num(udp_wrapped), Num(4)}), -1);
    EXPECT_EQ(Socket_OpenCount(), in_use);
    EXPECT_TRUE(Logged("port " + std::to_string(udp_wrapped) + " is out of range")) << Lines();
    Call("network_destroy", {Num(tcp)});
    Call("network_destroy", {Num(udp)});
  }
  // Numbers past the 32-bit range name no port either (cut to 32 bits these
  // are tcp_port and udp_port).
  for (const double high : {4294967296.0, -4294967296.0, 4294967296.0 * 5}) {
    SCOPED_TRACE(high);
    const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
    EXPECT_EQ(CallNum("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(tcp_port + high)}), -1);
    EXPECT_EQ(CallNum("network_connect_raw_async", {Num(tcp), Str("127.0.0.1"), Num(tcp_port + high)}), -1);
    EXPECT_FALSE(Readable(listener, 50)) << "no connection reached the listener";
    const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
    EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_port + high), Num(b), Num(7)}), -1);
    EXPECT_EQ(CallNum("network_send_udp", {Num(udp), Str("127.0.0.1"), Num(udp_port + high), Num(b), Num(7)}), -1);
    EXPECT_FALSE(Readable(receiver, 50)) << "no datagram reached the receiver";
    const int in_use = Socket_OpenCount();
    EXPECT_EQ(CallNum("network_create_socket_ext", {Num(1), Num(udp_port + high)}), -1);
    EXPECT_EQ(CallNum("network_create_server", {Num(0), Num(tcp_port + high), Num(4)}), -1);
    EXPECT_EQ(Socket_OpenCount(), in_use);
    Call("network_destroy", {Num(tcp)});
    Call("network_destroy", {Num(udp)});
  }
  // A WebSocket URL's own port is checked by its parser; the port argument
  // that replaces it is checked too.
  const int ws = static_cast<int>(CallNum("network_create_socket", {Num(6)}));
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(ws), Str("ws://127.0.0.1/"), Num(tcp_port + 65536)}), -1);
  EXPECT_FALSE(Readable(listener, 50));
  // The ends of the range are ports.
  const int edge = static_cast<int>(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  EXPECT_GE(edge, 0);
  EXPECT_GT(Network_Entry(edge)->socket->m_port, 0);
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(edge), Str("127.0.0.1"), Num(65535), Num(b), Num(7)}), 7);
  pal::net::Close(listener);
  pal::net::Close(receiver);
}

TEST_F(NetworkArgumentEdges, SendsOfBadSizesBuffersAndSocketsAreRefused) {
  int receiver = -1;
  const int udp_port = LoopbackSocket(false, &receiver);
  ASSERT_GT(udp_port, 0);
  // Plain names: the lambdas below capture them.
  const auto [server_id, server_port] = Server(0, true);
  const int server = server_id;
  const int tcp_port = server_port;
  const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(tcp_port)}), 0);
  const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  const int32_t b = Buffer("12345678");
  const int32_t gone = Buffer("gone");
  Buffer_Free(gone);
  ASSERT_TRUE(PollUntil([&] { return Network_Entry(server)->server->m_clientCount == 1; }));
  // Destroyed after the accept, so that no client takes its id again.
  const int destroyed = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  Call("network_destroy", {Num(destroyed)});
  DropEvents();

  const struct {
    const char* label;
    int socket;  // -1: the TCP one or the UDP one, as the built-in takes
    int32_t buffer;
    double size;
  } cases[] = {
      {"one byte past the buffer", -1, b, 9},
      {"a negative size", -1, b, -1},
      {"2^31, negative once cut", -1, b, 2147483648.0},
      {"2^32 and one byte, one byte once cut", -1, b, 4294967297.0},
      {"a buffer freed", -1, gone, 1},
      {"a buffer never made", -1, 9999, 1},
      {"a negative buffer", -1, -3, 1},
      {"a socket destroyed", destroyed, b, 1},
      {"an id past the table", 1024, b, 1},
      {"a negative id", -5, b, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const double stream = c.socket == -1 ? tcp : c.socket;
    const double datagram = c.socket == -1 ? udp : c.socket;
    EXPECT_EQ(CallNum("network_send_packet", {Num(stream), Num(c.buffer), Num(c.size)}), -1);
    EXPECT_EQ(CallNum("network_send_raw", {Num(stream), Num(c.buffer), Num(c.size)}), -1);
    EXPECT_EQ(CallNum("network_send_udp", {Num(datagram), Str("127.0.0.1"), Num(udp_port), Num(c.buffer), Num(c.size)}),
              -1);
    EXPECT_EQ(
        CallNum("network_send_udp_raw", {Num(datagram), Str("127.0.0.1"), Num(udp_port), Num(c.buffer), Num(c.size)}),
        -1);
  }
  // A server's id where a socket is sent on.
  EXPECT_EQ(CallNum("network_send_packet", {Num(server), Num(b), Num(1)}), -1);
  EXPECT_EQ(CallNum("network_send_raw", {Num(server), Num(b), Num(1)}), -1);
  // A broadcast leaves the loopback: only a freed buffer, refused before
  // anything is sent (namespace_broadcast_test.cpp sends them).
  EXPECT_TRUE(convert_test::Contains(Raised("network_send_broadcast", {Num(udp), Num(udp_port), Num(gone), Num(1)}),
                                     "Illegal Buffer ID"));
  // Nothing arrived at either peer.
  EXPECT_FALSE(Readable(receiver, 100));
  PollUntil([] { return false; }, 200);
  for (const Event& e : TakeEvents()) EXPECT_NE(e.Type(), 3) << "data arrived: " << Text(e);
  // The sockets still work.
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_port), Num(b), Num(8)}), 8);
  EXPECT_TRUE(Readable(receiver, 3000));
  EXPECT_EQ(CallNum("network_send_raw", {Num(tcp), Num(b), Num(8)}), 8);
  std::vector<Event> events = EventsUntil(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Text(events[0]), "12345678");
  pal::net::Close(receiver);
}

TEST_F(NetworkArgumentEdges, ABufferArgumentOfAnotherReferenceKindIsATypeError) {
  int receiver = -1;
  const int udp_port = LoopbackSocket(false, &receiver);
  ASSERT_GT(udp_port, 0);
  const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  RValue map_ref;
  RValue_SetRef(&map_ref, 0x08000002, 0);
  const struct {
    const char* name;
    std::vector<RValue> args;
    int position;
  } cases[] = {
      {"network_send_packet", {Num(udp), map_ref, Num(1)}, 2},
      {"network_send_raw", {Num(udp), map_ref, Num(1)}, 2},
      {"network_send_broadcast", {Num(udp), Num(udp_port), map_ref, Num(1)}, 3},
      {"network_send_udp", {Num(udp), Str("127.0.0.1"), Num(udp_port), map_ref, Num(1)}, 4},
      {"network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_port), map_ref, Num(1)}, 4},
  };
  for (const auto& c : cases) {
    const std::string raised = Raised(c.name, c.args);
    EXPECT_TRUE(convert_test::Contains(raised, "argument " + std::to_string(c.position) + " incorrect type")) << c.name
                                                                                                             << raised;
    EXPECT_TRUE(convert_test::Contains(raised, "expecting a buffer")) << c.name << raised;
  }
  EXPECT_FALSE(Readable(receiver, 100)) << "nothing was sent";
  // A buffer's own reference is taken as its index.
  RValue buffer_ref;
  RValue_SetRef(&buffer_ref, kBufferRefTag, Buffer("by ref"));
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_port), buffer_ref, Num(6)}), 6);
  EXPECT_TRUE(Readable(receiver, 3000));
  pal::net::Close(receiver);
}

// What a struct argument's valueOf or toString does, and the number or text
// it then gives.
std::function<void()> g_argumentAction;
double g_argumentNumber = 0;

void ActingValueOf(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_argumentAction) g_argumentAction();
  RValue_SetReal(result, g_argumentNumber);
}

void ActingToString(RValue* result, CScriptObject*, CScriptObject*, int32_t, RValue*) {
  if (g_argumentAction) g_argumentAction();
  RValue_SetString(result, "chat");
}

// A struct argument whose valueOf throws to a handler outside (and gives
// what the call needs): the built-in stops there, so nothing reaches the
// peers and no socket is made, connected or destroyed.
TEST_F(NetworkArgumentEdges, ANumberThatThrowsToAHandlerOutsideStopsTheCall) {
  int receiver = -1;
  const int udp_port = LoopbackSocket(false, &receiver);
  ASSERT_GT(udp_port, 0);
  const auto [server_id, server_port] = Server(0, true);
  const int server = server_id;
  const int tcp = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(server_port)}), 0);
  const int udp = static_cast<int>(CallNum("network_create_socket", {Num(1)}));
  const int32_t b = Buffer("12345678");
  ASSERT_TRUE(PollUntil([&] { return Network_Entry(server)->server->m_clientCount == 1; }));
  DropEvents();
  const int idle = static_cast<int>(CallNum("network_create_socket", {Num(0)}));
  const RValue thrower = StructWithValueOf(ActingValueOf);
  const struct {
    const char* name;
    std::vector<RValue> args;
    double gives;  // the number the valueOf gives
  } cases[] = {
      {"network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(udp_port), Num(b), thrower}, 8},
      {"network_send_udp", {Num(udp), Str("127.0.0.1"), thrower, Num(b), Num(8)}, static_cast<double>(udp_port)},
      {"network_send_raw", {Num(tcp), Num(b), thrower}, 8},
      {"network_send_packet", {Num(tcp), thrower, Num(8)}, static_cast<double>(b)},
      {"network_create_socket", {thrower}, 1},
      {"network_create_socket_ext", {Num(1), thrower}, 0},
      {"network_create_server_raw", {Num(1), Num(0), thrower}, 4},
      {"network_connect_raw", {Num(idle), Str("127.0.0.1"), thrower}, static_cast<double>(server_port)},
      {"network_destroy", {thrower}, static_cast<double>(udp)},
      {"network_set_timeout", {Num(udp), thrower, Num(0)}, 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int open = Socket_OpenCount();
    g_argumentNumber = c.gives;
    g_argumentAction = [] { vm::g_exception_state.handler_found = true; };
    const double result = CallNum(c.name, c.args);
    g_argumentAction = nullptr;
    EXPECT_TRUE(Exception_HandlerFound());
    Exception_ResetState();
    EXPECT_LE(result, 0);
    EXPECT_EQ(Socket_OpenCount(), open);
  }
  EXPECT_NE(Network_Entry(udp)->socket, nullptr) << "not destroyed";
  EXPECT_NE(Network_Entry(udp)->socket->m_receiveTimeout, 1234) << "not set";
  EXPECT_FALSE(Readable(receiver, 100)) << "no datagram was sent";
  PollUntil([] { return false; }, 200);
  for (const Event& e : TakeEvents()) {
    EXPECT_NE(e.Type(), 3) << "data arrived: " << Text(e);
    EXPECT_NE(e.Type(), 1) << "a connection was made";
  }
  EXPECT_EQ(Network_Entry(server)->server->m_clientCount, 1);
  pal::net::Close(receiver);
}

// The protocol text of network_set_config's WebSocket option runs a toString
// that destroys the socket or throws: the text is read before the socket is
// looked up, so the call finds no socket (or stops) and sets nothing.
TEST_F(NetworkArgumentEdges, AProtocolTextThatDestroysTheSocketOrThrows) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throwing" : "destroying");
    const int ws = static_cast<int>(CallNum("network_create_socket", {Num(6)}));
    ASSERT_GE(ws, 0);
    g_argumentAction = [&] {
      if (throws) {
        vm::g_exception_state.handler_found = true;
      } else {
        Call("network_destroy", {Num(ws)});
      }
    };
    Call("network_set_config", {Num(5), Num(ws), StructWithToString(ActingToString)});
    g_argumentAction = nullptr;
    Exception_ResetState();
    if (throws) {
      ASSERT_NE(Network_Entry(ws)->socket, nullptr);
      EXPECT_EQ(Network_Entry(ws)->socket->m_webSocketProtocol, nullptr);
      Call("network_destroy", {Num(ws)});
    } else {
      EXPECT_FALSE(Network_Entry(ws) != nullptr && Network_Entry(ws)->in_use);
    }
  }
}

}  // namespace
}  // namespace network_argument_edges

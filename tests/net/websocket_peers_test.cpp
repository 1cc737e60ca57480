// WebSocket sockets against real peers on loopback: python3's websockets
// package as server (ws and wss, with a certificate made here) and as
// client of an engine kind-6 server, raw python sockets that send what a
// browser would not, and the engine's own client and server in one process.
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "net/net_fixture.h"
#include "net/websocket_client.h"

namespace ws_peers_test {

using net_test::CountOpenFds;
using net_test::Event;
using net_test::kPeerPrelude;
using net_test::NetTest;

// Drives sockets through the script function names and reads back events and log lines. Socket
// kind 6 is ws and 7 is wss. Event type 1 is a connect on a server, 2 a disconnect, 3 data and 4
// the result of an asynchronous connect. A data event's message_type is "1" for binary and "2" for
// text.
class WebSocketPeers : public NetTest {
 protected:
  void TearDown() override {
    // The variable belongs to the whole process, so a certificate set by one test would otherwise
    // still be trusted in the next. Removing it when it was not set does no harm.
    unsetenv("SSL_CERT_FILE");
    NetTest::TearDown();
  }
  // A self-signed certificate for localhost and 127.0.0.1 in the test's
  // folder: {certificate, key}.
  std::pair<std::string, std::string> MakeCertificate() {
    const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    // The tests connect by address, so the certificate needs the IP entry among its alternative
    // names besides localhost. The key is written without a passphrase, which lets the python
    // server load it unattended.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
                            "subjectAltName=DNS:localhost,IP:127.0.0.1 -days 1 -keyout '" +
                            key + "' -out '" + cert + "' >/dev/null 2>&1";
    // An EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return {cert, key};
  }
  // Searches the fixture's full record, so events that a test has already taken are found as well.
  std::vector<Event> EventsOfType(int type) const {
    std::vector<Event> out;
    for (const Event& e : all_events_) {
      if (e.Type() == type) out.push_back(e);
    }
    return out;
  }
  int Socket(int kind) { return static_cast<int>(CallNum("network_create_socket", {Num(kind)})); }
  // `options` selects the message type: 1 sends binary, 2 sends text. The result is the number of
  // payload bytes, without the WebSocket header, or -1 when the socket is closed.
  double SendRaw(int id, const std::string& bytes, int options) {
    return CallNum("network_send_raw", {Num(id), Num(Buffer(bytes)), Num(static_cast<double>(bytes.size())), Num(options)});
  }
  // The counterpart for sockets that use the engine's own handshake and packet framing. The count
  // returned covers the caller's bytes and not the framing around them.
  double SendPacket(int id, const std::string& bytes) {
    return CallNum("network_send_packet", {Num(id), Num(Buffer(bytes)), Num(static_cast<double>(bytes.size()))});
  }
};

// A websockets server: records the request, sends a binary, a text and a
// three-fragment message, pings, takes two messages and closes with 1001.
// "/missing" is answered 404 with a body.
const char* kWsServer = R"PY(
import asyncio, http, ssl
import websockets
mode, cert, key, out = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
log = []
stop = None
async def handler(ws):
    log.append("path=" + ws.path)
    log.append("proto=" + str(ws.subprotocol))
    await ws.send(b"\x00\x01binary")
    await ws.send("text message")
    await ws.send(["frag1-", "frag2-", "frag3"])
    pong = await ws.ping(b"are you there")
    await asyncio.wait_for(pong, 10)
    log.append("pong=ok")
    for i in range(2):
        m = await asyncio.wait_for(ws.recv(), 10)
        log.append("str:" + m if isinstance(m, str) else "bytes:" + m.decode())
    await ws.close(code=1001, reason="going away")
    with open(out, "w") as f: f.write(" ".join(log))
    stop.set_result(None)
async def process_request(path, headers):
    log.append("agent=" + headers.get("User-Agent", ""))
    if path == "/missing":
        stop.set_result(None)
        return (http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"no such place\nsecond line\n")
    return None
async def main():
    global stop
    stop = asyncio.get_running_loop().create_future()
    ctx = None
    if mode == "wss":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=ctx, subprotocols=["chat"],
                                process_request=process_request) as server:
        report(server.sockets[0].getsockname()[1])
        await asyncio.wait_for(stop, 30)
        await asyncio.sleep(0.2)
asyncio.run(main())
)PY";

struct ClientCase {
  bool secure;
  bool async;
};

// Joins the shared helpers with the parameter, so a single test body runs once for each
// combination of plain or TLS and blocking or asynchronous connect.
class WebSocketClientSessions : public WebSocketPeers, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(WebSocketClientSessions, AgainstAWebsocketsServer) {
  const ClientCase c = GetParam();
  // The python script reads its arguments by position, so plain ws runs still pass something for
  // both paths. The script opens them only in wss mode.
  std::string cert = "-", key = "-";
  if (c.secure) {
    std::tie(cert, key) = MakeCertificate();
    // Has to be set before the connect, or the self-signed certificate is refused during the TLS
    // handshake.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
  }
  // The server binds port 0 and reports the port the system chose, which is what comes back here
  // as text.
  const std::string port = StartPeer(std::string(kPeerPrelude) + kWsServer, {c.secure ? "wss" : "ws", cert, key, dir_ + "/results"});
  ASSERT_FALSE(port.empty());
  const int s = Socket(c.secure ? 7 : 6);
  // Config 5 holds the subprotocols to offer. They travel in the upgrade request, so this must
  // come before the connect; the server's log later shows "proto=chat".
  CallNum("network_set_config", {Num(5), Num(s), Str("chat")});
  const std::string url = std::string(c.secure ? "wss" : "ws") + "://127.0.0.1:" + port + "/game/room";
  if (c.async) {
    // The asynchronous call returns the socket's id at once. Success or failure arrives later as
    // an event of type 4.
    ASSERT_EQ(CallNum("network_connect_raw_async", {Num(s), Str(url), Num(0)}), s);
    std::vector<Event> result = EventsUntil(1, 10000);
    ASSERT_GE(result.size(), 1u) << Lines();
    EXPECT_EQ(result[0].Type(), 4);
    EXPECT_EQ(result[0]["succeeded"], "1") << Lines();
    EXPECT_EQ(result[0]["ip"], "127.0.0.1");
  } else {
    ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str(url), Num(0)}), 0) << Lines();
  }
  EXPECT_TRUE(Logged("WebSocket connection established"));
  std::vector<Event> data;
  // Messages can arrive in the same poll as the connect result, so the record is searched first
  // and the wait below covers just the remainder.
  for (const Event& e : all_events_) {
    if (e.Type() == 3) data.push_back(e);
  }
  // If one message is already there, this waits for two more.
  for (Event& e : EventsUntil(3 - data.size(), 10000)) data.push_back(std::move(e));
  ASSERT_EQ(data.size(), 3u) << Lines();
  // The literal is split because "\x01b" would be read as a single hex escape, b being a hex
  // digit. The explicit length of 8 is needed since the string starts with a zero byte.
  EXPECT_EQ(Text(data[0]), std::string("\x00\x01" "binary", 8));
  EXPECT_EQ(data[0]["message_type"], "1");
  EXPECT_EQ(Text(data[1]), "text message");
  EXPECT_EQ(data[1]["message_type"], "2");
  // The server sent this in three fragments; they must surface as one event that keeps the text
  // type of the first.
  EXPECT_EQ(Text(data[2]), "frag1-frag2-frag3");
  EXPECT_EQ(data[2]["message_type"], "2");
  // Two sends back to back, each with its type.
  EXPECT_EQ(SendRaw(s, "first", 1), 5);
  EXPECT_EQ(SendRaw(s, "second", 2), 6);
  // The server closes only after its ping was answered and both messages came in, so reaching this
  // line in the log takes a working pong as well.
  EXPECT_TRUE(PollUntil([] { return Logged("Lost connection to 127.0.0.1"); }, 10000)) << Lines();
  // The script writes its results before it lets the server stop, so the file is complete once the
  // process has ended.
  EXPECT_EQ(WaitPeer(), 0);
  // The agent comes first because it is logged while the request is examined, before the handler
  // runs. The prefixes "bytes:" and "str:" show that options 1 and 2 arrived as binary and text.
  EXPECT_EQ(ReadFile("results"), "agent=Kestrelon path=/game/room proto=chat pong=ok bytes:first str:second");
  // Closed is final: sends are refused.
  EXPECT_EQ(SendRaw(s, "late", 1), -1);
  EXPECT_TRUE(Logged("Attempted to send packet on closed WebSocket"));
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, WebSocketClientSessions,
                         ::testing::Values(ClientCase{false, false}, ClientCase{false, true}, ClientCase{true, false},
                                           ClientCase{true, true}),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                           // Gives readable test names such as WsSync and WssAsync instead of bare
                           // indexes.
                           return std::string(info.param.secure ? "Wss" : "Ws") + (info.param.async ? "Async" : "Sync");
                         });

// The server answers this path with 404 and a body of two lines. The blocking connect must return
// -1, and each body line must be logged separately behind the socket's id.
TEST_F(WebSocketPeers, ARefusedUpgradeLogsItsBodyAndFails) {
  const std::string port = StartPeer(std::string(kPeerPrelude) + kWsServer, {"ws", "-", "-", dir_ + "/results"});
  const int s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + port + "/missing"), Num(0)}), -1);
  const std::string id = std::to_string(s);
  EXPECT_TRUE(Logged("Socket(" + id + "): Bad HTTP response code from server (404)\n")) << Lines();
  EXPECT_TRUE(Logged("Socket(" + id + "): no such place\n")) << Lines();
  EXPECT_TRUE(Logged("Socket(" + id + "): second line\n")) << Lines();
}

TEST_F(WebSocketPeers, WssVerifiesTheCertificate) {
  // Without SSL_CERT_FILE the self-signed certificate is not trusted.
  const auto [cert, key] = MakeCertificate();
  // Also clears a value inherited from the environment in which the tests were started.
  unsetenv("SSL_CERT_FILE");
  const std::string port = StartPeer(std::string(kPeerPrelude) + kWsServer, {"wss", cert, key, dir_ + "/results"});
  const int s = Socket(7);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("wss://127.0.0.1:" + port + "/"), Num(0)}), -1);
  EXPECT_TRUE(Logged("TLS handshake failed (self-signed certificate)")) << Lines();
  // Trusted, but for another host: the name is checked too.
  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  // Drops the lines of the first attempt, so the check below concerns the second socket alone.
  ClearLines();
  const int t = Socket(7);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(t), Str("wss://127.0.0.2:" + port + "/"), Num(0)}), -1);
  EXPECT_FALSE(Logged("WebSocket connection established")) << Lines();
}

// A raw server answering the upgrade: with a wrong accept value, or with
// the right one and two frames in the same write; it then reads two of the
// engine's frames and checks their masks.
const char* kRawUpgradeServer = R"PY(
import base64, hashlib
mode, out = sys.argv[2], sys.argv[3]
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept(); c.settimeout(10)
req = b""
while b"\r\n\r\n" not in req:
    chunk = c.recv(4096)
    if not chunk: break
    req += chunk
lines = req.split(b"\r\n")
key = [l.split(b":", 1)[1].strip() for l in lines if l.lower().startswith(b"sec-websocket-key:")][0]
accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
if mode == "bad": accept = base64.b64encode(b"x" * 20)
resp = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n"
if mode == "frames":
    resp += bytes([0x82, 3]) + b"abc" + bytes([0x81, 2]) + b"hi"
if mode == "nostatus":
    resp = b"hello there\r\nUpgrade: websocket\r\n\r\n"
c.sendall(resp)
notes = [lines[0].decode(), str(len(base64.b64decode(key)))]
notes += [l.decode() for l in lines[1:] if l and not l.lower().startswith(b"sec-websocket-key")]
def exact(n):
    b = b""
    while len(b) < n:
        chunk = c.recv(n - len(b))
        if not chunk: raise EOFError
        b += chunk
    return b
if mode == "frames":
    masks = []
    for i in range(2):
        h = exact(2)
        assert h[1] & 0x80, "unmasked client frame"
        n = h[1] & 0x7F
        if n == 126: n = struct.unpack(">H", exact(2))[0]
        k = exact(4); masks.append(k)
        p = bytes(b ^ k[j % 4] for j, b in enumerate(exact(n)))
        notes.append("frame:%d:%s" % (h[0], p.decode()))
    notes.append("masks-differ" if masks[0] != masks[1] else "same-mask")
with open(out, "w") as f: f.write("\n".join(notes))
c.close()
)PY";

TEST_F(WebSocketPeers, TheUpgradeResponseIsChecked) {
  // In "bad" mode the accept value is the base64 form of 20 bytes, the same length as a real
  // digest. Checking the length or the encoding would let it pass; only comparing the value
  // refuses it.
  std::string port = StartPeer(std::string(kPeerPrelude) + kRawUpgradeServer, {"bad", dir_ + "/bad"});
  int s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + port), Num(0)}), -1);
  EXPECT_TRUE(Logged("WebSocket upgrade failed")) << Lines();
  EXPECT_FALSE(Logged("WebSocket connection established"));
  // A response without a status line.
  port = StartPeer(std::string(kPeerPrelude) + kRawUpgradeServer, {"nostatus", dir_ + "/nostatus"});
  // This peer answers with "hello there" where the status line belongs, while the upgrade header
  // after it looks normal. The connect has to fail on the first line.
  s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + port), Num(0)}), -1);
  EXPECT_TRUE(Logged("Socket(" + std::to_string(s) + "): Bad response (error code 71)\n")) << Lines();

  // The right accept and frames in the same read as the 101.
  port = StartPeer(std::string(kPeerPrelude) + kRawUpgradeServer, {"frames", dir_ + "/frames"});
  s = Socket(6);
  // The list is sent as written, in one header. The raw server's response names no protocol, and
  // the connect still succeeds.
  CallNum("network_set_config", {Num(5), Num(s), Str("proto-a, proto-b")});
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + port + "/p?q=1"), Num(0)}), 0) << Lines();
  // The server sends these two frames once, joined to its response. Bytes after the blank line
  // must therefore go on to the frame reader; if they were dropped, this wait would run out
  // without events.
  std::vector<Event> data = EventsUntil(2, 10000);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(Text(data[0]), "abc");
  EXPECT_EQ(data[0]["message_type"], "1");
  EXPECT_EQ(Text(data[1]), "hi");
  EXPECT_EQ(data[1]["message_type"], "2");
  EXPECT_EQ(SendRaw(s, "one", 2), 3);
  // 300 bytes need the two-byte length form, where "one" fits the short one, so the peer decodes
  // both with the mask in a different place.
  EXPECT_EQ(SendRaw(s, std::string(300, 'x'), 1), 300);
  // The peer asserts the mask bit on both frames, so an unmasked frame would end it with a
  // non-zero exit code.
  EXPECT_EQ(WaitPeer(), 0);
  const std::string request = ReadFile("frames");
  // Looks for single lines, so the order of the headers does not matter. The 16 after the request
  // line is the length of the decoded key. 129 is 0x81, a final text frame, and 130 is 0x82, a
  // final binary one. "masks-differ" has no line end because it is the last note.
  for (const std::string& line : std::vector<std::string>{
           std::string("GET /p?q=1 HTTP/1.1\n16\n"), "Host: 127.0.0.1:" + port + "\n", std::string("Upgrade: websocket\n"),
        std::string("Connection: Upgrade\n"), std::string("Sec-WebSocket-Version: 13\n"),
        std::string("Sec-WebSocket-Protocol: proto-a, proto-b\n"), std::string("User-Agent: Kestrelon\n"),
        std::string("frame:129:one\n"), "frame:130:" + std::string(300, 'x') + "\n", std::string("masks-differ")}) {
    EXPECT_NE(request.find(line), std::string::npos) << line << "\n" << request;
  }
}

TEST_F(WebSocketPeers, UrlsFromScripts) {
  int s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("http://127.0.0.1/"), Num(0)}), -1);
  EXPECT_TRUE(Logged("Invalid WebSocket URL 'http://127.0.0.1/'"));
  // A bad URL leaves two log lines: one with the parser's message and one from the connect call
  // that gave up on it.
  EXPECT_TRUE(Logged("Unable to parse WebSocket URL 'http://127.0.0.1/'"));
  // One past the highest port. The same socket is used again, since a refused URL does not use it
  // up.
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:65536/"), Num(0)}), -1);
  EXPECT_TRUE(Logged("Invalid WebSocket URL 'ws://127.0.0.1:65536/'"));
  // A header that would split the request is refused before connecting.
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:1/a b"), Num(0)}), -1);
  // The space in the URL above would break up the request line. Here the line break would let the
  // config value add a header of its own.
  CallNum("network_set_config", {Num(5), Num(s), Str("x\r\nInjected: 1")});
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:1/"), Num(0)}), -1);
  EXPECT_TRUE(Logged("Error opening WebSocket request"));
  // Kind 7 upgrades a ws URL, and its port 80 becomes 443 (nothing listens:
  // the connect fails, asynchronously here).
  const int t = Socket(7);
  ClearLines();
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(t), Str("ws://127.0.0.1"), Num(0)}), t);
  EXPECT_TRUE(Logged("Socket type is eSocketType_wss, but URL (ws://127.0.0.1) is insecure - upgrading to wss://\n"));
  // The port is read before any polling, so the change is made when the connect call takes the
  // URL, not when the connection is tried.
  EXPECT_EQ(Network_Entry(t)->socket->m_port, 443);
  std::vector<Event> result = EventsUntil(1, 10000);
  ASSERT_EQ(result.size(), 1u);
  // The call itself returned the socket's id as for a good connect; the failure shows up only in
  // this event.
  EXPECT_EQ(result[0]["succeeded"], "0");
}

// websockets clients of an engine kind-6 server. Raw: three messages (one in
// three fragments), their echoes, a ping. Framed: the handshake inside
// binary messages, then a packet each way.
const char* kWsClient = R"PY(
import asyncio
import websockets
port, mode, out = sys.argv[2], sys.argv[3], sys.argv[4]
notes = []
async def main():
    async with websockets.connect("ws://127.0.0.1:%s/chat" % port, open_timeout=10) as ws:
        if mode == "raw":
            await ws.send(b"bin-from-client")
            await ws.send("text-from-client")
            await ws.send(["f1-", "f2-", "f3"])
            for i in range(3):
                m = await asyncio.wait_for(ws.recv(), 10)
                notes.append(("str:" + m) if isinstance(m, str) else ("bytes:" + m.decode()))
            pong = await ws.ping(b"hey")
            await asyncio.wait_for(pong, 10)
            notes.append("pong")
        else:
            g = await asyncio.wait_for(ws.recv(), 10)
            notes.append("greeting" if g == GREETING else "bad greeting")
            await ws.send(struct.pack("<III", ANSWER_WORDS[0], ANSWER_WORDS[1], 16) + b"\0" * 4)
            conf = await asyncio.wait_for(ws.recv(), 10)
            notes.append("confirmed" if conf == struct.pack("<III", CONFIRM_WORDS[0], CONFIRM_WORDS[1], 12) else "bad")
            await ws.send(frame(b"hello engine"))
            back = await asyncio.wait_for(ws.recv(), 10)
            notes.append("back" if back == frame(b"hello python") else repr(back))
asyncio.run(main())
with open(out, "w") as f: f.write(" ".join(notes))
)PY";

TEST_F(WebSocketPeers, WebsocketsClientsOfARawServer) {
  // Server returns the socket's id and the port it listens on. With true it hands over raw
  // messages; with false its clients first go through the engine's handshake.
  auto [server, port] = Server(6, true);
  // This script connects to us and reports no port, hence the false and the ignored result.
  StartPeer(std::string(kPeerPrelude) + kWsClient, {std::to_string(port), "raw", dir_ + "/results"}, false);
  int echoed = 0;
  // The engine echoes every message with its type.
  PollUntil(
      [&] {
        for (Event& e : TakeEvents()) {
          if (e.Type() != 3) continue;
          // The event's id names the socket of the sending client, so the echo goes back to it.
          // Keeping the type matters: python returns str for text and bytes for binary, and the
          // results file records which.
          SendRaw(std::atoi(e["id"].c_str()), Text(e), e["message_type"] == "2" ? 2 : 1);
          ++echoed;
        }
        return echoed == 3;
      },
      10000);
  // After its third echo the client still sends a ping, waits for the pong and closes, so the
  // engine must go on serving while the process is awaited.
  EXPECT_EQ(WaitPeer(), 0) << Lines();
  // The comma expression takes the pending events, which adds them to the record, and yields false
  // for this turn. The next turn then finds the disconnect among them.
  PollUntil([&] { return !EventsOfType(2).empty() || (TakeEvents(), false); }, 5000);
  EXPECT_EQ(ReadFile("results"), "bytes:bin-from-client str:text-from-client str:f1-f2-f3 pong");
  EXPECT_EQ(EventsOfType(1).size(), 1u);
  EXPECT_EQ(EventsOfType(2).size(), 1u);
  const std::vector<Event> data = EventsOfType(3);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]["message_type"], "1");
  EXPECT_EQ(data[1]["message_type"], "2");
  EXPECT_EQ(Text(data[2]), "f1-f2-f3");
  EXPECT_TRUE(Logged("WebSocket handshake completed, switching to WS protocol."));
  // Code 1000 is the normal closure that the python client sends on leaving its `async with`
  // block.
  EXPECT_TRUE(Logged("Connection closed, error code 1000."));
  EXPECT_EQ(Network_Entry(server)->server->m_clientCount, 0);
}

// After the upgrade the server greets, the client answers, and the server confirms, all as binary
// messages. Only then does a packet go each way. The python side compares the exact bytes of every
// step it receives.
TEST_F(WebSocketPeers, WebsocketsClientOfAFramedServer) {
  auto [server, port] = Server(6, false);
  StartPeer(std::string(kPeerPrelude) + kWsClient, {std::to_string(port), "framed", dir_ + "/results"}, false);
  bool answered = false;
  PollUntil(
      [&] {
        for (Event& e : TakeEvents()) {
          if (e.Type() == 3 && Text(e) == "hello engine") {
            // The result is 12, the length of "hello python", although the client receives it with
            // framing around it.
            EXPECT_EQ(SendPacket(std::atoi(e["id"].c_str()), "hello python"), 12);
            answered = true;
          }
        }
        return answered;
      },
      10000);
  EXPECT_EQ(WaitPeer(), 0) << Lines();
  EXPECT_EQ(ReadFile("results"), "greeting confirmed back");
  // One connect for the client, though it passed through two handshakes.
  EXPECT_EQ(EventsOfType(1).size(), 1u);
}

// Raw sockets of a browser's shape and of no shape against kind-6 servers.
const char* kRawClients = R"PY(
import base64, hashlib
raw_port, framed_port, out = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
KEY = base64.b64encode(b"0123456789abcdef")
ACCEPT = base64.b64encode(hashlib.sha1(KEY + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
def request(key=True):
    r = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    if key: r += b"Sec-WebSocket-Key: " + KEY + b"\r\n"
    return r + b"Sec-WebSocket-Version: 13\r\n\r\n"
def masked(opcode, payload, key=b"\x01\x02\x03\x04"):
    assert len(payload) < 126
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))
def connect(port):
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    return c
def read_reply(c):
    r = b""
    while b"\r\n\r\n" not in r:
        chunk = c.recv(1)
        if not chunk: return None
        r += chunk
    return r
def closed(c):
    try:
        c.settimeout(10)
        while True:
            if c.recv(65536) == b"": return "closed"
    except ConnectionResetError:
        return "closed"
    except socket.timeout:
        return "open"
notes = []
# A ping and a data frame in one send.
a = connect(raw_port)
a.sendall(request())
reply = read_reply(a)
notes.append("accept-ok" if b"Sec-WebSocket-Accept: " + ACCEPT + b"\r\n" in reply else "accept-bad")
a.sendall(masked(9, b"ping-payload") + masked(2, b"data1"))
pong = a.recv(2 + 12)
notes.append("pong" if pong == bytes([0x8A, 12]) + b"ping-payload" else repr(pong))
# No key.
b = connect(raw_port); b.sendall(request(key=False)); notes.append("nokey-" + closed(b))
# Gone before the upgrade (state 4).
c = connect(raw_port); c.close()
time.sleep(0.2)
# A 2^63 length.
d = connect(raw_port); d.sendall(request()); read_reply(d)
d.sendall(bytes([0x82, 0xFF]) + b"\x80" + b"\0" * 7 + b"\1\2\3\4"); notes.append("huge-" + closed(d))
# A line of 1 MB.
e = connect(raw_port)
try:
    e.sendall(b"GET / HTTP/1.1\r\nX-Long: " + b"a" * 1000000 + b"\r\n\r\n")
except OSError:
    pass
notes.append("long-" + closed(e))
# Not a request at all.
f = connect(raw_port); f.sendall(b"\x16\x03\x01hello"); notes.append("nothttp-" + closed(f))
# LF-only lines.
g = connect(raw_port)
g.sendall(request().replace(b"\r\n", b"\n"))
notes.append("lf-" + ("upgraded" if b"101" in (read_reply_lf := g.recv(4096)) else repr(read_reply_lf)))
g.close()
# A framed server's client gone in state 1, after the greeting.
h = connect(framed_port); h.sendall(request()); read_reply(h)
greeting = h.recv(2 + 18)
notes.append("greeting" if greeting == bytes([0x82, 18]) + GREETING else repr(greeting))
h.close()
time.sleep(0.2)
a.close()
with open(out, "w") as f: f.write(" ".join(notes))
)PY";

TEST_F(WebSocketPeers, RawClientsOfKindSixServers) {
  // Two servers run side by side, since the script tries most of its clients on the raw one and a
  // last one on the framed one.
  auto [raw, raw_port] = Server(6, true);
  auto [framed, framed_port] = Server(6, false);
  StartPeer(std::string(kPeerPrelude) + kRawClients,
            {std::to_string(raw_port), std::to_string(framed_port), dir_ + "/results"}, false);
  // Allows more than the usual wait, as the script sleeps between clients and waits for several
  // connections to be closed on it.
  EXPECT_EQ(WaitPeer(20000), 0) << Lines();
  // The condition never holds, so this simply polls for 300 ms. The script closes its first socket
  // at the very end, and that disconnect still has to be noticed.
  PollUntil([] { return false; }, 300);
  // Moves what is pending into the record that the checks below read.
  TakeEvents();
  EXPECT_EQ(ReadFile("results"),
            "accept-ok pong nokey-closed huge-closed long-closed nothttp-closed lf-upgraded greeting");
  EXPECT_TRUE(Logged("): WS handshake failed ('Sec-WebSocket-Key' was not sent).\n"));
  EXPECT_TRUE(Logged("): WS handshake failed (request too large).\n"));
  EXPECT_TRUE(Logged("): WS handshake failed (first packet isn't a HTTP request).\n"));
  // The bytes of the bad first packet are logged one by one: printable ones as characters, others
  // as two hex digits.
  EXPECT_TRUE(Logged("Request data: 16 03 01 h e l l o\n"));
  // The number is 2^63, from the length bytes 0x80 and seven zeros. It must be printed unsigned,
  // or it would appear negative.
  EXPECT_TRUE(Logged("): WebSocket frame too large (9223372036854775808)\n"));
  std::vector<std::string> data;
  for (const Event& e : EventsOfType(3)) data.push_back(Text(e));
  // The ping that shared a send with this frame is answered with a pong and makes no data event.
  EXPECT_EQ(data, std::vector<std::string>{"data1"});
  // Raw server: the ping client, the huge-frame client and the LF client
  // connected; they and the one gone in state 4 disconnected. The framed
  // server's client gone in state 1 made no event.
  int raw_connects = 0, raw_disconnects = 0, framed_events = 0;
  for (const Event& e : all_events_) {
    if (e.Type() != 1 && e.Type() != 2) continue;
    // Connect and disconnect events carry the server's id, which tells the two servers apart.
    if (e["id"] == std::to_string(framed)) {
      ++framed_events;
    } else if (e.Type() == 1) {
      ++raw_connects;
    } else {
      ++raw_disconnects;
    }
  }
  // The clients without a key, with the long line and without an HTTP request were turned away
  // before the upgrade, so they add to neither count.
  EXPECT_EQ(raw_connects, 3);
  EXPECT_EQ(raw_disconnects, 4);
  EXPECT_EQ(framed_events, 0);
  // Refused and vanished clients must be taken off the count too, although some of them made no
  // event.
  EXPECT_EQ(Network_Entry(raw)->server->m_clientCount, 0);
  EXPECT_EQ(Network_Entry(framed)->server->m_clientCount, 0);
}

// The engine's client and server in one process through Network_Poll.
TEST_F(WebSocketPeers, EngineClientAndServerRawMessagesOfEveryLengthForm) {
  auto [server, port] = Server(6, true);
  const int s = Socket(6);
  // The blocking call returns 0 only when the upgrade is done, and the server answering it lives
  // in this same process, so it has to make progress while the call runs.
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + std::to_string(port)), Num(0)}), 0)
      << Lines();
  std::vector<Event> connect = EventsUntil(1);
  ASSERT_EQ(connect.size(), 1u);
  ASSERT_EQ(connect[0].Type(), 1);
  // The connect event's "socket" is the server's side of the connection, a different id from `s`.
  // In the data events below, "id" tells which of the two sides received.
  const int client = std::atoi(connect[0]["socket"].c_str());
  // One size for each length form: within the header byte, in two bytes, and in eight.
  for (size_t n : {size_t{125}, size_t{300}, size_t{70000}}) {
    std::string bytes(n, '\0');
    // The size shifts the pattern, so the three messages start with different bytes (125, 44 and
    // 112) and a leftover of an earlier one would be noticed.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + n);
    EXPECT_EQ(SendRaw(s, bytes, 1), static_cast<double>(n));
    std::vector<Event> got = EventsUntil(1);
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(got[0]["id"], std::to_string(client));
    EXPECT_EQ(Text(got[0]), bytes) << n;
    EXPECT_EQ(got[0]["message_type"], "1");
    // These bytes are not valid UTF-8, yet they go out as text and must arrive unchanged: the type
    // is passed along without a check of the content.
    EXPECT_EQ(SendRaw(client, bytes, 2), static_cast<double>(n));
    got = EventsUntil(1);
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(got[0]["id"], std::to_string(s));
    EXPECT_EQ(Text(got[0]), bytes) << n;
    EXPECT_EQ(got[0]["message_type"], "2");
  }
}

// More messages in one read than a pass hands on at a time: each arrives
// once, in order.
TEST_F(WebSocketPeers, ABurstOfSmallMessagesArrivesOnceInOrder) {
  auto [server, port] = Server(6, true);
  const int s = Socket(6);
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + std::to_string(port)), Num(0)}), 0);
  // Takes the server's connect event out of the way, so that it is not counted among the 5000
  // messages.
  EventsUntil(1);
  constexpr int kCount = 5000;
  // No polling between the sends, so frames pile up. Each takes 7 bytes on the wire: 2 of header,
  // 4 of mask and 1 of payload.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(SendRaw(s, std::to_string(i % 10), 1), 1);
  std::vector<Event> got = EventsUntil(kCount, 20000);
  ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
  // The payload is the last digit of the index, so a lost, repeated or swapped message breaks the
  // sequence at that point.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Text(got[i]), std::to_string(i % 10)) << i;
  // Gives a message delivered twice another 100 ms to appear before the queue is checked.
  PollUntil([] { return false; }, 100);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(WebSocketPeers, EngineClientAndServerWithTheHandshake) {
  auto [server, port] = Server(6, false);
  const int s = Socket(6);
  // Unlike the raw call, this one also waits for the engine's handshake that follows the upgrade,
  // which is why the log line can be checked right away.
  ASSERT_EQ(CallNum("network_connect", {Num(s), Str("ws://127.0.0.1:" + std::to_string(port)), Num(0)}), 0)
      << Lines();
  EXPECT_TRUE(Logged("Handshake completed."));
  std::vector<Event> connect = EventsUntil(1);
  ASSERT_EQ(connect.size(), 1u);
  const int client = std::atoi(connect[0]["socket"].c_str());
  EXPECT_EQ(SendPacket(s, "to server"), 9);
  std::vector<Event> got = EventsUntil(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Text(got[0]), "to server");
  EXPECT_EQ(SendPacket(client, "to client"), 9);
  got = EventsUntil(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Text(got[0]), "to client");
  // The engine's packets travel as binary messages.
  EXPECT_EQ(got[0]["message_type"], "1");

  // The same asynchronously: a connect result after the handshake.
  const int t = Socket(6);
  ASSERT_EQ(CallNum("network_connect_async", {Num(t), Str("ws://127.0.0.1:" + std::to_string(port)), Num(0)}), t);
  bool succeeded = false;
  PollUntil([&] {
    for (const Event& e : TakeEvents()) {
      // The server's own connect event for this client can come through the same queue, so both
      // the type and the socket are compared.
      if (e.Type() == 4 && e["socket"] == std::to_string(t)) succeeded = e["succeeded"] == "1";
    }
    return succeeded;
  });
  EXPECT_TRUE(succeeded) << Lines();
}

TEST_F(WebSocketPeers, RestartAndDestroyLeaveNoSocketOpen) {
  // Taken before any socket exists, as the baseline for the last check. Socket_OpenCount covers
  // the engine's sockets, this the descriptors of the whole process.
  const int fds = CountOpenFds();
  {
    auto [server, port] = Server(6, true);
    for (int i = 0; i < 3; ++i) {
      const int s = Socket(6);
      ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:" + std::to_string(port)), Num(0)}), 0);
    }
    EventsUntil(3);
    EXPECT_EQ(Network_Entry(server)->server->m_clientCount, 3);
    // Three clients and their three accepted counterparts make six; the listening socket makes the
    // count exceed that.
    EXPECT_GT(Socket_OpenCount(), 6);
    // No socket was destroyed singly, so the reset alone has to close the server, its clients and
    // the connecting side.
    Network_Reset();
    EXPECT_EQ(Socket_OpenCount(), 0);
  }
  // A socket destroyed while its TLS handshake runs (the server never
  // answers the hello).
  const std::string port = StartPeer(std::string(kPeerPrelude) + R"PY(
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0)); srv.listen(1)
report(srv.getsockname()[1])
c, _ = srv.accept()
c.recv(10)
time.sleep(10)
)PY");
  const int s = Socket(7);
  ASSERT_EQ(CallNum("network_connect_raw_async", {Num(s), Str("wss://127.0.0.1:" + port), Num(0)}), s);
  // Time for the TCP connection to open and the TLS hello to go out. The peer reads ten bytes and
  // then sleeps, so the handshake stays unfinished.
  PollUntil([] { return false; }, 300);
  EXPECT_EQ(Socket_OpenCount(), 1);
  CallNum("network_destroy", {Num(s)});
  EXPECT_EQ(Socket_OpenCount(), 0);
  // The pending connect ends with its socket: no result event may turn up for an id that is gone.
  EXPECT_TRUE(TakeEvents().empty());
  Network_Reset();
  EXPECT_EQ(CountOpenFds(), fds + 0) << "a system socket was left open";
}

}  // namespace ws_peers_test

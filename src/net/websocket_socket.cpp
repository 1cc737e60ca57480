// The WebSocket side of sockets of kinds 6 and 7: the client's connect,
// sends and receives through its WebSocketClient, and a kind-6 server's
// clients (the upgrade request, frames in and out).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console.h"
#include "net/socket_table.h"
#include "net/websocket.h"
#include "net/websocket_client.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"

namespace {
// Messages handed on in one pass of one socket.
constexpr int kMessageTurns = 4096;
}  // namespace

// ---- The client ------------------------------------------------------------------

int32_t zzSocket::ConnectWebSocket(const char* text, int32_t port, bool handshake_wanted) {
  // Returns 0 when the connection is up, and also 0 when an asynchronous connect has merely been
  // started; -1 means an unusable URL or a failed synchronous connect. The synchronous path blocks
  // in two stages, first the WebSocket connection and then, if wanted, the greeting handshake.
  WebSocketURL url;
  std::string error;
  if (!WebSocketURL::Parse(text, m_kind == eSocketType_wss, &url, &error)) {
    DebugOutputConsole.Output("%s\n", error.c_str());
    DebugOutputConsole.Output("Unable to parse WebSocket URL '%s'\n", text != nullptr ? text : "");
    return -1;
  }
  // A wss socket never connects in clear: an insecure URL is switched before the client is
  // created. Port 80 becomes 443, while another port, such as 8080, stays as written.
  if (m_kind == eSocketType_wss && !url.secure) {
    DebugOutputConsole.Output("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", text);
    url.secure = 1;
    if (url.port == 80) url.port = 443;
  }
  // An explicit port wins over the URL's and over the change to 443 above, so this has to come
  // after both; 0 keeps the URL's port.
  if (port != 0) url.port = port;
  m_webSocketUrl = std::make_unique<WebSocketURL>(url);
  std::snprintf(m_addressText, sizeof m_addressText, "%s", url.host.c_str());
  m_port = url.port;
  m_handshakeWanted = handshake_wanted;
  m_connectStart = Network_Now();
  StartWebSocketClient();
  // The outcome is not known yet in this mode: the pending flag stays true and m_handshakeWanted
  // keeps the caller's choice for later.
  if (Network_Settings().async_connect) {
    DebugOutputConsole.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                              handshake_wanted ? 1 : 0, m_id);
    return 0;
  }
  DebugOutputConsole.Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_id,
                            url.host.c_str());
  const int64_t timeout_ms = Network_Settings().connect_timeout_ms;
  // Bounded by the time-out on the network's clock and, should that clock
  // stand still, by twice the time-out of real time.
  const auto real_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * timeout_ms + 10);
  int32_t state = 0;
  for (;;) {
    // Waiting in short slices lets Network_PollServers run in between; a server in this same
    // program could otherwise not answer the connect.
    state = m_webSocket->Wait(50);
    if (state != 0) break;
    Network_PollServers();
    // Network_Now counts microseconds. With a time-out of 5000 ms, an elapsed 4,999,999 gives 4999
    // and waits on, while 5,000,000 ends the loop; real_end then lies 10,010 ms after it was set.
    if ((Network_Now() - m_connectStart) / 1000 >= timeout_ms || std::chrono::steady_clock::now() > real_end) break;
  }
  m_webSocketConnectPending = false;
  // Only 1 is success. A state still 0 here means the time-out ran, and it ends like a failed
  // connect.
  if (state != 1) {
    StopWebSocketClient();
    return -1;
  }
  if (handshake_wanted) {
    m_handshakeStep = 0;
    for (;;) {
      // 2 means finished and 0 failed; any other step is tried again after the servers have had a
      // turn. The deadline is the one the connect used, so a slow connect leaves less time here.
      const int32_t step = ProcessKZSHandshake();
      if (step == 2) break;
      if (step == 0 || std::chrono::steady_clock::now() > real_end) {
        StopWebSocketClient();
        Close();
        return -1;
      }
      Network_PollServers();
    }
  }
  DebugOutputConsole.Output("Socket(%d): Synchronous connection completed\n", m_id);
  return 0;
}

void zzSocket::StartWebSocketClient() {
  // The old client is destroyed before the new one is made, so one socket never has two. The URL
  // must be stored first; without it the socket is left with no client.
  m_webSocket.reset();
  if (m_webSocketUrl == nullptr) return;
  m_webSocket = std::make_unique<WebSocketClient>(m_id, *m_webSocketUrl, m_webSocketProtocol.get());
  m_webSocketConnectPending = true;
}

void zzSocket::StopWebSocketClient() {
  m_webSocket.reset();
  m_webSocketConnectPending = false;
}

long zzSocket::SendHandshakeMessage(const void* data, size_t size) {
  // Handshake messages go out without a packet header: as one binary message on the WebSocket
  // kinds, as plain bytes on the others.
  if (m_kind == eSocketType_ws || m_kind == eSocketType_wss) return SendWebSocket(data, size, false, false);
  return Send(data, size);
}

long zzSocket::SendWebSocket(const void* data, size_t size, bool framed, bool text) {
  // A socket with an owner is a server's client and writes its frames itself; one without an owner
  // needs a WebSocketClient to send through.
  if (m_owner == nullptr && m_webSocket == nullptr) return -1;
  // Room for the packet header is kept back whether or not one is added, so a framed message
  // cannot pass kWebSocketMessageCap.
  if (size > kWebSocketMessageCap - kPacketHeaderSize) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t length = size;
  // Header and payload are joined in one buffer so that they travel in a single WebSocket message.
  // An empty payload still sends its header.
  if (framed) {
    m_sendScratch.resize(size + kPacketHeaderSize);
    Packet_WriteHeader(m_sendScratch.data(), static_cast<uint32_t>(size));
    if (size > 0) std::memcpy(m_sendScratch.data() + kPacketHeaderSize, data, size);
    bytes = m_sendScratch.data();
    length = m_sendScratch.size();
  }
  if (m_owner != nullptr) {
    // Success reports the caller's size, not the bytes sent: 100 framed bytes return 100 although
    // the header went out as well.
    return SendServerFrame(bytes, length, text ? kWsOpText : kWsOpBinary) ? static_cast<long>(size) : -1;
  }
  return m_webSocket->Send(bytes, length, text) ? static_cast<long>(size) : -1;
}

bool zzSocket::ReceiveWebSocketClient() {
  if (m_webSocket == nullptr) return false;
  bool any = false;
  for (int turn = 0; turn < kMessageTurns; ++turn) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    bool text = false;
    if (!m_webSocket->Receive(&message, &size, &text)) break;
    any = true;
    // One packet a message: the whole message when raw, else the first
    // framed packet in it.
    m_cutter.Clear();
    // Clearing before and after confines the cutter to this message: a packet cut short at its end
    // is not completed from the next one.
    m_cutter.Begin(message, size);
    const uint8_t* packet = nullptr;
    size_t length = 0;
    bool malformed = false;
    if (m_cutter.Next(CutModeNow(), &packet, &length, &malformed)) {
      // The last argument is the message type: 2 for text, 1 for binary.
      DeliverPacket(length, packet, text ? 2 : 1);
    } else {
      DebugOutputConsole.Output("Got a WebSocket message, but UnpackKZS() didn't like it, dropping!\n");
    }
    m_cutter.Clear();
  }
  return any;
}

// ---- A kind-6 server's clients -----------------------------------------------------

bool zzSocket::SendServerFrame(const uint8_t* payload, size_t size, uint8_t opcode) {
  if (m_socket < 0) return false;
  // The longest header WebSocket allows: 2 fixed bytes, 8 of extended length and 4 of mask key.
  uint8_t header[14];
  const size_t n = WebSocket_WriteHeader(header, size, opcode, nullptr);
  return Send(header, n, payload, size) >= 0;
}

bool zzSocket::ParseWebSocketFrames(const uint8_t** message, size_t* size, bool* text, bool* drop) {
  *drop = false;
  // Bounded: every event consumes a frame of the read.
  for (;;) {
    // Control frames are dealt with here and do not reach the caller. It gets true once for each
    // whole message and calls again for the next; on false, *drop tells whether the client has to
    // go.
    const WebSocketEvent ev = m_frames.Next();
    switch (ev.kind) {
      case WebSocketEvent::kNone:
        return false;
      case WebSocketEvent::kMessage:
        *message = ev.data;
        *size = ev.size;
        *text = ev.text;
        return true;
      case WebSocketEvent::kPing:
        // A pong must carry the same payload as the ping it answers.
        SendServerFrame(ev.data, ev.size, kWsOpPong);
        continue;
      case WebSocketEvent::kPong:
        continue;
      case WebSocketEvent::kClose: {
        if (ev.has_code) {
          DebugOutputConsole.Output("Socket(%d): Connection closed, error code %d.\n", m_id, ev.code);
        } else {
          DebugOutputConsole.Output("Socket(%d): Connection closed, no error.\n", m_id);
        }
        // The close is answered (RFC 6455 5.5.1) and the server ends its
        // direction of the connection, as the protocol has servers do; the
        // client is disconnected when its peer then closes.
        const uint8_t code[2] = {static_cast<uint8_t>(ev.code >> 8), static_cast<uint8_t>(ev.code)};
        // The peer's code is sent back high byte first, so 1000 becomes 03 E8; a close without a
        // code is answered with an empty one.
        SendServerFrame(code, ev.has_code ? 2 : 0, kWsOpClose);
        m_closeAfterSend = true;
        // Shutting down while bytes are still queued would cut off the answer, so in that case
        // only the flag is left set.
        if (!HasQueuedSend()) pal::net::ShutdownSend(m_socket);
        return false;
      }
      case WebSocketEvent::kBadOpcode:
        // This ends the reading of the current bytes but leaves *drop false, so the client stays
        // connected.
        DebugOutputConsole.Output("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", m_id,
                                  ev.opcode, ev.header, static_cast<int>(ev.left));
        return false;
      case WebSocketEvent::kTooLarge:
        DebugOutputConsole.Output("Socket(%d): WebSocket frame too large (%llu)\n", m_id,
                                  static_cast<unsigned long long>(ev.length));
        *drop = true;
        return false;
      case WebSocketEvent::kMasked:
        return false;
    }
  }
}

bool zzSocket::ReceiveWebSocketServerSide(zzServer* owner, size_t got) {
  uint8_t* data = m_receive.data();
  size_t n = got;
  // A client's first bytes are its HTTP request, which may come in several reads, and the read
  // that completes it may already hold frames.
  if (m_state == kSocketStateAwaitingUpgrade) {
    size_t used = 0;
    // A failed upgrade frees this client: nothing of it may be touched.
    if (!owner->HandleWebSocketUpgrade(this, data, n, &used)) return true;
    // Still awaiting means the request is incomplete and has taken the whole read.
    if (m_state == kSocketStateAwaitingUpgrade) return true;
    data += used;
    n -= used;
  }
  if (n == 0) return true;
  m_frames.Begin(data, n);
  bool malformed = false;
  // Every message of the read, so the reader ends it (keeping an
  // incomplete frame): bounded by the read's bytes, each frame taking at
  // least two of them and the kept frame's too.
  const size_t turns = (n + m_frames.KeptBytes()) / 2 + 2;
  for (size_t turn = 0; turn < turns; ++turn) {
    const uint8_t* message = nullptr;
    size_t size = 0;
    bool text = false;
    bool drop = false;
    if (!ParseWebSocketFrames(&message, &size, &text, &drop)) {
      if (drop) return false;  // the caller disconnects the client
      break;
    }
    m_cutter.Begin(message, size);
    const uint8_t* packet = nullptr;
    size_t length = 0;
    // Bounded by the message's bytes, as in ReceiveStream.
    for (size_t cut = 0; cut <= size; ++cut) {
      if (!m_cutter.Next(CutModeNow(), &packet, &length, &malformed)) break;
      // True here tells the caller not to disconnect a client that is already freed; no member may
      // be used after this point.
      if (!owner->HandlePacket(this, packet, length, text ? 2 : 1)) return true;  // the client is gone
    }
  }
  // Logged after the loops, so one read gives at most one warning.
  if (malformed) {
    DebugOutputConsole.Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n",
                              m_id);
  }
  return true;
}

namespace {

// The request's lines: the name before the first ":", the value after ": "
// or ":" (a line ending at its ":" has an empty value).
struct UpgradeFields {
  bool upgrade_seen = false, upgrade_ok = false;
  bool connection_seen = false, connection_ok = false;
  // True only for a key with a value: an empty one counts as not sent.
  bool key_seen = false;
  std::string key;
};

void ReadUpgradeLines(const char* text, size_t n, UpgradeFields* f) {
  size_t at = 0;
  while (at < n) {
    size_t end = at;
    while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
    const char* line = text + at;
    const size_t length = end - at;
    // Steps over the second half of a CR LF pair, so that it is not read as an extra empty line.
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    at = end + 1;
    const void* colon_at = std::memchr(line, ':', length);
    // The request line and the blank line normally end here, having no colon.
    if (colon_at == nullptr) continue;
    const size_t colon = static_cast<size_t>(static_cast<const char*>(colon_at) - line);
    const std::string name(line, colon);
    size_t v = colon + 1;
    // For "Upgrade: websocket" the colon is at 7, v moves from 8 to 9, and the value is
    // "websocket". Only one space is skipped.
    if (v < length && line[v] == ' ') ++v;
    const std::string value(line + v, length - v);
    if (name == "Upgrade") {
      f->upgrade_seen = true;
      // Compares just the first nine characters, so text after "websocket" is accepted and a
      // shorter value fails.
      f->upgrade_ok = value.compare(0, 9, "websocket") == 0;
    } else if (name == "Connection") {
      f->connection_seen = true;
      // Searched for rather than compared, because this header may be a list such as "keep-alive,
      // Upgrade".
      f->connection_ok = value.find("Upgrade") != std::string::npos;
    } else if (name == "Sec-WebSocket-Key") {
      f->key_seen = !value.empty();
      f->key = value;
    }
  }
}

// The end of the header block (after its blank line) within n bytes, or 0.
size_t HeaderBlockEnd(const uint8_t* b, size_t n) {
  // Accepts both LF LF and LF CR LF. In "A\r\n\r\n" the first LF is at 2, so the result is 5, the
  // whole length. A real end is at least 2, which leaves 0 free to mean none.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (b[i] != '\n') continue;
    if (b[i + 1] == '\n') return i + 2;
    if (b[i + 1] == '\r' && i + 2 < n && b[i + 2] == '\n') return i + 3;
  }
  return 0;
}

}  // namespace

bool zzServer::HandleWebSocketUpgrade(zzSocket* client, const uint8_t* bytes, size_t size, size_t* used) {
  // Pieces are gathered in the client's m_upgradeRequest until the blank line arrives. Until then
  // the result is true with the state unchanged, and that state is how the caller tells waiting
  // from done.
  std::vector<uint8_t>& request = client->m_upgradeRequest;
  const size_t before = request.size();
  auto fail = [&](const char* reason) {
    DebugOutputConsole.Output("Socket(%d): WS handshake failed (%s).\n", client->m_id, reason);
    // The client leaves the list before its slot is freed, so the list never points at a dead
    // socket. Whoever gets false must not touch the client again.
    RemoveClient(client);
    Network_FreeSocket(client->m_id);
    return false;
  };
  // Only the first 16 KiB of a request are looked at.
  const size_t room = kWebSocketHeaderCap + 2 - before;
  // room cannot run out: a request that reaches the cap without an end has already failed, so
  // before is below the cap.
  const size_t take = size < room ? size : room;
  request.insert(request.end(), bytes, bytes + take);
  // A first piece of one or two bytes is compared only as far as it goes, so "G" alone is not
  // refused.
  const size_t checked = request.size() < 3 ? request.size() : 3;
  if (std::memcmp(request.data(), "GET", checked) != 0) {
    DebugOutputConsole.Output("Request data:");
    const size_t shown = request.size();
    std::string line;
    for (size_t i = 0; i < shown; ++i) {
      char piece[8];
      const uint8_t c = request[i];
      if (c >= 32 && c < 127) {
        std::snprintf(piece, sizeof piece, " %c", c);
      } else {
        std::snprintf(piece, sizeof piece, " %02x", c);
      }
      line += piece;
      // Long dumps are written in parts; a piece adds two or three characters, so a part holds at
      // most 483.
      if (line.size() > 480) {
        DebugOutputConsole.Output("%s", line.c_str());
        line.clear();
      }
    }
    DebugOutputConsole.Output("%s\n", line.c_str());
    return fail("first packet isn't a HTTP request");
  }
  const size_t scan = request.size() < kWebSocketHeaderCap ? request.size() : kWebSocketHeaderCap;
  const size_t end = HeaderBlockEnd(request.data(), scan);
  if (end == 0) {
    if (request.size() >= kWebSocketHeaderCap) return fail("request too large");
    return true;  // the rest of the request is still to come
  }
  UpgradeFields f;
  ReadUpgradeLines(reinterpret_cast<const char*>(request.data()), end, &f);
  // Wrong values are reported ahead of missing headers, so the log names the more specific reason.
  if (f.upgrade_seen && !f.upgrade_ok) return fail("'Upgrade' is not 'websocket'");
  if (f.connection_seen && !f.connection_ok) return fail("'Connection' does not contain 'Upgrade'");
  if (!f.key_seen) return fail("'Sec-WebSocket-Key' was not sent");
  if (!f.connection_seen) return fail("'Connection' was not sent");
  if (!f.upgrade_seen) return fail("'Upgrade' was not sent");
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " +
                            WebSocket_AcceptValue(f.key.data(), f.key.size()) + "\r\n\r\n";
  if (client->Send(reply.data(), reply.size()) < 0) return fail("send error");
  DebugOutputConsole.Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_id);
  // Earlier pieces are subtracted: with 100 bytes kept and the block ending at 180, this read gave
  // 80, and what follows them is frames.
  if (used != nullptr) *used = end - before;
  request.clear();
  request.shrink_to_fit();
  // A raw server's client is connected now. Any other still has to answer the greeting, and the
  // clock restarts so that the answer gets a full wait of its own.
  if (m_raw) {
    client->m_state = kSocketStateConnected;
    Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_addressText, true);
  } else {
    client->m_state = kSocketStateAwaitingAnswer;
    client->m_handshakeStart = Network_Now();
    if (client->SendWebSocket(kGreetingText, kGreetingSize, false, false) < 0) return fail("send error");
  }
  return true;
}

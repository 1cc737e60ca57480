// libFuzzer target of the WebSocket readers of outside bytes: a kind-6
// server's client (the upgrade request, then frames and the packets inside
// them, raw and framed) fed through a connected socket pair in arbitrary
// reads, the client's frame reader in arbitrary reads, the client's
// response parser, and WebSocket URLs. Every message must lie inside the
// bytes that arrived and the kept bytes stay within one frame.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ds/ds_store.h"
#include "io/buffer_table.h"
#include "net/socket_table.h"
#include "net/websocket.h"
#include "net/zz_server.h"
#include "net/zz_socket.h"
#include "services/async_event.h"

namespace {

volatile uint8_t g_sink = 0;

// The input cut into reads: the first byte of each gives its length.
template <class F>
void Reads(const uint8_t* data, size_t size, F&& each) {
  size_t at = 0;
  while (at < size) {
    size_t n = 1 + data[at] % 128;
    ++at;
    if (n > size - at) n = size - at;
    if (!each(data + at, n)) return;
    at += n;
  }
}

void ServerClient(const uint8_t* data, size_t size, bool raw) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return;
  zzServer server(raw);
  server.m_kind = eSocketType_ws;
  const int32_t server_slot = Network_AllocSocketSlot();
  server.m_id = server_slot;
  const int32_t slot = Network_AllocSocketSlot();
  auto* client = new zzSocket(pair[0], eSocketType_ws);
  client->m_owner = &server;
  client->m_raw = raw;
  client->m_state = kSocketStateAwaitingUpgrade;
  client->m_id = slot;
  SocketTableEntry* e = Network_Entry(slot);
  e->server_client = true;
  e->socket = client;
  server.m_clients.Add(client);
  ++server.m_clientCount;
  // A request that upgrades, so the frames behind it are reached often.
  static const char kRequest[] =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
  bool alive = true;
  if (size > 0 && (data[0] & 1) != 0) {
    if (write(pair[1], kRequest, sizeof kRequest - 1) < 0) alive = false;
    if (alive && !client->ReceiveStream(&server)) alive = false;
    alive = alive && Network_Entry(slot)->socket == client;
  }
  std::vector<uint8_t> drain(65536);
  if (alive) {
    Reads(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0, [&](const uint8_t* p, size_t n) {
      if (write(pair[1], p, n) != static_cast<ssize_t>(n)) return false;
      const bool kept = client->ReceiveStream(&server);
      if (Network_Entry(slot)->socket != client) {
        alive = false;  // dropped inside (a failed upgrade, a refused answer)
        return false;
      }
      if (!kept) return false;
      if (client->m_frames.KeptBytes() > kWebSocketMessageCap + 14) std::abort();
      // What the server wrote back is read away.
      while (read(pair[1], drain.data(), drain.size()) > 0) {
      }
      return true;
    });
  }
  if (Network_Entry(slot)->socket == client) {
    server.RemoveClient(client);
    Network_FreeSocket(slot);
  }
  Network_Entry(server_slot)->in_use = false;
  close(pair[1]);
}

void ClientFrames(const uint8_t* data, size_t size) {
  WebSocketFrameReader reader;
  reader.SetRefuseMasked((size & 1) != 0);
  Reads(data, size, [&](const uint8_t* p, size_t n) {
    std::vector<uint8_t> read(p, p + n);  // exactly the read
    reader.Begin(read.data(), read.size());
    for (size_t turn = 0; turn <= n + 1; ++turn) {
      const WebSocketEvent ev = reader.Next();
      if (ev.kind == WebSocketEvent::kNone) break;
      uint8_t sum = 0;
      for (size_t i = 0; i < ev.size; ++i) sum = static_cast<uint8_t>(sum ^ ev.data[i]);
      g_sink = sum;
      if (ev.kind != WebSocketEvent::kMessage && ev.kind != WebSocketEvent::kPing &&
          ev.kind != WebSocketEvent::kPong) {
        reader.Clear();
        break;
      }
    }
    if (reader.KeptBytes() > kWebSocketMessageCap + 14 || reader.AssemblyBytes() > kWebSocketMessageCap) std::abort();
    return true;
  });
}

void Response(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebSocketResponse response;
  if (WebSocket_ParseResponse(text.data(), text.size(), "a2V5", &response)) g_sink = response.upgrade_ok ? 1 : 0;
}

void Url(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebSocketURL url;
  if (WebSocketURL::Parse(text.c_str(), (size & 1) != 0, &url, nullptr)) {
    WebSocketURL again;
    if (!WebSocketURL::Parse(url.ToString().c_str(), false, &again, nullptr)) std::abort();
    if (again.host != url.host || again.port != url.port || again.path != url.path || again.secure != url.secure) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 5) {
    case 0: ServerClient(rest, n, true); break;
    case 1: ServerClient(rest, n, false); break;
    case 2: ClientFrames(rest, n); break;
    case 3: Response(rest, n); break;
    default: Url(rest, n); break;
  }
  // Events and buffers the inputs made.
  AsyncEvent_Reset();
  DS_ResetTables();
  Buffer_ResetTable();
  return 0;
}

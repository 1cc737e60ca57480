/*
 * Runs a listening endpoint in passes that do not wait: the server's sockets are polled, ready
 * ones are served, and stream clients that never finish their handshake are dropped. A new stream
 * client moves through states, from upgrade (kind 6) and greeting answer to connected, and
 * HandlePacket picks its action by that state. Datagram servers have no clients; the listening
 * socket stands in for each sender in turn. A client's list entry and its socket-table slot are
 * separate, so dropping one means RemoveClient first and then freeing the slot, or deleting the
 * object for a debugger client, which has no slot.
 */
#include "net/zz_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "net/packet_framing.h"
#include "net/socket_table.h"
#include "net/zz_socket.h"
#include "pal/net_socket.h"
#include "value/buffer.h"

namespace {
// One set of hooks serves every server in the process; each is checked for null before use.
DebuggerServerHooks g_debugger_hooks;
}  // namespace

void Network_SetDebuggerHooks(const DebuggerServerHooks& hooks) { g_debugger_hooks = hooks; }

// A null entry marks a free slot, so the array has to start zeroed.
ClientList::ClientList() { std::memset(m_slots, 0, sizeof m_slots); }

bool ClientList::Add(zzSocket* socket) {
  if (m_count >= kClientListSize) return false;
  // The whole list is searched for a duplicate before a slot is taken, since the socket may sit
  // behind a gap. The lowest free slot is then reused, so slot order is not order of arrival.
  for (int32_t i = 0; i < kClientListSize; ++i) {
    if (m_slots[i] == socket) return false;
  }
  for (int32_t i = 0; i < kClientListSize; ++i) {
    if (m_slots[i] == nullptr) {
      m_slots[i] = socket;
      ++m_count;
      return true;
    }
  }
  return false;
}

bool ClientList::Remove(zzSocket* socket) {
  for (int32_t i = 0; i < kClientListSize; ++i) {
    if (m_slots[i] == socket) {
      // The gap stays open rather than being closed up: a pass in progress holds slot numbers,
      // which must keep meaning the same sockets.
      m_slots[i] = nullptr;
      --m_count;
      return true;
    }
  }
  return false;
}

zzServer::zzServer(bool raw) : m_raw(raw) {
  m_receive.resize(65536);
  Network_StartIfNeeded();
}

zzServer::~zzServer() { delete m_listen; }

int32_t zzServer::Start(int32_t kind, int32_t port, int32_t max_clients, bool debugger) {
  m_maxClients = max_clients;
  m_kind = kind;
  // Kinds 0 to 7 except 2 can be served.
  if (kind > 7 || kind == 2 || kind < 0) return -1;
  delete m_listen;
  m_listen = new zzSocket(kind);
  m_listen->m_debugger = debugger;
  m_listen->CreateSocket();
  if (!m_listen->HasSystemSocket()) {
    DebugOutputConsole.Output("Error: Can't open main server socket\n");
    // Each failure below leaves m_listen null, which makes Process, ProcessReady and AppendPollSet
    // do nothing.
    delete m_listen;
    m_listen = nullptr;
    return -1;
  }
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  if (m_loopbackOnly) {
    // ::ffff:127.0.0.1: IPv4 loopback on the dual-stack socket.
    any.sin6_addr.s6_addr[10] = 0xFF;
    any.sin6_addr.s6_addr[11] = 0xFF;
    any.sin6_addr.s6_addr[12] = 127;
    any.sin6_addr.s6_addr[15] = 1;
  }
  any.sin6_port = htons(static_cast<uint16_t>(port));
  const int32_t bound = m_listen->Bind(any);
  if (bound != 0) {
    DebugOutputConsole.Output("cannot bind port ");
    delete m_listen;
    m_listen = nullptr;
    return bound;
  }
  // Only stream kinds listen. A datagram server has no client objects, so its one reply buffer
  // sits on the listening socket.
  if (Socket_IsStreamKind(kind)) {
    const int32_t r = m_listen->Listen();
    if (r != 0) {
      DebugOutputConsole.Output("cannot listen on selected port");
      delete m_listen;
      m_listen = nullptr;
      return r;
    }
  } else {
    m_listen->m_replyBuffer = std::make_unique<IBuffer>(m_replyBufferSize, 1, 1);
  }
  // Port 0 asks the system for one: the listening socket carries the port
  // it was given.
  m_listen->m_port = port != 0 ? port : pal::net::LocalPort(m_listen->Fd());
  // A fresh list puts the listening socket in slot 0, ahead of the clients in the poll set. It is
  // not counted as a client.
  m_clients = ClientList();
  m_clients.Add(m_listen);
  m_clientCount = 0;
  return 0;
}

bool zzServer::RemoveClient(zzSocket* client) {
  // The count drops only when the client was listed, so a second call does no harm. The socket
  // itself is not freed; that is left to the caller.
  if (!m_clients.Remove(client)) return false;
  --m_clientCount;
  return true;
}

void zzServer::AppendPollSet(std::vector<pollfd>* out, std::vector<int16_t>* slots) const {
  if (m_listen == nullptr) return;
  for (int32_t i = 0; i < kClientListSize; ++i) {
    zzSocket* s = m_clients.At(i);
    if (s == nullptr || s->Fd() < 0) continue;
    short events = POLLIN;
    // Asked for only while something is queued: an idle socket is nearly always writable and would
    // make every poll return at once.
    if (s->HasQueuedSend()) events |= POLLOUT;
    out->push_back(pollfd{s->Fd(), events, 0});
    // The two vectors grow in step, entry for entry. They are added to, not cleared, so a caller
    // that reuses them clears them first.
    slots->push_back(static_cast<int16_t>(i));
  }
}

void zzServer::Process() {
  if (m_listen == nullptr) return;
  m_pollScratch.clear();
  m_slotScratch.clear();
  AppendPollSet(&m_pollScratch, &m_slotScratch);
  if (pal::net::Poll(m_pollScratch.data(), m_pollScratch.size(), 0) < 0) {
    if (const char* text = pal::net::ErrorText(pal::net::LastError())) DebugOutputConsole.Output("%s", text);
  }
  ProcessReady(m_pollScratch.data(), m_slotScratch.data(), m_pollScratch.size());
  DropStalledClients();
}

void zzServer::DropStalledClients() {
  if (m_listen == nullptr || m_clientCount <= 0 || !Socket_IsStreamKind(m_kind)) return;
  NetworkLockHold hold;
  // A game that lowers the connect timeout for its own connects does not
  // shorten the wait its peers' handshakes get.
  const int64_t wait_ms =
      std::max<int64_t>(Network_Settings().connect_timeout_ms, NetworkSettings{}.connect_timeout_ms);
  const int64_t now = Network_Now();
  for (int32_t i = 0; i < kClientListSize; ++i) {
    zzSocket* s = m_clients.At(i);
    if (s == nullptr || s == m_listen) continue;
    // Connected clients are not subject to this wait, however long they stay silent.
    if (s->m_state != kSocketStateAwaitingAnswer && s->m_state != kSocketStateAwaitingUpgrade) continue;
    // Microseconds become whole milliseconds. With a wait of 50,000, an age of 50,000,999 gives
    // 50,000 and stays; 50,001,000 is dropped.
    if ((now - s->m_handshakeStart) / 1000 <= wait_ms) continue;
    DebugOutputConsole.Output("Client(%d) Handshake timed out: %s\n", s->m_id, s->m_addressText);
    RemoveClient(s);
    // A debugger client has no table slot to free, so the object is deleted directly.
    if (s->m_debugger) {
      delete s;
    } else {
      Network_FreeSocket(s->m_id);
    }
  }
}

void zzServer::ProcessReady(const pollfd* fds, const int16_t* slots, size_t count) {
  if (m_listen == nullptr) return;
  if (Socket_IsStreamKind(m_kind)) {
    // Stream clients are accepted, read and freed under the network lock for the whole pass.
    NetworkLockHold hold;
    ProcessTCPReady(fds, slots, count);
  } else {
    for (size_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) != 0) ProcessUDPReady();
    }
  }
}

void zzServer::AcceptOne() {
  sockaddr_storage peer{};
  socklen_t len = 0;
  const int fd = m_listen->Accept(&peer, &len);
  if (fd < 0) return;
  auto* client = new zzSocket(fd, m_kind);
  client->m_owner = this;
  client->m_raw = m_raw;
  std::memcpy(&client->m_peer, &peer, sizeof peer);
  client->m_peerLength = static_cast<int32_t>(len);
  client->m_handshakeStart = Network_Now();
  const bool debugger = m_listen->m_debugger;
  int32_t slot = -1;
  // A slot is taken only when there is room for the client; debugger clients do without one.
  if (m_clientCount < m_maxClients && !debugger) slot = Network_AllocSocketSlot();
  if (m_clientCount >= m_maxClients || (!debugger && slot < 0)) {
    if (slot >= 0) {
      Network_Entry(slot)->in_use = false;
    }
    char text[64] = {};
    pal::net::NumericHost(reinterpret_cast<sockaddr*>(&peer), len, text, sizeof text);
    DebugOutputConsole.Output("Client Refused: %s\n", text);
    // The refused peer is told with the closing text, written straight to its descriptor because
    // the client was never listed.
    if (pal::net::Send(fd, kClosingText, kClosingSize) != static_cast<long>(kClosingSize)) {
      DebugOutputConsole.Output("send error");
    }
    delete client;
    return;
  }
  pal::net::SetNoDelay(fd, true);
  if (debugger) {
    client->m_debugger = true;
    // A zero linger time makes a close drop unsent data and reset the connection at once.
    pal::net::SetLinger(fd, true, 0);
  } else {
    SocketTableEntry* e = Network_Entry(slot);
    e->server_client = true;
    e->socket = client;
    client->m_id = slot;
  }
  // Count and list change together before the greeting is sent, so that RemoveClient can undo both
  // if the send fails.
  ++m_clientCount;
  m_clients.Add(client);
  client->GetPeerAddress();
  DebugOutputConsole.Output("Client(%d) Connected: %s\n", client->m_id, client->m_addressText);
  client->m_port = m_listen->m_port;
  // A kind-6 client cannot be greeted yet; HandleWebSocketUpgrade sends the greeting after its
  // reply.
  if (!m_raw && m_kind != eSocketType_ws) {
    client->m_state = kSocketStateAwaitingAnswer;
    if (client->Send(kGreetingText, kGreetingSize) != static_cast<long>(kGreetingSize)) {
      // Nobody would ever read this client again: it gives back its slot.
      RemoveClient(client);
      DebugOutputConsole.Output("send error");
      if (debugger) {
        delete client;
      } else {
        Network_FreeSocket(client->m_id);
      }
      return;
    }
  }
  if (debugger) client->m_replyBuffer = std::make_unique<IBuffer>(m_replyBufferSize, 1, 1);
  // Tested before m_raw, because even a raw kind-6 client must upgrade first; its connect event is
  // posted then.
  if (m_kind == eSocketType_ws) {
    client->m_state = kSocketStateAwaitingUpgrade;
  } else if (m_raw) {
    client->m_state = kSocketStateConnected;
    Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_addressText, true);
  }
}

void zzServer::ProcessTCPReady(const pollfd* fds, const int16_t* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    zzSocket* s = m_clients.At(slots[i]);
    // An earlier entry of this pass may have emptied the slot or put a new client in it; comparing
    // descriptors detects both.
    if (s == nullptr || s->Fd() != fds[i].fd) continue;  // gone during this pass
    if (s == m_listen) {
      // Every connection waiting in the backlog, bounded by the list's size.
      for (int turn = 0; turn < kClientListSize; ++turn) {
        // The caller's poll vouches for the first connection only. Later turns poll again, so
        // Accept is not called with nothing waiting.
        pollfd p{m_listen->Fd(), POLLIN, 0};
        if (turn > 0 && pal::net::Poll(&p, 1, 0) <= 0) break;
        AcceptOne();
      }
      continue;
    }
    if ((fds[i].revents & POLLOUT) != 0) s->FlushQueue();
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    // Read now because s may be freed inside ReceiveStream.
    const int32_t id = s->m_id;
    if (Network_FindSocketSlot(s) < 0 && !s->m_debugger) continue;  // freed inside a packet
    if (s->ReceiveStream(this)) continue;
    // The client may have been dropped inside ReceiveStream (a refused
    // answer frees it): only a client still listed is handled here.
    if (!s->m_debugger && (Network_Entry(id) == nullptr || Network_Entry(id)->socket != s)) continue;
    DebugOutputConsole.Output("Client(%d) Disconnected: %s\n", id, s->m_addressText);
    const int32_t state = s->m_state;
    RemoveClient(s);
    s->Close();
    s->m_state = kSocketStateClosed;
    // These copies outlive s, which is freed before the event is posted.
    const int32_t port = s->m_port;
    const int32_t other = s->m_otherPort;
    char address[64];
    std::snprintf(address, sizeof address, "%s", s->m_addressText);
    if (s->m_debugger) {
      delete s;
      if (state >= kSocketStateConnected && g_debugger_hooks.disconnected != nullptr) {
        g_debugger_hooks.disconnected();
      }
    } else {
      Network_FreeSocket(id);
      // Only clients that got as far as connected are reported as leaving, which matches the
      // connect event they had.
      if (state >= kSocketStateConnected) {
        Network_PostConnectEvent(m_id, id, port, other, address, false);
      }
    }
  }
}

void zzServer::ProcessUDPReady() {
  // Bounded: at most 4,096 datagrams a pass.
  for (int turn = 0; turn < 4096; ++turn) {
    const int pending = m_listen->BytesPending();
    // Grows by one step a datagram: with 70,000 bytes pending, 65,536 becomes 98,304.
    if (pending > 0 && static_cast<size_t>(pending) > m_receive.size()) m_receive.resize(m_receive.size() + 32768);
    int32_t port = 0;
    const long n = m_listen->RecvFrom(m_receive.data(), m_receive.size(), &port);
    if (n < 0) break;
    if (n == 0) continue;  // an empty datagram: nothing to hand on
    // The sender's address and port are written over the listening socket's own, so they hold only
    // until the next datagram.
    std::snprintf(m_listen->m_addressText, sizeof m_listen->m_addressText, "%s", Socket_LastSenderText());
    m_listen->m_port = port;
    m_listen->m_otherPort = port;
    // -1 stands where WebSocket messages pass 1 or 2.
    HandlePacket(m_listen, m_receive.data(), static_cast<size_t>(n), -1);
  }
}

bool zzServer::HandlePacket(zzSocket* client, const uint8_t* packet, size_t size, int32_t message_type) {
  if (client->m_state == kSocketStateAwaitingUpgrade) {
    return HandleWebSocketUpgrade(client, packet, size, nullptr);
  }
  const bool datagram = Socket_IsDatagramKind(m_kind);
  // A stream client's first packet must be the handshake answer; anything else drops it. Datagram
  // senders skip this step.
  if (client->m_state == kSocketStateAwaitingAnswer && !datagram) {
    if (Handshake_IsAnswer(packet, size)) {
      uint8_t confirmation[kConfirmationSize];
      Handshake_WriteConfirmation(confirmation);
      if (m_kind == eSocketType_ws) {
        client->SendWebSocket(confirmation, sizeof confirmation, false, false);
      } else {
        client->Send(confirmation, sizeof confirmation);
      }
      // The confirmation is sent before the connect event is posted, so it goes ahead of data sent
      // in response to that event.
      client->m_state = kSocketStateConnected;
      if (client->m_debugger) {
        DebugOutputConsole.Output("Debugger connected\n");
        if (g_debugger_hooks.connected != nullptr) g_debugger_hooks.connected();
      } else {
        Network_PostConnectEvent(m_id, client->m_id, client->m_port, client->m_otherPort, client->m_addressText, true);
      }
      return true;
    }
    DebugOutputConsole.Output("ERROR: login failed\n");
    RemoveClient(client);
    if (client->m_debugger) {
      delete client;
    } else {
      Network_FreeSocket(client->m_id);
    }
    return false;
  }
  if (client->m_state == kSocketStateConnected || datagram) {
    // The size test comes first because two 32-bit words are read from the packet.
    if (client->m_debugger && size >= 8 && ReadU32(packet) == kDebuggerTag && ReadU32(packet + 4) == kDebuggerHeaderSize) {
      if (g_debugger_hooks.packet != nullptr) {
        g_debugger_hooks.packet(client, client->m_replyBuffer.get(), packet, size);
      }
      return true;
    }
    const uint8_t* data = packet;
    size_t length = size;
    // A datagram with a matching header is unwrapped: 20 bytes with a stated length of 8 deliver 8
    // bytes from offset 12. A stated 9 does not fit, so all 20 are delivered as they came. The sum
    // is made in 64 bits, since 0xFFFFFFFF + 12 would wrap to 11 in 32.
    if (datagram && size >= 12 && ReadU32(packet) == kPacketTag && ReadU32(packet + 4) == kPacketHeaderSize &&
        static_cast<uint64_t>(ReadU32(packet + 8)) + 12 <= size) {
      length = ReadU32(packet + 8);
      data = packet + 12;
    }
    // A datagram server's packets are the server's: its id.
    const int32_t id = client->m_id;
    if (datagram) client->m_id = m_id;
    client->DeliverPacket(length, data, message_type);
    client->m_id = id;
  }
  return true;
}

// zzServer: a listening endpoint. A stream server accepts clients (each a
// zzSocket holding a socket-table slot, except the debugger's), greets
// non-raw ones, reads what they send and notices when they leave; a
// datagram server receives on its port and hands every datagram on under
// its own id.
//
// The client list keeps 1,024 reference slots in order (the listening
// socket first) beside a pollfd array, so one poll() tests them all.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class IBuffer;
class zzSocket;

// What the debugger link (a higher layer) is told by a server whose
// listening socket is marked debugger: a client finished the handshake, a
// connected client left, a debugger packet arrived (delivered whole; the
// reply buffer is the client's). Each may be null.
struct DebuggerServerHooks {
  void (*connected)() = nullptr;
  void (*disconnected)() = nullptr;
  void (*packet)(zzSocket* client, IBuffer* reply, const uint8_t* packet, size_t size) = nullptr;
};
void Network_SetDebuggerHooks(const DebuggerServerHooks& hooks);

constexpr int32_t kClientListSize = 1024;
constexpr int32_t kServerMaxClients = 1014;

class ClientList {
 public:
  ClientList();
  // False when the list is full or already holds the socket.
  bool Add(zzSocket* socket);
  bool Remove(zzSocket* socket);
  zzSocket* At(int32_t slot) const { return m_slots[slot]; }
  int32_t Count() const { return m_count; }

 private:
  zzSocket* m_slots[kClientListSize];
  int32_t m_count = 0;
};

class zzServer {
 public:
  explicit zzServer(bool raw);
  ~zzServer();
  zzServer(const zzServer&) = delete;
  zzServer& operator=(const zzServer&) = delete;

  int32_t Start(int32_t kind, int32_t port, int32_t max_clients, bool debugger);
  // One poll of the server (zero wait).
  void Process();
  // The pollfd entries of the server's sockets (the listening socket
  // first, then the clients in slot order), rebuilt into `out`; the slots
  // they stand for go to `slots`.
  void AppendPollSet(std::vector<pollfd>* out, std::vector<int16_t>* slots) const;
  // The pass over results of a poll the caller made: `fds` and `slots` as
  // AppendPollSet gave them.
  void ProcessReady(const pollfd* fds, const int16_t* slots, size_t count);
  // Removes a client from the list (client count - 1).
  bool RemoveClient(zzSocket* client);
  // Drops, without an event, every client still awaiting the handshake
  // answer or the WebSocket upgrade longer than the handshake wait (the
  // connect timeout, never less than its default 50 s) on the network's
  // clock: a peer that connects and never finishes holds no client or
  // socket-table slot for ever. Each awaited step has its own wait (an
  // upgrade, then the answer).
  void DropStalledClients();

  zzSocket* m_listen = nullptr;
  ClientList m_clients;
  std::vector<uint8_t> m_receive;
  int32_t m_replyBufferSize = 131072;
  int32_t m_id = -1;
  bool m_raw = false;
  // Bind to ::ffff:127.0.0.1 instead of any address (set before Start).
  bool m_loopbackOnly = false;
  int32_t m_kind = 0;
  int32_t m_maxClients = kServerMaxClients;
  int32_t m_clientCount = 0;

  // A client's packet: the handshake answer, debugger packets, data.
  // False when the client was dropped.
  bool HandlePacket(zzSocket* client, const uint8_t* packet, size_t size, int32_t message_type);
  // A kind-6 client's upgrade request (it may come in pieces): the reply
  // and the client's start once the request is whole, *used set to the
  // bytes of this read it took. False when the upgrade failed and the
  // client was dropped (freed) without an event.
  bool HandleWebSocketUpgrade(zzSocket* client, const uint8_t* bytes, size_t size, size_t* used);

 private:
  void ProcessTCPReady(const pollfd* fds, const int16_t* slots, size_t count);
  void ProcessUDPReady();
  void AcceptOne();
  std::vector<pollfd> m_pollScratch;
  std::vector<int16_t> m_slotScratch;
};

// zzSocket: one network endpoint (a client connection, a UDP socket, a
// server's listening socket or a client a server accepted) over the socket
// layer of pal/net_socket.h. Every system socket is a non-blocking
// dual-stack IPv6 socket; IPv4 peers appear as ::ffff:a.b.c.d.
//
// Kinds: 0 TCP, 1 UDP, 2 (refused), 3 a stream kind without a system
// socket, 4 and 5 datagram kinds without one, 6 WebSocket, 7 secure
// WebSocket. Stream kinds are 0, 3, 6 and 7; datagram kinds 1, 4 and 5.
//
// Sends never block the frame: what the system does not take at once is
// queued on the socket and flushed by the network pass before later sends
// (the queue is capped at kPacketCap bytes).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "net/packet_framing.h"
#include "net/websocket.h"

class IBuffer;
class WebSocketConnection;
class zzServer;
// The spare packet blocks of one receive pass (zz_socket.cpp).
class ReceiveSpareBlocks;

enum : int32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};

// Connection states.
enum : int32_t {
  kSocketStateNone = 0,
  kSocketStateAwaitingAnswer = 1,
  kSocketStateConnected = 2,
  kSocketStateClosed = 3,
  kSocketStateAwaitingUpgrade = 4,
};

inline bool Socket_IsStreamKind(int32_t kind) { return kind == 0 || kind == 3 || kind == 6 || kind == 7; }
inline bool Socket_IsDatagramKind(int32_t kind) { return kind == 1 || kind == 4 || kind == 5; }

class zzSocket {
 public:
  explicit zzSocket(int32_t kind);
  // Over an accepted system socket (a 4,096-byte receive buffer).
  zzSocket(int fd, int32_t kind);
  ~zzSocket();
  zzSocket(const zzSocket&) = delete;
  zzSocket& operator=(const zzSocket&) = delete;

  // ---- The system socket ----
  int32_t CreateSocket();
  int32_t Bind(const sockaddr_in6& address);
  int32_t Listen();
  int Accept(sockaddr_storage* peer, socklen_t* length);
  int32_t SetTimeouts(int32_t receive_ms, int32_t send_ms);
  int32_t SetAbortiveClose();
  int BytesPending() const;
  void Close();
  bool HasSystemSocket() const { return m_socket >= 0; }
  int Fd() const { return m_socket; }
  void GetPeerAddress();

  // ---- Connecting ----
  int32_t ConnectTCP(const char* host, int32_t port);
  int32_t ConnectWrap(const char* host, int32_t port, bool handshake_wanted);
  // ConnectWrap of kinds 6 and 7: the text is a WebSocket URL.
  int32_t ConnectWebSocket(const char* text, int32_t port, bool handshake_wanted);
  // 1 connected, 0 not yet, -1 failed.
  int32_t CheckConnect();
  void Tick();
  // 0 failed, 1 in progress, 2 done.
  int32_t ProcessKZSHandshake();
  // 0 size mismatch, 1 not there yet, 2 read.
  int32_t ReadExact(uint8_t* out, size_t n);

  // ---- Sending ----
  // One message through the send queue: the bytes accepted (all of them,
  // sent or queued), or -1 (nothing taken: a socket error, no system
  // socket, or the queue would pass kPacketCap).
  long Send(const void* data, size_t size);
  // The same for a message in two pieces (header and payload).
  long Send(const void* first, size_t first_size, const void* second, size_t second_size);
  // Header and payload as one message (under "-networkdebug" the payload
  // is dumped as "WRI : " first).
  long SendFramed(const void* data, size_t size);
  // Sends what is queued; false when the socket failed.
  bool FlushQueue();
  bool HasQueuedSend() const { return m_sendQueueStart < m_sendQueue.size(); }
  size_t QueuedBytes() const { return m_sendQueue.size() - m_sendQueueStart; }
  long SendTo(const char* host, int32_t port, const void* data, size_t size, bool framed);
  int32_t SendBroadcast(int32_t port, const void* data, size_t size);
  void SendDebugHeader(uint32_t size_word);
  // The handshake's messages: one binary WebSocket message on kinds 6 and
  // 7, else one send.
  long SendHandshakeMessage(const void* data, size_t size);

  // ---- WebSocket (kinds 6 and 7) ----
  // Creates the client connection for the socket's id, URL and protocol
  // and sets WebSocket connect pending; StopWebSocketClient destroys it.
  void StartWebSocketClient();
  void StopWebSocketClient();
  // One WebSocket message (behind the packet header when framed; text or
  // binary) from a server's client or through the client connection: size
  // or -1.
  long SendWebSocket(const void* data, size_t size, bool framed, bool text);
  // The next message of the frames begun in m_frames (a kind-6 server's
  // client past the upgrade), answering pings and closes on the way; false
  // when none is left, with *drop set when the client is to be
  // disconnected (a frame or message over the caps).
  bool ParseWebSocketFrames(const uint8_t** message, size_t* size, bool* text, bool* drop);
  // A frame of a server's client (unmasked) through the send queue.
  bool SendServerFrame(const uint8_t* payload, size_t size, uint8_t opcode);

  // ---- Receiving ----
  // Bytes or negative; the sender's text into the process-wide area
  // (Socket_LastSenderText) and its port into *port.
  long RecvFrom(uint8_t* out, size_t size, int32_t* port);
  // A readable stream socket's pass: false when the peer closed or the
  // socket failed (nothing was read).
  bool ReceiveStream(zzServer* owner);
  // A plain TCP socket whose framed packets go to the script as they are
  // (no handshake step, no debugger, no WebSocket): its large packets are
  // received straight into their own blocks.
  bool ReadsPacketsWhole(const zzServer* owner) const;
  bool ReceiveFramedStream(zzServer* owner);
  // One receive of a run of large packets of the fill's size (the fill's
  // block holds its whole payload, nothing is kept), `ready` spare blocks
  // of that size at hand.
  enum class ReadOutcome {
    kMore,        // every piece was filled: more may be waiting
    kDrained,     // the system had no more
    kWouldBlock,  // nothing was read
    kFailed,      // the socket failed or the peer closed (nothing read)
    kOver,        // the pass ends: the client is gone or refused bytes were dropped
  };
  ReadOutcome ReadPacketRun(zzServer* owner, ReceiveSpareBlocks* spares, int ready);
  // Reads and drops what has arrived (after refused bytes).
  void DropArrived();
  // The room a read leaves at the front of m_receive for the kept bytes:
  // all of them while they are few (they are moved there, so the cutter
  // reads the read in place), none past kMoveKeptMost (a large incomplete
  // packet, a debugger-form one or one inside WebSocket messages, stays
  // kept and the read is joined to it, not the packet copied with each read).
  size_t KeptInFront() const;
  // Cuts the `got` bytes at the front of m_receive (KeptInFront() kept bytes
  // first, then what was read after them) and hands the packets on; false
  // when the client is gone.
  bool CutReceived(zzServer* owner, size_t got, bool* malformed);
  void ReceiveDatagrams();
  // The packet handed to the script or the owner.
  void Dispatch(zzServer* owner, const uint8_t* packet, size_t size, int32_t message_type);
  // A new buffer with the payload and a data event.
  void DeliverPacket(size_t size, const uint8_t* packet, int32_t message_type);
  // The same for a packet already in a memory-manager block of its own
  // (taken over by the new buffer).
  void DeliverBlock(uint8_t* block, size_t size);
  CutMode CutModeNow() const;
  // A kind-6 server's client: the upgrade request, then frames.
  bool ReceiveWebSocketServerSide(zzServer* owner, size_t got);
  // A WebSocket client: every whole message.
  bool ReceiveWebSocketClient();

  // ---- Multicast ----
  void SetMulticast(bool on);
  void UpdateMulticastGroups(const std::set<uint32_t>& interfaces);

  int m_socket = -1;
  int32_t m_kind = 0;
  int32_t m_flags = 0;
  sockaddr_storage m_peer{};
  int32_t m_peerLength = 0;
  int32_t m_state = kSocketStateNone;
  bool m_debugger = false;
  bool m_connectPending = false;
  bool m_webSocketConnectPending = false;
  bool m_handshakeWanted = false;
  bool m_handshakeRunning = false;
  bool m_reliable = false;
  bool m_raw = false;
  bool m_multicast = false;
  bool m_broadcastSet = false;
  int32_t m_handshakeStep = 0;
  int64_t m_handshakeStart = 0;
  int64_t m_connectStart = 0;
  std::unique_ptr<IBuffer> m_replyBuffer;
  std::vector<uint8_t> m_receive;  // the receive buffer
  std::vector<uint8_t> m_sendScratch;
  std::vector<uint8_t> m_delivery;
  PacketCutter m_cutter;  // the partial-data store
  int32_t m_id = -1;
  char m_addressText[64] = {};
  int32_t m_port = 0;
  int32_t m_otherPort = 0;
  int32_t m_receiveTimeout = 120;
  int32_t m_sendTimeout = 120;
  std::unique_ptr<char[]> m_webSocketProtocol;
  std::unique_ptr<WebSocketURL> m_webSocketUrl;
  std::unique_ptr<WebSocketConnection> m_webSocket;  // a client's connection
  WebSocketFrameReader m_frames;                     // a server's client's frames
  std::vector<uint8_t> m_upgradeRequest;             // its upgrade request so far
  bool m_closeAfterSend = false;                     // its close was answered: end sending once flushed
  zzServer* m_owner = nullptr;
  std::set<uint32_t> m_joined;

 private:
  // A large packet being received into its own block: the block holds
  // `capacity` bytes of the payload's `size` and grows (doubling) with what
  // arrived, so a header's claim alone never takes more than 1 MiB.
  struct PacketFill {
    uint8_t* block = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    size_t filled = 0;
  };
  bool StartFill(size_t size, const uint8_t* have, size_t have_size);
  void FreeFill();
  // A posted data event for a buffer just entered at `index` (-1: none).
  void PostReceived(int32_t index, size_t size, int32_t message_type);

  std::vector<uint8_t> m_sendQueue;
  size_t m_sendQueueStart = 0;
  PacketFill m_fill;
  // The last packet seen was large: a read after it asks only for the rest
  // of the next header, so a run of large packets is read without a copy.
  bool m_lastLarge = false;
};

// The text of the last sender RecvFrom saw (one process-wide area).
const char* Socket_LastSenderText();

// The number of system sockets the network layer has open now.
int32_t Socket_OpenCount();

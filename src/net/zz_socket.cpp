/*
 * Carries bytes between one non-blocking socket and the rest of the program. Connecting resolves a
 * host, opens the descriptor and either waits here or leaves the outcome to Tick, with an optional
 * handshake before the connection counts as made. Outgoing bytes that the system does not take are
 * queued and must be pushed on by FlushQueue. Incoming bytes are cut into packets, which go to the
 * owning server or are posted as data events, and large framed packets are received straight into
 * the block that becomes their buffer. The receive buffer, the cutter and the packet being filled
 * carry unfinished packets from one pass to the next.
 */
#include "net/zz_socket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/console.h"
#include "core/memory_manager.h"
#include "io/buffer_table.h"
#include "net/reliable_udp.h"
#include "net/socket_table.h"
#include "net/websocket_client.h"
#include "net/zz_server.h"
#include "pal/net_socket.h"
#include "value/buffer.h"

namespace {

// Descriptors held by zzSocket objects: raised when the constructor takes one over or CreateSocket
// opens one, lowered in Close.
std::atomic<int32_t> s_open{0};
// Shared by the sockets of the program. Both constructors reset it to 0, so creating a socket
// wipes the error of an earlier lookup.
int s_lastResolveError = 0;
// Overwritten by each successful RecvFrom on whichever socket, and made empty if the address
// cannot be written as text.
char s_senderText[256] = {};

// Bounds of the loops that read a socket within one pass.
constexpr int kStreamReadTurns = 64;
constexpr int kDatagramTurns = 4096;

// Framed packets with at least this payload are received straight into
// their own block; smaller ones are cut out of bulk reads and copied.
constexpr size_t kDirectPayload = 8192;
// The most one receive of a framed socket asks for when small packets come.
constexpr size_t kBulkRead = 256 * 1024;
// A large packet's block is first at most this large (a header's claim
// alone takes no more), then doubles as the payload arrives.
constexpr size_t kFillStep = 1024 * 1024;
// While large packets of one size follow each other, a receive asks for the
// rest of the packet being filled and, behind each next header, for a whole
// packet of the same size in a spare block: up to kRunSpares + 1 packets a
// receive, for payloads up to kRunPayloadMax.
constexpr size_t kRunPayloadMax = 256 * 1024;
constexpr int kRunSpares = 3;
// Kept bytes up to this many are moved in front of the next read.
constexpr size_t kMoveKeptMost = 64 * 1024;

// The caller must have a full header's bytes. False does not mean malformed: ReadPacketRun then
// hands the bytes to the cutter, which decides whether they are a packet of another size or
// refused data.
bool IsHeaderOfSize(const uint8_t* header, size_t size) {
  return ReadU32(header) == kPacketTag && ReadU32(header + 4) == kPacketHeaderSize && ReadU32(header + 8) == size;
}

// Prints nothing for an error that has no text. The text goes through "%s" so that a percent sign
// in it is not read as a format.
void LogError(int error) {
  if (const char* text = pal::net::ErrorText(error)) DebugOutputConsole.Output("%s", text);
}

}  // namespace

// The spare blocks of one pass, all of one size; the ones left unused are
// freed at the end of the pass.
class ReceiveSpareBlocks {
 public:
  ReceiveSpareBlocks() = default;
  ReceiveSpareBlocks(const ReceiveSpareBlocks&) = delete;
  ReceiveSpareBlocks& operator=(const ReceiveSpareBlocks&) = delete;
  ~ReceiveSpareBlocks() { Release(); }

  // Makes up to kRunSpares blocks of `size` bytes ready; the number ready.
  int Ready(size_t size) {
    if (size != size_) {
      // Release sets size_ to 0, so the new size must be stored after it.
      Release();
      size_ = size;
    }
    int n = 0;
    for (; n < kRunSpares; ++n) {
      // Fills just the slots that Take emptied, so unused spares serve the next receive of the
      // pass too. Stopping at the first failed allocation keeps the ready blocks at indexes 0 to n
      // - 1, which ReadPacketRun relies on when it calls At(i).
      if (block_[n] == nullptr) block_[n] = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
      if (block_[n] == nullptr) break;
    }
    return n;
  }
  uint8_t* At(int i) const { return block_[i]; }
  // The caller owns the block from now on.
  uint8_t* Take(int i) {
    uint8_t* b = block_[i];
    // An empty slot keeps Release from freeing a block that now belongs to the caller, and makes
    // Ready allocate a new one there.
    block_[i] = nullptr;
    return b;
  }

 private:
  void Release() {
    for (uint8_t*& b : block_) {
      if (b != nullptr) MemoryManager::Free(b);
      b = nullptr;
    }
    size_ = 0;
  }

  uint8_t* block_[kRunSpares] = {};
  size_t size_ = 0;
};

// Points at the shared buffer, so the text must be copied before the next datagram is received if
// it is to be kept.
const char* Socket_LastSenderText() { return s_senderText; }
int32_t Socket_OpenCount() { return s_open.load(); }
int Network_LastResolveError() { return s_lastResolveError; }

// Opens nothing; the descriptor comes later from CreateSocket.
zzSocket::zzSocket(int32_t kind) : m_kind(kind) { s_lastResolveError = 0; }

// Takes over a descriptor such as the one Accept returns; Close will close it. A negative one is
// not counted, which matches the test in Close.
zzSocket::zzSocket(int fd, int32_t kind) : m_socket(fd), m_kind(kind) {
  s_lastResolveError = 0;
  if (fd >= 0) s_open.fetch_add(1);
  m_receive.resize(4096);
}

zzSocket::~zzSocket() { Close(); }

// May be called repeatedly: the descriptor test keeps s_open from being lowered twice. Queued
// bytes are dropped unsent and a half-filled packet is freed. The connect and handshake flags are
// not touched here, so Tick clears them itself.
void zzSocket::Close() {
  if (m_socket >= 0) {
    pal::net::Close(m_socket);
    s_open.fetch_sub(1);
  }
  m_socket = -1;
  m_joined.clear();
  m_sendQueue.clear();
  m_sendQueueStart = 0;
  FreeFill();
  m_lastLarge = false;
}

// The block belongs to m_fill until it is delivered. Code that delivers it must empty m_fill
// first, or this would free memory that a buffer already uses.
void zzSocket::FreeFill() {
  if (m_fill.block != nullptr) MemoryManager::Free(m_fill.block);
  m_fill = PacketFill{};
}

// Begins a large packet with the payload bytes already at hand. m_fill must be empty, as it is
// overwritten without a free, and have_size must not exceed size. On a failed allocation nothing
// changes, so the caller's copy of the bytes stays valid.
bool zzSocket::StartFill(size_t size, const uint8_t* have, size_t have_size) {
  // A header claiming 5 MiB with 300 KiB at hand gets 1 MiB at first; with 1.5 MiB at hand it gets
  // 1.5 MiB, so that the copy below fits.
  const size_t capacity = std::min(size, std::max(kFillStep, have_size));
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
  if (block == nullptr) return false;
  if (have_size > 0) std::memcpy(block, have, have_size);
  m_fill = PacketFill{block, size, capacity, have_size};
  return true;
}

// Opens a descriptor if there is none and sets its options; one that is already open is kept and
// set up again. Kinds 0, 6 and 7 are streams, 1 is datagrams, others fail. A failed option returns
// -1 but leaves the descriptor open, which ConnectTCP takes into account.
int32_t zzSocket::CreateSocket() {
  bool stream;
  if (m_kind == 0 || m_kind == 6 || m_kind == 7) {
    stream = true;
  } else if (m_kind == 1) {
    stream = false;
  } else {
    return -1;
  }
  if (m_socket < 0) {
    m_socket = pal::net::Open(stream);
    if (m_socket < 0) {
      DebugOutputConsole.Output("Error: Can't create socket\n");
      return -1;
    }
    s_open.fetch_add(1);
  }
  if (stream) {
    if (pal::net::SetNoDelay(m_socket, true) != 0) {
      DebugOutputConsole.Output("Error (0x%8x): Could not set socket option\n", pal::net::LastError());
      return -1;
    }
    // Lingering is switched on just for debugger sockets here; ConnectTCP switches it on for
    // outgoing connections through SetAbortiveClose.
    if (pal::net::SetLinger(m_socket, m_debugger, 0) != 0) {
      DebugOutputConsole.Output("Error (0x%08x): Could not set socket option\n", pal::net::LastError());
      return -1;
    }
  }
  // Lets the IPv6 socket carry IPv4 traffic as mapped addresses too, which SendBroadcast needs for
  // its IPv4 destination.
  if (pal::net::SetV6Only(m_socket, false) != 0) {
    DebugOutputConsole.Output("Error attempting to set IPV6_V6ONLY\n");
    return -1;
  }
  if (pal::net::SetNonBlocking(m_socket, true) != 0) {
    DebugOutputConsole.Output("Error: Can't put socket into ASYNC mode\n");
  }
  return SetTimeouts(m_receiveTimeout, m_sendTimeout);
}

int32_t zzSocket::Bind(const sockaddr_in6& address) {
  if (pal::net::Bind(m_socket, address) == 0) return 0;
  // The error is read before SetReuseAddress, since a later system call may replace it. Address
  // reuse is asked for just after a plain bind has failed, so a socket that gets its port at once
  // keeps the default behaviour.
  DebugOutputConsole.Output("Error (0x%8x): Can't bind port\n", pal::net::LastError());
  DebugOutputConsole.Output("Setting SO_REUSEADDR and retrying...");
  pal::net::SetReuseAddress(m_socket, true);
  if (pal::net::Bind(m_socket, address) == 0) return 0;
  DebugOutputConsole.Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", pal::net::LastError());
  return -1;
}

int32_t zzSocket::Listen() {
  // 5 is the backlog: how many connections the system is asked to hold until Accept takes them.
  const int r = pal::net::Listen(m_socket, 5);
  if (r != 0) DebugOutputConsole.Output("Error: Can't listen to socket\n");
  return r;
}

int zzSocket::Accept(sockaddr_storage* peer, socklen_t* length) {
  *length = sizeof(sockaddr_storage);
  // The result is a bare descriptor, not yet counted in s_open. The caller owns it until it is
  // given to the zzSocket constructor that takes one.
  const int fd = pal::net::Accept(m_socket, peer, length);
  if (fd < 0) LogError(pal::net::LastError());
  return fd;
}

// The values are stored even without a descriptor, and that counts as success, because
// CreateSocket applies them once it has opened one. If the receive time-out is refused, the send
// time-out is not tried.
int32_t zzSocket::SetTimeouts(int32_t receive_ms, int32_t send_ms) {
  m_receiveTimeout = receive_ms;
  m_sendTimeout = send_ms;
  if (m_socket < 0) return 0;
  int r = pal::net::SetReceiveTimeout(m_socket, receive_ms);
  if (r != 0) return r;
  return pal::net::SetSendTimeout(m_socket, send_ms);
}

// Lingering for zero seconds makes close reset a TCP connection at once: unsent bytes are
// discarded and the local port does not stay behind in TIME_WAIT.
int32_t zzSocket::SetAbortiveClose() {
  if (m_socket < 0) return -1;
  const int r = pal::net::SetLinger(m_socket, true, 0);
  if (r != 0) DebugOutputConsole.Output("Error (0x%08x): Could not set socket option\n", pal::net::LastError());
  return r;
}

int zzSocket::BytesPending() const { return m_socket < 0 ? -1 : pal::net::BytesPending(m_socket); }

// On a failure or another address family the earlier text and port stay as they were.
void zzSocket::GetPeerAddress() {
  if (m_socket < 0) return;
  sockaddr_storage s{};
  socklen_t len = 0;
  if (pal::net::PeerName(m_socket, &s, &len) != 0) return;
  if (s.ss_family != AF_INET && s.ss_family != AF_INET6) return;
  pal::net::NumericHost(reinterpret_cast<sockaddr*>(&s), len, m_addressText, sizeof m_addressText);
  m_otherPort = pal::net::AddressPort(reinterpret_cast<sockaddr*>(&s));
}

// ---- Connecting --------------------------------------------------------------

int32_t zzSocket::ConnectTCP(const char* host, int32_t port) {
  sockaddr_in6 address{};
  s_lastResolveError = pal::net::Resolve(host, &address);
  if (s_lastResolveError != 0) return -1;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  // The port has to be in the address by now, because the text made here holds both and is what
  // the later messages print.
  if (!pal::net::AddressPortText(address, m_addressText, sizeof m_addressText)) {
    DebugOutputConsole.Output("Socket WSAAddressToStringA failed\n");
    return -1;
  }
  m_port = port;
  // Goes on when CreateSocket failed on an option but left a descriptor; the options a connection
  // needs are set again below.
  if (m_socket < 0 && CreateSocket() != 0 && m_socket < 0) return -1;
  if (m_socket < 0) return -1;
  pal::net::SetNoDelay(m_socket, true);
  SetAbortiveClose();
  pal::net::SetV6Only(m_socket, false);
  if (pal::net::SetNonBlocking(m_socket, true) != 0) {
    DebugOutputConsole.Output("ioctlsocket failed with error: %ld\n", static_cast<long>(pal::net::LastError()));
  }
  if (pal::net::Connect(m_socket, address) != 0) {
    const int error = pal::net::LastError();
    // A non-blocking connect normally reports EINPROGRESS, meaning that it is under way. Other
    // errors, apart from EAGAIN, end the attempt here.
    if (error != EINPROGRESS && error != EAGAIN) {
      DebugOutputConsole.Output("Socket(%d): Connection to %s failed (%u)\n", m_id, m_addressText,
                                static_cast<unsigned>(error));
      Close();
      return -1;
    }
  }
  // Network_Now counts microseconds, hence the division by 1000 wherever it is compared with a
  // time-out in milliseconds. Tick measures its time-out from this moment.
  m_connectStart = Network_Now();
  if (Network_Settings().async_connect) {
    // Returning 0 now says just that the connect was started. Tick finds out how it ended and
    // posts the result.
    m_connectPending = true;
    return 0;
  }
  // The wait leaves the socket non-blocking: a slow peer never stalls the
  // frame later.
  // The time-out is counted on the network's clock, in waits of at most
  // 10 ms, and bounded by twice its length of real time.
  const int32_t timeout_ms = Network_Settings().connect_timeout_ms;
  // With a time-out of 5000 ms the limit is 10010 ms of real time, which ends the loop even if
  // Network_Now stands still. The cast comes before the doubling so that a large time-out does not
  // overflow 32 bits.
  const auto real_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * static_cast<int64_t>(timeout_ms) + 10);
  pollfd p{m_socket, POLLOUT, 0};
  int ready = 0;
  for (;;) {
    p.revents = 0;
    // Waits 10 ms a turn, or the whole time-out if that is shorter: 3 gives 3 ms, and a negative
    // value gives a check without waiting.
    ready = pal::net::Poll(&p, 1, timeout_ms < 10 ? (timeout_ms < 0 ? 0 : timeout_ms) : 10);
    if (ready != 0) break;
    if ((Network_Now() - m_connectStart) / 1000 >= timeout_ms || std::chrono::steady_clock::now() > real_end) break;
  }
  if (ready > 0) {
    // A refused connection makes the socket writable as well, so readiness alone proves nothing;
    // the pending error tells success from failure.
    const int error = pal::net::PendingError(m_socket);
    if (error == 0 && (p.revents & POLLOUT) != 0) return 0;
    if (error < 0) {
      DebugOutputConsole.Output("Socket(%d): Connection to %s failed (unknown error)\n", m_id, m_addressText);
    } else {
      DebugOutputConsole.Output("Socket(%d): Connection to %s failed (%u)\n", m_id, m_addressText,
                                static_cast<unsigned>(error));
    }
  } else {
    DebugOutputConsole.Output("Socket(%d): Connection to %s failed (timeout)\n", m_id, m_addressText);
  }
  Close();
  return -1;
}

// Looks without waiting: 1 is connected, 0 is still under way, -1 is failed. It does not close the
// socket; Tick does that, and its time-out bounds how long 0 may be repeated.
int32_t zzSocket::CheckConnect() {
  if (m_socket < 0) return -1;
  pollfd p{m_socket, POLLOUT, 0};
  const int r = pal::net::Poll(&p, 1, 0);
  if (r <= 0) return 0;
  const int error = pal::net::PendingError(m_socket);
  if (error == 0 && (p.revents & (POLLERR | POLLHUP)) == 0) return 1;
  if (error < 0) {
    DebugOutputConsole.Output("Socket(%d): Connection failed (unknown error)\n", m_id);
  } else {
    DebugOutputConsole.Output("Socket(%d): Connection failed (%u)\n", m_id, static_cast<unsigned>(error));
  }
  return -1;
}

int32_t zzSocket::ConnectWrap(const char* host, int32_t port, bool handshake_wanted) {
  if (m_kind == eSocketType_ws || m_kind == eSocketType_wss) return ConnectWebSocket(host, port, handshake_wanted);
  // Kept for Tick, which has to know after an asynchronous connect whether a handshake must follow
  // before success is posted.
  m_handshakeWanted = handshake_wanted;
  m_connectStart = Network_Now();
  int32_t r = ConnectTCP(host, port);
  if (r != 0) {
    DebugOutputConsole.Output("Socket ConnectWrap failed error:%d\n", r);
    return r > 0 ? -1 : r;
  }
  if (Network_Settings().async_connect) {
    DebugOutputConsole.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                              handshake_wanted ? 1 : 0, m_id);
    return 0;
  }
  if (handshake_wanted) {
    m_handshakeStep = 0;
    // Bounded by the step time-out and, should the clock stand still, by
    // twice the time-out of real time.
    const auto real_end = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(2 * static_cast<int64_t>(Network_Settings().connect_timeout_ms) + 10);
    for (;;) {
      // One turn runs at most one step of the handshake: 2 ends it well, 0 is a failure, and 1
      // asks for another turn.
      const int32_t step = ProcessKZSHandshake();
      if (step == 2) break;
      if (step == 0 || std::chrono::steady_clock::now() > real_end) {
        StopWebSocketClient();
        Close();
        return -1;
      }
      // This call blocks its caller, so the servers run by this program are polled here; otherwise
      // a peer in the same process could not answer. FlushQueue then sends what is left of our own
      // answer, and the 1 ms poll below keeps the loop from spinning.
      Network_PollServers();
      FlushQueue();
      if (m_socket >= 0) {
        pollfd p{m_socket, POLLIN, 0};
        pal::net::Poll(&p, 1, 1);
      }
    }
  }
  DebugOutputConsole.Output("Socket(%d): Synchronous connection completed\n", m_id);
  return 0;
}

int32_t zzSocket::ReadExact(uint8_t* out, size_t n) {
  if (m_kind == eSocketType_ws || m_kind == eSocketType_wss) {
    // The next whole WebSocket message.
    if (m_webSocket == nullptr) return 0;
    // Sets the size rule for WebSockets: a message must be exactly n bytes long, and one of
    // another size fails the step instead of being joined with the next.
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool text = false;
    if (!m_webSocket->Receive(&bytes, &size, &text)) return m_webSocket->IsClosed() ? 0 : 1;
    if (size != n) return 0;
    std::memcpy(out, bytes, n);
    return 2;
  }
  if (m_socket < 0) return 0;
  // All or nothing: 2 means n bytes were read, 1 not yet, 0 failed. With n = 16 and 10 bytes
  // pending, the 10 stay in the system and the result is 1, so a step can be repeated without
  // storing a part. Bytes behind the n are left for the packet reader.
  const int pending = pal::net::BytesPending(m_socket);
  if (pending < 0) return 0;
  if (static_cast<size_t>(pending) < n) {
    // A peer that closed (readable, nothing pending) ends the step.
    pollfd p{m_socket, POLLIN, 0};
    // Readable with nothing pending is how a closed connection shows. If some bytes are pending
    // but too few, the step keeps waiting until its time-out.
    if (pending == 0 && pal::net::Poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return 0;
    return 1;
  }
  const long got = pal::net::Recv(m_socket, out, n, true);
  return got == static_cast<long>(n) ? 2 : 0;
}

// One step a call, through the states 0, 1 and 3. Returns 2 when done, 1 to be called again and 0
// on failure. It does not wait and does not close the socket; both are left to ConnectWrap and
// Tick, which must set the step to 0 before the first call.
int32_t zzSocket::ProcessKZSHandshake() {
  const int64_t now = Network_Now();
  const int64_t timeout_ms = Network_Settings().connect_timeout_ms;
  switch (m_handshakeStep) {
    case 0:
      m_handshakeStart = now;
      if (m_handshakeWanted) {
        DebugOutputConsole.Output("Starting KZS handshake for socket(%d) at t=%lld\n", m_id,
                                  static_cast<long long>(m_handshakeStart));
        m_handshakeStep = 1;
        return 1;
      }
      DebugOutputConsole.Output("ProcessKZSHandshake shouldn't happen %d\n", m_id);
      // Without a wanted handshake there is nothing to exchange, so it counts as completed.
      return 2;
    case 1: {
      uint8_t greeting[kGreetingSize];
      const int32_t r = ReadExact(greeting, sizeof greeting);
      if (r == 2 && Handshake_IsGreeting(greeting, sizeof greeting)) {
        uint8_t answer[kAnswerSize];
        Handshake_WriteAnswer(answer);
        if (SendHandshakeMessage(answer, sizeof answer) < 0) return 0;
        DebugOutputConsole.Output("Socket(%d): Handshake step 1 completed.\n", m_id);
        // The clock starts anew, so waiting for the confirmation has the full time-out to itself,
        // however long the greeting took.
        m_handshakeStart = now;
        m_handshakeStep = 3;
        return 1;
      }
      // Covers both a failed read and a message of the right length that is not a greeting; 1
      // alone means that more bytes are needed.
      if (r != 1) {
        DebugOutputConsole.Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_id);
        return 0;
      }
      // The division drops the fraction: with a time-out of 5000 ms, 5,000,999 microseconds still
      // count as 5000 and wait on, while 5,001,000 fail.
      if ((now - m_handshakeStart) / 1000 > timeout_ms) {
        DebugOutputConsole.Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", m_id,
                                  static_cast<long long>(m_handshakeStart), static_cast<long long>(now));
        return 0;
      }
      return 1;
    }
    case 3: {
      uint8_t confirmation[kConfirmationSize];
      const int32_t r = ReadExact(confirmation, sizeof confirmation);
      if (r == 2) {
        if (Handshake_IsConfirmation(confirmation, sizeof confirmation)) {
          DebugOutputConsole.Output("ProcessKZSHandshakeData2 returning true %d\n", m_id);
          DebugOutputConsole.Output("Socket(%d): Handshake completed.\n", m_id);
          return 2;
        }
        DebugOutputConsole.Output("ProcessKZSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n",
                                  static_cast<int>(ReadU32(confirmation)), static_cast<int>(ReadU32(confirmation + 4)),
                                  static_cast<int>(ReadU32(confirmation + 8)));
        DebugOutputConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
        return 0;
      }
      if (r == 0) {
        DebugOutputConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_id);
        return 0;
      }
      if ((now - m_handshakeStart) / 1000 > timeout_ms) {
        DebugOutputConsole.Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", m_id,
                                  static_cast<long long>(m_handshakeStart), static_cast<long long>(now));
        return 0;
      }
      return 1;
    }
    default:
      return 1;
  }
}

// Drives a connect that was started asynchronously and has to be called repeatedly until a result
// is posted. The stages stand in order, so a connection found ready here starts its handshake
// within the same call. Success is posted after the handshake if one is wanted.
void zzSocket::Tick() {
  if (!m_connectPending && !m_webSocketConnectPending && !m_handshakeRunning) return;
  const int64_t now = Network_Now();
  const int64_t elapsed = now - m_connectStart;
  // Widened before the multiplication, since a time-out above about 2,147,483 ms would overflow 32
  // bits in microseconds.
  const int64_t timeout = static_cast<int64_t>(Network_Settings().connect_timeout_ms) * 1000;
  if (m_connectPending) {
    const int32_t state = CheckConnect();
    if (state == 0) {
      if (elapsed <= timeout) return;
      DebugOutputConsole.Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_id,
                                static_cast<long long>(m_connectStart), static_cast<long long>(now));
      Close();
      m_connectPending = false;
      Network_PostConnectResult(m_id, false);
      return;
    }
    // Cleared before the outcome is handled, so the next Tick does not check this connect again
    // and post a second result.
    m_connectPending = false;
    if (state < 0) {
      Close();
      Network_PostConnectResult(m_id, false);
      return;
    }
    if (m_handshakeWanted) {
      m_handshakeStep = 0;
      m_handshakeRunning = true;
    } else {
      Network_PostConnectResult(m_id, true);
    }
  }
  if (m_webSocketConnectPending) {
    // A missing client yields 2, which is neither pending (0) nor connected (1) and so is handled
    // as a failure below.
    const int32_t state = m_webSocket != nullptr ? m_webSocket->Poll() : 2;
    if (state == 0) {
      if (elapsed <= timeout) return;
      DebugOutputConsole.Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_id,
                                static_cast<long long>(m_connectStart), static_cast<long long>(now));
      StopWebSocketClient();
      Network_PostConnectResult(m_id, false);
      return;
    }
    m_webSocketConnectPending = false;
    if (state != 1) {
      StopWebSocketClient();
      Network_PostConnectResult(m_id, false);
      return;
    }
    if (!m_handshakeWanted) {
      Network_PostConnectResult(m_id, true);
      return;
    }
    m_handshakeStep = 0;
    m_handshakeRunning = true;
  }
  if (m_handshakeRunning) {
    // A result of 1 changes nothing here: the flag stays set and the next Tick tries the same step
    // again.
    const int32_t r = ProcessKZSHandshake();
    if (r == 2) {
      m_handshakeRunning = false;
      Network_PostConnectResult(m_id, true);
    } else if (r == 0) {
      StopWebSocketClient();
      Close();
      m_handshakeRunning = false;
      m_connectPending = false;
      Network_PostConnectResult(m_id, false);
    }
  }
}

// ---- Sending -----------------------------------------------------------------

long zzSocket::Send(const void* data, size_t size) { return Send(data, size, nullptr, 0); }

// Sends two pieces as one run of bytes. Success returns the full size even if a part, or the
// whole, was just copied into the queue, so it does not mean that the peer has the data. -1 means
// no socket, too much queued, or a socket error.
long zzSocket::Send(const void* first, size_t first_size, const void* second, size_t second_size) {
  if (m_socket < 0) return -1;
  const size_t size = first_size + second_size;
  // A debugger client's replies may be far larger than a packet (a big
  // surface's pixels): its queue takes up to kDebuggerQueueCap.
  const size_t cap = m_debugger ? kDebuggerQueueCap : kPacketCap + kPacketHeaderSize;
  // Checked before a byte goes out, so a refused message leaves no fragment in the stream and the
  // framing stays intact. The whole size is counted, even though the system might take some of it
  // at once.
  if (QueuedBytes() + size > cap) return -1;
  size_t sent = 0;
  // With bytes still queued, sending directly would let the new ones overtake them, so they are
  // put at the end of the queue.
  if (!HasQueuedSend()) {
    const long n = second_size == 0 ? pal::net::Send(m_socket, first, first_size)
                                    : pal::net::SendTwo(m_socket, first, first_size, second, second_size);
    if (n < 0) {
      // A full system buffer is not a failure: sent stays 0 and the whole message is queued.
      if (!pal::net::WouldBlock(pal::net::LastError())) return -1;
    } else {
      sent = static_cast<size_t>(n);
    }
  }
  if (sent < size) {
    if (m_sendQueueStart > 0 && m_sendQueueStart == m_sendQueue.size()) {
      m_sendQueue.clear();
      m_sendQueueStart = 0;
    }
    // What the system did not take, in order.
    const auto* a = static_cast<const uint8_t*>(first);
    const auto* b = static_cast<const uint8_t*>(second);
    // With a 12-byte header and 100 bytes of payload: if 5 were sent, the header's last 7 bytes
    // and the 100 are queued; if 40 were sent, the payload from its byte 28 on, which is 72 bytes.
    if (sent < first_size) {
      m_sendQueue.insert(m_sendQueue.end(), a + sent, a + first_size);
      if (second_size > 0) m_sendQueue.insert(m_sendQueue.end(), b, b + second_size);
    } else {
      m_sendQueue.insert(m_sendQueue.end(), b + (sent - first_size), b + second_size);
    }
  }
  return static_cast<long>(size);
}

// False means that the socket is gone or has failed; true may still leave bytes queued for a later
// pass.
bool zzSocket::FlushQueue() {
  // Bounded: one pass sends at most what is queued, in at most 64 calls.
  for (int turn = 0; turn < 64 && HasQueuedSend(); ++turn) {
    if (m_socket < 0) return false;
    const long n = pal::net::Send(m_socket, m_sendQueue.data() + m_sendQueueStart, QueuedBytes());
    if (n < 0) {
      if (pal::net::WouldBlock(pal::net::LastError())) return true;
      // After a real error the stream cannot be continued, so the rest is dropped. Closing is left
      // to the caller.
      m_sendQueue.clear();
      m_sendQueueStart = 0;
      return false;
    }
    if (n == 0) return true;
    // Sent bytes stay at the front of the vector and are skipped by the start index, which avoids
    // moving the rest after a partial send. The space is reclaimed when the queue runs empty.
    m_sendQueueStart += static_cast<size_t>(n);
  }
  if (!HasQueuedSend()) {
    m_sendQueue.clear();
    m_sendQueueStart = 0;
    // The sending side is ended just after the queue has run empty, so the peer gets the queued
    // bytes before it sees the end.
    if (m_closeAfterSend) pal::net::ShutdownSend(m_socket);
  }
  return true;
}

// On success the result counts the header too, so it is larger than the size passed in.
long zzSocket::SendFramed(const void* data, size_t size) {
  if (size > kPacketCap) return -1;
  if (Network_DebugDumps()) {
    DebugOutputConsole.Output("WRI : ");
    Network_HexDump(static_cast<const uint8_t*>(data), size);
  }
  uint8_t header[kPacketHeaderSize];
  Packet_WriteHeader(header, static_cast<uint32_t>(size));
  return Send(header, sizeof header, data, size);
}

// Returns the bytes sent, header included, or a failure: -1 for a payload over the cap, the
// resolver's own code for a failed lookup, -2 for no socket or a send error, -3 for a datagram
// sent short.
long zzSocket::SendTo(const char* host, int32_t port, const void* data, size_t size, bool framed) {
  if (size > kPacketCap) return -1;
  const uint8_t* message = static_cast<const uint8_t*>(data);
  size_t length = size;
  if (framed) {
    // Header and payload must travel in one datagram, so they are joined first. The scratch vector
    // is a member so that its memory can be used again.
    m_sendScratch.resize(size + kPacketHeaderSize);
    Packet_WriteHeader(m_sendScratch.data(), static_cast<uint32_t>(size));
    if (size > 0) std::memcpy(m_sendScratch.data() + kPacketHeaderSize, data, size);
    message = m_sendScratch.data();
    length = m_sendScratch.size();
  }
  sockaddr_in6 to{};
  s_lastResolveError = pal::net::Resolve(host, &to);
  if (s_lastResolveError != 0) return s_lastResolveError;
  to.sin6_port = htons(static_cast<uint16_t>(port));
  if (m_socket < 0) return -2;
  const long n = pal::net::SendTo(m_socket, message, length, to);
  if (n < 0) {
    LogError(pal::net::LastError());
    return -2;
  }
  if (static_cast<size_t>(n) < length) return -3;
  return n;
}

// Sends to the IPv4 broadcast address and then, if multicast is on, to the IPv6 all-nodes group. A
// failure of one does not stop the other. The result is 0 if nothing failed, otherwise the code of
// the last failure.
int32_t zzSocket::SendBroadcast(int32_t port, const void* data, size_t size) {
  int32_t result = 0;
  bool broadcast_ok = true;
  if (!m_broadcastSet) {
    if (m_socket < 0 || pal::net::SetBroadcast(m_socket, true) != 0) {
      DebugOutputConsole.Output("Error setting SO_BROADCAST option (%u)\n", static_cast<unsigned>(pal::net::LastError()));
      result = -1;
      broadcast_ok = false;
    } else {
      m_broadcastSet = true;
    }
  }
  if (broadcast_ok) {
    const sockaddr_in6 to = pal::net::MappedAddress(htonl(0xFFFFFFFFu), htons(static_cast<uint16_t>(port)));
    const long n = pal::net::SendTo(m_socket, data, size, to);
    if (n < 0) {
      DebugOutputConsole.Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", port,
                                static_cast<unsigned>(pal::net::LastError()));
      result = -2;
    } else if (static_cast<size_t>(n) < size) {
      result = -3;
    }
  }
  if (m_multicast && m_socket >= 0) {
    for (uint32_t index : Network_Interfaces()) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, "ff02::1", &to.sin6_addr);
      // ff02::1 exists on each link separately, and the scope id selects the link. That is why the
      // message is sent once per interface.
      to.sin6_scope_id = index;
      if (pal::net::SendTo(m_socket, data, size, to) < 0) {
        DebugOutputConsole.Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index, port,
                                  static_cast<unsigned>(pal::net::LastError()));
        result = -2;
      }
    }
  }
  return result;
}

// Sends the header alone, and size_word goes out as given. The caller must send what it announces
// next, with nothing in between.
void zzSocket::SendDebugHeader(uint32_t size_word) {
  uint8_t header[kDebuggerHeaderSize] = {};
  WriteU32(header, kDebuggerTag);
  WriteU32(header + 4, kDebuggerHeaderSize);
  WriteU32(header + 8, size_word);
  Send(header, sizeof header);
}

// ---- Receiving ---------------------------------------------------------------

long zzSocket::RecvFrom(uint8_t* out, size_t size, int32_t* port) {
  sockaddr_storage from{};
  socklen_t len = 0;
  const long n = pal::net::RecvFrom(m_socket, out, size, &from, &len);
  // A failed receive returns before the sender text is touched, so the last sender stays readable.
  if (n < 0) return n;
  if (!pal::net::AddressText(reinterpret_cast<sockaddr*>(&from), len, s_senderText, sizeof s_senderText)) {
    s_senderText[0] = '\0';
  }
  *port = pal::net::AddressPort(reinterpret_cast<sockaddr*>(&from));
  return n;
}

CutMode zzSocket::CutModeNow() const {
  // This test comes first because a client that still owes its answer is cut in that mode whatever
  // its kind. CutReceived asks for the mode again before each packet, since handling one can
  // change the state.
  if (m_owner != nullptr && m_state == kSocketStateAwaitingAnswer) return CutMode::kAnswer;
  if (Socket_IsDatagramKind(m_kind)) return CutMode::kDatagram;
  if (m_raw) return CutMode::kRawStream;
  return CutMode::kFramedStream;
}

// Reads what has arrived and hands on the complete packets. False covers nothing pending, a closed
// peer and a failed read on this path; true says that something arrived, even if no packet was
// complete or the data was malformed.
bool zzSocket::ReceiveStream(zzServer* owner) {
  if ((m_kind == eSocketType_ws || m_kind == eSocketType_wss) && owner == nullptr) return ReceiveWebSocketClient();
  if (m_socket < 0) return false;
  if (ReadsPacketsWhole(owner)) return ReceiveFramedStream(owner);
  int pending = pal::net::BytesPending(m_socket);
  if (pending <= 0) return false;
  // Room is left in front of the new bytes for the incomplete packet kept
  // from the last read, so the cutter reads both in place.
  const bool cut = !(owner != nullptr && m_kind == eSocketType_ws);
  // With 100 bytes kept and 500 pending, the new ones are read to offset 100, and CutReceived then
  // moves the kept ones to offset 0, giving 600 bytes in one piece.
  const size_t kept = cut ? KeptInFront() : 0;
  if (m_receive.size() < kept + static_cast<size_t>(pending)) {
    m_receive.resize(kept + static_cast<size_t>(pending) + 16384);
  }
  size_t got = kept;
  for (int turn = 0; turn < kStreamReadTurns && pending > 0; ++turn) {
    const size_t room = m_receive.size() - got;
    if (static_cast<size_t>(pending) > room) {
      m_receive.resize(m_receive.size() + (static_cast<size_t>(pending) - room) + 16384);
    }
    const long n = pal::net::Recv(m_socket, m_receive.data() + got, static_cast<size_t>(pending), true);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (n == pending) break;
    // Reached after a read that took less than was pending; the count is asked for again because
    // more may have come meanwhile.
    pending = pal::net::BytesPending(m_socket);
  }
  if (got == kept) return false;  // nothing arrived: the kept bytes stay kept
  if (!cut) return ReceiveWebSocketServerSide(owner, got);
  bool malformed = false;
  CutReceived(owner, got, &malformed);
  return true;
}

// Decides whether large packets may be received into their own blocks. On the server side that has
// to wait for the connected state, because bytes before it belong to the handshake and are cut
// differently.
bool zzSocket::ReadsPacketsWhole(const zzServer* owner) const {
  return m_kind == eSocketType_tcp && !m_debugger && !m_raw && (owner == nullptr || m_state == kSocketStateConnected);
}

bool zzSocket::ReceiveFramedStream(zzServer* owner) {
  // Each receive asks for the rest of the packet being filled, then for what
  // follows it into m_receive (after the kept bytes): after a large packet
  // only the next header, so a run of large packets is read without a copy;
  // else a bulk read that the cutter cuts. Reads stop at the first one the
  // system could not fill.
  bool read_any = false;
  ReceiveSpareBlocks spares;
  for (int turn = 0; turn < kStreamReadTurns; ++turn) {
    // Full but still here means that the payload is longer than the block, since finished packets
    // leave m_fill at once. A 5 MiB packet grows from 1 to 2, 4 and then 5 MiB, each time after
    // the earlier room was really filled.
    if (m_fill.block != nullptr && m_fill.filled == m_fill.capacity) {
      const size_t capacity = std::min(m_fill.size, 2 * m_fill.capacity);
      void* grown = MemoryManager::Realloc(m_fill.block, capacity);
      if (grown == nullptr) {
        // The packet cannot be held: it is dropped with the rest of the read.
        FreeFill();
        DebugOutputConsole.Output(
            "WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", m_id);
        return true;
      }
      m_fill.block = static_cast<uint8_t*>(grown);
      m_fill.capacity = capacity;
    }
    const size_t kept = m_cutter.KeptBytes();
    const size_t front = KeptInFront();
    const bool filling = m_fill.block != nullptr;
    const size_t fill_room = filling ? m_fill.capacity - m_fill.filled : 0;
    // A run needs the byte after this block to be the next header, so nothing may be kept in the
    // cutter and the block must have its final size. If no spare can be allocated, the ordinary
    // read below does the work.
    if (filling && kept == 0 && m_fill.capacity == m_fill.size && m_fill.size <= kRunPayloadMax) {
      const int ready = spares.Ready(m_fill.size);
      if (ready > 0) {
        const ReadOutcome outcome = ReadPacketRun(owner, &spares, ready);
        if (outcome == ReadOutcome::kMore) {
          read_any = true;
          continue;
        }
        if (outcome == ReadOutcome::kDrained) {
          read_any = true;
          break;
        }
        // Nothing was taken from the socket by this receive, so read_any keeps what the earlier
        // turns found.
        if (outcome == ReadOutcome::kWouldBlock) break;
        return outcome == ReadOutcome::kOver ? true : read_any;
      }
    }
    // A bulk read takes the receive buffer's room (at least 4 KiB); the
    // buffer doubles, up to kBulkRead, after a read that filled it.
    const bool inside_payload = filling && m_fill.capacity < m_fill.size;  // the block's room ends inside it
    // With 5 bytes of a 12-byte header kept, just the missing 7 are asked for. The payload then
    // stays in the system until its size is known and it can go straight into its block.
    const bool header_only = (filling || m_lastLarge) && kept < kPacketHeaderSize;
    const bool bulk = !inside_payload && !header_only;
    // With 100 bytes in front and a 4096-byte buffer, 4096 bytes are asked for and the buffer
    // grows to 4196; with a 65536-byte buffer, the 65436 left are asked for.
    size_t tail = std::max(m_receive.size(), front + 4096) - front;
    if (inside_payload) {
      // What follows the block's present end is still payload, so it must not land where the
      // cutter would take it for a header.
      tail = 0;
    } else if (header_only) {
      tail = kPacketHeaderSize - kept;
    }
    if (m_receive.size() < front + tail) m_receive.resize(front + tail);
    const long n = pal::net::RecvTwo(m_socket, filling ? m_fill.block + m_fill.filled : nullptr, fill_room,
                                     m_receive.data() + front, tail);
    if (n < 0) {
      if (pal::net::WouldBlock(pal::net::LastError())) break;
      return read_any;  // the socket failed
    }
    // True if an earlier turn read something; the close then shows again in the next pass, which
    // returns false.
    if (n == 0) return read_any;  // the peer closed
    read_any = true;
    // The system fills the first piece before the second: with 1000 bytes of room and 1012
    // received, 1000 belong to the block and 12 to the receive buffer.
    const size_t into_fill = std::min(static_cast<size_t>(n), fill_room);
    if (filling) {
      m_fill.filled += into_fill;
      if (m_fill.filled == m_fill.size) {
        uint8_t* block = m_fill.block;
        const size_t size = m_fill.size;
        // Emptied before delivery, because the block's ownership passes on and FreeFill must not
        // find it any more.
        m_fill = PacketFill{};
        DeliverBlock(block, size);
      }
    }
    if (static_cast<size_t>(n) > into_fill) {
      bool malformed = false;
      const bool alive = CutReceived(owner, front + (static_cast<size_t>(n) - into_fill), &malformed);
      // The client is gone, so no member may be touched from here on.
      if (!alive) return true;
      if (malformed) {
        DropArrived();
        return true;
      }
    }
    // A short read means that the system had no more, which saves a further call that would just
    // report so.
    if (static_cast<size_t>(n) < fill_room + tail) break;  // nothing more waiting
    // Done after the cut, once the bytes in the buffer have been used. From 4096 bytes, six
    // doublings reach the 256 KiB limit.
    if (bulk && m_receive.size() < kBulkRead) m_receive.resize(std::min(2 * m_receive.size(), kBulkRead));
  }
  return true;
}

// Ends at the first short read, which includes an error or a closed peer, and after
// kStreamReadTurns reads at the latest.
void zzSocket::DropArrived() {
  // The rest of what has arrived goes with the refused bytes.
  for (int drop = 0; drop < kStreamReadTurns; ++drop) {
    const long dropped = pal::net::Recv(m_socket, m_receive.data(), m_receive.size(), true);
    if (dropped < static_cast<long>(m_receive.size())) break;
  }
}

zzSocket::ReadOutcome zzSocket::ReadPacketRun(zzServer* owner, ReceiveSpareBlocks* spares, int ready) {
  // One receive: the rest of the packet being filled, then for each spare
  // block a header and a payload of the same size, then one more header.
  const size_t size = m_fill.size;
  uint8_t headers[kRunSpares + 1][kPacketHeaderSize];
  pal::net::RecvPiece pieces[2 * kRunSpares + 2];
  size_t count = 0;
  const size_t fill_room = m_fill.capacity - m_fill.filled;
  pieces[count++] = {m_fill.block + m_fill.filled, fill_room};
  for (int i = 0; i < ready; ++i) {
    pieces[count++] = {headers[i], kPacketHeaderSize};
    pieces[count++] = {spares->At(i), size};
  }
  pieces[count++] = {headers[ready], kPacketHeaderSize};
  // For packets of 100,000 bytes with 50,000 still to come, three spares and 12-byte headers:
  // 50,000 + 3 * 100,012 + 12 = 350,048 bytes.
  const size_t asked = fill_room + static_cast<size_t>(ready) * (kPacketHeaderSize + size) + kPacketHeaderSize;
  const long n = pal::net::RecvPieces(m_socket, pieces, count);
  if (n < 0) return pal::net::WouldBlock(pal::net::LastError()) ? ReadOutcome::kWouldBlock : ReadOutcome::kFailed;
  if (n == 0) return ReadOutcome::kFailed;  // the peer closed
  size_t left = static_cast<size_t>(n);
  const size_t into_fill = std::min(left, fill_room);
  m_fill.filled += into_fill;
  left -= into_fill;
  // Bytes beyond fill_room can have come just if the block was completed, so whenever left is
  // above 0, m_fill is empty afterwards and free for the packet begun below.
  if (m_fill.filled == m_fill.size) {
    uint8_t* block = m_fill.block;
    m_fill = PacketFill{};
    DeliverBlock(block, size);
  }
  // The packets read ahead, while their headers announce the same size.
  int i = 0;
  // With a size of 100,000 and 150,024 bytes left, the first packet uses 100,012 and is delivered.
  // The second uses its header and 50,000 bytes, which become the new m_fill, and nothing is left.
  for (; i < ready && left >= kPacketHeaderSize && IsHeaderOfSize(headers[i], size); ++i) {
    const size_t got = std::min(left - kPacketHeaderSize, size);
    left -= kPacketHeaderSize + got;
    uint8_t* block = spares->Take(i);
    if (got == size) {
      DeliverBlock(block, size);
    } else {
      m_fill = PacketFill{block, size, size, got};
      m_lastLarge = true;
    }
  }
  // Block i was not taken, so the bytes still lie in headers[i], spare i, headers[i + 1] and so
  // on. With 30 left, 12 come from the header and 18 from the spare. They may start at offset 0,
  // as a run begins with nothing kept in the cutter.
  if (left > 0) {
    // What follows (another size, a part of a header, refused bytes) is cut
    // as a bulk read's bytes would be: copied into the receive buffer in
    // the order it arrived.
    if (m_receive.size() < left) m_receive.resize(left);
    size_t at = 0;
    for (int j = i; j <= ready && at < left; ++j) {
      const size_t h = std::min(left - at, static_cast<size_t>(kPacketHeaderSize));
      std::memcpy(m_receive.data() + at, headers[j], h);
      at += h;
      if (j < ready && at < left) {
        const size_t b = std::min(left - at, size);
        std::memcpy(m_receive.data() + at, spares->At(j), b);
        at += b;
      }
    }
    bool malformed = false;
    if (!CutReceived(owner, left, &malformed)) return ReadOutcome::kOver;  // the client is gone
    if (malformed) {
      DropArrived();
      return ReadOutcome::kOver;
    }
  }
  // Less than was asked for means that the socket is empty for now, so the caller can stop without
  // another receive.
  return static_cast<size_t>(n) < asked ? ReadOutcome::kDrained : ReadOutcome::kMore;
}

// How much room a read must leave at the start of m_receive. For more than 64 KiB it is 0: the new
// bytes then start the buffer and the kept ones are not moved. CutReceived asks again, so the
// cutter must not be used between a read and its cut.
size_t zzSocket::KeptInFront() const {
  const size_t kept = m_cutter.KeptBytes();
  return kept <= kMoveKeptMost ? kept : 0;
}

// got counts from the start of m_receive, including the room for the kept bytes. False means that
// the client is gone; refused data returns true with *malformed set, so callers have to check
// both.
bool zzSocket::CutReceived(zzServer* owner, size_t got, bool* malformed) {
  if (KeptInFront() > 0) m_cutter.MoveKeptTo(m_receive.data());
  m_cutter.Begin(m_receive.data(), got);
  const uint8_t* packet = nullptr;
  size_t size = 0;
  *malformed = false;
  bool delivered = false;
  bool last_large = false;
  // Bounded by the bytes read: every packet moves the cursor on, except
  // empty framed packets, of which a read holds at most got / 12.
  for (size_t turn = 0; turn <= got; ++turn) {
    if (!m_cutter.Next(CutModeNow(), &packet, &size, malformed)) break;
    delivered = true;
    last_large = size >= kDirectPayload;
    if (owner != nullptr) {
      // HandlePacket's false makes this return at once, without touching a member again.
      if (!owner->HandlePacket(this, packet, size, -1)) return false;  // the client is gone
    } else {
      Dispatch(nullptr, packet, size, -1);
    }
  }
  if (*malformed) {
    // Makes the next read a bulk read, as the size of the last packet says nothing about what
    // follows refused data.
    m_lastLarge = false;
    DebugOutputConsole.Output("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n",
                              m_id);
    return true;
  }
  size_t payload = 0;
  const uint8_t* have = nullptr;
  size_t have_size = 0;
  // Moves an unfinished large packet out of the cutter: with 5000 of 20,000 payload bytes here, a
  // 20,000-byte block starts with 5000 filled. Without memory for it, the cutter simply keeps the
  // bytes. The state is checked again because a packet handled above may have changed it.
  if (ReadsPacketsWhole(owner) && m_cutter.KeptPacketStart(kDirectPayload, &payload, &have, &have_size) &&
      StartFill(payload, have, have_size)) {
    m_cutter.Clear();
    m_lastLarge = true;
  } else if (m_cutter.KeptBytes() >= kPacketHeaderSize) {
    // A complete header is kept but no block was started for it, so the next read has to be a bulk
    // one.
    m_lastLarge = false;
  } else if (delivered) {
    // Less than a header is kept, so the last packet serves as the guess for the next one. If
    // nothing was delivered either, the earlier guess stands, as when a header arrives in pieces.
    m_lastLarge = last_large;
  }
  return true;
}

void zzSocket::ReceiveDatagrams() {
  if (m_socket < 0) return;
  // More than the largest UDP datagram can hold, so one receive takes a whole one.
  if (m_receive.size() < 65536) m_receive.resize(65536);
  for (int turn = 0; turn < kDatagramTurns; ++turn) {
    const int pending = pal::net::BytesPending(m_socket);
    if (pending > 0 && static_cast<size_t>(pending) > m_receive.size()) m_receive.resize(m_receive.size() + 32768);
    int32_t port = 0;
    const long n = RecvFrom(m_receive.data(), m_receive.size(), &port);
    if (n < 0) break;  // nothing more (EAGAIN) or an error
    if (n == 0) continue;  // an empty datagram: nothing to deliver
    // Copied into the socket at once, because the sender text is shared and the next receive
    // replaces it.
    std::snprintf(m_addressText, sizeof m_addressText, "%s", Socket_LastSenderText());
    m_port = port;
    const uint8_t* payload = m_receive.data();
    size_t length = static_cast<size_t>(n);
    if (m_reliable) {
      size_t start = 0;
      // False leaves nothing to deliver from this datagram; otherwise start tells how many leading
      // bytes to skip.
      if (!ReliableUdp_Receive(m_id, payload, length, m_addressText, port, &start)) continue;
      payload += start;
      length -= start;
    }
    // A datagram stands for itself: bytes left over from an earlier one must not be joined to it.
    // At most one packet is then taken from it.
    m_cutter.Clear();
    m_cutter.Begin(payload, length);
    const uint8_t* packet = nullptr;
    size_t size = 0;
    bool malformed = false;
    if (m_cutter.Next(CutMode::kDatagram, &packet, &size, &malformed)) {
      DeliverPacket(size, packet, -1);
    } else if (length > 0) {
      DebugOutputConsole.Output("Got a UDP packet, but UnpackKZS() didn't like it, dropping!\n");
    }
  }
}

// The server's answer is dropped here, so code that must know whether the client is still there
// calls HandlePacket itself, as CutReceived does.
void zzSocket::Dispatch(zzServer* owner, const uint8_t* packet, size_t size, int32_t message_type) {
  if (owner != nullptr) {
    owner->HandlePacket(this, packet, size, message_type);
  } else {
    DeliverPacket(size, packet, message_type);
  }
}

void zzSocket::DeliverPacket(size_t size, const uint8_t* packet, int32_t message_type) {
  // A null packet stands for the bytes at the start of the receive buffer.
  if (packet == nullptr) packet = m_receive.data();
  if (Network_DebugDumps()) {
    DebugOutputConsole.Output("RCV : ");
    Network_HexDump(packet, size);
  }
  auto* buffer = new IBuffer(IBuffer::CopyTag{}, packet, static_cast<int64_t>(size), 0 /* fixed */, 1);
  PostReceived(Buffer_AddToTable(buffer), size, message_type);
}

// The block becomes the buffer's memory without a copy. It must come from MemoryManager, and the
// caller must have let go of it before.
void zzSocket::DeliverBlock(uint8_t* block, size_t size) {
  if (Network_DebugDumps()) {
    DebugOutputConsole.Output("RCV : ");
    Network_HexDump(block, size);
  }
  PostReceived(Buffer_CreateFromBlock(block, static_cast<int64_t>(size), true, BUFFER_KIND_FIXED, 1), size, -1);
}

void zzSocket::PostReceived(int32_t index, size_t size, int32_t message_type) {
  // A negative index means that no buffer was made, so there is nothing an event could refer to.
  if (index < 0) return;
  Network_PostDataEvent(m_id, index, static_cast<int32_t>(size), message_type);
}

// ---- Multicast ---------------------------------------------------------------

void zzSocket::SetMulticast(bool on) {
  // Stored before the kind and the descriptor are checked, since SendBroadcast reads it too.
  m_multicast = on;
  if (m_kind != eSocketType_udp || m_socket < 0) return;
  static const std::set<uint32_t> kNone;
  // Switching off passes an empty set, which makes the update leave the groups joined so far.
  UpdateMulticastGroups(on ? Network_Interfaces() : kNone);
}

// Brings the joined groups in line with the given interfaces. With 2 and 3 joined and 3 and 5
// given, it leaves 2, keeps 3 and joins 5.
void zzSocket::UpdateMulticastGroups(const std::set<uint32_t>& interfaces) {
  if (m_socket < 0) return;
  for (auto it = m_joined.begin(); it != m_joined.end();) {
    if (interfaces.count(*it) != 0) {
      ++it;
      continue;
    }
    if (pal::net::JoinAllNodes(m_socket, *it, false) != 0) {
      DebugOutputConsole.Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", m_id, *it,
                                static_cast<unsigned>(pal::net::LastError()));
    }
    // Forgotten even if leaving failed, so it is not tried again in each update. erase returns the
    // next position, which keeps the loop's iterator valid.
    it = m_joined.erase(it);
  }
  for (uint32_t index : interfaces) {
    if (m_joined.count(index) != 0) continue;
    if (pal::net::JoinAllNodes(m_socket, index, true) == 0) {
      // Recorded just on success, so a join that failed is tried again by the next update.
      m_joined.insert(index);
    } else {
      DebugOutputConsole.Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", m_id, index,
                                static_cast<unsigned>(pal::net::LastError()));
    }
  }
}

/*
 * Plays the connecting side of the debugger protocol over loopback sockets. It can collect UDP
 * pings, open a TCP connection with or without the handshake, and then exchange framed packets or
 * raw bytes. The stream methods share one TCP socket, so a connect must succeed before they are
 * used. Waits for incoming data run against a deadline on the steady clock, so a silent peer ends
 * in a failed or shorter result.
 */
#include "debug/debug_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "net/packet_framing.h"

namespace debug_test {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WaitReadable(int fd, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A negative result, such as an interrupted wait, loops and polls again with only the time
    // that is left.
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
  }
}

}  // namespace

DebugClient::~DebugClient() {
  Close();
  // Close() leaves the ping socket alone, so it survives reconnects and is released here.
  if (udp_ >= 0) ::close(udp_);
}

int DebugClient::ListenForPings() {
  udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (udp_ < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the system picks a free one, and getsockname reads it back for the
  // caller.
  if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::vector<std::string> DebugClient::ReceivePings(int count, int timeout_ms) {
  std::vector<std::string> out;
  const int64_t deadline = NowMs() + timeout_ms;
  while (static_cast<int>(out.size()) < count && WaitReadable(udp_, deadline)) {
    uint8_t buf[256];
    const ssize_t n = ::recv(udp_, buf, sizeof buf, 0);
    if (n < 12 || ReadU32(buf) != kPacketTag || ReadU32(buf + 4) != kPacketHeaderSize) continue;
    const uint32_t size = ReadU32(buf + 8);
    // The size field must match the datagram exactly: 5 bytes of text arrive as 17. Datagrams that
    // fail a check are dropped without counting, while the deadline keeps running.
    if (size + 12 != static_cast<uint32_t>(n)) continue;
    out.emplace_back(reinterpret_cast<const char*>(buf + 12), size);
  }
  return out;
}

bool DebugClient::ConnectRaw(int port, int timeout_ms) {
  Close();
  tcp_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (tcp_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const int flags = fcntl(tcp_, F_GETFL, 0);
  // Non-blocking only while connecting, so that poll can limit the wait; the old flags are put
  // back once connected.
  fcntl(tcp_, F_SETFL, flags | O_NONBLOCK);
  if (::connect(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
  pollfd p{tcp_, POLLOUT, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  // The socket also becomes writable when the connection fails, so only this error value tells the
  // two apart.
  getsockopt(tcp_, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return false;
  fcntl(tcp_, F_SETFL, flags);
  const int one = 1;
  setsockopt(tcp_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// The order is fixed: greeting in, answer out, confirmation in. The connect and both reads each
// get the full timeout.
bool DebugClient::Connect(int port, int timeout_ms) {
  if (!ConnectRaw(port, timeout_ms)) return false;
  uint8_t greeting[kGreetingSize];
  if (!ReadExact(greeting, sizeof greeting, timeout_ms) || !Handshake_IsGreeting(greeting, sizeof greeting)) {
    return false;
  }
  uint8_t answer[kAnswerSize];
  Handshake_WriteAnswer(answer);
  if (!SendRaw(std::vector<uint8_t>(answer, answer + sizeof answer))) return false;
  uint8_t confirmation[kConfirmationSize];
  return ReadExact(confirmation, sizeof confirmation, timeout_ms) &&
         Handshake_IsConfirmation(confirmation, sizeof confirmation);
}

bool DebugClient::SendRaw(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  int turns = 0;
  while (sent < bytes.size() && turns++ < 100000) {
    // A send may take only part of the bytes, so the loop continues from there. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(tcp_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return sent == bytes.size();
}

bool DebugClient::Send(uint32_t command, const std::vector<uint8_t>& payload) {
  Bytes b;
  // The third word is the whole packet, four 4-byte words plus payload: a 4-byte payload gives 20.
  b.U32(kDebuggerTag).U32(kDebuggerHeaderSize).U32(static_cast<uint32_t>(16 + payload.size())).U32(command);
  b.Put(payload.data(), payload.size());
  return SendRaw(b.data);
}

bool DebugClient::ReadExact(uint8_t* out, size_t n, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  size_t got = 0;
  while (got < n) {
    if (!WaitReadable(tcp_, deadline)) return false;
    const ssize_t r = ::recv(tcp_, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> DebugClient::Receive(int timeout_ms) {
  uint8_t head[8];
  if (!ReadExact(head, 8, timeout_ms) || ReadU32(head) != kDebuggerTag) return {};
  const uint32_t size = ReadU32(head + 4);
  // The size counts the 8 header bytes, which are also part of the returned packet. An empty
  // result means failure.
  if (size < 8) return {};
  std::vector<uint8_t> out(size);
  std::memcpy(out.data(), head, 8);
  if (!ReadExact(out.data() + 8, size - 8, timeout_ms)) return {};
  return out;
}

std::vector<uint8_t> DebugClient::ReceiveSome(size_t n, int timeout_ms) {
  std::vector<uint8_t> out;
  const int64_t deadline = NowMs() + timeout_ms;
  while (out.size() < n && WaitReadable(tcp_, deadline)) {
    uint8_t buf[4096];
    // Never reads beyond n, so later bytes stay in the socket for the next call.
    const ssize_t r = ::recv(tcp_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bool DebugClient::WaitClosed(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (WaitReadable(tcp_, deadline)) {
    uint8_t buf[256];
    const ssize_t r = ::recv(tcp_, buf, sizeof buf, 0);
    // Data still arriving is thrown away; an end of stream or a receive error counts as closed.
    if (r <= 0) return true;
  }
  return false;
}

void DebugClient::Close() {
  if (tcp_ >= 0) ::close(tcp_);
  tcp_ = -1;
}

}  // namespace debug_test

// libFuzzer target of the WebSocket client's reading of what a server sends:
// the upgrade response (a refused upgrade's body among them) and the frames
// after it, as WebSocketClient takes them from its socket. A loopback
// listener plays the server: each input is one connection of a client to
// it; the listener reads the client's upgrade request and answers with the
// fuzzer's bytes, written in pieces. Input: byte 0 bit 0 picks the answer
// (even: the bytes are the whole answer; odd: they follow a valid 101
// response for the request's key), byte 1 the size of the pieces (1 to
// 256), the rest is the answer. The client is polled a bounded number of
// turns after each piece and after the listener's end is closed, and every
// message it hands out is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/static_init.h"
#include "net/websocket.h"
#include "net/websocket_client.h"

namespace {

int g_listener = -1;
int g_port = 0;
volatile uint8_t g_ends = 0;  // what the messages' bytes are read into

void Setup() {
  StaticInit_Run();
  // The client's console lines would drown the fuzzer's own report (stderr).
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  g_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(g_listener, 16) != 0 ||
      ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "websocket_client_fuzz: no loopback listener (%s)\n", std::strerror(errno));
    std::abort();
  }
  g_port = ntohs(address.sin_port);
}

bool Waited(int fd, short events, int milliseconds) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, milliseconds) > 0;
}

// Takes every message the client holds.
void Drain(WebSocketClient& client) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool text = false;
  for (int i = 0; i < 4096 && client.Receive(&bytes, &size, &text); ++i) {
    if (size > 0) g_ends = static_cast<uint8_t>(bytes[0] ^ bytes[size - 1]);  // the message's first and last bytes
  }
}

// Polls the client a few turns, reading what it sends (pongs, closes) so its
// writes never stall.
void Turns(WebSocketClient& client, int server, int turns) {
  uint8_t sink[4096];
  for (int i = 0; i < turns; ++i) {
    client.Poll();
    Drain(client);
    while (server >= 0 && ::recv(server, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
}

// Accepts the client's connection and reads its upgrade request (bounded in
// bytes and time). The request's key, or "" when none came.
std::string AcceptRequest(WebSocketClient& client, int* server) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string request;
  while (std::chrono::steady_clock::now() < end && request.size() < 16384) {
    client.Poll();
    if (*server < 0) {
      if (Waited(g_listener, POLLIN, 5)) *server = ::accept(g_listener, nullptr, nullptr);
      continue;
    }
    if (!Waited(*server, POLLIN, 5)) continue;
    char piece[1024];
    const ssize_t n = ::recv(*server, piece, sizeof piece, 0);
    if (n <= 0) break;
    request.append(piece, static_cast<size_t>(n));
    if (request.find("\r\n\r\n") != std::string::npos) break;
  }
  static const char kKey[] = "Sec-WebSocket-Key: ";
  const size_t at = request.find(kKey);
  if (at == std::string::npos) return "";
  const size_t from = at + sizeof kKey - 1;
  return request.substr(from, request.find("\r\n", from) - from);
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    if (!Waited(fd, POLLOUT, 1000)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) return 0;
  const bool upgraded = (data[0] & 1) != 0;
  const size_t piece = size_t{data[1]} + 1;
  data += 2;
  size -= 2;
  WebSocketURL url;
  url.host = "127.0.0.1";
  url.port = g_port;
  url.path = "/fuzz";
  WebSocketClient client(1, url, nullptr);
  int server = -1;
  const std::string key = AcceptRequest(client, &server);
  if (server >= 0 && !key.empty()) {
    bool sent = true;
    if (upgraded) {
      const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " +
                                   WebSocket_AcceptValue(key.data(), key.size()) + "\r\n\r\n";
      sent = SendAll(server, reinterpret_cast<const uint8_t*>(response.data()), response.size());
    }
    for (size_t at = 0; sent && at < size; at += piece) {
      const size_t n = size - at < piece ? size - at : piece;
      sent = SendAll(server, data + at, n);
      Turns(client, server, 2);
    }
    ::shutdown(server, SHUT_WR);
    Turns(client, server, 4);
  }
  if (server >= 0) ::close(server);
  Turns(client, -1, 2);
  return 0;
}

// The rollback library's network layer: one non-blocking IPv4 datagram
// socket, the transport that reads every waiting datagram once per poll and
// tells relay datagrams (opening with the relay magic) from peer ones, the
// poll loop, the address and user-token parsers and the environment helpers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rollback {

constexpr int kMaxDatagram = 1200;
constexpr char kRelayMagic[8] = {'z', 'v', 'p', 'r', 'e', 'l', 'a', 'y'};

class UdpSocket {
 public:
  // Creates and binds the socket on the port (0: any free port) of every
  // local address, or of the one given (network order; the tests bind
  // 127.0.0.1); an invalid socket (logged) when that fails.
  explicit UdpSocket(uint16_t port, uint32_t local_address = 0);
  virtual ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  virtual void SendTo(const void* bytes, int length, int flags, const sockaddr_in& destination);
  // The datagram's length, or -1 when nothing is waiting or on an error.
  virtual int RecvFrom(void* buffer, sockaddr_in* source, int capacity);
  bool Valid() const { return fd_ >= 0; }
  int Port() const { return port_; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class PollClient {
 public:
  virtual ~PollClient() = default;
  virtual bool OnPoll() { return true; }
};

class PollLoop {
 public:
  void Add(PollClient* sink) { sinks_.push_back(sink); }
  void Remove(PollClient* sink);
  // Polls every sink in order; true when at least one returned false.
  bool RunOnce();

 private:
  std::vector<PollClient*> sinks_;
};

class DatagramHandler {
 public:
  virtual ~DatagramHandler() = default;
  virtual void OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) = 0;
  virtual void OnRelayDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) {
    (void)source, (void)bytes, (void)length;
  }
};

class UdpTransport final : public PollClient {
 public:
  UdpTransport() = default;
  ~UdpTransport() override;
  void Open(uint16_t port, PollLoop* loop, DatagramHandler* callbacks, uint32_t local_address = 0);
  void SendDatagram(const void* bytes, int length, int flags, const sockaddr_in& destination);
  // The raw send of the peer protocol (which counts it itself).
  void SendCounted(const void* bytes, int length, const sockaddr_in& destination);
  bool OnPoll() override;
  UdpSocket* Socket() const { return socket_; }

  uint32_t packets_sent = 0;
  uint32_t packets_received = 0;
  uint32_t bytes_sent = 0;
  uint32_t bytes_received = 0;

 private:
  UdpSocket* socket_ = nullptr;
  DatagramHandler* callbacks_ = nullptr;
};

// getaddrinfo of an IPv4 host; the address in network order.
bool ResolveHost(const std::string& host, uint32_t* address);
// "host:port"; a port above 65535 fails.
bool ParseAddress(const std::string& text, uint32_t* address, uint16_t* port);
// A host without a port.
bool ParseAddress(const std::string& text, uint32_t* address);
// The same for UTF-16 text (converted to UTF-8 first; a lone surrogate
// fails).
bool ParseAddress(const std::u16string& text, uint32_t* address, uint16_t* port);
bool ParseAddress(const std::u16string& text, uint32_t* address);

struct UserToken {
  uint8_t bytes[16] = {};
  bool valid = false;
};
// 36 hexadecimal digits and dashes, of which exactly 32 digits.
UserToken ParseUserToken(const std::string& text);

int Env_GetInt(const char* name);
bool Env_GetBool(const char* name);
int Env_SeedRandom();

sockaddr_in MakeAddress(uint32_t address_network_order, uint16_t port_host_order);
std::string AddressText(const sockaddr_in& address);

}  // namespace rollback

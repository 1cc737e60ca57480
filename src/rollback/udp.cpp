/*
 * Moves IPv4 datagrams between one bound socket and a handler, and turns text into addresses,
 * tokens and settings. PollLoop::RunOnce calls the transport's OnPoll, which drains the socket and
 * passes each datagram on as relay or peer traffic by its first 8 bytes; sends go straight through
 * the transport to the socket. Addresses stay in network order, while ports are in host order
 * until they enter a sockaddr_in. The address parsers write their outputs only on success.
 */
#include "rollback/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "pal/environment.h"
#include "pal/udp4.h"
#include "rollback/rollback_log.h"

namespace rollback {

sockaddr_in MakeAddress(uint32_t address_network_order, uint16_t port_host_order) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_host_order);
  a.sin_addr.s_addr = address_network_order;
  return a;
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

// Port 0 leaves the choice to the system, so the port in use is read back after the bind. If
// either step fails, fd_ is -1 and port_ is 0, and SendTo and RecvFrom then fail without touching
// a descriptor.
UdpSocket::UdpSocket(uint16_t port, uint32_t local_address) {
  fd_ = pal::udp4::OpenBound(port, local_address);
  if (fd_ < 0) {
    ROLLBACK_LOG("UDP could not bind to port %d.\n", port);
    return;
  }
  port_ = pal::udp4::BoundPort(fd_);
  if (port_ < 0) {
    pal::udp4::Close(fd_);
    fd_ = -1;
    port_ = 0;
    ROLLBACK_LOG("UDP failed to get sockname\n");
    return;
  }
  ROLLBACK_LOG("UDP bound to port %d.\n", port_);
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) pal::udp4::Close(fd_);
}

void UdpSocket::SendTo(const void* bytes, int length, int flags, const sockaddr_in& destination) {
  (void)flags;
  long ret = fd_ >= 0 ? pal::udp4::SendTo(fd_, bytes, static_cast<size_t>(length), destination) : -1;
  if (ret < 0) ROLLBACK_LOG("unknown error in sendto (erro: %ld  wsaerr: %d).\n", ret, errno);
  ROLLBACK_LOG("sent packet length %d to %s:%d (ret:%ld).\n", length, AddressText(destination).c_str(),
      ntohs(destination.sin_port), ret);
}

// Length 0 is a real, empty datagram, so callers test for below zero. An empty socket is the
// normal end of a poll and is not logged.
int UdpSocket::RecvFrom(void* buffer, sockaddr_in* source, int capacity) {
  if (fd_ < 0) return -1;
  long n = pal::udp4::RecvFrom(fd_, buffer, static_cast<size_t>(capacity), source);
  if (n < 0) {
    int error = errno;
    if (!pal::udp4::WouldBlock(error)) ROLLBACK_LOG("recvfrom WSAGetLastError returned %d (%x).\n", error, error);
    return -1;
  }
  ROLLBACK_LOG("recvfrom returned (len:%ld  from:%s:%d).\n", n, AddressText(*source).c_str(), ntohs(source->sin_port));
  return static_cast<int>(n);
}

// Clears the slot instead of erasing it, so the index RunOnce is walking stays right when a sink
// is removed during OnPoll.
void PollLoop::Remove(PollClient* sink) {
  for (PollClient*& s : sinks_) {
    if (s == sink) s = nullptr;
  }
}

bool PollLoop::RunOnce() {
  bool any_false = false;
  // An index, not an iterator: OnPoll may call Add and make the vector reallocate. A sink added
  // that way is polled in the same pass.
  for (size_t i = 0; i < sinks_.size(); ++i) {
    PollClient* sink = sinks_[i];
    if (sink != nullptr && !sink->OnPoll()) any_false = true;
  }
  return any_false;
}

UdpTransport::~UdpTransport() { delete socket_; }

void UdpTransport::Open(uint16_t port, PollLoop* loop, DatagramHandler* callbacks, uint32_t local_address) {
  // The old socket goes first, so that the same port can be bound again.
  delete socket_;
  socket_ = new UdpSocket(port, local_address);
  callbacks_ = callbacks;
  if (loop != nullptr) loop->Add(this);
}

void UdpTransport::SendDatagram(const void* bytes, int length, int flags, const sockaddr_in& destination) {
  ++packets_sent;
  bytes_sent += static_cast<uint32_t>(length);
  if (socket_ != nullptr) socket_->SendTo(bytes, length, flags, destination);
}

void UdpTransport::SendCounted(const void* bytes, int length, const sockaddr_in& destination) {
  SendDatagram(bytes, length, 0, destination);
}

bool UdpTransport::OnPoll() {
  if (socket_ == nullptr) return true;
  uint8_t buffer[kMaxDatagram];
  sockaddr_in source{};
  // Bounded: a poll reads at most what is waiting, and never more than a
  // few thousand datagrams (a flood cannot hold the frame forever).
  for (int guard = 0; guard < 4096; ++guard) {
    int length = socket_->RecvFrom(buffer, &source, sizeof buffer);
    if (length < 0) break;
    ++packets_received;
    bytes_received += static_cast<uint32_t>(length);
    // Without a handler the datagrams are still read and counted, so they do not pile up in the
    // socket.
    if (callbacks_ == nullptr) continue;
    // The length test comes first, or a short datagram would be compared using bytes left by an
    // earlier one. The handler gets a pointer into buffer, which the next receive overwrites, so
    // it must copy what it keeps.
    if (length >= 8 && std::memcmp(buffer, kRelayMagic, 8) == 0) {
      callbacks_->OnRelayDatagram(source, buffer, length);
    } else {
      callbacks_->OnPeerDatagram(source, buffer, length);
    }
  }
  return true;
}

// Uses the first result only. The AF_INET hint is what makes the cast to sockaddr_in valid. The
// call can block while a name is looked up.
bool ResolveHost(const std::string& host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int error = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (error != 0 || result == nullptr) {
    ROLLBACK_LOG("Failed getting address info for: %s. Error code: %d\n", host.c_str(), error);
    if (result != nullptr) freeaddrinfo(result);
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(result);
  return true;
}

bool ParseAddress(const std::string& text, uint32_t* address, uint16_t* port) {
  static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) return false;
  // A port above 65535 is not a port (the digits are not wrapped).
  std::string digits = match[2].str();
  // Leading zeros go first so that the length test counts real digits: "00007000" becomes "7000".
  // For all zeros find_first_not_of gives npos, min cuts that to the size, and the emptied string
  // means port 0. More than five digits are refused before strtoul could overflow; 70000 passes
  // here and fails the range test.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 5) return false;
  unsigned long value = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
  if (value > 65535) return false;
  uint32_t resolved = 0;
  if (!ResolveHost(match[1].str(), &resolved)) return false;
  *address = resolved;
  *port = static_cast<uint16_t>(value);
  ROLLBACK_LOG("ParseAddress r - addr: %d, port: %d\n", static_cast<int32_t>(resolved), *port);
  return true;
}

bool ParseAddress(const std::string& text, uint32_t* address) {
  // The second alternative includes the first, so any non-empty single line goes to the resolver
  // whole, even "host:80".
  static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    ROLLBACK_LOG("Error parsing address: %s\n", text.c_str());
    return false;
  }
  uint32_t resolved = 0;
  if (!ResolveHost(match[1].str(), &resolved)) return false;
  *address = resolved;
  ROLLBACK_LOG("ParseAddress r - addr: %d, port: %d\n", static_cast<int32_t>(resolved), -1);
  return true;
}

namespace {

bool Utf16ToUtf8(const std::u16string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs a low one behind it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written as F0 9F 98 80.
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

bool ParseAddress(const std::u16string& text, uint32_t* address, uint16_t* port) {
  std::string utf8;
  return Utf16ToUtf8(text, &utf8) && ParseAddress(utf8, address, port);
}

bool ParseAddress(const std::u16string& text, uint32_t* address) {
  std::string utf8;
  return Utf16ToUtf8(text, &utf8) && ParseAddress(utf8, address);
}

UserToken ParseUserToken(const std::string& text) {
  static const std::regex pattern("^[A-Fa-f0-9-]{36}$");
  UserToken token;
  if (!std::regex_match(text, pattern)) {
    std::printf("User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: %s\n",
                text.c_str());
    return token;
  }
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs: "4f" stores 4, then pushes 4 << 4 | 15 =
  // 79. Dashes are skipped wherever they stand.
  int high = -1;
  for (char c : text) {
    if (c == '-') continue;
    int nibble = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  // Both tests are needed: 33 digits and 3 dashes also give 16 bytes, but leave a digit in high.
  if (bytes.size() != 16 || high >= 0) {
    std::printf("User token should be a valid UUID string. Wrong format: %s\n", text.c_str());
    return token;
  }
  std::memcpy(token.bytes, bytes.data(), 16);
  token.valid = true;
  return token;
}

// An unset or non-numeric variable gives 0, the same as a stored 0; "12ms" gives 12.
int Env_GetInt(const char* name) {
  std::string value;
  if (!pal::Environment_Get(name, &value)) return 0;
  if (value.size() > 1023) value.resize(1023);
  return std::atoi(value.c_str());
}

bool Env_GetBool(const char* name) {
  std::string value;
  if (!pal::Environment_Get(name, &value)) return false;
  if (value.size() > 1023) value.resize(1023);
  return std::atoi(value.c_str()) != 0 || strcasecmp(value.c_str(), "true") == 0;
}

// Seeds the std::rand that the endpoints draw their magic and sync numbers from; unseeded, it
// repeats the same sequence in each run.
int Env_SeedRandom() {
  std::srand(Rollback_Milliseconds() + static_cast<unsigned>(Rollback_ProcessId()));
  return 1;
}

}  // namespace rollback

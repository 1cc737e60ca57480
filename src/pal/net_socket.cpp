/*
 * Thin functions over the Linux socket, poll, resolver and interface calls, working on plain file
 * descriptors and keeping no state between calls. Sockets are opened as IPv6 and IPv4 peers are
 * carried as IPv4-mapped addresses, so Resolve hands out mapped results that Connect, Bind and
 * SendTo take unchanged, and the text functions turn them back into dotted form. The address
 * watcher only tells that something changed; the interface functions give the present state.
 */
#include "pal/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pal::net {

int LastError() { return errno; }
// EINPROGRESS is what a non-blocking connect reports while the handshake is still running, so it
// counts as unfinished, not as failed.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

// An IPv6 socket also carries IPv4 traffic through mapped addresses, but only while IPV6_V6ONLY is
// off; until SetV6Only is called, the system default decides.
int Open(bool stream) {
  return ::socket(AF_INET6, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                  stream ? 0 : IPPROTO_UDP);
}

int Close(int fd) { return fd < 0 ? 0 : ::close(fd); }
int ShutdownSend(int fd) { return fd < 0 ? -1 : ::shutdown(fd, SHUT_WR); }

int SetNonBlocking(int fd, bool on) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
  // O_NONBLOCK is changed.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

namespace {
int SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}
// Splits milliseconds into the two fields of a timeval: 2500 becomes 2 s and 500000 us. Zero or a
// negative value leaves both at 0, which these socket options take as no time limit.
int SetTime(int fd, int name, int32_t ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  return ::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv);
}
}  // namespace

int SetNoDelay(int fd, bool on) { return SetInt(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
int SetLinger(int fd, bool on, int seconds) {
  linger l{};
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}
int SetV6Only(int fd, bool on) { return SetInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, on ? 1 : 0); }
int SetReuseAddress(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int SetBroadcast(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
int SetReceiveTimeout(int fd, int32_t ms) { return SetTime(fd, SO_RCVTIMEO, ms); }
int SetSendTimeout(int fd, int32_t ms) { return SetTime(fd, SO_SNDTIMEO, ms); }
// Both sizes are tried even when the first one fails; the result is 0 only if both were set.
int SetBufferSizes(int fd, int bytes) {
  const int a = SetInt(fd, SOL_SOCKET, SO_SNDBUF, bytes);
  const int b = SetInt(fd, SOL_SOCKET, SO_RCVBUF, bytes);
  return a != 0 ? a : b;
}

int JoinAllNodes(int fd, uint32_t interface_index, bool join) {
  ipv6_mreq m{};
  inet_pton(AF_INET6, "ff02::1", &m.ipv6mr_multiaddr);
  m.ipv6mr_interface = interface_index;
  return ::setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &m, sizeof m);
}

int Bind(int fd, const sockaddr_in6& a) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}
int Listen(int fd, int backlog) { return ::listen(fd, backlog); }
// When peer is given, *length must hold its room before each call, whereas RecvFrom and PeerName
// set it themselves. The flags are passed because on Linux an accepted socket does not inherit
// them from the listening one.
int Accept(int fd, sockaddr_storage* peer, socklen_t* length) {
  return ::accept4(fd, reinterpret_cast<sockaddr*>(peer), length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
int Connect(int fd, const sockaddr_in6& a) {
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } while (r != 0 && errno == EINTR);
  return r;
}
// Reading SO_ERROR also clears it, so a second call gives 0 unless a new error has come up in
// between.
int PendingError(int fd) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return -1;
  return value;
}
int BytesPending(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

long Send(int fd, const void* data, size_t size) { return ::send(fd, data, size, MSG_NOSIGNAL); }
// One system call for both parts makes them a single packet on a datagram socket, without copying
// them into a joint buffer. The const_casts are there because iovec serves reading too; sendmsg
// does not write through it.
long SendTwo(int fd, const void* first, size_t first_size, const void* second, size_t second_size) {
  iovec parts[2] = {{const_cast<void*>(first), first_size}, {const_cast<void*>(second), second_size}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = 2;
  return ::sendmsg(fd, &m, MSG_NOSIGNAL);
}
long SendTo(int fd, const void* data, size_t size, const sockaddr_in6& to) {
  return ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}
long Recv(int fd, void* data, size_t size, bool dont_wait) {
  return ::recv(fd, data, size, dont_wait ? MSG_DONTWAIT : 0);
}
// The second piece gets bytes only once the first is full: with sizes 4 and 100, a receive of 10
// bytes puts 4 into the first and 6 into the second, and returns 10.
long RecvTwo(int fd, void* first, size_t first_size, void* second, size_t second_size) {
  iovec parts[2] = {{first, first_size}, {second, second_size}};
  msghdr m{};
  m.msg_iov = first_size > 0 ? parts : parts + 1;
  m.msg_iovlen = first_size > 0 ? 2 : 1;
  return ::recvmsg(fd, &m, MSG_DONTWAIT);
}
long RecvPieces(int fd, const RecvPiece* pieces, size_t count) {
  constexpr size_t kMost = 16;
  iovec parts[kMost];
  // On a stream socket, bytes that would have gone past the 16th piece stay queued for the next
  // receive; a datagram loses them.
  if (count > kMost) count = kMost;
  for (size_t i = 0; i < count; ++i) parts[i] = iovec{pieces[i].data, pieces[i].size};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = count;
  return ::recvmsg(fd, &m, MSG_DONTWAIT);
}
long RecvFrom(int fd, void* data, size_t size, sockaddr_storage* from, socklen_t* len) {
  *len = sizeof(sockaddr_storage);
  return ::recvfrom(fd, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from), len);
}
int PeerName(int fd, sockaddr_storage* out, socklen_t* len) {
  *len = sizeof(sockaddr_storage);
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(out), len);
}
int LocalPort(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return -1;
  return AddressPort(reinterpret_cast<sockaddr*>(&s));
}

// After a signal the wait goes on with the time that is left, measured on the monotonic clock so
// that setting the wall clock has no effect. With a timeout of 1000 and a signal after 300 ms, the
// next poll waits 700.
int Poll(pollfd* fds, size_t count, int timeout_ms) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  int left = timeout_ms;
  for (;;) {
    const int r = ::poll(fds, count, left);
    if (r >= 0 || errno != EINTR) return r;
    // A timeout of 0 or an endless negative one has no remainder to work out, so left stays as it
    // was.
    if (timeout_ms <= 0) continue;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then takes back from the seconds: from 1.9 s to 3.1
    // s gives 2000 - 800 = 1200 ms.
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    left = timeout_ms - static_cast<int>(spent);
    if (left <= 0) return 0;
  }
}

// The port is stored as it comes, so it must be in network order like the address. Bytes 10 and 11
// complete the mapped prefix, and bytes 12 to 15 hold the IPv4 address.
sockaddr_in6 MappedAddress(uint32_t ipv4, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = port;
  a.sin6_addr.s6_addr[10] = 0xff;
  a.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&a.sin6_addr.s6_addr[12], &ipv4, 4);
  return a;
}

bool IsMapped(const in6_addr& a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, 12) == 0;
}
// The prefix is 10 bits long, so only the top two bits of the second byte count: fe80 to febf
// match, fec0 does not.
bool IsLinkLocal(const in6_addr& a) { return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80; }

int Resolve(const char* host, sockaddr_in6* out) {
  // "localhost" is always the IPv4 loopback, whatever the hosts file lists
  // first for it.
  if (host != nullptr && std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
  addrinfo hints{};
  hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
  // No socket type is asked for, so the same address may be listed once per type; repeats do no
  // harm, since the loop keeps the last of each family.
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host, nullptr, &hints, &list);
  if (code != 0) return code;
  // The last IPv4 and the last IPv6 result (an IPv4-mapped one counts as
  // IPv4); an IPv4 one is taken when there is one.
  bool have_v4 = false;
  bool have_v6 = false;
  sockaddr_in6 v4{};
  sockaddr_in6 v6{};
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 a{};
      std::memcpy(&a, ai->ai_addr, sizeof a);
      a.sin6_port = 0;
      if (IsMapped(a.sin6_addr)) {
        v4 = a;
        have_v4 = true;
      } else {
        v6 = a;
        have_v6 = true;
      }
    } else if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      v4 = MappedAddress(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr, 0);
      have_v4 = true;
    }
  }
  ::freeaddrinfo(list);
  // A list with neither family counts as an unknown name, and *out stays untouched, as it does
  // when the lookup fails.
  if (!have_v4 && !have_v6) return EAI_NONAME;
  *out = have_v4 ? v4 : v6;
  return 0;
}

// out is emptied first, so a later false leaves an empty string; with size 0 nothing is written at
// all. length must cover the full structure of the family, or the address is refused.
bool AddressText(const sockaddr* address, socklen_t length, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (address == nullptr) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return false;
    std::snprintf(out, size, "%s", text);
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IsMapped(v6->sin6_addr)) {
      if (inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text) == nullptr) return false;
      std::snprintf(out, size, "%s", text);
      return true;
    }
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return false;
    if (IsLinkLocal(v6->sin6_addr)) {
      // The same link-local address can exist on several interfaces, so the scope, written as a
      // number, is needed to tell them apart.
      std::snprintf(out, size, "%s%%%u", text, static_cast<unsigned>(v6->sin6_scope_id));
    } else {
      std::snprintf(out, size, "%s", text);
    }
    return true;
  }
  return false;
}

bool AddressPortText(const sockaddr_in6& address, char* out, size_t size) {
  char host[96];
  if (!AddressText(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host)) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  const unsigned port = ntohs(address.sin6_port);
  if (IsMapped(address.sin6_addr)) {
    std::snprintf(out, size, "%s:%u", host, port);
  } else {
    std::snprintf(out, size, "[%s]:%u", host, port);
  }
  return true;
}

int AddressPort(const sockaddr* address) {
  if (address == nullptr) return 0;
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

bool NumericHost(const sockaddr* address, socklen_t length, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  return ::getnameinfo(address, length, out, static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST) == 0;
}

// errno values are positive and glibc's EAI codes negative, so one switch serves both. On Linux
// EAGAIN equals EWOULDBLOCK and shares its case.
const char* ErrorText(int error) {
  switch (error) {
    case EINTR: return "Error (WSAEINTR): interrupted system call\n";
    case EBADF: return "Error (WSAEBADF): bad file number\n";
    case EACCES:
    case EPERM: return "Error (WSAEACCES): permission denied\n";
    case EFAULT: return "Error (WSAEFAULT): bad address\n";
    case EINVAL: return "Error (WSAEINVAL): invalid argument\n";
    case EMFILE:
    case ENFILE: return "Error (WSAEMFILE): too many open files\n";
    case EWOULDBLOCK: return "Error (WSAEWOULDBLOCK): operation would block\n";
    case EINPROGRESS: return "Error (WSAEINPROGRESS): operation now in progress\n";
    case EALREADY: return "Error (WSAEALREADY): operation already in progress\n";
    case ENOTSOCK: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
    case EDESTADDRREQ: return "Error (WSAEDESTADDRREQ): destination address required\n";
    case EPROTOTYPE: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
    case EPROTONOSUPPORT: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
    case EOPNOTSUPP: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
    case ETIMEDOUT: return "Error (WSAETIMEDOUT): Connection timed out.\n";
    case ECONNREFUSED: return "Error (WSAECONNREFUSED): Connection refused.\n";
    case EAI_SERVICE:
    case EAI_NONAME: return "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n";
    default: return nullptr;
  }
}

// An interface with several link-local addresses is listed once for each, but the set keeps its
// index once. A failed listing gives an empty set.
std::set<uint32_t> LinkLocalInterfaces() {
  std::set<uint32_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
    if (!IsLinkLocal(v6->sin6_addr)) continue;
    const unsigned index = ::if_nametoindex(i->ifa_name);
    if (index != 0) out.insert(index);
  }
  ::freeifaddrs(list);
  return out;
}

// Link-local addresses count too, so true does not mean that another host can be reached.
bool HasNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) found = true;
  }
  ::freeifaddrs(list);
  return found;
}

// Only the IPv6 address group is subscribed, so a change of an IPv4 address does not make this
// socket readable.
int OpenAddressWatcher() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl nl{};
  nl.nl_family = AF_NETLINK;
  nl.nl_groups = RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&nl), sizeof nl) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The messages are not parsed; one is enough to say that LinkLocalInterfaces may now answer
// differently. What is left after 64 reads waits for the next call.
bool DrainAddressWatcher(int fd) {
  if (fd < 0) return false;
  bool any = false;
  char scratch[4096];
  // Bounded: a burst of changes is read in at most 64 turns a call.
  for (int turn = 0; turn < 64; ++turn) {
    const long n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n <= 0) break;
    any = true;
  }
  return any;
}

// Changes the soft limit only, and never beyond the hard one: with soft 1024, hard 4096 and wanted
// 10000, the target is 4096. The limit is read back afterwards, so a refused change shows in the
// result. An unlimited soft limit is reported as wanted.
long RaiseOpenFileLimit(long wanted) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
  if (l.rlim_cur != RLIM_INFINITY && static_cast<long>(l.rlim_cur) < wanted) {
    rlim_t target = static_cast<rlim_t>(wanted);
    if (l.rlim_max != RLIM_INFINITY && target > l.rlim_max) target = l.rlim_max;
    l.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &l);
    ::getrlimit(RLIMIT_NOFILE, &l);
  }
  return l.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(l.rlim_cur);
}

}  // namespace pal::net

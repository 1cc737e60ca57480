// The socket layer under the engine's networking: dual-stack IPv6 sockets
// over POSIX (non-blocking, close-on-exec, sends that never raise SIGPIPE),
// poll(), the resolver, address texts, the Winsock-style error texts the
// engine prints, the interfaces that carry an IPv6 link-local address and a
// watcher of address changes.
//
// Every call returns what the system call returned (-1 on failure) and
// leaves errno as the system left it; LastError() reads it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace pal::net {

constexpr int kInvalidSocket = -1;

// The last error of a call of this layer (errno).
int LastError();
// True for the errors that mean "try again later" on a non-blocking socket.
bool WouldBlock(int error);

// A new AF_INET6 socket (stream: TCP, else UDP), close-on-exec; -1 on
// failure.
int Open(bool stream);
int Close(int fd);
// Ends the sending direction (the peer reads the end after what was sent).
int ShutdownSend(int fd);
int SetNonBlocking(int fd, bool on);
int SetNoDelay(int fd, bool on);
// SO_LINGER {on, seconds}.
int SetLinger(int fd, bool on, int seconds);
int SetV6Only(int fd, bool on);
int SetReuseAddress(int fd, bool on);
int SetBroadcast(int fd, bool on);
// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds.
int SetReceiveTimeout(int fd, int32_t milliseconds);
int SetSendTimeout(int fd, int32_t milliseconds);
int SetBufferSizes(int fd, int bytes);
// IPV6_JOIN_GROUP / IPV6_LEAVE_GROUP of ff02::1 on an interface.
int JoinAllNodes(int fd, uint32_t interface_index, bool join);

int Bind(int fd, const sockaddr_in6& address);
int Listen(int fd, int backlog);
// accept4 non-blocking and close-on-exec; peer filled when given.
int Accept(int fd, sockaddr_storage* peer, socklen_t* peer_length);
int Connect(int fd, const sockaddr_in6& address);
// SO_ERROR of the socket, or -1 when it cannot be read.
int PendingError(int fd);
// Bytes waiting to be read (FIONREAD), -1 on failure.
int BytesPending(int fd);

// send / sendto with MSG_NOSIGNAL; recv / recvfrom (dont_wait adds
// MSG_DONTWAIT).
long Send(int fd, const void* data, size_t size);
// Two pieces as one send (sendmsg with two parts, MSG_NOSIGNAL).
long SendTwo(int fd, const void* first, size_t first_size, const void* second, size_t second_size);
long SendTo(int fd, const void* data, size_t size, const sockaddr_in6& to);
long Recv(int fd, void* data, size_t size, bool dont_wait);
// One non-blocking receive into two pieces in turn (recvmsg with two parts;
// a first piece of size 0 is skipped).
long RecvTwo(int fd, void* first, size_t first_size, void* second, size_t second_size);
// One non-blocking receive into `count` pieces in turn (recvmsg); at most
// 16 pieces are filled, further ones are left out.
struct RecvPiece {
  void* data;
  size_t size;
};
long RecvPieces(int fd, const RecvPiece* pieces, size_t count);
long RecvFrom(int fd, void* data, size_t size, sockaddr_storage* from, socklen_t* from_length);
int PeerName(int fd, sockaddr_storage* out, socklen_t* length);
int LocalPort(int fd);

// poll() over the array; the count ready, 0 on time-out, -1 on error (EINTR
// is retried within the time).
int Poll(pollfd* fds, size_t count, int timeout_ms);

// Resolution: getaddrinfo(host, no service, AI_ALL | AI_ADDRCONFIG, any
// family), "localhost" asked as 127.0.0.1; of the results the last IPv4 one
// (as its IPv4-mapped IPv6 address; a mapped IPv6 result counts as IPv4) is
// taken, else the last IPv6 one. Returns the getaddrinfo code (0 on
// success; *out filled, port 0).
int Resolve(const char* host, sockaddr_in6* out);

// ::ffff:a.b.c.d of an IPv4 address in network order.
sockaddr_in6 MappedAddress(uint32_t ipv4_network_order, uint16_t port);
// True for ::ffff:0:0/96 and for fe80::/10.
bool IsMapped(const in6_addr& a);
bool IsLinkLocal(const in6_addr& a);

// "a.b.c.d" for IPv4 and IPv4-mapped addresses, the IPv6 text otherwise,
// followed by "%" and the scope for link-local ones. Empty for other
// families. false when the text cannot be made (out empty).
bool AddressText(const sockaddr* address, socklen_t length, char* out, size_t size);
// The same with ":port" after it, the IPv6 form in brackets:
// "127.0.0.1:6510", "[fe80::1%3]:6510".
bool AddressPortText(const sockaddr_in6& address, char* out, size_t size);
// The port of an IPv4 or IPv6 address in host order, 0 for other families.
int AddressPort(const sockaddr* address);
// The numeric host text (getnameinfo NI_NUMERICHOST).
bool NumericHost(const sockaddr* address, socklen_t length, char* out, size_t size);

// The engine's text for an error code ("Error (WSAECONNREFUSED): Connection
// refused.\n" and the rest of the table); null for codes without one. The
// resolver's EAI_SERVICE and EAI_NONAME are passed as negative values.
const char* ErrorText(int error);

// The interfaces that have an address in fe80::/10 (getifaddrs).
std::set<uint32_t> LinkLocalInterfaces();
// True when an interface other than loopback is up with an address.
bool HasNonLoopbackAddress();

// A NETLINK_ROUTE socket on the IPv6 address group: Open gives the fd (-1
// when refused); Drain reads what is waiting and says whether anything came.
int OpenAddressWatcher();
bool DrainAddressWatcher(int fd);

// Raises the soft limit of open files to at least `wanted` (or the hard
// limit); returns the soft limit now in force.
long RaiseOpenFileLimit(long wanted);

}  // namespace pal::net

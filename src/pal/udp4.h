// Plain IPv4 datagram sockets over POSIX, for the rollback library's own
// network layer: non-blocking, close-on-exec, address reuse on and linger
// off, bound to any local address. Every call returns what the system call
// returned (-1 on failure, errno as the system left it).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace pal::udp4 {

// A bound non-blocking IPv4 UDP socket on the port (0: the system picks)
// of the local address (network order; INADDR_ANY for every interface);
// -1 when the socket cannot be made or bound.
int OpenBound(uint16_t port, uint32_t local_address_network_order);
int Close(int fd);
// The bound port in host order, or -1.
int BoundPort(int fd);
long SendTo(int fd, const void* data, size_t size, const sockaddr_in& to);
// -1 with errno EAGAIN/EWOULDBLOCK when nothing is waiting.
long RecvFrom(int fd, void* data, size_t size, sockaddr_in* from);
bool WouldBlock(int error);
// Waits up to timeout_ms for the socket to become readable: 1 readable, 0
// time-out, -1 error.
int WaitReadable(int fd, int timeout_ms);

}  // namespace pal::udp4

/*
 * Thin wrappers over the POSIX datagram calls. OpenBound yields the descriptor the other calls
 * take; a caller sends and receives on it without blocking, tells an empty queue from a real error
 * with WouldBlock, and can sleep in WaitReadable until there is something to read.
 */
#include "pal/udp4.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pal::udp4 {

int OpenBound(uint16_t port, uint32_t local_address_network_order) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  linger off{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = local_address_network_order;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and the caller needs the reason bind failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int Close(int fd) { return ::close(fd); }

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

long SendTo(int fd, const void* data, size_t size, const sockaddr_in& to) {
  return ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

long RecvFrom(int fd, void* data, size_t size, sockaddr_in* from) {
  // recvfrom takes this as the room in *from, then writes the address length back.
  socklen_t length = sizeof *from;
  return ::recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(from), &length);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A negative timeout_ms waits without limit; 0 only checks and returns.
int WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace pal::udp4

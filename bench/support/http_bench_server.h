// A small in-memory HTTP/1.1 server for the HTTP bench: one listening
// thread on 127.0.0.1 (kernel-chosen port) and one thread per connection,
// each answering every GET on its connection (keep-alive) with the same
// body held in memory, so neither client waits on a slow server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace bench_http {

class MemoryHttpServer {
 public:
  explicit MemoryHttpServer(size_t body_size) : body_(body_size, 'x') {
    header_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
              std::to_string(body_size) + "\r\n\r\n";
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listen_fd_, 64);
    socklen_t n = sizeof(a);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~MemoryHttpServer() {
    stop_.store(true);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listen_fd_);
  }
  MemoryHttpServer(const MemoryHttpServer&) = delete;
  MemoryHttpServer& operator=(const MemoryHttpServer&) = delete;

  std::string Url(int i) const { return "http://127.0.0.1:" + std::to_string(port_) + "/file/" + std::to_string(i); }

 private:
  void AcceptLoop() {
    while (!stop_.load()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  // Answers each request (its header block read to the blank line) until
  // the client closes or the server stops.
  void Serve(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::string pending;
    char chunk[4096];
    while (!stop_.load()) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (stop_.load()) break;
          continue;
        }
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        pending.append(chunk, static_cast<size_t>(n));
      }
      if (end == std::string::npos) break;
      pending.erase(0, end + 4);
      if (!SendAll(fd, header_.data(), header_.size()) || !SendAll(fd, body_.data(), body_.size())) break;
    }
    close(fd);
  }
  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string body_;
  std::string header_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only
};

}  // namespace bench_http

// The loopback HTTP peer of the HTTP tests: tests/net/http_test_server.py run
// by /usr/bin/python3 on 127.0.0.1 (kernel-chosen ports, handed back through
// a file), with HTTPS on a second port under a certificate made here with
// openssl and trusted through SSL_CERT_FILE. It serves files from its files
// folder under /file/<name>.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

class HttpServer {
 public:
  HttpServer() {
    char pattern[] = "/tmp/http_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    dir_ = pattern;
    std::filesystem::create_directories(FilesDir());
    const std::string cert = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                  "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                                  key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) ADD_FAILURE() << "openssl could not make the certificate";
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // Loopback only: no proxy may be asked.
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("ALL_PROXY");
    unsetenv("all_proxy");
    // Beside this file; the including binary's own test folder is its
    // sibling (tests/net or tests/sprite).
    const std::string script =
        (std::filesystem::path(ENGINE_TEST_SOURCE_DIR) / ".." / "net" / "http_test_server.py").string();
    const std::string ports = dir_ + "/ports";
    std::vector<std::string> args = {"/usr/bin/python3", script, ports, FilesDir(), cert, key};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(ports);
      std::string line;
      if (std::getline(in, line) && !line.empty() && line.back() == '!') {
        std::sscanf(line.c_str(), "%d %d", &port_, &tls_port_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the HTTP test server did not start";
  }
  ~HttpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("SSL_CERT_FILE");
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string TlsUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }
  std::string FilesDir() const { return dir_ + "/files"; }
  int port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
};

// A loopback port nothing listens on: bound, then closed again.
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// A GET of the path on the server's plain port over a socket of the test's
// own (not through the engine); the whole response, "" on failure. Bounded
// by a 10 s receive timeout.
inline std::string RawGet(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      for (int i = 0; i < 1000; ++i) {
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        response.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  return response;
}

// The body of a RawGet response.
inline std::string RawBody(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

}  // namespace http_test

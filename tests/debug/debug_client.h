// A debugger client for the tests: listens for the engine's ping, connects
// to its debug server, does the handshake and speaks the command packets.
// Every wait is bounded (a deadline in milliseconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace debug_test {

// Little-endian request and reply fields.
class Bytes {
 public:
  Bytes& U32(uint32_t v) { return Put(&v, 4); }
  Bytes& S32(int32_t v) { return Put(&v, 4); }
  Bytes& U64(uint64_t v) { return Put(&v, 8); }
  Bytes& F64(double v) { return Put(&v, 8); }
  Bytes& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size() + 1));
    Put(s.data(), s.size());
    const char zero = 0;
    return Put(&zero, 1);
  }
  Bytes& Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> data;
};

// Reads fields of a reply; reading past the end sets `bad` and gives 0.
class Reader {
 public:
  explicit Reader(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  uint32_t U32() { return Get<uint32_t>(); }
  int32_t S32() { return Get<int32_t>(); }
  uint16_t U16() { return Get<uint16_t>(); }
  uint64_t U64() { return Get<uint64_t>(); }
  float F32() { return Get<float>(); }
  double F64() { return Get<double>(); }
  std::string Str() {
    const uint32_t n = U32();
    if (bad || n > data_.size() - pos_) {
      bad = true;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n > 0 ? n - 1 : 0);
    pos_ += n;
    return s;
  }
  size_t Left() const { return data_.size() - pos_; }
  size_t Pos() const { return pos_; }
  bool bad = false;

 private:
  template <typename T>
  T Get() {
    T v{};
    if (bad || sizeof(T) > data_.size() - pos_) {
      bad = true;
      return v;
    }
    std::memcpy(&v, data_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

class DebugClient {
 public:
  DebugClient() = default;
  ~DebugClient();
  DebugClient(const DebugClient&) = delete;
  DebugClient& operator=(const DebugClient&) = delete;

  // A UDP socket on 127.0.0.1 for the pings: its port, or -1.
  int ListenForPings();
  // The payloads of the framed pings received within the time.
  std::vector<std::string> ReceivePings(int count, int timeout_ms);
  // Connects and does the handshake; false on failure or time out.
  bool Connect(int port, int timeout_ms);
  // Connects without the handshake (a second client's first bytes).
  bool ConnectRaw(int port, int timeout_ms);
  // Sends the request {tag, 44, total, command, payload}.
  bool Send(uint32_t command, const std::vector<uint8_t>& payload = {});
  // Sends raw bytes.
  bool SendRaw(const std::vector<uint8_t>& bytes);
  // The next reply (tag, size word and the rest): the whole packet, or
  // empty on time out or close.
  std::vector<uint8_t> Receive(int timeout_ms);
  // Bytes received within the time (any amount up to n).
  std::vector<uint8_t> ReceiveSome(size_t n, int timeout_ms);
  // True when the peer closed the connection within the time.
  bool WaitClosed(int timeout_ms);
  void Close();
  int fd() const { return tcp_; }

 private:
  bool ReadExact(uint8_t* out, size_t n, int timeout_ms);
  int tcp_ = -1;
  int udp_ = -1;
};

}  // namespace debug_test

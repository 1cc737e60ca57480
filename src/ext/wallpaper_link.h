// The live-wallpaper companion link: one TCP connection to the companion
// program on the local machine (127.0.0.1, port 38183), carrying UTF-8 JSON
// objects, each behind its length as a 32-bit little-endian integer.
//
// The engine pings ({"type": "ping"}, exactly 16 bytes) every 10 seconds;
// each ping period also reconnects a link that is down. The connect never
// waits: the ping waits until the connect has completed (writable, no
// socket error); a connect that failed destroys the socket and the next
// period tries again. Received bytes are cut into messages; a message whose
// bytes have not all arrived is kept for the next frame, up to the 65,536
// bytes of the receive buffer. A length that cannot fit the buffer closes
// the link (logged), and the next ping reconnects.
//
// Nothing on the link raises errors: failures print on the debug console.
// Messages with bad content raise the runtime errors of the message table
// (HandleMessage). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class zzSocket;

constexpr int32_t kWallpaperLinkPort = 38183;
constexpr int32_t kWallpaperLinkReadSize = 65536;
constexpr int64_t kWallpaperLinkPingInterval = 10000000;  // µs
inline constexpr const char* kWallpaperLinkHost = "127.0.0.1";
inline constexpr const char* kWallpaperPing = "{\"type\": \"ping\"}";

class NetworkManager {
 public:
  NetworkManager(const char* host, int32_t port, int32_t read_size = kWallpaperLinkReadSize,
                 int64_t ping_interval = kWallpaperLinkPingInterval);
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // Connects when there is no socket (the connect does not wait).
  void Connect();
  // One frame: the length, then the text. The send's result, or -1 without
  // a socket (or while the connect has not completed).
  long Send(const char* text, size_t length);
  long Send(const std::string& text) { return Send(text.data(), text.size()); }
  // The per-frame step: the ping period (and reconnect), then every whole
  // message received.
  void Process();
  // One received message (its bytes, not zero-terminated).
  void HandleMessage(const char* text, size_t length);
  // The bytes one read gave: kept after those of earlier reads and cut into
  // messages, each handled in turn. False when the link was closed (a
  // length that cannot fit the buffer).
  bool Receive(const uint8_t* bytes, size_t size);

  bool HasSocket() const { return socket_ != nullptr; }
  // True once the connect has completed.
  bool Connected() const { return socket_ != nullptr && connected_; }
  // Bytes of an incomplete message kept for the next frame.
  size_t KeptBytes() const { return kept_.size(); }
  int64_t LastPing() const { return last_ping_; }

  const std::string& Host() const { return host_; }
  int32_t Port() const { return port_; }

 private:
  // 1 connected, 0 still connecting, -1 failed.
  int32_t ConnectState();
  void DropSocket();
  // Cuts the kept bytes into messages; false when the link was closed.
  bool CutMessages();

  std::unique_ptr<zzSocket> socket_;
  bool connected_ = false;
  bool ping_wanted_ = false;  // a ping period began: ping once connected
  int32_t read_size_;
  int64_t last_ping_ = 0;
  std::string host_;
  int32_t port_;
  int64_t ping_interval_;
  std::vector<uint8_t> kept_;
};

// The process's link: created at start-up in wallpaper mode ("Wallpaper
// Network\n"), or null.
NetworkManager* NetworkManager_Get();
// Creates the process link for the loopback address, port 38183 (tests give
// a port of their own), a 65,536-byte buffer and a 10 s ping period when none
// exists; returns it.
NetworkManager* NetworkManager_Create(int32_t port);
// The same on the start-up port: 38183 unless a test set its own.
NetworkManager* NetworkManager_Create();
void NetworkManager_SetStartPort(int32_t port);
// Connects the link (null: nothing).
void NetworkManager_Connect(NetworkManager* link);
// The update phase's step: the process link's Process, when it exists.
void NetworkManager_ProcessAll();
// Sends a text on the process link in wallpaper mode (nothing otherwise, or
// for an empty text).
void Wallpaper_SendMessage(const std::string& text);
// Destroys the process link (shutdown, engine reset).
void NetworkManager_Destroy();

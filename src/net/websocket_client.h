// The WebSocket client connection of sockets of kinds 6 and 7: our own
// RFC 6455 client over the socket layer, with TLS (OpenSSL, opened at the
// first secure connection: pal/tls_library.h) for wss.
//
// Everything runs on the thread that polls the socket table, under the
// table lock: Poll moves the connection on without blocking (connect, TLS
// handshake, upgrade request and response), Send queues whole messages
// that are written as the socket takes them, Receive hands out whole
// messages. Server certificates are verified against the system's
// certificate store (SSL_CERT_FILE is honoured) and the URL's host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/websocket.h"

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // 1 connected, 2 failed, 0 still connecting.
  virtual int32_t Poll() = 0;
  // The same, waiting up to `milliseconds` (negative: up to a minute) for
  // the connection to finish; 0 when the time ran out.
  virtual int32_t Wait(int32_t milliseconds) = 0;
  // Queues one message; false when the connection is not open (or closed),
  // or the queue is full.
  virtual bool Send(const uint8_t* bytes, size_t size, bool text) = 0;
  // True with a whole message; the bytes stay valid until the next call.
  virtual bool Receive(const uint8_t** bytes, size_t* size, bool* text) = 0;
  // The server closed the connection (or it was lost after the upgrade).
  virtual bool IsClosed() const = 0;
};

class WebSocketClientImpl;

class WebSocketClient final : public WebSocketConnection {
 public:
  // Starts connecting; a failure leaves the client failed (Poll gives 2).
  WebSocketClient(int32_t socket_id, const WebSocketURL& url, const char* protocol);
  ~WebSocketClient() override;
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  int32_t Poll() override;
  int32_t Wait(int32_t milliseconds) override;
  bool Send(const uint8_t* bytes, size_t size, bool text) override;
  bool Receive(const uint8_t** bytes, size_t* size, bool* text) override;
  bool IsClosed() const override;

  // The system socket (-1 when none): for tests and the pass's poll.
  int Fd() const;
  // Bytes of messages accepted but not yet handed to the system.
  size_t QueuedBytes() const;

 private:
  std::unique_ptr<WebSocketClientImpl> m_impl;
};

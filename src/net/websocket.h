// The WebSocket protocol (RFC 6455) shared by the engine's client and its
// kind-6 servers: URLs, the accept value of the upgrade, frame building and
// the frame reader that cuts received bytes into messages.
//
// The reader is the only code that reads a peer's frames. Every length it
// takes from the bytes is checked in 64 bits against what arrived and
// against kWebSocketMessageCap before anything is kept, so a hostile length
// never makes it buffer or read past the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest frame payload and assembled message accepted.
constexpr uint64_t kWebSocketMessageCap = 64ull * 1024 * 1024;
// The largest control frame payload (RFC 6455 5.5).
constexpr uint64_t kWebSocketControlCap = 125;
// The largest upgrade request or response header block read.
constexpr size_t kWebSocketHeaderCap = 16 * 1024;

enum : uint8_t {
  kWsOpContinuation = 0,
  kWsOpText = 1,
  kWsOpBinary = 2,
  kWsOpClose = 8,
  kWsOpPing = 9,
  kWsOpPong = 10,
};

struct WebSocketURL {
  int32_t secure = 0;
  std::string host;
  int32_t port = 80;
  std::string path = "/";

  // False with *error set to "Invalid WebSocket URL '<text>'".
  static bool Parse(const char* text, bool default_secure, WebSocketURL* out, std::string* error);
  std::string ToString() const;
};

// The Sec-WebSocket-Accept value for a key (Base64 of the SHA-1 of the key
// and the protocol's GUID).
std::string WebSocket_AcceptValue(const char* key, size_t key_length);

// An upgrade response's head (through its blank line).
struct WebSocketResponse {
  unsigned status = 0;
  bool upgrade_ok = false;  // 101 with Upgrade, Connection and the right accept value
  size_t content_length = SIZE_MAX;
};
// False when the head has no status line ("HTTP/x NNN").
bool WebSocket_ParseResponse(const char* head, size_t n, const std::string& key, WebSocketResponse* out);

// Bytes from the system's random source (getrandom); false when it fails.
bool WebSocket_RandomBytes(uint8_t* out, size_t n);

// The frame's header length for a payload of `size` (mask key included
// when masked).
size_t WebSocket_HeaderLength(uint64_t size, bool masked);
// Builds a frame (FIN set) of the opcode into out. When `out_length` is
// smaller than the frame, stores the needed length and returns false. A
// non-null mask key masks the payload.
bool WebSocket_BuildFrame(uint8_t* out, size_t* out_length, const uint8_t* payload, size_t size, uint8_t opcode,
                          const uint8_t* mask_key);
// Only the header (for a payload sent from its own place; unmasked).
size_t WebSocket_WriteHeader(uint8_t* out, uint64_t size, uint8_t opcode, const uint8_t* mask_key);

// What the reader found.
struct WebSocketEvent {
  enum Kind {
    kNone,       // no complete frame left; the rest is kept
    kMessage,    // a whole data message (data, size, text)
    kPing,       // a ping (its payload in data, size)
    kPong,       // a pong (skipped by callers)
    kClose,      // a close frame: has_code, code; the rest of the read is dropped
    kBadOpcode,  // an unknown opcode: opcode, header, left; the rest is dropped
    kTooLarge,   // a frame or message over the caps: length; the rest is dropped
    kMasked,     // a masked frame where none may be (the client's reader)
  };
  Kind kind = kNone;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool text = false;
  bool has_code = false;
  int32_t code = 0;
  int32_t opcode = 0;
  uint8_t header = 0;
  uint64_t length = 0;
  size_t left = 0;
};

class WebSocketFrameReader {
 public:
  // Starts a read: the new bytes join the bytes kept from earlier reads.
  // The bytes are unmasked in place and must stay valid (and writable)
  // until the read's last Next.
  void Begin(uint8_t* data, size_t n);
  // The next event. kMessage and kPing point into the read's bytes, the
  // kept bytes or the assembly buffer and stay valid until the next call.
  // After kClose, kBadOpcode, kTooLarge and kMasked the read is over.
  WebSocketEvent Next();
  // Forgets kept bytes and any message being assembled.
  void Clear();
  // A client's reader refuses masked frames.
  void SetRefuseMasked(bool refuse) { m_refuseMasked = refuse; }
  size_t KeptBytes() const { return m_kept.size(); }
  size_t AssemblyBytes() const { return m_assembly.size(); }

 private:
  void KeepRest();
  void DropRest();

  std::vector<uint8_t> m_kept;      // an incomplete frame between reads
  std::vector<uint8_t> m_assembly;  // the fragments of a message
  std::vector<uint8_t> m_delivered;  // the last assembled message handed out
  bool m_assemblyText = false;
  bool m_assembling = false;
  bool m_refuseMasked = false;
  bool m_inKept = false;  // the read is being parsed from m_kept
  uint8_t* m_cur = nullptr;
  uint8_t* m_end = nullptr;
};

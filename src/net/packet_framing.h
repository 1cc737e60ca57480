// Packets on the wire: the 12-byte packet header {u32 0xDEADC0DE, u32 12,
// u32 payload size} in front of every framed packet, the debugger's form
// {u32 0xBE11C0DE, u32 44, u32 total size, ...} delivered whole, and the
// three messages of the connection handshake (greeting, answer,
// confirmation) with the closing text a refused client gets. All words are
// little-endian.
//
// PacketCutter cuts packets out of what a socket reads. It is the only
// reader of received bytes before they reach a script: every size it takes
// from the bytes is checked against what arrived in 64 bits and against
// kPacketCap, and the bytes it keeps between reads never exceed one packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kPacketTag = 0xDEADC0DEu;
constexpr uint32_t kPacketHeaderSize = 12;
constexpr uint32_t kDebuggerTag = 0xBE11C0DEu;
constexpr uint32_t kDebuggerHeaderSize = 44;
// The largest payload (and debugger-form total) accepted; larger claims
// are malformed.
constexpr uint64_t kPacketCap = 64ull * 1024 * 1024;
// What a debugger client's send queue takes (requests stay under kPacketCap).
constexpr uint64_t kDebuggerQueueCap = 1024ull * 1024 * 1024;

// The handshake.
constexpr size_t kGreetingSize = 18;  // 17 characters and a zero
constexpr size_t kAnswerSize = 16;
constexpr size_t kConfirmationSize = 12;
constexpr size_t kClosingSize = 6;
extern const char kGreetingText[kGreetingSize];
extern const char kClosingText[kClosingSize + 1];
constexpr uint32_t kAnswerWord1 = 0x4B534556u;        // "VESK"
constexpr uint32_t kAnswerWord2 = 0x57534E41u;        // "ANSW"
constexpr uint32_t kConfirmationWord1 = 0x4B534556u;  // "VESK"
constexpr uint32_t kConfirmationWord2 = 0x464E4F43u;  // "CONF"

inline uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The packet header for a payload of `size` bytes.
void Packet_WriteHeader(uint8_t out[kPacketHeaderSize], uint32_t size);
// The client's answer and the server's confirmation.
void Handshake_WriteAnswer(uint8_t out[kAnswerSize]);
void Handshake_WriteConfirmation(uint8_t out[kConfirmationSize]);
bool Handshake_IsGreeting(const uint8_t* bytes, size_t n);
// The first three words of an answer (the last four bytes are free).
bool Handshake_IsAnswer(const uint8_t* bytes, size_t n);
bool Handshake_IsConfirmation(const uint8_t* bytes, size_t n);

// How the bytes of a socket are cut.
enum class CutMode {
  kAnswer,        // a server's client awaiting the handshake answer: 16 bytes
  kRawStream,     // a raw stream socket: whatever came is one packet
  kFramedStream,  // a non-raw stream socket
  kDatagram,      // one datagram, framed or not
};

class PacketCutter {
 public:
  // Starts a read: the new bytes join the bytes kept from earlier reads.
  // The bytes must stay valid until the read's last Next.
  void Begin(const uint8_t* data, size_t n);
  // The next packet of the read, or false (no complete packet left; a
  // stream's incomplete rest is kept for the next read). *malformed is set
  // when a stream's bytes were refused and dropped (the read is over then).
  // The packet points into the read's bytes or the kept bytes and is valid
  // until the next call.
  bool Next(CutMode mode, const uint8_t** packet, size_t* size, bool* malformed);
  // Copies the kept bytes to dest (room for KeptBytes()) and forgets them:
  // a reader that puts its new bytes right after them there starts the read
  // with no kept bytes, so only the incomplete packet is copied, not the read
  // (for a small incomplete packet; a large one is better left kept, and the
  // read joined to it by Begin).
  size_t MoveKeptTo(uint8_t* dest);
  // After a framed stream's read: true when the kept bytes are the start of
  // a framed packet (the whole header, part of the payload) whose payload is
  // at least min_payload bytes; then its payload size and the payload bytes
  // that arrived (fewer than the size), valid until the next Begin or Clear.
  // A reader can go on to receive the rest straight into the packet's own
  // block.
  bool KeptPacketStart(size_t min_payload, size_t* payload_size, const uint8_t** have, size_t* have_size) const;
  // Forgets kept bytes.
  void Clear();
  size_t KeptBytes() const { return kept_.size(); }
  size_t KeptCapacity() const { return kept_.capacity() + work_.capacity(); }

 private:
  void Keep();

  std::vector<uint8_t> kept_;  // an incomplete packet, between reads
  std::vector<uint8_t> work_;  // kept bytes and the new read, during a read
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// One line per 16 bytes: "%08x :: ", " %02x" per byte, a tab, " %c" per
// byte (neither letter nor digit shown as "."), a line end; each line to the
// debug console.
void Network_HexDump(const uint8_t* bytes, size_t count);

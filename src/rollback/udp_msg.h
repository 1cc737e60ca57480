// The peer protocol's message: a packed little-endian record sent byte for
// byte, a 12-byte header and a body by type. A received datagram is checked
// against its type's size (CheckReceived) before any field is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rollback {

constexpr int UDP_MSG_MAX_PLAYERS = 4;
constexpr int MAX_COMPRESSED_BITS = 4096;

#pragma pack(push, 1)
struct UdpConnectStatusWire {
  uint32_t word;  // bit 0 disconnected, bits 1-31 generation
  int32_t last_frame;
};

struct UdpMsg {
  enum Type : uint8_t {
    Invalid = 0,
    SyncRequest = 1,
    SyncReply = 2,
    Input = 3,
    QualityReport = 4,
    QualityReply = 5,
    KeepAlive = 6,
    InputAck = 7,
  };

  struct Header {
    uint32_t relay_parameter;
    uint8_t queue;
    uint16_t magic;
    uint16_t sequence_number;
    uint8_t type;
    uint16_t one;
  } hdr;
  union {
    struct {
      uint32_t random_request;
      uint8_t zero[3];
    } sync_request;
    struct {
      uint32_t random_reply;
    } sync_reply;
    struct {
      UdpConnectStatusWire peer_connect_status[UDP_MSG_MAX_PLAYERS];
      int32_t generation;
      int32_t start_frame;
      int32_t ack_generation;
      uint32_t disconnect_and_ack_frame;  // bit 0 disconnect requested, bits 1-31 ack frame
      uint16_t num_bits;
      uint8_t input_size;
      uint8_t bits[MAX_COMPRESSED_BITS];
    } input;
    struct {
      int8_t frame_rate;
      int8_t input_delay;
      uint32_t ping;
    } quality_report;
    struct {
      uint32_t pong;
    } quality_reply;
    struct {
      uint32_t ack_generation;
      uint32_t ack_frame;  // low 31 bits, signed
    } input_ack;
  } u;

  static constexpr int kHeaderSize = 12;
  static constexpr int kInputFixed = 51;
  static constexpr int kBufferSize = kHeaderSize + kInputFixed + MAX_COMPRESSED_BITS;  // 4159

  explicit UdpMsg(Type t);
  UdpMsg() : UdpMsg(Invalid) {}

  int PayloadSize() const;
  int WireSize() const { return kHeaderSize + PayloadSize(); }
  // The payload size a type needs, -1 for an unknown type.
  static int FixedPayload(int type);

  bool DisconnectRequested() const { return u.input.disconnect_and_ack_frame & 1; }
  int32_t AckFrame() const { return static_cast<int32_t>(u.input.disconnect_and_ack_frame) >> 1; }
  void SetDisconnectAndAck(bool disconnect, int32_t ack_frame) {
    u.input.disconnect_and_ack_frame = (static_cast<uint32_t>(ack_frame) << 1) | (disconnect ? 1u : 0u);
  }
};
#pragma pack(pop)

static_assert(sizeof(UdpMsg::Header) == 12);
static_assert(offsetof(UdpMsg, u) == 12);
static_assert(sizeof(UdpMsg) == UdpMsg::kBufferSize);

// Why a received datagram is refused, or nullptr when it may be read as a
// message: shorter than its header or its type, an unknown type, a bit
// stream longer than the datagram or than MAX_COMPRESSED_BITS, an input
// size outside 1..30.
const char* UdpMsg_CheckReceived(const uint8_t* bytes, int length);

}  // namespace rollback

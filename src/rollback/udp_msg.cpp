/*
 * Builds the peer protocol's records and decides whether received bytes may be read as one; both
 * directions take their sizes from FixedPayload.
 */
#include "rollback/udp_msg.h"

#include <cstring>

#include "rollback/game_input.h"
#include "rollback/rollback_log.h"

namespace rollback {

UdpMsg::UdpMsg(Type t) {
  // The record goes out byte for byte, so no byte may be left unset.
  std::memset(this, 0, sizeof *this);
  hdr.type = t;
  hdr.one = 1;
}

int UdpMsg::FixedPayload(int type) {
  switch (type) {
    case SyncRequest: return 7;
    case SyncReply: return 4;
    case Input: return kInputFixed;
    case QualityReport: return 6;
    case QualityReply: return 4;
    case KeepAlive: return 0;
    case InputAck: return 8;
    default: return -1;
  }
}

int UdpMsg::PayloadSize() const {
  int fixed = FixedPayload(hdr.type);
  if (fixed < 0) RollbackAssert("false", __FILE__, __LINE__);
  if (hdr.type == Input) return fixed + (u.input.num_bits + 7) / 8;
  return fixed;
}

const char* UdpMsg_CheckReceived(const uint8_t* bytes, int length) {
  if (length < UdpMsg::kHeaderSize) return "shorter than a header";
  if (length > UdpMsg::kBufferSize) return "longer than any message";
  int type = bytes[9];
  int fixed = UdpMsg::FixedPayload(type);
  if (fixed < 0) return "unknown type";
  if (length < UdpMsg::kHeaderSize + fixed) return "shorter than its type";
  if (type == UdpMsg::Input) {
    uint16_t num_bits;
    // Offsets in the packed record: 12 of header, 32 of connect status and 16 of four integers put
    // num_bits at 60.
    std::memcpy(&num_bits, bytes + 60, 2);
    uint8_t input_size = bytes[62];
    if (num_bits >= MAX_COMPRESSED_BITS) return "bit stream too long";
    // Bits round up to whole bytes: 9 bits need 12 + 51 + 2 = 65 bytes.
    if (length < UdpMsg::kHeaderSize + fixed + (num_bits + 7) / 8) return "bit stream past the datagram";
    if (num_bits != 0 && (input_size < 1 || input_size > kGameInputCapacity)) return "bad input size";
  }
  return nullptr;
}

}  // namespace rollback

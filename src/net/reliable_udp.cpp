/*
 * Sends datagrams that are repeated until acknowledged, and filters what comes in.
 * ReliableUdp_Send keeps each datagram it builds in the pending list; ReliableUdp_Receive drops
 * duplicates through the peer's ring and lets an acknowledgement's numbers remove pending packets.
 * ReliableUdp_Tick must be called regularly, since waiting acknowledgements and resends depend on
 * it. All of it works on the one state behind S() without locks, so calls must not overlap. The
 * pending list, by_sequence and the totals describe the same packets and must change together, as
 * AddPending and ForgetPending do.
 */
#include "net/reliable_udp.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "io/buffer_table.h"
#include "net/packet_framing.h"
#include "net/socket_table.h"
#include "value/buffer.h"

namespace {

struct ReliablePending {
  uint32_t sequence = 0;
  int32_t packet = -1;  // buffer index
  std::string host;
  int32_t port = 0;
  int32_t socket = -1;
  int64_t sent = 0;
  int64_t bytes = 0;  // the datagram's
};

// Where a kept packet goes: (socket, port, host text).
using Destination = std::tuple<int32_t, int32_t, std::string>;

// What is kept for one destination, or for all.
struct PendingTotals {
  int32_t packets = 0;
  int64_t bytes = 0;
};

// One remote sender. The ring does two jobs: slots from read up to write wait to be acknowledged,
// while the older slots still serve to recognise duplicates.
struct ReliablePeer {
  std::string address;
  int32_t port = 0;
  int32_t socket = -1;
  uint32_t received[kReliableRing] = {};
  uint8_t read = 0;
  uint8_t write = 0;
  int64_t last_ack = 0;
  int64_t last_heard = 0;

  // With read 250 and write 3 this gives (3 + 255 - 250) % 255 = 8. Equal positions mean empty, so
  // at most 254 numbers can wait.
  int32_t PendingCount() const { return (write + kReliableRing - read) % kReliableRing; }
};

struct ReliableState {
  uint32_t next_sequence = 1;
  std::list<ReliablePending> pending;
  // The kept packets of each sequence number (more than one only after the
  // counter wrapped), oldest first, so an acknowledgement's every number
  // costs the same however many packets are kept.
  std::unordered_map<uint32_t, std::vector<std::list<ReliablePending>::iterator>> by_sequence;
  // Kept for each destination with packets, and in all.
  std::map<Destination, PendingTotals> kept;
  PendingTotals all;
  std::list<ReliablePeer> peers;
  float resend_time = 3.0f;
  float ack_time = 1.0f;
  int64_t dropped_new = 0;
};

ReliableState& S() {
  static ReliableState s;
  return s;
}

uint32_t s_table[256];
bool s_tableBuilt = false;

void BuildTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Shifts one byte value through the register bit by bit; entry 128 reaches 1 after seven
    // shifts and becomes 0xEDB88320 with the eighth.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    s_table[i] = c;
  }
  s_tableBuilt = true;
}

// The raw send of a buffer's first bytes (the whole used size for -1).
long SendRaw(int32_t socket, const char* host, int32_t port, int32_t buffer, int32_t size) {
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) return -1;
  if (size < 0) size = static_cast<int32_t>(b->UsedSize());
  return Network_SendUDP(socket, host, port, buffer, size, false);
}

// A new fast buffer: header (type, sequence) and the bytes, checksummed.
int32_t BuildDatagram(uint32_t type, uint32_t sequence, const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> d(size + 12);
  WriteU32(d.data() + 4, type);
  WriteU32(d.data() + 8, sequence);
  if (size > 0) std::memcpy(d.data() + 12, bytes, size);
  // Written last because it covers the type, the sequence and the data: 5 data bytes make a
  // 17-byte datagram with 13 bytes summed.
  WriteU32(d.data(), ReliableUdp_Checksum(d.data() + 4, d.size() - 4));
  return Buffer_CreateFromBlock(d.data(), static_cast<int64_t>(d.size()), false, 3 /* fast */, 1);
}

Destination DestinationOf(int32_t socket, const char* host, int32_t port) {
  return Destination{socket, port, host != nullptr ? host : ""};
}

// Whether one more datagram of `bytes` may be kept for the destination.
bool PendingRoom(const Destination& to, int64_t bytes) {
  const ReliableState& s = S();
  if (s.all.packets >= kReliableMaxPending || bytes > kReliableMaxPendingBytes - s.all.bytes) return false;
  const auto it = s.kept.find(to);
  if (it == s.kept.end()) return bytes <= kReliableMaxPendingBytesPerDestination;
  // With 1000 bytes of the destination's allowance left, a datagram of 1000 still fits and one of
  // 1001 does not.
  return it->second.packets < kReliableMaxPendingPerDestination &&
         bytes <= kReliableMaxPendingBytesPerDestination - it->second.bytes;
}

// Takes a kept packet out of the totals and frees its buffer (the caller
// unlinks it).
void ForgetPending(const ReliablePending& p) {
  ReliableState& s = S();
  const auto indexed = s.by_sequence.find(p.sequence);
  if (indexed != s.by_sequence.end()) {
    auto& same = indexed->second;
    for (auto at = same.begin(); at != same.end(); ++at) {
      // Compared by address, since after the counter wraps two entries can carry the same number.
      if (&**at != &p) continue;
      same.erase(at);
      break;
    }
    // RemovePending takes front() of whatever it finds here, so an empty vector must not stay.
    if (same.empty()) s.by_sequence.erase(indexed);
  }
  const auto it = s.kept.find(Destination{p.socket, p.port, p.host});
  if (it != s.kept.end()) {
    it->second.packets -= 1;
    it->second.bytes -= p.bytes;
    if (it->second.packets <= 0) s.kept.erase(it);
  }
  s.all.packets -= 1;
  s.all.bytes -= p.bytes;
  Buffer_Free(p.packet);
}

void AddPending(int32_t socket, const char* host, int32_t port, int32_t packet, uint32_t sequence, int64_t bytes) {
  ReliablePending p;
  p.sequence = sequence;
  p.packet = packet;
  p.host = host != nullptr ? host : "";
  p.port = port;
  p.socket = socket;
  p.sent = Network_Now();
  p.bytes = bytes;
  ReliableState& s = S();
  PendingTotals& to = s.kept[Destination{socket, port, p.host}];
  to.packets += 1;
  to.bytes += bytes;
  s.all.packets += 1;
  s.all.bytes += bytes;
  s.pending.push_back(std::move(p));
  // List iterators survive insertions, splices and the erasing of other entries, so the index
  // needs no update when a resend reorders the list.
  s.by_sequence[sequence].push_back(std::prev(s.pending.end()));
}

bool RemovePending(uint32_t sequence) {
  ReliableState& s = S();
  const auto indexed = s.by_sequence.find(sequence);
  if (indexed == s.by_sequence.end()) return false;
  // Copied out first, because ForgetPending erases this iterator from the index and perhaps the
  // whole vector; the list node goes last, as ForgetPending reads from it.
  const auto it = indexed->second.front();
  ForgetPending(*it);
  s.pending.erase(it);
  return true;
}

long SendAck(ReliablePeer& peer, const std::vector<uint8_t>& list) {
  const uint32_t sequence = S().next_sequence++;
  const int32_t packet = BuildDatagram(2, sequence, list.data(), list.size());
  if (packet < 0) return -1;
  const long r = SendRaw(peer.socket, peer.address.c_str(), peer.port, packet, -1);
  const auto bytes = static_cast<int64_t>(list.size()) + 12;
  if (PendingRoom(DestinationOf(peer.socket, peer.address.c_str(), peer.port), bytes)) {
    AddPending(peer.socket, peer.address.c_str(), peer.port, packet, sequence, bytes);
  } else {
    Buffer_Free(packet);  // sent once, not kept
  }
  return r;
}

void SendAcks(ReliablePeer& peer) {
  const int32_t count = peer.PendingCount();
  // last_ack is left alone here, so after a quiet spell the first new packet is acknowledged at
  // the next tick.
  if (count == 0) return;
  std::vector<uint8_t> list(static_cast<size_t>(count) * 4);
  int32_t index = peer.read;
  for (int32_t i = 0; i < count; ++i) {
    WriteU32(list.data() + i * 4, peer.received[index]);
    index = (index + 1) % kReliableRing;
  }
  SendAck(peer, list);
  // Only the read position moves; the numbers stay in the ring for the duplicate check until they
  // are overwritten.
  peer.read = peer.write;
  peer.last_ack = Network_Now();
}

ReliablePeer* FindPeer(const char* sender, int32_t port, int32_t socket) {
  for (ReliablePeer& p : S().peers) {
    if (p.port == port && p.socket == socket && p.address == sender) return &p;
  }
  return nullptr;
}

// Room for one more peer: forgets one that has been silent long enough.
bool MakeRoomForPeer() {
  auto& peers = S().peers;
  if (static_cast<int32_t>(peers.size()) < kReliableMaxPeers) return true;
  const int64_t now = Network_Now();
  for (auto it = peers.begin(); it != peers.end(); ++it) {
    // Takes the first peer past the limit in list order, not the most silent one; numbers it still
    // had to acknowledge go with it.
    if (now - it->last_heard >= kReliablePeerSilence) {
      peers.erase(it);
      return true;
    }
  }
  return false;
}

// False for a duplicate.
bool RecordReceived(ReliablePeer* peer, int32_t socket, const char* sender, int32_t port, uint32_t sequence) {
  const int64_t now = Network_Now();
  if (peer == nullptr) {
    ReliablePeer p;
    p.address = sender;
    p.port = port;
    p.socket = socket;
    p.last_ack = now;
    S().peers.push_back(std::move(p));
    peer = &S().peers.back();
  } else {
    // Searches all 255 slots, acknowledged ones included, so a number is recognised until 255
    // newer ones have been recorded.
    for (uint32_t s : peer->received) {
      if (s == sequence) {
        DebugOutputConsole.Output("Already received packet %d from %s:%d\n", static_cast<int>(sequence), sender, port);
        peer->last_heard = now;
        return false;
      }
    }
  }
  peer->last_heard = now;
  peer->received[peer->write] = sequence;
  peer->write = static_cast<uint8_t>((peer->write + 1) % kReliableRing);
  // Flushes at 254 waiting numbers: one more would bring write round to read and make the full
  // ring look empty.
  if (peer->PendingCount() >= kReliableRing - 1) SendAcks(*peer);
  return true;
}

}  // namespace

uint32_t ReliableUdp_Checksum(const uint8_t* bytes, size_t n) {
  if (!s_tableBuilt) BuildTable();
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) r = (r >> 8) ^ s_table[(r ^ bytes[i]) & 0xFF];
  return r;
}

long ReliableUdp_Send(int32_t socket, const char* host, int32_t port, int32_t buffer, int32_t size) {
  IBuffer* source = Buffer_Get(buffer);
  if (source == nullptr || size < 0) return -1;
  if (static_cast<size_t>(size) > source->Size()) return -1;
  const int64_t bytes = int64_t{size} + 12;
  if (!PendingRoom(DestinationOf(socket, host, port), bytes)) return -1;
  const uint32_t sequence = S().next_sequence++;
  const int32_t packet = BuildDatagram(1, sequence, source->DataPtr(), static_cast<size_t>(size));
  if (packet < 0) return -1;
  const long sent = SendRaw(socket, host, port, packet, size + 12);
  // Kept whatever the send returned, so a first attempt that failed is tried again by the tick.
  AddPending(socket, host, port, packet, sequence, bytes);
  if (sent > 12) return sent - 12;
  if (sent < 0) return sent;
  return -4;
}

bool ReliableUdp_Receive(int32_t socket, const uint8_t* d, size_t length, const char* sender, int32_t port,
                         size_t* payload_start) {
  // The length test guards the read of d[4]. Type 0 has an 8-byte header, so 8 bytes of it pass
  // with an empty payload, while 10 bytes of type 1 are dropped.
  const size_t needed = (length >= 5 && d[4] == 0) ? 8 : 12;
  if (length < needed) {
    DebugOutputConsole.Output("Dropping short reliable datagram (%d bytes) from %s:%d\n", static_cast<int>(length), sender,
                              port);
    return false;
  }
  const uint8_t type = d[4];
  ReliablePeer* peer = nullptr;
  if (type == 1 || type == 2) {
    peer = FindPeer(sender, port, socket);
    if (peer == nullptr && !MakeRoomForPeer()) {
      ++S().dropped_new;
      return false;
    }
  }
  if (ReliableUdp_Checksum(d + 4, length - 4) != ReadU32(d)) {
    DebugOutputConsole.Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", sender, port);
    return false;
  }
  switch (type) {
    case 0:
      *payload_start = 8;
      return true;
    case 1:
      if (!RecordReceived(peer, socket, sender, port, ReadU32(d + 8))) return false;
      *payload_start = 12;
      return true;
    case 2: {
      // A repeat whose number is still in the ring stops here, before its list is applied again.
      if (!RecordReceived(peer, socket, sender, port, ReadU32(d + 8))) return false;
      const size_t words = length / 4;
      // Words 0 to 2 are the header: a length of 20 gives 5 words, so the numbers lie at offsets
      // 12 and 16. Numbers no longer pending are ignored.
      for (size_t i = 3; i < words; ++i) RemovePending(ReadU32(d + i * 4));
      return false;
    }
    default:
      DebugOutputConsole.Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", sender, port);
      return false;
  }
}

void ReliableUdp_Tick() {
  const int64_t now = Network_Now();
  const double ack_time = S().ack_time;
  for (ReliablePeer& p : S().peers) {
    if (static_cast<double>(now - p.last_ack) / 1000000.0 > ack_time) SendAcks(p);
  }
  auto& list = S().pending;
  const double resend = S().resend_time;
  // Bounded by the list's length: every turn removes or re-queues one.
  for (size_t turn = list.size(); turn > 0 && !list.empty(); --turn) {
    ReliablePending& oldest = list.front();
    // The list runs from the least recently sent, so the first packet not yet due ends the search.
    if (static_cast<double>(now - oldest.sent) / 1000000.0 <= resend) break;
    const long r = SendRaw(oldest.socket, oldest.host.c_str(), oldest.port, oldest.packet, -1);
    if (r < 0) {
      // A packet whose resend fails is given up, and the next one gets its turn in the same tick.
      ForgetPending(oldest);
      list.pop_front();
      continue;
    }
    oldest.sent = now;
    // Moves the node without copying it, which keeps the list in sending order and the iterators
    // in by_sequence valid.
    list.splice(list.end(), list, list.begin());
    break;
  }
}

void ReliableUdp_SetConfig(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  const double v = std::atof(value);
  // A value over the limit leaves the old setting; text that is not a number reads as 0 and is
  // accepted.
  if (strcasecmp(name, "resend_time") == 0 && v <= 30) S().resend_time = static_cast<float>(v);
  if (strcasecmp(name, "ack_send_time") == 0 && v <= 10) S().ack_time = static_cast<float>(v);
}

int32_t ReliableUdp_PeerCount() { return static_cast<int32_t>(S().peers.size()); }
int32_t ReliableUdp_PendingCount() { return static_cast<int32_t>(S().pending.size()); }
int64_t ReliableUdp_PendingBytes() { return S().all.bytes; }
int64_t ReliableUdp_DroppedFromNewPeers() { return S().dropped_new; }

int32_t ReliableUdp_PendingSequences(uint32_t* out, int32_t max) {
  int32_t n = 0;
  // The order is by last send, so a resent packet comes after those sent before its resend.
  for (const ReliablePending& p : S().pending) {
    if (n >= max) break;
    out[n++] = p.sequence;
  }
  return n;
}

void ReliableUdp_ForgetSocket(int32_t socket) {
  S().pending.remove_if([socket](const ReliablePending& p) {
    if (p.socket != socket) return false;
    // Runs while the node still exists; remove_if unlinks it only after the predicate has returned
    // true.
    ForgetPending(p);
    return true;
  });
  S().peers.remove_if([socket](const ReliablePeer& p) { return p.socket == socket; });
}

void ReliableUdp_Reset() {
  // The entries hold only buffer indexes, so replacing the state would not free the buffers.
  for (const ReliablePending& p : S().pending) Buffer_Free(p.packet);
  S() = ReliableState{};
}

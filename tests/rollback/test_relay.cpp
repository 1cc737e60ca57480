/*
 * Runs a single-threaded UDP relay in which Poll is the only place that reads the socket.
 * Datagrams opening with the relay magic are control messages and go to OnRelayMessage; the rest
 * are peer traffic, which OnPeerDatagram readdresses and Forward puts in due_ with its faults
 * applied. Control traffic bypasses the faults, and what goes through SendReliable is kept per
 * client until acknowledged. Poll reads first, then sends what is due, then resends, so a datagram
 * without delay leaves in the same call that read it.
 */
#include "test_relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pal/udp4.h"
#include "rollback/rollback_log.h"
#include "rollback/udp.h"
#include "rollback/udp_relay.h"

namespace rollback_test {

using rollback::UdpRelayMsg;

namespace {
std::vector<uint8_t> Serialise(const UdpRelayMsg& m) {
  std::vector<uint8_t> out(rollback::kMaxDatagram);
  out.resize(static_cast<size_t>(m.Write(out.data(), static_cast<int>(out.size()))));
  return out;
}
}  // namespace

TestRelay::TestRelay(int room_size, uint32_t seed, RelayFaults faults)
    : room_size_(room_size), faults_(faults), random_(seed) {
  // Port 0 lets the system choose a free port, so the number has to be read back from the socket.
  fd_ = pal::udp4::OpenBound(0, htonl(INADDR_LOOPBACK));
  port_ = static_cast<uint16_t>(pal::udp4::BoundPort(fd_));
}

TestRelay::~TestRelay() {
  if (fd_ >= 0) pal::udp4::Close(fd_);
}

TestRelay::Client* TestRelay::Find(const sockaddr_in& from) {
  for (Client& c : clients_) {
    if (c.address.sin_addr.s_addr == from.sin_addr.s_addr && c.address.sin_port == from.sin_port) return &c;
  }
  return nullptr;
}

void TestRelay::SendRaw(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
  pal::udp4::SendTo(fd_, bytes.data(), bytes.size(), to);
}

// The number of random draws varies: a lost datagram uses one, and jitter draws only when it is
// set. A seed therefore repeats the same faults only if the datagrams arrive in the same order.
void TestRelay::Forward(const sockaddr_in& to, std::vector<uint8_t> bytes) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double roll = unit(random_);
  if (roll < faults_.loss) {
    ++dropped_;
    return;
  }
  int delay = faults_.delay_ms;
  if (faults_.jitter_ms > 0) {
    std::uniform_int_distribution<int> jitter(-faults_.jitter_ms, faults_.jitter_ms);
    delay += jitter(random_);
  }
  double reorder = unit(random_);
  // With delay_ms 20 and jitter_ms 5 a datagram normally waits 15 to 25 ms; a held one waits 41 ms
  // more, 56 to 66, so later ones overtake it.
  if (reorder < faults_.reorder) delay += 2 * faults_.delay_ms + 1;
  const uint32_t now = rollback::Rollback_Milliseconds();
  double dup = unit(random_);
  // The duplicate is queued first because the next push moves bytes away.
  if (dup < faults_.duplicate) due_.push_back(Due{now + static_cast<uint32_t>(std::max(delay, 0)) + 1, to, bytes});
  due_.push_back(Due{now + static_cast<uint32_t>(std::max(delay, 0)), to, std::move(bytes)});
  // Counted when queued, and once even if duplicated.
  ++forwarded_;
}

// The id is patched into the serialised bytes at offset 12, so resends carry the same id and a
// MsgAck naming it clears the entry.
void TestRelay::SendReliable(Client& client, std::vector<uint8_t> message) {
  uint32_t id = client.next_id++;
  std::memcpy(message.data() + 12, &id, 4);
  client.unacked[id] = message;
  SendRaw(client.address, message);
}


void TestRelay::OnRelayMessage(const sockaddr_in& from, const uint8_t* bytes, int length) {
  UdpRelayMsg m;
  if (!m.Read(bytes, length)) return;
  Client* client = Find(from);
  if (m.type == UdpRelayMsg::Ping) {
    UdpRelayMsg pong(UdpRelayMsg::Pong);
    pong.wide = m.wide;
    SendRaw(from, Serialise(pong));
    return;
  }
  if (m.type == UdpRelayMsg::MsgAck) {
    if (client != nullptr) client->unacked.erase(m.a);
    return;
  }
  // Pong and MsgAck return before the acknowledgement below; acknowledging an acknowledgement
  // could go on without end.
  if (m.type == UdpRelayMsg::Pong) return;
  // Everything else is acknowledged (also repeats).
  UdpRelayMsg ack(UdpRelayMsg::MsgAck);
  ack.a = m.message_id;
  SendRaw(from, Serialise(ack));
  switch (m.type) {
    case UdpRelayMsg::RequestInfo: {
      // A seated client that asks again gets only the acknowledgement; Poll already resends its
      // ResponseInfo until that is acknowledged.
      if (client == nullptr) {
        if (static_cast<int>(clients_.size()) >= room_size_) {
          UdpRelayMsg full(UdpRelayMsg::ConnectionRejected);
          full.byte0 = 0;
          // Sent once without an id, since a refused sender has no Client to keep it in; asking
          // again brings another refusal.
          SendRaw(from, Serialise(full));
          return;
        }
        Client fresh;
        fresh.address = from;
        // Clients are never removed, so the seat number stays equal to the index in clients_.
        fresh.player = static_cast<int>(clients_.size());
        clients_.push_back(fresh);
        client = &clients_.back();
        UdpRelayMsg answer(UdpRelayMsg::ResponseInfo);
        answer.byte0 = static_cast<uint8_t>(room_size_);
        answer.byte1 = static_cast<uint8_t>(client->player);
        answer.a = start_frame_;
        answer.b = 0;
        SendReliable(*client, Serialise(answer));
      }
      return;
    }
    case UdpRelayMsg::StartGameRequest: {
      // Ignoring repeats keeps a full room from being started twice.
      if (client == nullptr || client->start_requested) return;
      client->start_requested = true;
      bool all = static_cast<int>(clients_.size()) == room_size_;
      for (const Client& c : clients_) all = all && c.start_requested;
      if (!all) return;
      // One bit per seat: a room of 2 gives (1 << 2) - 1 = 3.
      uint32_t mask = (1u << room_size_) - 1;
      for (Client& c : clients_) {
        UdpRelayMsg start(UdpRelayMsg::StartGame);
        start.a = mask;
        start.b = c.channel7++;
        SendReliable(c, Serialise(start));
      }
      return;
    }
    case UdpRelayMsg::StateResponse: {
      if (client == nullptr) return;
      auto& kept = slices_[client->player];
      for (const Slice& k : kept) {
        if (k.index == m.byte2 && k.frame == static_cast<int>(m.b)) return;  // a resend
      }
      kept.push_back(Slice{m.byte2, m.byte1, static_cast<int>(m.a), static_cast<int>(m.b)});
      return;
    }
    case UdpRelayMsg::ChecksumReport: {
      if (client == nullptr) return;
      const int frame = static_cast<int>(m.a);
      checksums_[client->player][frame] = m.b;
      // Compares with what the other players have already reported for this frame, so the later
      // report of a pair does the counting. Three players reporting a frame once each add 0, 1 and
      // 2, making 3.
      for (const auto& [player, frames] : checksums_) {
        if (player == client->player) continue;
        auto it = frames.find(frame);
        if (it == frames.end()) continue;
        ++compared_;
        // Only the first mismatch is kept, as later ones usually follow from it.
        if (it->second != m.b && mismatch_.empty()) {
          char text[160];
          std::snprintf(text, sizeof text, "frame %d: player %d has %08x, player %d has %08x", frame, player,
                        it->second, client->player, m.b);
          mismatch_ = text;
          std::fprintf(stderr, "test relay: checksum mismatch at %s\n", text);
        }
      }
      return;
    }
    default:
      return;
  }
}

// The source number comes from the sender's address, not from the datagram's contents. A datagram
// from an unseated address, or for a seat nobody holds, disappears without being counted as
// dropped.
void TestRelay::OnPeerDatagram(const sockaddr_in& from, uint8_t* bytes, int length) {
  Client* client = Find(from);
  if (client == nullptr || length < 12) return;
  const int destination = bytes[4];
  for (const Client& c : clients_) {
    if (c.player != destination) continue;
    std::vector<uint8_t> out(bytes, bytes + length);
    uint32_t source = static_cast<uint32_t>(client->player);
    std::memcpy(out.data(), &source, 4);
    Forward(c.address, std::move(out));
  }
}

// Only sends the request; the slices arrive as StateResponse messages in later Poll calls. A
// player not seated yet is skipped.
void TestRelay::RequestState(int player, int frame) {
  for (Client& c : clients_) {
    if (c.player != player) continue;
    UdpRelayMsg request(UdpRelayMsg::StateRequested);
    request.a = static_cast<uint32_t>(frame);
    SendReliable(c, Serialise(request));
  }
}

std::vector<int> TestRelay::ReportedFrames(int player) const {
  std::vector<int> frames;
  auto it = checksums_.find(player);
  if (it == checksums_.end()) return frames;
  for (const auto& entry : it->second) frames.push_back(entry.first);
  return frames;
}

void TestRelay::Poll() {
  uint8_t buffer[rollback::kMaxDatagram];
  for (int guard = 0; guard < 10000; ++guard) {
    sockaddr_in from{};
    long n = pal::udp4::RecvFrom(fd_, buffer, sizeof buffer, &from);
    if (n < 0) break;
    if (n >= 8 && std::memcmp(buffer, rollback::kRelayMagic, 8) == 0) {
      OnRelayMessage(from, buffer, static_cast<int>(n));
    } else {
      OnPeerDatagram(from, buffer, static_cast<int>(n));
    }
  }
  const uint32_t now = rollback::Rollback_Milliseconds();
  // Due datagrams, in any order of their due times.
  for (auto it = due_.begin(); it != due_.end();) {
    // The signed difference survives the millisecond counter wrapping: with time 0xFFFFFFFE and
    // now 5 it is 7, so due, while time 10 and now 5 give -5, so not yet.
    if (static_cast<int32_t>(now - it->time) >= 0) {
      SendRaw(it->to, it->bytes);
      it = due_.erase(it);
    } else {
      ++it;
    }
  }
  for (Client& c : clients_) {
    // The timer belongs to the client, not the message, and SendReliable does not restart it, so a
    // fresh message may be repeated sooner than 100 ms after its first sending.
    if (now - c.last_resend < 100) continue;
    c.last_resend = now;
    for (const auto& [id, message] : c.unacked) SendRaw(c.address, message);
  }
}

}  // namespace rollback_test

/*
 * Talks to a relay over UDP: it measures latency, asks to join, then carries game messages both
 * ways. OnPoll drives everything. It releases delayed input, resends unacknowledged messages and
 * moves state_ from pinging (1 and 2) through the join request (3) to answered (4). Outgoing
 * messages go through SendReliable, which keeps them in msg_by_id_ until an ack arrives, or
 * through SendUnreliable, which sends once. Incoming datagrams pass from Receive to Dispatch,
 * which acknowledges them and turns them into events. The owner collects those with PopEvent.
 */
#include "rollback/udp_relay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rollback/rollback_log.h"
#include "rollback/session.h"

namespace rollback {
namespace {

constexpr uint32_t kPingRetry = 2000;
constexpr uint32_t kPingInterval = 1000;
// All times here are milliseconds. This one spaces out chat sends, first tries and resends alike.
constexpr uint32_t kChatInterval = 100;
constexpr uint32_t kMaxOrderedAhead = 1024;

// A bounded byte stream: a field that does not fit what is left is skipped
// (the position stays) and the stream remembers that it fell short.
class Stream {
 public:
  Stream(uint8_t* data, int size) : data_(data), size_(size) {}
  // The cast lets one class serve both directions. A stream built from const bytes must only be
  // used with the Get methods, as UdpRelayMsg::Read does.
  Stream(const uint8_t* data, int size) : data_(const_cast<uint8_t*>(data)), size_(size) {}
  // Written as a subtraction so that a huge n cannot overflow the sum of position and size. Once
  // complete_ is false nothing sets it back, so one check after many fields is enough.
  bool Fits(int n) {
    if (n < 0 || size_ - pos_ < n) {
      complete_ = false;
      return false;
    }
    return true;
  }
  template <typename T>
  void Put(T v) {
    if (!Fits(sizeof v)) return;
    // Values are copied in the machine's own byte order, so both ends must agree on it.
    std::memcpy(data_ + pos_, &v, sizeof v);
    pos_ += sizeof v;
  }
  template <typename T>
  void Get(T* v) {
    if (!Fits(sizeof *v)) return;
    std::memcpy(v, data_ + pos_, sizeof *v);
    pos_ += sizeof *v;
  }
  void PutBytes(const void* p, int n) {
    // The zero test keeps memcpy from being called with the null pointer that an empty vector may
    // return.
    if (!Fits(n) || n == 0) return;
    std::memcpy(data_ + pos_, p, static_cast<size_t>(n));
    pos_ += n;
  }
  void GetBytes(void* p, int n) {
    if (!Fits(n) || n == 0) return;
    std::memcpy(p, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
  }
  int Position() const { return pos_; }
  bool Complete() const { return complete_; }

 private:
  uint8_t* data_;
  int size_;
  int pos_ = 0;
  bool complete_ = true;
};

// Both directions of one message through the same field list.
template <typename S, typename M>
void Fields(S& s, M& m, bool writing) {
  auto u32 = [&](auto& v) {
    // Writing puts exactly four bytes, while reading takes as many as the member is wide. Members
    // passed here must therefore be four bytes wide, or every later field shifts.
    if (writing) s.Put(static_cast<uint32_t>(v)); else s.Get(&v);
  };
  auto u8 = [&](auto& v) {
    if (writing) s.Put(static_cast<uint8_t>(v)); else s.Get(&v);
  };
  auto bytes = [&](auto* p, int n) {
    if (writing) s.PutBytes(p, n); else s.GetBytes(p, n);
  };
  // When reading, the vector is first sized to the announced length and zero-filled, then filled
  // from the stream. When writing, no more is copied than the vector holds, even if the length
  // field says more.
  auto data = [&](int n) {
    if (!writing) {
      if (n < 0) n = 0;
      m.data.assign(static_cast<size_t>(n), 0);
    }
    int have = static_cast<int>(m.data.size());
    bytes(m.data.data(), std::min(n, have));
  };
  switch (m.type) {
    case UdpRelayMsg::RequestInfo:
      u32(m.a);
      if (writing) s.Put(m.wide); else s.Get(&m.wide);
      bytes(m.token, 16);
      u8(m.byte0);
      u32(m.b);
      break;
    case UdpRelayMsg::ConnectionRejected:
      u8(m.byte0);
      bytes(m.text, 256);
      break;
    case UdpRelayMsg::ResponseInfo:
      u8(m.byte0);
      u8(m.byte1);
      u32(m.a);
      u32(m.b);
      break;
    case UdpRelayMsg::Ping:
    case UdpRelayMsg::Pong:
      if (writing) s.Put(m.wide); else s.Get(&m.wide);
      break;
    case UdpRelayMsg::MsgAck:
    case UdpRelayMsg::DropPlayer:
    case UdpRelayMsg::PlayerDropped:
    case UdpRelayMsg::FrameReport:
    case UdpRelayMsg::StateRequested:
      u32(m.a);
      break;
    case UdpRelayMsg::StartGameRequest:
    case UdpRelayMsg::StartGame:
    case UdpRelayMsg::ChecksumReport:
      u32(m.a);
      u32(m.b);
      break;
    case UdpRelayMsg::EndGame:
      bytes(m.text, 256);
      break;
    case UdpRelayMsg::ChatMsg:
      u32(m.a);
      u32(m.b);
      u32(m.c);
      bytes(m.text, 128);
      break;
    case UdpRelayMsg::PlayerPrefs:
      u32(m.a);
      u32(m.b);
      u32(m.c);
      // The length came off the wire, so it is used only if it was really read, and is capped
      // before it decides an allocation. Dispatch applies the same cap to the length it reports.
      if (s.Complete()) data(static_cast<int>(std::min<uint32_t>(m.c, kMaxPlayerPrefs)));
      break;
    case UdpRelayMsg::JoinPlayer:
      u8(m.byte0);
      u32(m.a);
      break;
    case UdpRelayMsg::StateResponse:
      u8(m.byte0);
      u8(m.byte1);
      u8(m.byte2);
      u32(m.a);  // slice length
      u32(m.b);  // frame
      u32(m.c);  // generation
      if (s.Complete()) data(static_cast<int>(std::min<uint32_t>(m.a, kRelaySliceBytes)));
      break;
    default:
      break;
  }
}

}  // namespace

// Returns the number of bytes written, which SendNow uses as the datagram length. The order is
// magic, protocol word, a zero byte, type, message id, then the fields for that type; Read must
// follow the same order.
int UdpRelayMsg::Write(uint8_t* out, int capacity) const {
  Stream s(out, capacity);
  s.PutBytes(kRelayMagic, 8);
  s.Put(kRelayProtocolWord);
  s.Put(uint8_t{0});
  s.Put(type);
  s.Put(message_id);
  UdpRelayMsg copy = *this;  // the field list takes mutable references
  Fields(s, copy, true);
  return s.Position();
}

bool UdpRelayMsg::Read(const uint8_t* bytes, int length) {
  *this = UdpRelayMsg();
  if (length < 8 || std::memcmp(bytes, kRelayMagic, 8) != 0) return false;
  Stream s(bytes + 8, length - 8);
  uint16_t word = 0;
  uint8_t zero = 0;
  s.Get(&word);
  s.Get(&zero);
  s.Get(&type);
  s.Get(&message_id);
  if (!s.Complete()) return false;
  // Checked before Fields because the type selects the field list. The test relies on RequestInfo
  // and StateResponse being the first and last values, so a new type has to go between them or
  // move this bound.
  if (type < RequestInfo || type > StateResponse) return false;
  Fields(s, *this, false);
  // The text arrives as raw bytes that may lack a terminator, and EndGame and ConnectionRejected
  // later use it as a C string.
  text[sizeof text - 1] = 0;
  return s.Complete();
}

// The table is indexed by the event number, so its order must match the RelayEvent values 0 to 12.
// Other numbers get the fallback text instead of reading outside the table.
const char* RelayEvent::Name(int type) {
  static const char* const kNames[] = {"kConnected", "kConnectionRejected", "kGameFull", "kStartGame",
                                       "kEndGame", "kNotSupportedProtocolVersion", "kChatMsg", "kPlayerPrefs",
                                       "kHighLatency", "kDropPlayer", "kJoinPlayer", "kStateRequest", "kGameState"};
  return type >= 0 && type <= 12 ? kNames[type] : "unknown event";
}

UdpRelayProtocol::UdpRelayProtocol(UdpTransport* transport, int32_t parameter_a, uint32_t relay_address,
                                   uint16_t relay_port, uint64_t parameter_b, bool prefs_in_use)
    : transport_(transport),
      parameter_a_(parameter_a),
      relay_addr_(MakeAddress(relay_address, relay_port)),
      parameter_b_(parameter_b),
      prefs_in_use_(prefs_in_use) {}

// A text that does not parse leaves the earlier token in place. The token is copied into the join
// request when that is built, so a later change does not reach a request already queued.
int UdpRelayProtocol::SetUserToken(const std::string& text) {
  UserToken token = ParseUserToken(text);
  if (!token.valid) return kRollbackInvalidToken;
  std::memcpy(token_, token.bytes, 16);
  return kRollbackOk;
}

bool UdpRelayProtocol::Accepts(const sockaddr_in& source) const {
  return transport_ != nullptr && source.sin_addr.s_addr == relay_addr_.sin_addr.s_addr &&
         source.sin_port == relay_addr_.sin_port;
}

// Takes the message over, gives it the next id and keeps it until Dispatch sees an ack for that
// id. The counters rise once per message by a fixed record size; resends from SendPending do not
// add to them.
void UdpRelayProtocol::SendReliable(std::unique_ptr<UdpRelayMsg> msg) {
  TraceMessage("relay-send", *msg);
  ++packets_sent_;
  bytes_sent_ += kRelayRecordSize;
  msg->message_id = next_message_id_++;
  ROLLBACK_ASSERT(msg_by_id_.find(msg->message_id) == msg_by_id_.end());
  uint32_t due = Rollback_Milliseconds();
  // Spreads the simulated delay between two thirds and four thirds of the setting. With 90, the
  // random part is 0 to 89, the sum 90 to 179, and the result 60 to 119 ms.
  if (extra_latency_ > 0) due += static_cast<uint32_t>(((std::rand() % extra_latency_) + extra_latency_) * 2 / 3);
  // The id is saved first because msg is empty once it has been moved into the map, and the log
  // line still needs it.
  uint32_t id = msg->message_id;
  msg_by_id_.emplace(id, Pending{due, std::move(msg)});
  ROLLBACK_LOG("Added msg: %u to _msg_by_id. size: %u.\n", id, static_cast<unsigned>(msg_by_id_.size()));
  SendPending();
}

void UdpRelayProtocol::SendNow(const UdpRelayMsg& msg) {
  uint8_t buffer[kMaxDatagram];
  int length = msg.Write(buffer, sizeof buffer);
  if (transport_ != nullptr) transport_->SendCounted(buffer, length, relay_addr_);
}

// Sends each message whose time has come and leaves it in the map, so the next call sends it again
// until its ack arrives. The due time only holds back the first send; it is not moved on
// afterwards.
void UdpRelayProtocol::SendPending() {
  uint32_t now = Rollback_Milliseconds();
  for (auto it = msg_by_id_.begin(); it != msg_by_id_.end();) {
    // The signed difference survives the 32-bit clock wrapping. If due is 5 and now is 10 ms
    // earlier, just before the wrap, the result is +10 and the message waits.
    if (static_cast<int32_t>(it->second.due - now) > 0) {
      ++it;
      continue;
    }
    const UdpRelayMsg& msg = *it->second.msg;
    if (msg.type == UdpRelayMsg::ChatMsg) {
      // At most one chat message leaves per 100 ms, whichever one it is; the others are passed
      // over and stay queued. Zero means that no chat has been sent yet, so the first goes out at
      // once.
      if (last_chat_send_time_ != 0 && now - last_chat_send_time_ < kChatInterval) {
        ++it;
        continue;
      }
      last_chat_send_time_ = now;
    }
    SendNow(msg);
    // Types in this range are not kept for resending, so they leave the map after one send. The
    // test depends on Ping to MsgAck being adjacent in the enum.
    if (msg.type >= UdpRelayMsg::Ping && msg.type <= UdpRelayMsg::MsgAck) {
      it = msg_by_id_.erase(it);
    } else {
      ++it;
    }
  }
}

// Sends once, without drawing a message id or entering the map, so a loss is never repaired here.
// Pings, acks and frame reports use it, since they are repeated anyway or replaced by newer ones.
void UdpRelayProtocol::SendUnreliable(std::unique_ptr<UdpRelayMsg> msg) {
  if (transport_ == nullptr) return;
  TraceMessage(msg->type == UdpRelayMsg::MsgAck ? "relay-send-msg-ack" : "relay-send-unreliable-msg", *msg);
  ++packets_sent_;
  bytes_sent_ += kRelayRecordSize;
  SendNow(*msg);
}

void UdpRelayProtocol::SendMsgAck(uint32_t id) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::MsgAck);
  msg->a = id;
  SendUnreliable(std::move(msg));
}

void UdpRelayProtocol::SendPing() {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::Ping);
  uint32_t now = Rollback_Milliseconds();
  // The send time travels in the ping, and Dispatch subtracts what the pong brings back from the
  // current time. No table of open pings is needed.
  msg->wide = now;
  last_ping_time_ = now;
  SendUnreliable(std::move(msg));
  // Only the opening pings are counted and wait for a pong in state 2. Keep-alive pings in state 4
  // leave the state alone.
  if (state_ == 1) {
    ++pings_sent_;
    state_ = 2;
  }
}

void UdpRelayProtocol::SendStartGameRequest(uint32_t player_mask) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::StartGameRequest);
  msg->a = player_mask;
  // Shares counter 12 with SendPlayerPrefs, so the two kinds form one numbered sequence. Chat has
  // its own in counter 11.
  msg->b = outgoing_[12]++;
  SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendChecksum(int frame, uint32_t checksum) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::ChecksumReport);
  msg->a = static_cast<uint32_t>(frame);
  msg->b = checksum;
  SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendPlayerDropped(int player) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::PlayerDropped);
  msg->a = static_cast<uint32_t>(player);
  SendReliable(std::move(msg));
}

void UdpRelayProtocol::SendFrameReport(int frame) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::FrameReport);
  msg->a = static_cast<uint32_t>(frame);
  SendUnreliable(std::move(msg));
}

void UdpRelayProtocol::SendChat(const char* text, int destination) {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::ChatMsg);
  msg->a = 0xFFFFFFFFu;
  msg->b = static_cast<uint32_t>(destination);
  msg->c = outgoing_[11]++;
  // Copies at most 127 characters, because 128 bytes of text go on the wire and the last is left
  // for the terminator. A null text sends the message without copying anything.
  if (text != nullptr) std::strncpy(msg->text, text, 127);
  SendReliable(std::move(msg));
}

int UdpRelayProtocol::SendPlayerPrefs(const void* data, int length) {
  // Tested before a sequence number is drawn. A number used up by a refused message would leave a
  // gap, and a receiver that orders by number, as RaiseOrdered does, would wait for it.
  if (length > kMaxPlayerPrefs) return kRollbackPrefsTooLarge;
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::PlayerPrefs);
  msg->a = 0xFFFFFFFFu;
  msg->b = outgoing_[12]++;
  msg->c = static_cast<uint32_t>(length < 0 ? 0 : length);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (p != nullptr) msg->data.assign(p, p + msg->c);
  SendReliable(std::move(msg));
  return kRollbackOk;
}

void UdpRelayProtocol::SendRequestInfo() {
  auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::RequestInfo);
  msg->a = static_cast<uint32_t>(parameter_a_);
  msg->wide = parameter_b_;
  std::memcpy(msg->token, token_, 16);
  msg->byte0 = prefs_in_use_ ? 1 : 0;
  // The average is a float and loses its fraction here: 41.7 ms is sent as 41.
  msg->b = static_cast<uint32_t>(ping_average_);
  SendReliable(std::move(msg));
  // State 3 has no timer in OnPoll. The request is reliable, so SendPending repeats it until it is
  // acknowledged, and Dispatch leaves the state when the answer comes.
  state_ = 3;
}

bool UdpRelayProtocol::SendGameState(int frame, int generation, const uint8_t* data, int length) {
  // Rounds up, so a state one byte longer than two full slices needs three, the last carrying one
  // byte. The limit below matters because count and index each travel in a single byte.
  int count = (length + kRelaySliceBytes - 1) / kRelaySliceBytes;
  if (count >= kMaxSlices || length <= 0) {
    ROLLBACK_LOG("game state of %d bytes cannot be sent (%d slices).\n", length, count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    auto msg = std::make_unique<UdpRelayMsg>(UdpRelayMsg::StateResponse);
    msg->byte0 = 1;
    msg->byte1 = static_cast<uint8_t>(count);
    msg->byte2 = static_cast<uint8_t>(i);
    int slice = i + 1 < count ? kRelaySliceBytes : length - kRelaySliceBytes * (count - 1);
    msg->a = static_cast<uint32_t>(slice);
    msg->b = static_cast<uint32_t>(frame);
    msg->c = static_cast<uint32_t>(generation);
    // Each slice copies its part, so the caller's buffer is free again on return. As every slice
    // is its own reliable message, a lost one is resent alone.
    msg->data.assign(data + i * kRelaySliceBytes, data + i * kRelaySliceBytes + slice);
    SendReliable(std::move(msg));
  }
  return true;
}

void UdpRelayProtocol::Drop(const char* why) {
  ++dropped_;
  ROLLBACK_LOG("dropping relay datagram: %s.\n", why);
}

void UdpRelayProtocol::Receive(const uint8_t* bytes, int length) {
  UdpRelayMsg msg;
  if (!msg.Read(bytes, length)) {
    Drop("not a complete relay message");
    return;
  }
  TraceMessage("relay-recv", msg);
  if (extra_latency_ > 0) {
    uint32_t due = Rollback_Milliseconds() +
                   static_cast<uint32_t>(((std::rand() % extra_latency_) + extra_latency_) * 2 / 3);
    // The message is already decoded, so the datagram buffer need not outlive this call. Delayed
    // messages stay in arrival order: OnPoll looks only at the front, so a later one with an
    // earlier due time still waits its turn.
    receive_delay_.push_back(Delayed{due, std::move(msg)});
    return;
  }
  Dispatch(msg);
}

void UdpRelayProtocol::Dispatch(const UdpRelayMsg& msg) {
  const uint32_t now = Rollback_Milliseconds();
  switch (msg.type) {
    // Acks, pongs and pings return before SendMsgAck, otherwise two ends could go on acknowledging
    // each other's acks. An ack for an id no longer in the map erases nothing.
    case UdpRelayMsg::MsgAck:
      msg_by_id_.erase(msg.a);
      return;
    case UdpRelayMsg::Pong: {
      // The relay's echo may be anything: a sample is 0 to 65,535 ms.
      uint32_t sample = std::min<uint32_t>(now - static_cast<uint32_t>(msg.wide), 65535u);
      // The ring holds the last 10 samples. The one being overwritten is taken out of the sum
      // first, so the average needs no loop. Samples of 30, 50 and 40 give 120 / 3 = 40; from the
      // tenth on, the divisor stays 10.
      uint32_t slot = ping_count_ % 10;
      ping_sum_ = ping_sum_ - ping_ring_[slot] + sample;
      ping_ring_[slot] = sample;
      ++ping_count_;
      ping_average_ = static_cast<float>(ping_sum_) / static_cast<float>(std::min<uint32_t>(ping_count_, 10));
      if (state_ == 2) {
        ++pongs_received_;
        state_ = 1;
      }
      return;
    }
    case UdpRelayMsg::Ping:
      return;
    default:
      break;
  }
  // Sent before the message is examined, so repeats and messages ignored below are acknowledged
  // too. Without that, a sender whose first ack was lost would keep resending.
  SendMsgAck(msg.message_id);
  RelayEvent e;
  switch (msg.type) {
    case UdpRelayMsg::ConnectionRejected:
      // An answer counts only while the join request is open. The first one moves to state 4, so a
      // resent copy is acknowledged above but raises no second event.
      if (state_ != 3) return;
      state_ = 4;
      switch (msg.byte0) {
        case 2: case 3: case 5: e.type = RelayEvent::kConnectionRejected; break;
        case 4:
          e.type = RelayEvent::kNotSupportedProtocolVersion;
          e.byte = 4;
          e.text = msg.text;
          break;
        case 6: e.type = RelayEvent::kHighLatency; break;
        default: e.type = RelayEvent::kGameFull; break;
      }
      Raise(e);
      return;
    case UdpRelayMsg::ResponseInfo:
      if (state_ != 3) return;
      state_ = 4;
      e.type = RelayEvent::kConnected;
      e.f[0] = msg.byte0;
      e.f[1] = msg.byte1;
      e.f[2] = static_cast<int32_t>(msg.a);
      e.f[3] = static_cast<int32_t>(msg.b);
      Raise(e);
      return;
    case UdpRelayMsg::StartGame:
      e.type = RelayEvent::kStartGame;
      e.f[0] = static_cast<int32_t>(msg.a);
      e.f[1] = static_cast<int32_t>(msg.b);
      // Start-game and player-prefs share channel 7 and both carry their number in b, so they come
      // out in the order they were numbered even if the network swaps them.
      RaiseOrdered(7, msg.b, e);
      return;
    case UdpRelayMsg::EndGame:
      e.type = RelayEvent::kEndGame;
      e.text = msg.text;
      Raise(e);
      return;
    case UdpRelayMsg::ChatMsg:
      e.type = RelayEvent::kChatMsg;
      e.f[0] = static_cast<int32_t>(msg.a);
      e.f[1] = static_cast<int32_t>(msg.b);
      e.f[2] = static_cast<int32_t>(msg.c);
      // Stops at the first zero byte or after 127 characters, matching the limit in SendChat.
      e.text = std::string(msg.text, strnlen(msg.text, 127));
      RaiseOrdered(6, msg.c, e);
      return;
    case UdpRelayMsg::PlayerPrefs:
      e.type = RelayEvent::kPlayerPrefs;
      e.f[0] = static_cast<int32_t>(msg.a);
      e.f[1] = static_cast<int32_t>(std::min<uint32_t>(msg.c, kMaxPlayerPrefs));
      e.f[2] = static_cast<int32_t>(msg.b);
      e.data = msg.data;
      RaiseOrdered(7, msg.b, e);
      return;
    case UdpRelayMsg::DropPlayer:
      e.type = RelayEvent::kDropPlayer;
      e.f[0] = static_cast<int32_t>(msg.a);
      Raise(e);
      return;
    case UdpRelayMsg::JoinPlayer:
      e.type = RelayEvent::kJoinPlayer;
      e.f[0] = msg.byte0;
      e.f[1] = static_cast<int32_t>(msg.a);
      Raise(e);
      return;
    case UdpRelayMsg::StateRequested:
      e.type = RelayEvent::kStateRequest;
      e.f[0] = static_cast<int32_t>(msg.a);
      Raise(e);
      return;
    case UdpRelayMsg::StateResponse:
      OnStateResponse(msg);
      return;
    default:
      return;  // request-info, start-game-request, checksum, player-dropped, frame report: no event
  }
}

void UdpRelayProtocol::OnStateResponse(const UdpRelayMsg& msg) {
  const int count = msg.byte1;
  const int index = msg.byte2;
  const int frame = static_cast<int32_t>(msg.b);
  // These bounds protect the code below: index must lie inside missing_, and a slice must not be
  // longer than its place in the assembled buffer.
  if (count == 0 || index >= count || msg.a > static_cast<uint32_t>(kRelaySliceBytes)) {
    Drop("bad state slice");
    return;
  }
  // -1 means that no state is being assembled. The first slice to arrive, whatever its index,
  // fixes the frame and the slice count that the others must match.
  if (waiting_game_state_frame_ == -1) {
    waiting_game_state_frame_ = frame;
    expected_slices_ = count;
    slices_received_ = 0;
    missing_.assign(static_cast<size_t>(count), true);
  }
  if (frame != waiting_game_state_frame_ || count != expected_slices_) {
    ROLLBACK_LOG("ignoring state slice of frame %d (assembling frame %d).\n", frame, waiting_game_state_frame_);
    return;
  }
  // A resent slice must not be stored or counted twice, or the total would reach count while
  // another slice was still absent.
  if (!missing_[static_cast<size_t>(index)]) return;
  missing_[static_cast<size_t>(index)] = false;
  slices_.push_back(msg);
  if (++slices_received_ != count) return;
  RelayEvent e;
  e.type = RelayEvent::kGameState;
  e.byte = msg.byte0;
  e.f[1] = frame;
  e.f[2] = static_cast<int32_t>(msg.c);
  int total = 0;
  for (const UdpRelayMsg& s : slices_) total += static_cast<int>(s.data.size());
  e.f[0] = total;
  // Slices may arrive in any order, so each is copied to its index times the slice size in a
  // full-size buffer, which is then cut to the real total. This needs every slice but the last to
  // be full, as SendGameState makes them.
  e.data.assign(static_cast<size_t>(count) * kRelaySliceBytes, 0);
  for (const UdpRelayMsg& s : slices_) {
    std::copy(s.data.begin(), s.data.end(), e.data.begin() + static_cast<long>(s.byte2) * kRelaySliceBytes);
  }
  e.data.resize(static_cast<size_t>(total));
  Raise(e);
}

void UdpRelayProtocol::Raise(RelayEvent event) {
  ROLLBACK_LOG("%s (event: %s).\n", "relay-event", RelayEvent::Name(event.type));
  events_.push_back(std::move(event));
}

// Holds an event back until all earlier numbers of its channel have been delivered. If 5 is
// expected and 6 arrives, 6 waits; when 5 comes, both are released in turn.
void UdpRelayProtocol::RaiseOrdered(int channel, uint32_t sequence, RelayEvent event) {
  ROLLBACK_LOG("%s (event: %s).\n", "relay-event", RelayEvent::Name(event.type));
  // A relay cannot make the waiting room grow without bound: numbers far
  // ahead of the channel are dropped.
  if (sequence - incoming_[channel] > kMaxOrderedAhead || ordered_.size() >= kMaxOrderedAhead) {
    // Numbers already delivered end here too, because the unsigned difference wraps: 4 against an
    // expected 5 gives 4,294,967,295, far above the limit.
    Drop("ordered message too far ahead");
    return;
  }
  ordered_.push(Ordered{sequence, channel, std::move(event)});
  while (!ordered_.empty()) {
    const Ordered& top = ordered_.top();
    uint32_t& expected = incoming_[top.channel];
    if (top.sequence == expected) {
      // The event is copied, since the queue's top is const. The pop comes last because it
      // destroys the entry that top refers to.
      events_.push_back(top.event);
      ++expected;
      ordered_.pop();
    } else if (top.sequence < expected) {
      // Reached when two copies of one number were waiting together: the first is delivered and
      // raises expected, which leaves the second below it.
      ordered_.pop();  // a duplicate
    } else {
      break;
    }
  }
}

// Events come out in the order they were raised. When there are none, the caller's event is left
// untouched.
bool UdpRelayProtocol::PopEvent(RelayEvent* event) {
  if (events_.empty()) return false;
  *event = std::move(events_.front());
  events_.pop_front();
  return true;
}

bool UdpRelayProtocol::OnPoll() {
  if (transport_ == nullptr) return true;
  uint32_t now = Rollback_Milliseconds();
  // Delayed input is handled before SendPending, so an ack released now stops one more resend. If
  // the simulated latency has been switched off, the whole queue is released at once.
  while (!receive_delay_.empty() && (extra_latency_ <= 0 || receive_delay_.front().due <= now)) {
    Delayed d = std::move(receive_delay_.front());
    receive_delay_.pop_front();
    Dispatch(d.msg);
  }
  SendPending();
  // State 0 (re)starts the measurement and falls through to the first ping in the same call. Three
  // ping and pong rounds lead to the join request, while a pong missing for over two seconds
  // returns here and clears the counts.
  if (state_ == 0) {
    pings_sent_ = 0;
    pongs_received_ = 0;
    state_ = 1;
  }
  if (state_ == 1) {
    if (pings_sent_ < 3) {
      SendPing();
    } else {
      SendRequestInfo();
    }
  } else if (state_ == 2) {
    if (last_ping_time_ + kPingRetry < now) state_ = 0;
  } else if (state_ == 4) {
    if (last_ping_time_ + kPingInterval < now) SendPing();
  }
  return true;
}

// Used for both directions, with the prefix telling them apart. The end-game text is printed as a
// C string and relies on being terminated, which Read ensures for incoming messages; chat is cut
// at 128 characters.
void UdpRelayProtocol::TraceMessage(const char* prefix, const UdpRelayMsg& m) const {
  switch (m.type) {
    case UdpRelayMsg::RequestInfo: ROLLBACK_LOG("%s request-info (%d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::ConnectionRejected: ROLLBACK_LOG("%s connection-rejected.\n", prefix); break;
    case UdpRelayMsg::ResponseInfo: ROLLBACK_LOG("%s response-info room_size: %d, you: %d.\n", prefix, m.byte0, m.byte1); break;
    case UdpRelayMsg::Ping: ROLLBACK_LOG("%s ping (%d).\n", prefix, static_cast<int>(m.wide)); break;
    case UdpRelayMsg::Pong: ROLLBACK_LOG("%s pong (%d).\n", prefix, static_cast<int>(m.wide)); break;
    case UdpRelayMsg::MsgAck: ROLLBACK_LOG("%s msg-ack (%d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::StartGameRequest: ROLLBACK_LOG("%s start-game-request (peers: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::StartGame: ROLLBACK_LOG("%s start-game (peers: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::EndGame: ROLLBACK_LOG("%s end-game (message: %s).\n", prefix, m.text); break;
    case UdpRelayMsg::ChecksumReport:
      ROLLBACK_LOG("%s checksum (frame: %d, checksum: %08x).\n", prefix, static_cast<int>(m.a), m.b);
      break;
    case UdpRelayMsg::ChatMsg:
      ROLLBACK_LOG("%s chat-msg (content: %.128s, src: %d, dest: %d).\n", prefix, m.text, static_cast<int>(m.a),
          static_cast<int>(m.b));
      break;
    case UdpRelayMsg::PlayerPrefs:
      ROLLBACK_LOG("%s player-prefs (player: %d, length: %d).\n", prefix, static_cast<int>(m.a), static_cast<int>(m.c));
      break;
    case UdpRelayMsg::DropPlayer: ROLLBACK_LOG("%s drop-player (player: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::PlayerDropped: ROLLBACK_LOG("%s player-dropped (player: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::JoinPlayer:
      ROLLBACK_LOG("%s join-player (player: %d, frame: %d).\n", prefix, m.byte0, static_cast<int>(m.a));
      break;
    case UdpRelayMsg::FrameReport: ROLLBACK_LOG("%s frame-report (frame: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::StateRequested: ROLLBACK_LOG("%s state-requested (frame: %d).\n", prefix, static_cast<int>(m.a)); break;
    case UdpRelayMsg::StateResponse:
      ROLLBACK_LOG("%s state-response (frame: %d, generation: %d, is_compressed: %d, length: %d).\n", prefix,
          static_cast<int>(m.b), static_cast<int>(m.c), m.byte0, static_cast<int>(m.a));
      break;
    default: ROLLBACK_LOG("Unknown UdpRelayMsg type: %u.\n", m.type); break;
  }
}

}  // namespace rollback

/*
 * Runs one peer connection over unreliable datagrams: a sync handshake, then inputs resent until
 * acknowledged, with timers for quality reports, keep-alives and disconnects. Setup must come
 * before StartSync, and inputs are taken only once the handshake has made the state Running.
 * Outgoing messages pass through Transmit, the send queue and SendRaw; incoming ones pass
 * ReceiveDatagram's check, then Receive, which sorts them to the handlers. The handlers report
 * through the event queue, which the owner empties with PopEvent. OnPoll drives the retries and
 * timeouts, so nothing is retried or timed out without it.
 */
#include "rollback/udp_proto.h"

#include <algorithm>
#include <limits>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "rollback/bitvector.h"
#include "rollback/rollback_log.h"
#include "rollback/session.h"

namespace rollback {
namespace {

// The intervals below are in milliseconds.
constexpr int kSyncRoundTrips = 5;
constexpr uint32_t kSyncRetryInterval = 2000;
constexpr uint32_t kRunningRetryInterval = 200;
constexpr uint32_t kKeepAliveInterval = 200;
constexpr uint32_t kQualityReportInterval = 1000;
constexpr uint32_t kNetworkStatsInterval = 1000;
constexpr uint32_t kShutdownTimer = 5000;
// Bytes each datagram costs on top of its payload: 20 for an IPv4 header without options and 8 for
// the UDP header.
constexpr int kUdpHeaderSize = 28;

// "time plus interval is below now", in wrapping 32-bit milliseconds.
bool Passed(uint32_t time, uint32_t interval, uint32_t now) { return time + interval < now; }

// Frame -1 stands for "no input yet"; SendInputMessage's order check lets it through as a
// predecessor of any frame.
void ResetInput(GameInput* input) {
  input->Reset(nullptr, 1);
  input->generation = -1;
  input->frame = -1;
}

}  // namespace

UdpProtocol::UdpProtocol() {
  ResetInput(&_last_received_input);
  ResetInput(&last_sent_input_);
  ResetInput(&last_acked_input_);
  for (auto& status : peer_connect_status_) {
    status.word = 0;
    status.last_frame = -1;
  }
  // Both are 0 when the variable is unset, which turns off the simulated delay and reordering in
  // FlushSendQueue and ReceiveDatagram.
  send_latency_ = Env_GetInt("ggpo_network_delay");
  oop_percent_ = Env_GetInt("ggpo_oop_percent");
}

// The loop holds a bare pointer to this endpoint, so it must be told before the endpoint goes, and
// must itself still exist here.
UdpProtocol::~UdpProtocol() {
  if (loop_ != nullptr) loop_->Remove(this);
}

// Stores the route and identity but sends nothing. local_connect_status and join_frames are kept
// as pointers and read on later messages, so the arrays must outlive their use here and hold
// UDP_MSG_MAX_PLAYERS entries.
void UdpProtocol::Setup(UdpTransport* transport, PollLoop* loop, int queue, uint32_t peer_address,
                        uint16_t peer_port, ConnectStatus* local_connect_status, const int* join_frames,
                        int32_t relay_parameter) {
  transport_ = transport;
  queue_ = queue;
  local_connect_status_ = local_connect_status;
  join_frames_ = join_frames;
  relay_parameter_ = relay_parameter;
  peer_addr_ = MakeAddress(peer_address, peer_port);
  // Zero is kept out because remote_magic_ == 0 means that no peer is known yet. The cast can
  // produce it from a nonzero number, such as 0x10000, hence the loop.
  do {
    magic_ = static_cast<uint16_t>(std::rand());
  } while (magic_ == 0);
  // Registers once only; a second Setup must not make the loop poll this endpoint twice.
  if (loop_ == nullptr && loop != nullptr) {
    loop_ = loop;
    loop->Add(this);
  }
}

void UdpProtocol::StartSync() {
  if (transport_ == nullptr) return;
  current_state_ = Syncing;
  round_trips_remaining_ = kSyncRoundTrips;
  sync_request_received_ = false;
  SendSyncProbe();
}

// Each probe draws a new 16-bit number that the reply has to echo. A retry therefore makes a late
// reply to the previous probe count for nothing, unless both numbers happen to be equal.
void UdpProtocol::SendSyncProbe() {
  random_ = static_cast<uint32_t>(std::rand()) & 0xFFFF;
  auto msg = std::make_unique<UdpMsg>(UdpMsg::SyncRequest);
  msg->u.sync_request.random_request = random_;
  last_sync_request_time_ = Rollback_Milliseconds();
  Transmit(std::move(msg));
}

// The input stays in pending_output_ until the peer acknowledges it, and each call sends the
// pending inputs again from the oldest on. A lost datagram is thus made good by the next one.
void UdpProtocol::QueueLocalInput(const GameInput& input) {
  if (transport_ == nullptr || current_state_ != Running) return;
  if (input.frame < _start_frame) return;
  advantage_.RecordFrame(input, local_frame_advantage_);
  pending_output_.push_back(input);
  SendInputMessage();
}

// Encodes each pending input as a change from the one before, starting from the last acknowledged
// input, which the peer is known to have. With nothing pending it still goes out, with num_bits 0,
// to carry the acknowledgement and the connect status.
void UdpProtocol::SendInputMessage() {
  auto msg = std::make_unique<UdpMsg>(UdpMsg::Input);
  msg->u.input.ack_generation = _last_received_input.generation;
  int32_t ack_frame = _last_received_input.frame;
  if (!pending_output_.empty()) {
    const GameInput& first = pending_output_.front();
    GameInput last = last_acked_input_;
    ROLLBACK_ASSERT(last.frame == -1 || last.generation != first.generation || (last.frame + 1) == first.frame);
    // Across generations there is no shared predecessor, so the changes start from blank bits.
    // HandleInputMessage blanks its copy in the same case; the two must agree or the decoded
    // inputs differ.
    if (last.generation != first.generation) last.EraseBits();
    last.size = first.size;
    msg->u.input.generation = first.generation;
    msg->u.input.start_frame = first.frame;
    msg->u.input.input_size = static_cast<uint8_t>(first.size);
    // The capacity is in bits: 0x8000 is 4096 bytes, the size of the bits array. The message limit
    // of MAX_COMPRESSED_BITS is much lower and is kept by the loop.
    BitVectorWriter writer(msg->u.input.bits, 0x8000);
    for (const GameInput& input : pending_output_) {
      // One message names a single generation, so inputs of the next one wait until these are
      // acknowledged.
      if (input.generation != first.generation) break;
      // An input message holds less than MAX_COMPRESSED_BITS; what does not
      // fit waits for the acknowledgement of what went.
      uint8_t scratch[MAX_COMPRESSED_BITS / 8 + 64] = {};
      // The input is encoded into scratch first to learn its length, so the stream never ends in
      // the middle of an input. At offset 4090 an input of 5 bits fits (4095), while one of 6
      // reaches 4096 and waits.
      BitVectorWriter probe(scratch, sizeof scratch * 8);
      EncodeInput(input, last, probe);
      if (writer.Offset() + probe.Offset() >= static_cast<uint32_t>(MAX_COMPRESSED_BITS)) break;
      EncodeInput(input, last, writer);
      last_sent_input_ = input;
      last = input;
    }
    msg->u.input.num_bits = static_cast<uint16_t>(writer.Offset());
  }
  msg->SetDisconnectAndAck(current_state_ == Disconnected, ack_frame);
  if (local_connect_status_ != nullptr) {
    static_assert(sizeof(ConnectStatus) == sizeof(UdpConnectStatusWire));
    std::memcpy(msg->u.input.peer_connect_status, local_connect_status_, sizeof msg->u.input.peer_connect_status);
  }
  ROLLBACK_ASSERT(msg->u.input.num_bits < MAX_COMPRESSED_BITS);
  Transmit(std::move(msg));
}

// Masking to 31 bits turns frame -1 into 0x7FFFFFFF; HandleAck restores the sign.
void UdpProtocol::SendAck() {
  auto msg = std::make_unique<UdpMsg>(UdpMsg::InputAck);
  msg->u.input_ack.ack_generation = static_cast<uint32_t>(_last_received_input.generation);
  msg->u.input_ack.ack_frame = static_cast<uint32_t>(_last_received_input.frame) & 0x7FFFFFFFu;
  Transmit(std::move(msg));
}

// Stamps the sequence number as the message is queued, so numbers follow queue order. Without
// simulated delay the message leaves within this call. The counters and last_send_time_ include
// messages that FlushSendQueue later discards.
void UdpProtocol::Transmit(std::unique_ptr<UdpMsg> msg) {
  TraceMessage("send", *msg);
  ++packets_sent_;
  last_send_time_ = Rollback_Milliseconds();
  bytes_sent_ += msg->WireSize();
  msg->hdr.magic = magic_;
  msg->hdr.sequence_number = next_send_seq_++;
  send_queue_.push_back(QueueEntry{Rollback_Milliseconds(), peer_addr_, std::move(msg)});
  FlushSendQueue();
}

void UdpProtocol::SendRaw(UdpMsg& msg, const sockaddr_in& dest) {
  msg.hdr.relay_parameter = static_cast<uint32_t>(relay_parameter_);
  msg.hdr.queue = static_cast<uint8_t>(queue_);
  if (transport_ != nullptr) transport_->SendCounted(&msg, msg.WireSize(), dest);
}

void UdpProtocol::FlushSendQueue() {
  while (!send_queue_.empty()) {
    QueueEntry& entry = send_queue_.front();
    uint32_t now = Rollback_Milliseconds();
    if (send_latency_ > 0) {
      // With a send_latency_ of 90 this gives 60 to 119 ms: (0 + 90) * 2 / 3 up to (89 + 90) * 2 /
      // 3. It is drawn again on each flush.
      int jitter = ((std::rand() % send_latency_) + send_latency_) * 2 / 3;
      // Stops at the first message that is not due, so later ones cannot overtake it.
      if (now < entry.queue_time + static_cast<uint32_t>(jitter)) break;
    }
    // Holds back one message at a time while its successors go out, so it reaches the wire with an
    // old sequence number.
    if (oop_percent_ > 0 && !rogue_ && (std::rand() % 100) < oop_percent_) {
      int delay = std::rand() % (10 * send_latency_ + 1000);
      ROLLBACK_LOG("creating rogue oop (seq: %d  delay: %d)\n", entry.msg->hdr.sequence_number, delay);
      rogue_send_time_ = now + static_cast<uint32_t>(delay);
      rogue_ = std::move(entry.msg);
      rogue_dest_ = entry.dest_addr;
    } else if (entry.dest_addr.sin_addr.s_addr == 0) {
      // A peer without an address (its text did not parse): nothing goes out.
      ROLLBACK_LOG("dropping message to an endpoint without an address.\n");
    } else {
      SendRaw(*entry.msg, entry.dest_addr);
    }
    // Popped only now, because entry refers into the queue; in the held-back case its message has
    // already been moved out.
    send_queue_.pop_front();
  }
  if (rogue_ && rogue_send_time_ < Rollback_Milliseconds()) {
    ROLLBACK_LOG("sending rogue oop!");
    if (rogue_dest_.sin_addr.s_addr != 0) SendRaw(*rogue_, rogue_dest_);
    rogue_.reset();
  }
}

// Tells whether a datagram belongs to this endpoint. With a relay parameter the source address is
// not looked at and the first byte must match the queue; otherwise address and port must both
// match. ReceiveDatagram does not ask this itself, so the caller has to.
bool UdpProtocol::Accepts(const sockaddr_in& source, const uint8_t* bytes, int length) const {
  if (transport_ == nullptr) return false;
  if (relay_parameter_ != 0) return length > 0 && bytes[0] == static_cast<uint8_t>(queue_);
  return source.sin_addr.s_addr == peer_addr_.sin_addr.s_addr && source.sin_port == peer_addr_.sin_port;
}

void UdpProtocol::Drop(const char* why) {
  ++dropped_;
  ROLLBACK_LOG("dropping datagram of queue %d: %s.\n", queue_, why);
}

// The size check runs before anything is copied or delayed, so Receive and the handlers can rely
// on the lengths it proved.
void UdpProtocol::ReceiveDatagram(const uint8_t* bytes, int length) {
  if (const char* why = UdpMsg_CheckReceived(bytes, length)) {
    Drop(why);
    return;
  }
  if (send_latency_ < 1) {
    Receive(bytes, length);
    return;
  }
  Delayed delayed;
  delayed.deliver_time =
      Rollback_Milliseconds() + static_cast<uint32_t>(((std::rand() % send_latency_) + send_latency_) * 2 / 3);
  delayed.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
  // The bytes must be copied, since the caller's buffer may be reused before deliver_time;
  // UdpTransport::OnPoll reads the next datagram into the same one.
  std::memcpy(delayed.bytes.get(), bytes, static_cast<size_t>(length));
  delayed.length = length;
  receive_delay_.push_back(std::move(delayed));
}

void UdpProtocol::Receive(const uint8_t* bytes, int length) {
  auto msg = std::make_unique<UdpMsg>();
  std::memcpy(msg.get(), bytes, static_cast<size_t>(std::min(length, UdpMsg::kBufferSize)));
  const uint8_t type = msg->hdr.type;
  // Sync messages skip both tests: the peer's magic is learned from them, and their sequence
  // number sets the starting point.
  if (type != UdpMsg::SyncRequest && type != UdpMsg::SyncReply) {
    if (msg->hdr.magic != remote_magic_) {
      TraceMessage("recv rejecting", *msg);
      return;
    }
    // The 16-bit subtraction survives wrapping: 2 after 65534 gives 4 and is taken, while 9 after
    // 10 gives 65535 and is dropped as old. A repeat gives 0 and is taken. Despite its name,
    // next_recv_seq_ holds the last number accepted.
    uint16_t skipped = static_cast<uint16_t>(msg->hdr.sequence_number - next_recv_seq_);
    if (skipped > 0x8000) {
      ROLLBACK_LOG("dropping out of order packet (seq: %d, last seq:%d)\n", msg->hdr.sequence_number, next_recv_seq_);
      return;
    }
  }
  next_recv_seq_ = msg->hdr.sequence_number;
  TraceMessage("recv", *msg);
  bool handled = false;
  switch (type) {
    case UdpMsg::SyncRequest: handled = HandleSyncProbe(*msg); break;
    case UdpMsg::SyncReply: handled = HandleSyncAnswer(*msg); break;
    case UdpMsg::Input: handled = HandleInputMessage(*msg, length); break;
    case UdpMsg::QualityReport: handled = HandleQualityReport(*msg); break;
    case UdpMsg::QualityReply: handled = HandleQualityAnswer(*msg); break;
    case UdpMsg::KeepAlive: handled = true; break;
    case UdpMsg::InputAck: handled = HandleAck(*msg); break;
    default: return;
  }
  // Only a message its handler accepts counts as a sign of life. It restarts the disconnect clock
  // and, if an interruption was reported, announces the recovery once.
  if (handled) {
    last_recv_time_ = Rollback_Milliseconds();
    if (disconnect_notify_sent_ && current_state_ == Running) {
      PushEvent(Event(Event::NetworkResumed));
      disconnect_notify_sent_ = false;
    }
  }
}

// Answers while Running too, because the peer may still need replies to finish its own handshake.
// Before a magic is known any sender is answered; afterwards only the same one.
bool UdpProtocol::HandleSyncProbe(const UdpMsg& msg) {
  if (current_state_ == Disconnected) {
    ROLLBACK_LOG("Ignoring sync request as current_state is Disconnected.\n");
    return false;
  }
  if (remote_magic_ != 0 && msg.hdr.magic != remote_magic_) {
    ROLLBACK_LOG("Ignoring sync request from unknown endpoint (%d != %d).\n", msg.hdr.magic, remote_magic_);
    return false;
  }
  auto reply = std::make_unique<UdpMsg>(UdpMsg::SyncReply);
  reply->u.sync_reply.random_reply = msg.u.sync_request.random_request;
  Transmit(std::move(reply));
  if (!sync_request_received_) {
    sync_request_received_ = true;
    // Zero makes the retry in OnPoll due without waiting out the rest of the interval, now that
    // the peer is known to be there.
    last_sync_request_time_ = 0;
  }
  return true;
}

bool UdpProtocol::HandleSyncAnswer(const UdpMsg& msg) {
  if (current_state_ != Syncing) {
    ROLLBACK_LOG("Ignoring SyncReply while not synching.\n");
    // A late reply proves nothing about the handshake any more, but from the known peer it still
    // counts as a sign of life.
    return msg.hdr.magic == remote_magic_;
  }
  if (msg.u.sync_reply.random_reply != random_) {
    ROLLBACK_LOG("sync reply %d != %d.  Keep looking...\n", msg.u.sync_reply.random_reply, random_);
    return false;
  }
  if (!connected_) {
    PushEvent(Event(Event::Connected));
    connected_ = true;
  }
  ROLLBACK_LOG("Checking sync state (%d round trips remaining).\n", round_trips_remaining_);
  // With 5 trips, the first good reply leaves 4 and reports count 1, the fourth reports 4, and the
  // fifth reports Synchronized instead.
  if (--round_trips_remaining_ == 0) {
    ROLLBACK_LOG("Synchronized!\n");
    PushEvent(Event(Event::Synchronized));
    current_state_ = Running;
    _last_received_input.frame = -1;
    // The magic is taken only from the last reply. Until then remote_magic_ is 0, which no
    // endpoint uses as its own, so Receive turns away all but sync messages.
    remote_magic_ = msg.hdr.magic;
  } else {
    Event e(Event::Synchronizing);
    e.u.synchronizing.total = kSyncRoundTrips;
    e.u.synchronizing.count = kSyncRoundTrips - static_cast<int>(round_trips_remaining_);
    PushEvent(e);
    SendSyncProbe();
  }
  return true;
}

// Merges the peer's view of the players, decodes the inputs not yet seen and applies the
// acknowledgement. A refused input stream returns early, so the acknowledgement in that message is
// not used either.
bool UdpProtocol::HandleInputMessage(const UdpMsg& msg, int length) {
  (void)length;  // checked by UdpMsg_CheckReceived
  if (!msg.DisconnectRequested()) {
    for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
      UdpConnectStatusWire& mine = peer_connect_status_[i];
      const UdpConnectStatusWire& theirs = msg.u.input.peer_connect_status[i];
      int join = join_frames_ != nullptr ? join_frames_[i] : 0;
      // The disconnected bit is only ever added here, and only once the known frame has reached
      // the player's join frame; ResetPeerStatus clears it.
      if (mine.last_frame >= join) mine.word |= (theirs.word & 1u);
      int32_t their_generation = static_cast<int32_t>(theirs.word) >> 1;
      int32_t my_generation = static_cast<int32_t>(mine.word) >> 1;
      // A newer generation replaces the frame even with a smaller one: (1, 300) then (2, 10) gives
      // 10. Otherwise the larger frame stays, so a late message cannot move it back.
      if (their_generation > my_generation) {
        mine.word = (static_cast<uint32_t>(their_generation) << 1) | (mine.word & 1u);
        mine.last_frame = theirs.last_frame;
      } else {
        mine.last_frame = std::max(mine.last_frame, theirs.last_frame);
      }
    }
  } else if (current_state_ != Disconnected && !disconnect_event_sent_) {
    // Reported once. The state does not change here; it becomes Disconnected when BeginShutdown is
    // called.
    disconnect_event_sent_ = true;
    ROLLBACK_LOG("Disconnecting endpoint on remote request.\n");
    PushEvent(Event(Event::Disconnected));
  }

  if (msg.u.input.num_bits != 0) {
    const int start_frame = msg.u.input.start_frame;
    const int generation = msg.u.input.generation;
    // What a peer that follows the protocol never sends: inputs before the
    // endpoint's first frame, or a gap after the last one received.
    GameInput received = _last_received_input;
    // Decoding works on this copy, and _last_received_input changes only after the whole stream
    // has been read. A bad stream thus leaves no half-applied inputs and queues no events.
    received.size = msg.u.input.input_size;
    if (start_frame < _start_frame) {
      Drop("inputs before the first frame");
      return false;
    }
    // A message carries fewer inputs than bits: its frames must all be
    // numbers an int holds.
    if (start_frame > std::numeric_limits<int>::max() - static_cast<int>(msg.u.input.num_bits) - 1) {
      Drop("frame numbers past the largest frame");
      return false;
    }
    if (generation != received.generation) {
      received.generation = generation;
      // One before the message's first frame, so that the first input counts as the next in line.
      received.frame = start_frame - 1;
      received.EraseBits();
    }
    // An overlap is normal, since unacknowledged inputs are sent again: after frame 12, a message
    // from 10 is read past 10, 11 and 12 and applied from 13. One starting at 14 is refused,
    // because its changes build on the missing 13.
    if (start_frame > received.frame + 1) {
      Drop("inputs after a gap");
      return false;
    }
    const int last_received_frame_number = received.frame;
    BitVectorReader reader(msg.u.input.bits, msg.u.input.num_bits);
    std::vector<GameInput> applied;
    int current_frame = start_frame;
    while (reader.Offset() < reader.TotalBits()) {
      const bool apply = current_frame == received.frame + 1;
      // Inputs already held are still decoded, to move the reader past their bits, but with apply
      // false.
      if (!DecodeInput(received, reader, apply)) {
        Drop("bad input stream");
        return false;
      }
      if (apply) {
        received.frame = current_frame;
        applied.push_back(received);
      } else {
        ROLLBACK_LOG("Skipping past frame:(%d, %d) current is (%d, %d).\n", generation, current_frame, received.generation,
            received.frame);
      }
      ++current_frame;
    }
    ROLLBACK_ASSERT(received.frame >= last_received_frame_number);
    _last_received_input = received;
    for (const GameInput& input : applied) {
      Event e(Event::Input);
      e.u.input = input;
      char text[1024];
      input.ToText(text);
      ROLLBACK_LOG("Sending frame (%d, %d) to queue %d (%s).\n", input.generation, input.frame, queue_, text);
      PushEvent(e);
      // This clock holds off the resend in OnPoll; last_input_recv_time_ below feeds
      // UpdateFrameAdvantage.
      last_input_packet_recv_time_ = Rollback_Milliseconds();
    }
    if (!applied.empty()) last_input_recv_time_ = Rollback_Milliseconds();
  }
  DropAcknowledged(msg.u.input.ack_generation, msg.AckFrame());
  return true;
}

bool UdpProtocol::HandleQualityReport(const UdpMsg& msg) {
  auto reply = std::make_unique<UdpMsg>(UdpMsg::QualityReply);
  // The sender's own clock value goes back unchanged, so the two clocks need not agree.
  reply->u.quality_reply.pong = msg.u.quality_report.ping;
  Transmit(std::move(reply));
  remote_frame_rate_ = msg.u.quality_report.frame_rate;
  remote_input_delay_ = msg.u.quality_report.input_delay;
  return true;
}

bool UdpProtocol::HandleQualityAnswer(const UdpMsg& msg) {
  // A pong from the future or from long ago is a peer's word only: a round
  // trip is taken as 0 to 65,535 ms.
  int32_t rtt = static_cast<int32_t>(Rollback_Milliseconds() - msg.u.quality_reply.pong);
  round_trip_time_ = std::clamp(rtt, 0, 65535);
  return true;
}

bool UdpProtocol::HandleAck(const UdpMsg& msg) {
  // Moving bit 30 up to bit 31 and back extends the sign: 0x7FFFFFFF becomes -1 again.
  int32_t frame = static_cast<int32_t>(msg.u.input_ack.ack_frame << 1) >> 1;
  DropAcknowledged(static_cast<int32_t>(msg.u.input_ack.ack_generation), frame);
  return true;
}

// Compares generation first, then frame: an acknowledgement of (2, 10) removes leading inputs of
// generation 1 whatever their frame, and those of generation 2 up to frame 10. Repeated or old
// acknowledgements remove nothing.
void UdpProtocol::DropAcknowledged(int ack_generation, int ack_frame) {
  while (!pending_output_.empty()) {
    const GameInput& first = pending_output_.front();
    if (!(first.generation < ack_generation || (first.generation == ack_generation && first.frame <= ack_frame))) {
      break;
    }
    ROLLBACK_LOG("Throwing away acked pending output frame (%d, %d)\n", first.generation, first.frame);
    // Becomes the base that the next message's changes are encoded from. It must be copied before
    // the pop, since first refers into the queue.
    last_acked_input_ = first;
    pending_output_.pop_front();
  }
}

bool UdpProtocol::PopEvent(Event* event) {
  if (event_queue_.empty()) return false;
  *event = event_queue_.front();
  event_queue_.pop_front();
  return true;
}

void UdpProtocol::PushEvent(const Event& event) {
  if (event.type == Event::Synchronized) ROLLBACK_LOG("%s (event: Synchronized).\n", "Queuing event");
  event_queue_.push_back(event);
}

// The transport is kept for another 5000 ms, so queued messages can still leave; OnPoll then lets
// go of it.
void UdpProtocol::BeginShutdown() {
  connected_ = false;
  current_state_ = Disconnected;
  shutdown_timeout_ = Rollback_Milliseconds() + kShutdownTimer;
}

// Estimates how many frames this side is ahead. With a round trip of 100 ms, the last input 30 ms
// ago at 60 frames a second, its frame 100 and local frame 106: half is 50, elapsed 80, remote 80
// * 60 / 1000 = 4, and the result 3 - 4 - 100 + 106 = 5.
void UdpProtocol::UpdateFrameAdvantage(int local_frame, int local_input_delay) {
  local_input_delay_ = local_input_delay;
  // Zero means no input has arrived yet, so there is nothing to estimate from. The delay above is
  // stored regardless, as the quality reports send it.
  if (last_input_recv_time_ == 0) return;
  uint32_t now = Rollback_Milliseconds();
  int32_t half = round_trip_time_ / 2;
  uint32_t elapsed = now + static_cast<uint32_t>(half) - last_input_recv_time_;
  uint32_t remote = elapsed * static_cast<uint32_t>(remote_frame_rate_) / 1000u;
  // Peer-given figures (frames, the pong) may be anything: wide arithmetic,
  // then kept within 32 bits.
  int64_t advantage = (int64_t{half} * 60) / 1000 - static_cast<int32_t>(remote) -
                      int64_t{_last_received_input.frame} + local_frame;
  local_frame_advantage_ = static_cast<int32_t>(std::clamp<int64_t>(advantage, INT32_MIN, INT32_MAX));
}

// Frames are compared with the generation number itself. For generation 120, older inputs of
// frames 118 and 119 stay to be sent, those of 120 and later are thrown away, and the walk ends at
// the first input already of generation 120.
void UdpProtocol::OnNewGeneration(int generation) {
  ROLLBACK_LOG("OnNewGeneration generation: %d.\n", generation);
  last_acked_input_.EraseBits();
  for (auto it = pending_output_.begin(); it != pending_output_.end();) {
    if (it->generation == generation) break;
    if (it->frame >= generation) {
      ROLLBACK_LOG("Throwing away old generation pending output frame (%d, %d)\n", it->generation, it->frame);
      it = pending_output_.erase(it);
    } else {
      ++it;
    }
  }
}

// The three inputs are set one frame back, so that the first input sent or received continues them
// without a gap.
void UdpProtocol::SetStartFrame(int frame) {
  _start_frame = frame;
  last_sent_input_.frame = frame - 1;
  _last_received_input.frame = frame - 1;
  last_acked_input_.frame = frame - 1;
}

// True while the player is not marked disconnected. The frame is written in both cases, but not
// for a player out of range.
bool UdpProtocol::PeerStatus(int player, int* frame) const {
  if (player < 0 || player >= UDP_MSG_MAX_PLAYERS) return false;
  *frame = peer_connect_status_[player].last_frame;
  return (peer_connect_status_[player].word & 1u) == 0;
}

void UdpProtocol::ResetPeerStatus(int player) {
  if (player < 0 || player >= UDP_MSG_MAX_PLAYERS) return;
  peer_connect_status_[player].word = 0;
  peer_connect_status_[player].last_frame = -1;
}

void UdpProtocol::FillStats(NetworkFigures* stats) const {
  // Counts inputs awaiting acknowledgement, not the messages in send_queue_.
  stats->send_queue_len = static_cast<int32_t>(pending_output_.size());
  stats->ping = round_trip_time_;
  stats->kbps_sent = kbps_sent_;
  stats->local_frame_advantage = local_frame_advantage_;
}

// Averages over the time since the first call, not since the last one. For 10,000 bytes in 100
// packets over 2 s: 12,800 / 2 / 1024 = 6.25, stored as 6, in units of 1024 bytes a second. The
// first call has no elapsed time, hence the guards against dividing by zero.
void UdpProtocol::LogStatistics() {
  uint32_t now = Rollback_Milliseconds();
  if (stats_start_time_ == 0) stats_start_time_ = now;
  int total = bytes_sent_ + kUdpHeaderSize * packets_sent_;
  uint32_t elapsed = now - stats_start_time_;
  float seconds = static_cast<float>(elapsed) / 1000.0f;
  float bandwidth = seconds > 0 ? static_cast<float>(total) / seconds / 1024.0f : 0.0f;
  kbps_sent_ = static_cast<int>(bandwidth);
  ROLLBACK_LOG("Network Stats -- Bandwidth: %.2f KBps   Packets Sent: %5d (%.2f pps)   KB Sent: %.2f    UDP Overhead: %.2f "
      "%%.\n",
      static_cast<double>(bandwidth), packets_sent_,
      elapsed > 0 ? packets_sent_ * 1000.0 / elapsed : 0.0, total / 1024.0,
      bytes_sent_ > 0 ? 100.0 * kUdpHeaderSize * packets_sent_ / bytes_sent_ : 0.0);
}

// The type picks which member of the union may be read.
void UdpProtocol::TraceMessage(const char* prefix, const UdpMsg& msg) const {
  switch (msg.hdr.type) {
    case UdpMsg::SyncRequest: ROLLBACK_LOG("%s sync-request (%d).\n", prefix, msg.u.sync_request.random_request); break;
    case UdpMsg::SyncReply: ROLLBACK_LOG("%s sync-reply (%d).\n", prefix, msg.u.sync_reply.random_reply); break;
    case UdpMsg::Input:
      ROLLBACK_LOG("%s game-compressed-input (%d, %d) (+ %d bits).\n", prefix, msg.u.input.generation, msg.u.input.start_frame,
          msg.u.input.num_bits);
      break;
    case UdpMsg::QualityReport: ROLLBACK_LOG("%s quality report.\n", prefix); break;
    case UdpMsg::QualityReply: ROLLBACK_LOG("%s quality reply.\n", prefix); break;
    case UdpMsg::KeepAlive: ROLLBACK_LOG("%s keep alive.\n", prefix); break;
    case UdpMsg::InputAck: ROLLBACK_LOG("%s input ack.\n", prefix); break;
    default: break;
  }
}

bool UdpProtocol::OnPoll() {
  if (transport_ == nullptr) return true;
  uint32_t now = Rollback_Milliseconds();
  while (!receive_delay_.empty() && receive_delay_.front().deliver_time <= now) {
    // Taken off the queue before it is handled, so Receive works on bytes that no longer depend on
    // the queue.
    Delayed delayed = std::move(receive_delay_.front());
    receive_delay_.pop_front();
    Receive(delayed.bytes.get(), delayed.length);
    if (transport_ == nullptr) return true;
  }
  // After the delayed messages, so that replies held by the simulated delay get another chance to
  // leave in this poll.
  FlushSendQueue();
  switch (current_state_) {
    case Syncing:
      if (Passed(last_sync_request_time_, kSyncRetryInterval, now)) {
        ROLLBACK_LOG("No luck syncing after %d ms... Re-queueing sync packet.\n", kSyncRetryInterval);
        SendSyncProbe();
      }
      break;
    case Running: {
      // A time of 0 means "not yet", which makes the first poll after synchronizing send at once.
      // This resend is also what repairs a lost input when no new local input follows.
      if (last_input_packet_recv_time_ == 0 || Passed(last_input_packet_recv_time_, kRunningRetryInterval, now)) {
        ROLLBACK_LOG("Haven't exchanged packets in a while (last received:%d  last sent:%d).  Resending.\n",
            _last_received_input.frame, last_sent_input_.frame);
        SendInputMessage();
        last_input_packet_recv_time_ = now;
      }
      if (last_quality_report_time_ == 0 || Passed(last_quality_report_time_, kQualityReportInterval, now)) {
        auto msg = std::make_unique<UdpMsg>(UdpMsg::QualityReport);
        msg->u.quality_report.frame_rate = static_cast<int8_t>(local_frame_rate_);
        msg->u.quality_report.input_delay = static_cast<int8_t>(local_input_delay_);
        msg->u.quality_report.ping = now;
        Transmit(std::move(msg));
        last_quality_report_time_ = now;
      }
      if (last_network_stats_interval_ == 0 || Passed(last_network_stats_interval_, kNetworkStatsInterval, now)) {
        LogStatistics();
        last_network_stats_interval_ = now;
      }
      // Comes after the other sends: each of them renews last_send_time_, so a keep-alive goes out
      // only when the line has been quiet.
      if (last_send_time_ != 0 && Passed(last_send_time_, kKeepAliveInterval, now)) {
        ROLLBACK_LOG("Sending keep alive packet\n");
        Transmit(std::make_unique<UdpMsg>(UdpMsg::KeepAlive));
      }
      // A disconnect_timeout_ of 0 turns off both the warning and the disconnect.
      if (disconnect_timeout_ != 0) {
        if (disconnect_notify_start_ != 0 && !disconnect_notify_sent_ &&
            Passed(last_recv_time_, static_cast<uint32_t>(disconnect_notify_start_), now)) {
          ROLLBACK_LOG("Endpoint has stopped receiving packets for %d ms.  Sending notification.\n", disconnect_notify_start_);
          Event e(Event::NetworkInterrupted);
          // The time left after the warning: a timeout of 5000 with a warning at 750 reports 4250.
          e.u.network_interrupted.disconnect_timeout = disconnect_timeout_ - disconnect_notify_start_;
          PushEvent(e);
          disconnect_notify_sent_ = true;
        }
        if (Passed(last_recv_time_, static_cast<uint32_t>(disconnect_timeout_), now) && !disconnect_event_sent_) {
          ROLLBACK_LOG("Endpoint has stopped receiving packets for %d ms.  Disconnecting.\n", disconnect_timeout_);
          PushEvent(Event(Event::Disconnected));
          disconnect_event_sent_ = true;
        }
      }
      break;
    }
    case Disconnected:
      if (shutdown_timeout_ != 0 && shutdown_timeout_ < now) {
        ROLLBACK_LOG("Shutting down udp connection.\n");
        // Without a transport the endpoint is inert: OnPoll returns at once, Accepts refuses
        // datagrams and SendRaw sends nothing.
        transport_ = nullptr;
        shutdown_timeout_ = 0;
      }
      break;
  }
  return true;
}

}  // namespace rollback

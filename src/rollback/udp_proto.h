// One side of the conversation with one remote player or spectator:
// synchronisation by random round trips, delta-compressed inputs resent
// until acknowledged, quality reports, keep-alives, silence notice and
// timeout, and a simulated bad network (latency, out-of-order sends).
#pragma once

#include <netinet/in.h>

#include <deque>
#include <memory>

#include "rollback/game_input.h"
#include "rollback/sync.h"
#include "rollback/udp.h"
#include "rollback/udp_msg.h"

namespace rollback {

struct NetworkFigures;

// Since rogue_ is a unique_ptr and the destructor is declared here, an object can be neither
// copied nor moved. It keeps one address for its whole life.
class UdpProtocol final : public PollClient {
 public:
  // The numbers are set by hand and skip 1. Disconnected is 3 here but 4 in Event::Type, so raw
  // values of the two enums must not be mixed.
  enum State { Syncing = 0, Running = 2, Disconnected = 3 };

  // A tagged union: type tells which member of u holds a value, and reading another member is
  // undefined. Event types without a member of their own carry nothing in u.
  struct Event {
    enum Type {
      Connected = 0,
      Synchronizing = 1,
      Synchronized = 2,
      Input = 3,
      Disconnected = 4,
      NetworkInterrupted = 5,
      NetworkResumed = 6,
    };
    int32_t type = Connected;
    union {
      struct { int32_t total, count; } synchronizing;
      GameInput input;
      struct { int32_t disconnect_timeout; } network_interrupted;
    } u;
    // The empty braces initialise the first union member, so a new event starts with synchronizing
    // at total 0 and count 0.
    Event() : u{} {}
    explicit Event(int32_t t) : type(t), u{} {}
  };

  UdpProtocol();
  ~UdpProtocol() override;

  // The transport, the connect status and the join frames are kept in raw pointer fields, so what
  // they point to must stay alive for as long as this object uses it.
  void Setup(UdpTransport* transport, PollLoop* loop, int queue, uint32_t peer_address, uint16_t peer_port,
             ConnectStatus* local_connect_status, const int* join_frames, int32_t relay_parameter);
  void StartSync();
  void QueueLocalInput(const GameInput& input);
  void SendInputMessage();
  void SendAck();
  // Checks a datagram from outside and hands it on (after the simulated
  // latency); a bad one is dropped, counted and logged.
  void ReceiveDatagram(const uint8_t* bytes, int length);
  bool Accepts(const sockaddr_in& source, const uint8_t* bytes, int length) const;
  // The source is the peer's address and port (spectators are matched so).
  bool FromPeerAddress(const sockaddr_in& source) const {
    // Address and port are compared as stored, with no byte order conversion. The null test
    // matters because peer_addr_ starts zeroed: without it, an object that was never set up would
    // match a zeroed source.
    return transport_ != nullptr && source.sin_addr.s_addr == peer_addr_.sin_addr.s_addr &&
           source.sin_port == peer_addr_.sin_port;
  }
  bool IsConnected() const { return connected_; }
  bool PopEvent(Event* event);
  void BeginShutdown();
  void UpdateFrameAdvantage(int local_frame, int local_input_delay);
  void OnNewGeneration(int generation);
  void SetStartFrame(int frame);
  bool PeerStatus(int player, int* frame) const;
  void ResetPeerStatus(int player);
  void SetSilenceTimeout(int ms) { disconnect_timeout_ = ms; }
  void SetSilenceNotice(int ms) { disconnect_notify_start_ = ms; }
  void SetSendLatency(int ms) { send_latency_ = ms; }
  void SetLocalFrameRate(int fps) { local_frame_rate_ = fps; }
  void FillStats(NetworkFigures* stats) const;
  int SuggestedWait() const { return advantage_.SuggestWait(); }
  void LogStatistics();
  bool OnPoll() override;

  State CurrentState() const { return current_state_; }
  bool HasTransport() const { return transport_ != nullptr; }
  // Reads current_state_, while IsConnected reads the separate connected_ flag. Neither getter
  // looks at the other field.
  bool IsRunning() const { return current_state_ == Running; }
  uint16_t Magic() const { return magic_; }
  uint16_t RemoteMagic() const { return remote_magic_; }
  int Queue() const { return queue_; }
  int RoundTripTime() const { return round_trip_time_; }
  int RemoteFrameRate() const { return remote_frame_rate_; }
  int RemoteInputDelay() const { return remote_input_delay_; }
  int LocalFrameAdvantage() const { return local_frame_advantage_; }
  int PendingOutput() const { return static_cast<int>(pending_output_.size()); }
  // Gives a reference to the live member, so a caller that needs the value after further traffic
  // must copy it.
  const GameInput& LastReceivedInput() const { return _last_received_input; }
  int DroppedDatagrams() const { return dropped_; }
  // Hands out next_recv_seq_ exactly as stored; no one is added or taken off on the way.
  uint16_t LastReceivedSequence() const { return next_recv_seq_; }
  int SendLatency() const { return send_latency_; }
  int OutOfOrderPercent() const { return oop_percent_; }

 private:
  // Owns its message and carries its own destination, so an entry can wait in send_queue_ without
  // leaning on the caller. The unique_ptr makes entries move-only.
  struct QueueEntry {
    uint32_t queue_time;
    sockaddr_in dest_addr;
    std::unique_ptr<UdpMsg> msg;
  };
  // Owns the bytes of one datagram until deliver_time. The length is stored beside them because
  // the array pointer does not know its size.
  struct Delayed {
    uint32_t deliver_time;
    std::unique_ptr<uint8_t[]> bytes;
    int length;
  };

  void Receive(const uint8_t* bytes, int length);
  // Takes the message over: the caller's pointer is empty afterwards, so anything still needed
  // from it must be read before the call.
  void Transmit(std::unique_ptr<UdpMsg> msg);
  void FlushSendQueue();
  void SendRaw(UdpMsg& msg, const sockaddr_in& dest);
  void PushEvent(const Event& event);
  void TraceMessage(const char* prefix, const UdpMsg& msg) const;
  void SendSyncProbe();
  void DropAcknowledged(int ack_generation, int ack_frame);
  void Drop(const char* why);

  bool HandleSyncProbe(const UdpMsg& msg);
  bool HandleSyncAnswer(const UdpMsg& msg);
  bool HandleInputMessage(const UdpMsg& msg, int length);
  bool HandleQualityReport(const UdpMsg& msg);
  bool HandleQualityAnswer(const UdpMsg& msg);
  bool HandleAck(const UdpMsg& msg);

  UdpTransport* transport_ = nullptr;
  PollLoop* loop_ = nullptr;
  sockaddr_in peer_addr_{};
  uint16_t magic_ = 0;
  int queue_ = -1;
  uint16_t remote_magic_ = 0;
  bool connected_ = false;
  int _start_frame = -1;
  int send_latency_ = 0;
  int oop_percent_ = 0;
  // A single slot with its own send time and destination, so no more than one message can be held
  // back at once.
  std::unique_ptr<UdpMsg> rogue_;
  uint32_t rogue_send_time_ = 0;
  sockaddr_in rogue_dest_{};
  std::deque<QueueEntry> send_queue_;
  std::deque<Delayed> receive_delay_;
  int round_trip_time_ = 0;
  int packets_sent_ = 0;
  int bytes_sent_ = 0;
  int kbps_sent_ = 0;
  uint32_t stats_start_time_ = 0;
  ConnectStatus* local_connect_status_ = nullptr;
  // Has no initialiser here, unlike its neighbours, so the starting values are whatever
  // UdpConnectStatusWire sets for itself.
  UdpConnectStatusWire peer_connect_status_[UDP_MSG_MAX_PLAYERS];
  const int* join_frames_ = nullptr;
  State current_state_ = Syncing;
  // Syncing.
  uint32_t round_trips_remaining_ = 0;
  uint32_t random_ = 0;
  bool sync_request_received_ = false;
  // Running.
  uint32_t last_quality_report_time_ = 0;
  uint32_t last_network_stats_interval_ = 0;
  uint32_t last_input_packet_recv_time_ = 0;

  int local_frame_advantage_ = 0;
  // Both rates start at 60, so a reader gets a usable, non-zero rate before any other value is
  // set.
  int local_frame_rate_ = 60;
  int remote_frame_rate_ = 60;
  int local_input_delay_ = 0;
  int remote_input_delay_ = 0;
  std::deque<GameInput> pending_output_;
  GameInput _last_received_input;
  GameInput last_sent_input_;
  GameInput last_acked_input_;
  uint32_t last_input_recv_time_ = 0;
  uint32_t last_send_time_ = 0;
  uint32_t last_recv_time_ = 0;
  uint32_t last_sync_request_time_ = 0;
  uint32_t shutdown_timeout_ = 0;
  bool disconnect_event_sent_ = false;
  // Both silence limits are in milliseconds and stay 0 until SetSilenceTimeout and
  // SetSilenceNotice are called.
  int disconnect_timeout_ = 0;
  int disconnect_notify_start_ = 0;
  bool disconnect_notify_sent_ = false;
  // Sequence numbers are 16 bits wide and go from 65,535 back to 0. Order has to be judged by the
  // wrapped difference: from 65,534 to 2 is a step of 4, though 2 is the smaller number.
  uint16_t next_send_seq_ = 0;
  uint16_t next_recv_seq_ = 0;
  FrameAdvantageTracker advantage_;
  std::deque<Event> event_queue_;
  int32_t relay_parameter_ = 0;
  int dropped_ = 0;
};

}  // namespace rollback

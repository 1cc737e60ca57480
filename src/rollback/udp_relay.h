// The lobby traffic with the relay server: latency pings, the introduction
// (request-info) and the relay's answer, the start, the end, chat, player
// preferences, players joining and dropping, game states in slices, frame
// reports and checksums. Important messages are numbered and resent until
// acknowledged; chat, preferences and the start arrive in order.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "rollback/udp.h"

namespace rollback {

constexpr uint16_t kRelayProtocolWord = 0x0801;
constexpr int kRelaySliceBytes = 1000;
constexpr int kMaxSlices = 256;
constexpr int kRelayRecordSize = 1032;

struct UdpRelayMsg {
  enum Type : uint8_t {
    RequestInfo = 1,
    ConnectionRejected = 2,
    ResponseInfo = 3,
    Ping = 4,
    Pong = 5,
    MsgAck = 6,
    StartGameRequest = 7,
    StartGame = 8,
    EndGame = 9,
    ChecksumReport = 10,
    ChatMsg = 11,
    PlayerPrefs = 12,
    DropPlayer = 13,
    PlayerDropped = 14,
    JoinPlayer = 15,
    FrameReport = 16,
    StateRequested = 17,
    StateResponse = 18,
  };

  uint8_t type = 0;
  uint32_t message_id = 0;
  // The fields of every type (only those of `type` are used).
  uint32_t a = 0, b = 0, c = 0;  // the uint32 fields in their order
  uint64_t wide = 0;             // parameter B, ping and pong time
  uint8_t byte0 = 0, byte1 = 0, byte2 = 0;
  uint8_t token[16] = {};
  char text[256] = {};
  std::vector<uint8_t> data;  // preferences or a state slice

  explicit UdpRelayMsg(uint8_t t = 0) : type(t) {}
  // Serialises into at most `capacity` bytes; the length written.
  int Write(uint8_t* out, int capacity) const;
  // Reads a datagram; false when it is not a relay message of a known type
  // or its body is not complete (the fields it does not reach stay zero).
  bool Read(const uint8_t* bytes, int length);
};

struct RelayEvent {
  enum Type {
    kConnected = 0,
    kConnectionRejected = 1,
    kGameFull = 2,
    kStartGame = 3,
    kEndGame = 4,
    kNotSupportedProtocolVersion = 5,
    kChatMsg = 6,
    kPlayerPrefs = 7,
    kHighLatency = 8,
    kDropPlayer = 9,
    kJoinPlayer = 10,
    kStateRequest = 11,
    kGameState = 12,
  };
  int32_t type = 0;
  int32_t f[4] = {};  // the int32 fields in their order
  uint8_t byte = 0;   // is_compressed, or the protocol-version reason
  std::string text;
  std::vector<uint8_t> data;
  static const char* Name(int type);
};

class UdpRelayProtocol final : public PollClient {
 public:
  UdpRelayProtocol(UdpTransport* transport, int32_t parameter_a, uint32_t relay_address, uint16_t relay_port,
                   uint64_t parameter_b, bool prefs_in_use);
  ~UdpRelayProtocol() override = default;

  int SetUserToken(const std::string& text);
  void SendReliable(std::unique_ptr<UdpRelayMsg> msg);
  void SendUnreliable(std::unique_ptr<UdpRelayMsg> msg);
  void SendMsgAck(uint32_t id);
  void SendPing();
  void SendStartGameRequest(uint32_t player_mask);
  void SendChecksum(int frame, uint32_t checksum);
  void SendPlayerDropped(int player);
  void SendFrameReport(int frame);
  void SendChat(const char* text, int destination);
  int SendPlayerPrefs(const void* data, int length);
  void SendRequestInfo();
  // False (logged, nothing sent) for a state that needs more than 255 slices.
  bool SendGameState(int frame, int generation, const uint8_t* data, int length);
  // A relay datagram from outside: read, checked, then handled.
  void Receive(const uint8_t* bytes, int length);
  bool PopEvent(RelayEvent* event);
  bool Accepts(const sockaddr_in& source) const;
  bool OnPoll() override;
  void SetExtraLatency(int ms) { extra_latency_ = ms; }

  int ConnectionState() const { return state_; }
  float AveragePing() const { return ping_average_; }
  int Unacknowledged() const { return static_cast<int>(msg_by_id_.size()); }
  int Dropped() const { return dropped_; }
  int WaitingGameStateFrame() const { return waiting_game_state_frame_; }

 private:
  struct Pending {
    uint32_t due;
    std::unique_ptr<UdpRelayMsg> msg;
  };
  struct Delayed {
    uint32_t due;
    UdpRelayMsg msg;
  };
  struct Ordered {
    uint32_t sequence;
    int channel;
    RelayEvent event;
  };
  struct OrderedLater {
    bool operator()(const Ordered& x, const Ordered& y) const { return x.sequence > y.sequence; }
  };

  void SendPending();
  void SendNow(const UdpRelayMsg& msg);
  void Dispatch(const UdpRelayMsg& msg);
  void Raise(RelayEvent event);
  void RaiseOrdered(int channel, uint32_t sequence, RelayEvent event);
  void OnStateResponse(const UdpRelayMsg& msg);
  void TraceMessage(const char* prefix, const UdpRelayMsg& msg) const;
  void Drop(const char* why);

  UdpTransport* transport_;
  int32_t parameter_a_;
  sockaddr_in relay_addr_{};
  uint64_t parameter_b_;
  bool prefs_in_use_;
  uint8_t token_[16] = {};
  uint32_t next_message_id_ = 0;
  std::map<int, uint32_t> incoming_{{6, 0}, {7, 0}};
  std::map<int, uint32_t> outgoing_{{11, 0}, {12, 0}};
  uint32_t last_chat_send_time_ = 0;
  int state_ = 0;
  std::map<uint32_t, Pending> msg_by_id_;
  std::deque<Delayed> receive_delay_;
  std::deque<RelayEvent> events_;
  std::priority_queue<Ordered, std::vector<Ordered>, OrderedLater> ordered_;
  uint32_t last_ping_time_ = 0;
  uint32_t pings_sent_ = 0;
  uint32_t pongs_received_ = 0;
  uint32_t ping_count_ = 0;
  uint32_t ping_sum_ = 0;
  float ping_average_ = 0;
  uint32_t ping_ring_[10] = {};
  int extra_latency_ = 0;
  int waiting_game_state_frame_ = -1;
  int expected_slices_ = 0;
  std::vector<UdpRelayMsg> slices_;
  std::vector<bool> missing_;
  int slices_received_ = 0;
  int packets_sent_ = 0;
  int bytes_sent_ = 0;
  int dropped_ = 0;
};

}  // namespace rollback

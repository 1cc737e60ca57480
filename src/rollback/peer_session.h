// The networked sessions: the peer-to-peer session, whose endpoints reach
// the other players through the relay server (which also assigns the
// players, starts the game and carries the lobby traffic), and the
// spectator session, which plays the confirmed inputs a host pushes to it.
#pragma once

#include <netinet/in.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rollback/session.h"
#include "rollback/sync.h"
#include "rollback/udp.h"
#include "rollback/udp_proto.h"
#include "rollback/udp_relay.h"

namespace rollback {

// A session's frames lie below kNoFrame, the start value of the scan for the
// confirmed frame (a frame at or above it would read as none). A start frame
// or join frame the relay names at or above it is refused; so is a join more
// than kMaxJoinLead frames (over 18 minutes at 60 frames a second) ahead of
// the current frame, which no relay placing a join a little ahead names.
constexpr int kNoFrame = 0xEFFFFFF;
constexpr int kMaxJoinLead = 1 << 16;

class PeerSession final : public RollbackSession, public DatagramHandler {
 public:
  // local_address: the address the transport binds (network order; 0 for
  // every interface).
  PeerSession(SessionCallbacks* callbacks, int input_size, int32_t relay_a, const std::string& relay_address,
              uint16_t relay_port, uint64_t relay_b, bool manual_start, bool prefs_in_use,
              uint32_t local_address = 0);
  ~PeerSession() override;

  int Poll() override;
  int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
  int PushLocalInput(int handle, const void* bytes, int size) override;
  int GetFrameInputs(void* values, int size, int* disconnect_flags) override;
  int EndFrame() override;
  int DropPlayer(int handle) override;
  int QueryNetworkFigures(NetworkFigures* stats, int handle) override;
  int SetInputDelay(int delay) override;
  int SetSilenceTimeout(int ms) override;
  int SetSilenceNotice(int ms) override;
  int SetChecksumReporting(bool on) override;
  int SyncOnFrame(bool apply) override;
  int StartGame() override;
  int SendChat(const char* text, int destination) override;
  int SetPlayerPrefs(const void* data, int size) override;
  int SetUserToken(const char* text) override;
  int SetExtraLatency(int ms) override;
  int GetConfirmedFrame() override { return sync_.ConfirmedFrame(); }
  void GetInfo(SessionInfo* info) override;

  void OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) override;
  void OnRelayDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) override;

  // For tests and diagnostics.
  int LocalPlayer() const { return local_player_; }
  int NumPlayers() const { return num_players_; }
  int LocalInputDelay() const;
  int FrameCount() const { return sync_.FrameCount(); }
  const Sync& SyncState() const { return sync_; }
  bool Synchronizing() const { return synchronizing_; }
  // The frame at which the player joins (0 unless the player joined late).
  int JoinFrame(int player) const {
    return player >= 0 && player < UDP_MSG_MAX_PLAYERS ? join_frames_[player] : 0;
  }
  bool Running() const { return start_event_raised_; }
  int PendingStateRequests() const { return static_cast<int>(state_requests_.size()); }
  int LocalPort() const { return transport_.Socket() != nullptr ? transport_.Socket()->Port() : 0; }
  UdpRelayProtocol& Relay() { return *relay_; }
  const UdpProtocol* Endpoint(int player) const {
    return player >= 0 && player < static_cast<int>(endpoints_.size()) ? endpoints_[player].get() : nullptr;
  }
  void DelayedInit(int num_players, int local_player, uint32_t connected_mask);

 private:
  std::vector<bool> ActivePlayers(int frame) const;
  void DropEndpoints(uint32_t mask);
  void DropPlayerQueue(int queue, int last_frame);
  void CheckAllSynchronised();
  int ComputeInputDelay() const;
  int PollPlayers();
  void ReportChecksum(int confirmed);
  void SendGameStates();
  void OnRelayEvent(const RelayEvent& e);
  void OnEndpointEvent(const UdpProtocol::Event& e, int player);
  void OnPlayerEndpointEvent(const UdpProtocol::Event& e, int queue);
  void OnSpectatorEndpointEvent(const UdpProtocol::Event& e, int spectator);
  void InitEndpoint(UdpProtocol& endpoint, int queue, uint32_t address, uint16_t port);
  void RestartEndpoint(int player);
  void Raise(RollbackEvent& e) { callbacks_->ReportEvent(e); }
  uint32_t ConnectedMask() const;

  SessionCallbacks* callbacks_;
  PollLoop loop_;
  UdpTransport transport_;
  std::unique_ptr<UdpRelayProtocol> relay_;
  ConnectStatus _local_connect_status[UDP_MSG_MAX_PLAYERS];
  Sync sync_;
  std::vector<std::unique_ptr<UdpProtocol>> endpoints_;
  std::unique_ptr<UdpProtocol> spectators_[kMaxSpectators];
  int num_spectators_ = 0;
  int input_size_;
  bool synchronizing_ = true;
  bool initialised_ = false;
  bool start_event_raised_ = false;
  int num_players_ = 0;
  int next_timesync_frame_ = 0;
  int total_frames_to_wait_ = 0;
  int next_spectator_frame_ = 0;
  int next_checksum_frame_ = 0;
  bool checksum_reporting_ = false;
  int disconnect_timeout_ = 5000;
  int disconnect_notify_start_ = 750;
  int32_t relay_a_;
  uint32_t relay_address_ = 0;
  uint16_t relay_port_;
  int local_player_ = -1;
  bool manual_start_;
  bool prefs_in_use_;
  bool started_ = false;
  bool have_game_state_ = true;
  bool auto_delay_ = false;
  std::set<int> state_requests_;
  int join_frames_[UDP_MSG_MAX_PLAYERS] = {};
  std::set<int> join_frame_set_;
  // Frames per second estimate.
  int fps_ = 60;
  int fps_count_ = 0;
  int fps_last_frame_ = -1;
  uint32_t fps_last_time_ = 0;
  int fps_ring_[10] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  // Information samples.
  bool info_sampled_ = false;
  uint32_t info_time_ = 0;
  uint32_t info_counters_[4] = {};
  std::vector<SessionPlayerInfo> info_players_;
};

class SpectatorSession final : public RollbackSession, public DatagramHandler {
 public:
  SpectatorSession(SessionCallbacks* callbacks, uint16_t local_port, int num_players, int input_size,
                   const std::string& host_address, uint16_t host_port, uint32_t local_address = 0);
  int Poll() override;
  int RegisterPlayer(const RollbackPlayer&, int*) override { return kRollbackUnsupported; }
  int PushLocalInput(int, const void*, int) override { return kRollbackOk; }
  int GetFrameInputs(void* values, int size, int* disconnect_flags) override;
  int EndFrame() override;
  int DropPlayer(int) override { return kRollbackUnsupported; }
  int QueryNetworkFigures(NetworkFigures*, int) override { return kRollbackUnsupported; }
  int SetInputDelay(int) override { return kRollbackUnsupported; }
  int SetSilenceTimeout(int) override { return kRollbackUnsupported; }
  int SetSilenceNotice(int) override { return kRollbackUnsupported; }

  void OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) override;
  int LocalPort() const { return transport_.Socket() != nullptr ? transport_.Socket()->Port() : 0; }
  bool Synchronizing() const { return synchronizing_; }
  // Tests: stores a frame's inputs as the host's push would.
  void StoreFrameForTests(const GameInput& input) { inputs_[input.frame % 64] = input; }

 private:
  void HandleEvents();

  SessionCallbacks* callbacks_;
  PollLoop loop_;
  UdpTransport transport_;
  UdpProtocol host_;
  bool synchronizing_ = true;
  int input_size_;
  int num_players_;
  int next_input_frame_ = 0;
  GameInput inputs_[64];
};

int Rollback_OpenPeerSession(RollbackSessionHolder* holder, SessionCallbacks* callbacks, int input_size,
                             int32_t relay_a, const std::string& relay_address, uint16_t relay_port,
                             uint64_t relay_b, bool manual_start, bool prefs_in_use, const char* user_token,
                             uint32_t local_address = 0);
int Rollback_OpenSpectator(RollbackSessionHolder* holder, SessionCallbacks* callbacks, int num_players,
                           int input_size, uint16_t local_port, const std::string& host_address,
                           uint16_t host_port, uint32_t local_address = 0);

}  // namespace rollback

/*
 * Runs the two kinds of rollback session: a player session that exchanges inputs with its peers
 * and a relay, and a spectator session that replays confirmed inputs from one host. The player
 * session learns its size and its own slot from the relay's answer, then shakes hands with each
 * peer and asks the relay to start. From then on the game loops through PushLocalInput,
 * GetFrameInputs and EndFrame, and EndFrame ends in Poll, which reads the network, rolls back
 * wrong predictions and works out which frames are confirmed. The table _local_connect_status,
 * shared with Sync and the endpoints, ties this together: it holds the last frame and generation
 * accepted from each player and whether that player has been dropped. The spectator has no
 * prediction and simply waits when a frame has not arrived.
 */
#include "rollback/peer_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rollback/rollback_log.h"

namespace rollback {
namespace {

constexpr int kPredictionFrames = 8;

}  // namespace

// The number of players is not known yet, so only the transport and the relay link are set up
// here; DelayedInit does the rest once the relay answers. The callbacks pointer is kept as it is,
// so its target must outlive the session.
PeerSession::PeerSession(SessionCallbacks* callbacks, int input_size, int32_t relay_a,
                         const std::string& relay_address, uint16_t relay_port, uint64_t relay_b, bool manual_start,
                         bool prefs_in_use, uint32_t local_address)
    : callbacks_(callbacks),
      sync_(_local_connect_status),
      input_size_(std::clamp(input_size, 1, kGameInputCapacity)),
      relay_a_(relay_a),
      relay_port_(relay_port),
      manual_start_(manual_start),
      prefs_in_use_(prefs_in_use) {
  transport_.Open(0, &loop_, this, local_address);
  if (!ParseAddress(relay_address, &relay_address_)) {
    ROLLBACK_LOG("Failed to parse relay address %s\n", relay_address.c_str());
    // A bad address does not stop the construction. The session goes on with address 0, and the
    // failure shows only in the log.
    relay_address_ = 0;
  }
  relay_ = std::make_unique<UdpRelayProtocol>(&transport_, relay_a, relay_address_, relay_port, relay_b, prefs_in_use);
  // The loop gets a raw pointer while relay_ stays the owner, which is why the destructor has to
  // take it out again.
  loop_.Add(relay_.get());
}

PeerSession::~PeerSession() {
  // The endpoints leave the loop before it goes.
  endpoints_.clear();
  for (auto& s : spectators_) s.reset();
  loop_.Remove(relay_.get());
}

// Gives 0 until the relay has assigned a slot that sync_ knows, so callers need not check for an
// uninitialised session.
int PeerSession::LocalInputDelay() const {
  return local_player_ >= 0 && local_player_ < sync_.NumPlayers() ? sync_.InputDelay(local_player_) : 0;
}

// Bit i stands for player i. With three players, local player 0 and only endpoint 2 running, the
// result is binary 101, that is 5. DropEndpoints reads a mask laid out the same way.
uint32_t PeerSession::ConnectedMask() const {
  uint32_t mask = 0;
  for (int i = 0; i < num_players_; ++i) {
    if (i == local_player_ || (endpoints_[i] && endpoints_[i]->IsRunning() && !_local_connect_status[i].disconnected)) {
      mask |= 1u << i;
    }
  }
  return mask;
}

// Every player endpoint goes through here, so a rebuilt one gets the current timeouts too. It
// receives pointers to the session's own status and join tables and so works with their live
// values.
void PeerSession::InitEndpoint(UdpProtocol& endpoint, int queue, uint32_t address, uint16_t port) {
  endpoint.Setup(&transport_, &loop_, queue, address, port, _local_connect_status, join_frames_, relay_a_);
  endpoint.SetSilenceTimeout(disconnect_timeout_);
  endpoint.SetSilenceNotice(disconnect_notify_start_);
  endpoint.StartSync();
}

// Builds everything that depends on the player count. sync_ must be initialised before its delay
// is set, and the endpoints must exist before RegisterPlayer looks them up by index. initialised_
// comes last, as it opens the way for spectators, relay events and the start check.
void PeerSession::DelayedInit(int num_players, int local_player, uint32_t connected_mask) {
  ROLLBACK_LOG("Delayed Init num_players: %u, local_player: %u.\n", num_players, local_player);
  ROLLBACK_ASSERT(num_players > 0);
  ROLLBACK_ASSERT(num_players <= UDP_MSG_MAX_PLAYERS);
  num_players_ = num_players;
  local_player_ = local_player;
  Sync::Config config;
  config.callbacks = callbacks_;
  config.prediction_frames = kPredictionFrames;
  config.num_players = num_players;
  config.input_size = input_size_;
  sync_.Init(config);
  // The delay starts at 5 frames. Poll moves it towards the measured latency while auto_delay_ is
  // on.
  sync_.SetInputDelay(local_player_, 5);
  endpoints_.clear();
  // The local player gets an endpoint as well, so that endpoints_ can be indexed by player number.
  // It is never set up, and loops over the peers must skip it.
  for (int i = 0; i < num_players; ++i) endpoints_.push_back(std::make_unique<UdpProtocol>());
  for (auto& status : _local_connect_status) status = ConnectStatus();
  std::fill(std::begin(join_frames_), std::end(join_frames_), 0);
  join_frame_set_.clear();
  for (int p = 1; p <= num_players; ++p) {
    if (p - 1 == local_player_) continue;  // the local endpoint never sends
    RollbackPlayer player;
    player.type = kPlayerRemote;
    player.player_index = p;
    // All remote players are reached at the relay's address, so the source address alone cannot
    // tell one from another.
    player.address = relay_address_;
    player.port = relay_port_;
    int handle = 0;
    RegisterPlayer(player, &handle);
  }
  // A mask of 0 means that nobody is dropped, not that everybody is.
  if (connected_mask != 0) DropEndpoints(connected_mask);
  initialised_ = true;
}

// Keeps the players whose bit is set and shuts down the others. With four players, local player 0
// and mask 5 (binary 101), players 1 and 3 go. Unlike DropPlayerQueue it raises no event and
// re-runs no frames, as it serves the time before play.
void PeerSession::DropEndpoints(uint32_t mask) {
  for (int i = 0; i < num_players_; ++i) {
    if ((mask >> i) & 1u || i == local_player_) continue;
    ROLLBACK_LOG("Disconnecting endpoint: %u.\n", i);
    endpoints_[i]->BeginShutdown();
    if (_local_connect_status[i].last_frame != -1) {
      ROLLBACK_LOG("endpoint %d already has inputs; dropping its queue at %d.\n", i, _local_connect_status[i].last_frame);
    }
    _local_connect_status[i].disconnected = 1;
  }
}

// Hands out two ranges of handles: a player's is its 1-based index less one, a spectator's is 1000
// plus its slot. Spectators are taken only after the relay has answered and while the session is
// still synchronizing.
int PeerSession::RegisterPlayer(const RollbackPlayer& player, int* handle) {
  if (player.type == kPlayerSpectator) {
    if (num_spectators_ >= kMaxSpectators) return kRollbackTooManySpectators;
    if (!synchronizing_ || !initialised_) return kRollbackInvalidRequest;
    int index = num_spectators_++;
    spectators_[index] = std::make_unique<UdpProtocol>();
    spectators_[index]->Setup(&transport_, &loop_, 1000 + index, player.address, player.port, _local_connect_status,
                              join_frames_, 0);
    spectators_[index]->SetSilenceTimeout(disconnect_timeout_);
    spectators_[index]->SetSilenceNotice(disconnect_notify_start_);
    spectators_[index]->StartSync();
    *handle = 1000 + index;
    return kRollbackOk;
  }
  if (player.player_index < 1 || player.player_index > num_players_) return kRollbackPlayerOutOfRange;
  const int h = player.player_index - 1;
  *handle = h;
  if (player.type == kPlayerRemote) {
    // Puts the session into the synchronizing state, in which local input and frame inputs are
    // refused until CheckAllSynchronised lifts it.
    synchronizing_ = true;
    InitEndpoint(*endpoints_[h], h, player.address, player.port);
  } else {
    local_player_ = h;
  }
  return kRollbackOk;
}

// The comparison is strict: a remote player that joins at frame 100 is inactive at 100 and active
// from 101 on. The local player counts as active at any frame.
std::vector<bool> PeerSession::ActivePlayers(int frame) const {
  std::vector<bool> active(static_cast<size_t>(num_players_), false);
  for (int i = 0; i < num_players_; ++i) {
    active[i] = i == local_player_ || (endpoints_[i]->IsRunning() && join_frames_[i] < frame);
  }
  return active;
}

// Stores the input through sync_, then sends what was actually stored to every running peer. The
// frame numbers come from sync_ and not from the caller, because the input delay shifts them; one
// call may therefore yield no input, one or several.
int PeerSession::PushLocalInput(int handle, const void* bytes, int size) {
  if (sync_.InRollback()) return kRollbackInRollback;
  if (synchronizing_) return kRollbackNotSynchronized;
  if (handle != local_player_ || handle < 0 || handle >= num_players_) return kRollbackPlayerOutOfRange;
  GameInput input;
  input.Reset(bytes, std::clamp(size, 1, input_size_));
  std::vector<GameInput> stored;
  int result = sync_.SubmitLocalInput(handle, input, ActivePlayers(sync_.FrameCount()), &stored);
  if (result != kRollbackOk) return result;
  // With nothing stored there is no last input to read, and the status must keep its old frame.
  // This is not an error.
  if (stored.empty()) return kRollbackOk;
  const GameInput& last = stored.back();
  // Generation and frame move together, since a frame number is only in sequence within its
  // generation.
  _local_connect_status[handle].generation = last.generation;
  _local_connect_status[handle].last_frame = last.frame;
  ROLLBACK_LOG("setting local connect status for local queue %d to (%d, %d).\n", handle, last.generation, last.frame);
  for (int i = 0; i < num_players_; ++i) {
    if (i == local_player_ || !endpoints_[i]->IsRunning()) continue;
    for (const GameInput& in : stored) endpoints_[i]->QueueLocalInput(in);
  }
  // The relay gets a frame report only when the frame count is a multiple of 60.
  if (sync_.FrameCount() % 60 == 0) relay_->SendFrameReport(last.frame);
  return kRollbackOk;
}

// Fills values with the inputs of all players for the current frame. The buffer needs input_size_
// bytes for each player, so four players with 8 bytes each need 32.
int PeerSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  if (synchronizing_) return kRollbackNotSynchronized;
  if (size < num_players_ * input_size_) return kRollbackInvalidRequest;
  // The frame right before a join is held back until sync_ agrees. For a join at frame 100, the
  // call made at frame 99 returns kRollbackSyncPending until then, and the caller has to ask
  // again.
  if (join_frame_set_.count(sync_.FrameCount() + 1) != 0 && !sync_.SyncOnFrame(false, ActivePlayers(sync_.FrameCount()))) {
    return kRollbackSyncPending;
  }
  int flags = sync_.GatherInputs(values, size);
  if (disconnect_flags != nullptr) *disconnect_flags = flags;
  return kRollbackOk;
}

// Closes the current frame. Joins that take effect on the next frame are announced before
// StepFrame, so the game knows of the new player before it simulates that frame.
int PeerSession::EndFrame() {
  ROLLBACK_LOG("End of frame (%d)...\n", sync_.FrameCount());
  const int next = sync_.FrameCount() + 1;
  // The set tells quickly whether anybody joins at this frame, and join_frames_ tells who. Several
  // players may share one join frame, so the loop does not stop at the first match.
  if (join_frame_set_.count(next) != 0) {
    for (int i = 0; i < num_players_; ++i) {
      if (join_frames_[i] != next) continue;
      RollbackEvent e;
      e.code = kEventPlayerJoined;
      e.u.joined.player = i;
      e.u.joined.frame = next;
      Raise(e);
    }
    join_frame_set_.erase(next);
  }
  sync_.StepFrame();
  Poll();
  return kRollbackOk;
}

// Dropping a remote player cuts its queue at the last frame received from it. Dropping the local
// player means leaving: each endpoint that has a transport is shut down at the current frame, and
// since that frame is not in the past, nothing is re-run.
int PeerSession::DropPlayer(int handle) {
  if (handle < 0 || handle >= num_players_) return kRollbackPlayerOutOfRange;
  if (_local_connect_status[handle].disconnected) return kRollbackPlayerDisconnected;
  if (handle == local_player_) {
    ROLLBACK_LOG("Disconnecting local player %d at frame %d by user request.\n", handle,
        _local_connect_status[handle].last_frame);
    for (int i = 0; i < num_players_; ++i) {
      if (endpoints_[i]->HasTransport()) DropPlayerQueue(i, sync_.FrameCount());
    }
  } else {
    ROLLBACK_LOG("Disconnecting queue %d at frame %d by user request.\n", handle, _local_connect_status[handle].last_frame);
    DropPlayerQueue(handle, _local_connect_status[handle].last_frame);
  }
  return kRollbackOk;
}

// Ends a player's part in the game at last_frame. Frames already simulated past that point used
// guesses for this player, so they are run again. If a player is cut at 95 while the game is at
// 100, the game goes back to 95, or to 93 if some queue has a wrong guess at 93.
void PeerSession::DropPlayerQueue(int queue, int last_frame) {
  endpoints_[queue]->BeginShutdown();
  ROLLBACK_LOG("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: %d).\n",
      queue, _local_connect_status[queue].last_frame, last_frame, sync_.FrameCount());
  // Flag and frame are set before RollbackTo, because sync_ was given this same table and the
  // re-run has to see the player as gone.
  _local_connect_status[queue].disconnected = 1;
  _local_connect_status[queue].last_frame = last_frame;
  if (last_frame >= 0 && last_frame < sync_.FrameCount()) {
    ROLLBACK_LOG("adjusting simulation to account for the fact that %d disconnected @ %d.\n", queue, last_frame);
    // A wrong prediction not yet rolled back (inputs that came with the
    // disconnect) moves the re-run earlier; a frame the ring no longer
    // holds (a peer's report of an old frame) cannot be re-run.
    int seek = last_frame;
    for (int i = 0; i < num_players_; ++i) {
      const int wrong = sync_.Queue(i).FirstWrongFrame();
      if (wrong != -1 && wrong < seek) seek = wrong;
    }
    // The checksum itself is not used here; the lookup serves only to learn whether the frame is
    // still held.
    uint32_t held = 0;
    if (sync_.GetSavedChecksum(seek, &held)) {
      sync_.RollbackTo(seek);
    } else {
      ROLLBACK_LOG("frame %d is no longer held: no re-simulation.\n", seek);
    }
    ROLLBACK_LOG("finished adjusting simulation.\n");
  }
  RollbackEvent e;
  e.code = kEventDisconnectedFromPeer;
  e.u.disconnected.player = queue;
  Raise(e);
  // The dropped player may have been the last one the start was waiting for.
  CheckAllSynchronised();
}

// The figures are reset before the handle is checked, so a bad handle does not leave old values in
// them.
int PeerSession::QueryNetworkFigures(NetworkFigures* stats, int handle) {
  *stats = NetworkFigures{};
  if (handle < 0 || handle >= num_players_) return kRollbackPlayerOutOfRange;
  endpoints_[handle]->FillStats(stats);
  stats->recv_queue_len = 0;
  return kRollbackOk;
}

// A negative delay turns on automatic adjustment and leaves the present delay alone until Poll
// next reviews it. Zero or more fixes the delay and turns the adjustment off.
int PeerSession::SetInputDelay(int delay) {
  if (delay < 0) {
    auto_delay_ = true;
    return kRollbackOk;
  }
  auto_delay_ = false;
  if (local_player_ >= 0 && local_player_ < sync_.NumPlayers()) sync_.SetInputDelay(local_player_, delay);
  return kRollbackOk;
}

// The value is also kept in the session, because endpoints created later, for spectators or for
// players who join again, take it from there.
int PeerSession::SetSilenceTimeout(int ms) {
  disconnect_timeout_ = ms;
  for (auto& e : endpoints_) {
    if (e->HasTransport()) e->SetSilenceTimeout(ms);
  }
  return kRollbackOk;
}

int PeerSession::SetSilenceNotice(int ms) {
  disconnect_notify_start_ = ms;
  for (auto& e : endpoints_) {
    if (e->HasTransport()) e->SetSilenceNotice(ms);
  }
  return kRollbackOk;
}

int PeerSession::SetChecksumReporting(bool on) {
  checksum_reporting_ = on;
  return kRollbackOk;
}

// With apply false this only asks whether all active players are ready. With apply true and
// success, sync_ may have moved to a new generation, and the session's records and the endpoints
// have to follow.
int PeerSession::SyncOnFrame(bool apply) {
  if (!sync_.SyncOnFrame(apply, ActivePlayers(sync_.FrameCount()))) return kRollbackSyncPending;
  if (apply) {
    for (int i = 0; i < num_players_; ++i) {
      if (i == local_player_ || !endpoints_[i]->IsRunning()) continue;
      // A peer that has sent nothing of the new generation yet is counted as confirmed up to the
      // current frame. One whose inputs of that generation are already here keeps its own last
      // frame.
      if (_local_connect_status[i].generation != sync_.Generation()) {
        _local_connect_status[i].last_frame = sync_.FrameCount();
      }
      endpoints_[i]->OnNewGeneration(sync_.Generation());
    }
    // A generation is numbered by its first frame, so checksum reports start again from that
    // frame.
    next_checksum_frame_ = sync_.Generation();
  }
  return kRollbackOk;
}

// Only sends a request. The game starts when the relay answers with kStartGame, and once the
// session has left the synchronizing state the call does nothing.
int PeerSession::StartGame() {
  if (synchronizing_) relay_->SendStartGameRequest(ConnectedMask());
  return kRollbackOk;
}

int PeerSession::SendChat(const char* text, int destination) {
  relay_->SendChat(text, destination);
  return kRollbackOk;
}

// Preferences can be sent only before play. Later calls succeed without sending anything, while a
// session opened without preferences refuses them.
int PeerSession::SetPlayerPrefs(const void* data, int size) {
  if (!prefs_in_use_) return kRollbackInvalidRequest;
  if (!synchronizing_) return kRollbackOk;
  return relay_->SendPlayerPrefs(data, size);
}

int PeerSession::SetUserToken(const char* text) { return relay_->SetUserToken(text != nullptr ? text : ""); }

int PeerSession::SetExtraLatency(int ms) {
  for (auto& e : endpoints_) {
    if (e->IsRunning()) e->SetSendLatency(ms);
  }
  relay_->SetExtraLatency(ms);
  return kRollbackOk;
}

// Opens the game in two passes. When every endpoint is ready and started_ is not set, it asks the
// relay to start; the relay's kStartGame sets started_ and leads back here, and the second pass
// ends synchronizing. Poll calls this while synchronizing, so an unanswered request is sent again.
void PeerSession::CheckAllSynchronised() {
  if (!initialised_ || !synchronizing_) return;
  // With a manual start or preferences in use, the session never asks by itself. It waits until
  // StartGame has been called and the relay has answered.
  if ((manual_start_ || prefs_in_use_) && !started_) return;
  // A late joiner must first hold the state of the running game, or it would have nothing to
  // simulate from.
  if (!have_game_state_) return;
  for (int i = 0; i < num_players_; ++i) {
    if (i == local_player_ || _local_connect_status[i].disconnected) continue;
    // Has a transport but is not running: the handshake is still under way. Dropped players were
    // skipped above so that they cannot block the start.
    if (endpoints_[i]->HasTransport() && !endpoints_[i]->IsRunning()) return;
  }
  for (int i = 0; i < num_spectators_; ++i) {
    if (spectators_[i]->HasTransport() && !spectators_[i]->IsRunning()) return;
  }
  // The callback has the last word. If it declines, the session stays as it is and asks again on
  // the next Poll.
  if (!callbacks_->ReadyToStart(num_spectators_, num_players_)) return;
  if (started_) {
    // A later join sets synchronizing_ again and also ends here, so the flag keeps kEventRunning
    // from being raised twice.
    if (!start_event_raised_) {
      start_event_raised_ = true;
      RollbackEvent e;
      e.code = kEventRunning;
      Raise(e);
    }
    synchronizing_ = false;
  } else {
    relay_->SendStartGameRequest(ConnectedMask());
  }
}

// Turns the lowest round trip, taken from twice the relay ping and the running peers, into frames
// at 60 per second. A round trip of 100 ms gives 50 * 60 / 1000 = 3 frames. If a peer's own delay
// is only 1, its shortfall of 2 is added, for 5 in all.
int PeerSession::ComputeInputDelay() const {
  int rtt = static_cast<int>(relay_->AveragePing()) * 2;
  for (int i = 0; i < num_players_; ++i) {
    if (i != local_player_ && endpoints_[i]->IsRunning()) rtt = std::min(rtt, endpoints_[i]->RoundTripTime());
  }
  if (rtt == kNoFrame) return 0;
  // Integer arithmetic rounds down: 90 ms gives 45 * 60 / 1000, which is 2 frames and not 3.
  int latency = rtt / 2 * 60 / 1000;
  int extra = 0;
  for (int i = 0; i < num_players_; ++i) {
    if (i == local_player_ || !endpoints_[i]->IsRunning()) continue;
    extra = std::max(extra, latency - endpoints_[i]->RemoteInputDelay());
  }
  return latency + extra;
}

// Returns the newest frame for which the inputs of all players still counted are known, and drops
// players whom a peer reports as gone. kNoFrame serves as the upper bound for the minimum and
// comes back unchanged when no player counts.
int PeerSession::PollPlayers() {
  int total_min_confirmed = kNoFrame;
  // With at most two players there is no third party whose view could differ, so the local table
  // is enough and the peer is asked only about its own state.
  if (num_players_ <= 2) {
    for (int i = 0; i < num_players_; ++i) {
      bool queue_connected = true;
      int ignore = 0;
      if (i != local_player_ && endpoints_[i]->IsRunning()) queue_connected = endpoints_[i]->PeerStatus(i, &ignore);
      if (!_local_connect_status[i].disconnected) {
        total_min_confirmed = std::min(_local_connect_status[i].last_frame, total_min_confirmed);
      }
      ROLLBACK_LOG("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n",
          !_local_connect_status[i].disconnected, _local_connect_status[i].last_frame, total_min_confirmed);
      if (!queue_connected && !_local_connect_status[i].disconnected) {
        ROLLBACK_LOG("disconnecting i %d by remote request.\n", i);
        DropPlayerQueue(i, total_min_confirmed);
      }
      ROLLBACK_LOG("  total_min_confirmed = %d.\n", total_min_confirmed);
    }
    return total_min_confirmed;
  }
  // With more players, every running peer is asked about every queue, because peers may hold
  // different amounts of a third player's input. If this session has player 2 up to frame 50 and a
  // peer only up to 47, then 47 is the confirmed frame. For the local player's queue the answers
  // tell how much of our own input has arrived.
  for (int queue = 0; queue < num_players_; ++queue) {
    bool queue_connected = true;
    int queue_min_confirmed = kNoFrame;
    ROLLBACK_LOG("considering queue %d.\n", queue);
    for (int j = 0; j < num_players_; ++j) {
      if (j == local_player_ || !endpoints_[j]->IsRunning()) {
        ROLLBACK_LOG("  endpoint %d: ignoring... not running.\n", j);
        continue;
      }
      int last_received = -1;
      bool connected = endpoints_[j]->PeerStatus(queue, &last_received);
      queue_connected = queue_connected && connected;
      queue_min_confirmed = std::min(last_received, queue_min_confirmed);
      ROLLBACK_LOG("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", j, connected,
          last_received, queue_min_confirmed);
    }
    if (!_local_connect_status[queue].disconnected) {
      queue_min_confirmed = std::min(_local_connect_status[queue].last_frame, queue_min_confirmed);
    }
    ROLLBACK_LOG("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n",
        !_local_connect_status[queue].disconnected, _local_connect_status[queue].last_frame, queue_min_confirmed);
    // The last case also moves a cut made earlier. If the player was dropped here at 50 and a peer
    // now reports 47, the queue is cut again at 47 so that all peers end it at the same frame.
    // After that 47 is no longer greater than 47, and it does not repeat.
    if (queue_connected) {
      total_min_confirmed = std::min(queue_min_confirmed, total_min_confirmed);
    } else if (!_local_connect_status[queue].disconnected ||
               _local_connect_status[queue].last_frame > queue_min_confirmed) {
      ROLLBACK_LOG("disconnecting queue %d by remote request.\n", queue);
      DropPlayerQueue(queue, queue_min_confirmed);
    }
    ROLLBACK_LOG("  total_min_confirmed = %d.\n", total_min_confirmed);
  }
  return total_min_confirmed;
}

// Sends at most one checksum per call, and only once the frame is both confirmed and saved, since
// a predicted frame could still change.
void PeerSession::ReportChecksum(int confirmed) {
  const int f = next_checksum_frame_;
  if (confirmed < f || sync_.NewestSavedFrame() < f) return;
  uint32_t checksum = 0;
  if (f >= 0 && sync_.GetSavedChecksum(f, &checksum)) {
    ROLLBACK_LOG("Report checksum of confirmed frame: %i, checksum: %i.\n", f, static_cast<int>(checksum));
    relay_->SendChecksum(f, checksum);
  }
  // In generation 0, frames 0 to 10 are reported one by one, then 60, 120 and so on. In generation
  // 100 it is 100 to 110, then 110 - 50 + 60 = 120. The schedule moves on even if the frame was no
  // longer held.
  next_checksum_frame_ = f < sync_.Generation() + 10 ? f + 1 : f - f % 60 + 60;
}

// Answers the relay's requests for saved states, which late joiners resume from. Poll calls it
// each time, so a request for a frame not saved yet stays in the set and is met later.
void PeerSession::SendGameStates() {
  while (!state_requests_.empty()) {
    const int f = *state_requests_.begin();
    if (f > sync_.NewestSavedFrame()) return;
    // Taken out before the attempt, so a request that fails is given up. Left in, it would come up
    // again at once and the loop would never end.
    state_requests_.erase(state_requests_.begin());
    uint32_t checksum = 0;
    if (!sync_.GetSavedChecksum(f, &checksum)) {
      ROLLBACK_LOG("state of frame %d is no longer held.\n", f);
      continue;
    }
    const SavedState& state = sync_.FindSavedFrame(f);
    uint8_t* compressed = nullptr;
    int32_t compressed_size = 0;
    if (!callbacks_->CompressState(state.state, state.state_size, &compressed, &compressed_size) ||
        compressed == nullptr) {
      ROLLBACK_LOG("state of frame %d could not be compressed.\n", f);
      continue;
    }
    relay_->SendGameState(f, state.generation, compressed, compressed_size);
    // The callbacks made this buffer, so it goes back to them and is not freed here.
    callbacks_->ReleaseBuffer(compressed);
  }
}

// The heartbeat of the session. The order matters: network events bring in inputs,
// CheckForRollback then corrects frames that were guessed wrongly, and only after that are states,
// checksums and spectator inputs sent.
int PeerSession::Poll() {
  // In any state but 4 of the relay connection, only the loop and the relay's events are served,
  // and the endpoints are left alone.
  if (relay_->ConnectionState() != 4) {
    loop_.RunOnce();
    RelayEvent e;
    while (relay_->PopEvent(&e)) OnRelayEvent(e);
    return kRollbackOk;
  }
  // EndFrame calls Poll, and frames may also be ended while they are being re-run. Returning here
  // keeps such a call from reading the network or starting a second rollback inside the first.
  if (sync_.InRollback()) return kRollbackOk;
  loop_.RunOnce();
  RelayEvent re;
  while (relay_->PopEvent(&re)) OnRelayEvent(re);
  for (int i = 0; i < num_players_; ++i) {
    UdpProtocol::Event e;
    while (endpoints_[i] && endpoints_[i]->PopEvent(&e)) OnPlayerEndpointEvent(e, i);
  }
  for (int i = 0; i < num_spectators_; ++i) {
    UdpProtocol::Event e;
    while (spectators_[i]->PopEvent(&e)) OnSpectatorEndpointEvent(e, i);
  }
  if (synchronizing_) {
    CheckAllSynchronised();
    return kRollbackOk;
  }
  const int frame = sync_.FrameCount();
  if (frame % 60 == 0 && auto_delay_ && local_player_ >= 0) {
    int target = ComputeInputDelay();
    int current = sync_.InputDelay(local_player_);
    if (target != current) {
      // Moves by at most 5 frames at a time and ignores changes under 3, so small swings in
      // latency do not disturb the player. From 2 towards 9 the delay goes to 7; the remaining
      // difference of 2 is too small to act on.
      int clamped = std::clamp(target, current - 5, current + 5);
      if (std::abs(clamped - current) >= 3) sync_.SetInputDelay(local_player_, clamped);
    }
  }
  sync_.CheckForRollback();
  SendGameStates();
  const uint32_t now = Rollback_Milliseconds();
  // Samples the frame rate every 30 frames: 30 frames in 500 ms give 60. Poll may run several
  // times on one frame or after the count has gone back, so the frame must be newer than the last
  // sample.
  if (frame % 30 == 0 && frame > fps_last_frame_) {
    // The first visit only sets the starting point. The time check avoids a division by zero when
    // two samples fall in the same millisecond.
    if (fps_last_frame_ >= 0 && now != fps_last_time_) {
      double sample = (frame - fps_last_frame_) * 1000.0 / static_cast<double>(now - fps_last_time_);
      fps_ring_[fps_count_ % 10] = static_cast<int>(std::lround(sample));
      ++fps_count_;
    }
    fps_last_frame_ = frame;
    fps_last_time_ = now;
    int sum = 0;
    for (int v : fps_ring_) sum += v;
    fps_ = static_cast<int>(std::lround(static_cast<float>(sum) / 10.0f));
    for (auto& e : endpoints_) e->SetLocalFrameRate(fps_);
  }
  const int delay = LocalInputDelay();
  for (int i = 0; i < num_players_; ++i) {
    if (i != local_player_) endpoints_[i]->UpdateFrameAdvantage(sync_.FrameCount(), delay);
  }
  const int confirmed = PollPlayers();
  // PollPlayers may have dropped a player and caused a rollback. If one is still in progress,
  // nothing may be reported or confirmed yet.
  if (sync_.InRollback()) return kRollbackOk;
  if (checksum_reporting_) ReportChecksum(confirmed);
  ROLLBACK_LOG("last confirmed frame in p2p backend is %d.\n", confirmed);
  // A negative value means that some player's input has not arrived at all, and kNoFrame that no
  // player counted. Neither is a frame that can be confirmed.
  if (confirmed >= 0 && confirmed != kNoFrame) {
    const int all_bytes = num_players_ * input_size_;
    // Spectators cannot roll back, so they get confirmed frames only, each once and in order. If
    // the next frame is 40 and 43 is confirmed, frames 40 to 43 go out now. The inputs of all
    // players travel as one GameInput and must fit its capacity.
    while (num_spectators_ > 0 && next_spectator_frame_ <= confirmed && all_bytes <= kGameInputCapacity) {
      ROLLBACK_LOG("pushing frame %d to spectators.\n", next_spectator_frame_);
      GameInput input;
      input.Reset(nullptr, all_bytes);
      sync_.GatherConfirmedInputs(input.bits, all_bytes, next_spectator_frame_);
      // Spectators order inputs by frame alone, so the generation is left at 0.
      input.generation = 0;
      input.frame = next_spectator_frame_;
      for (int s = 0; s < num_spectators_; ++s) spectators_[s]->QueueLocalInput(input);
      ++next_spectator_frame_;
    }
    ROLLBACK_LOG("setting confirmed frame in sync to %d.\n", confirmed);
    sync_.ConfirmFrame(confirmed);
  }
  // Looks at most once every 240 frames whether this side runs ahead of its peers: after a check
  // at frame 100, the next one comes at 341. The largest suggested wait is passed on as an event,
  // and the waiting is up to the game.
  if (sync_.FrameCount() > next_timesync_frame_) {
    next_timesync_frame_ = sync_.FrameCount() + 240;
    int wait = 0;
    for (int i = 0; i < num_players_; ++i) {
      if (i != local_player_ && endpoints_[i]->IsRunning()) wait = std::max(wait, endpoints_[i]->SuggestedWait());
    }
    if (wait >= 1) {
      total_frames_to_wait_ += wait;
      RollbackEvent e;
      e.code = kEventTimeSync;
      e.u.timesync.frames_ahead = wait;
      Raise(e);
    }
  }
  return kRollbackOk;
}

// Translates what players and spectators have in common into public events; player is then either
// a player index or 1000 plus a spectator slot. Input and Disconnected fall through to the default
// because the two callers treat them differently.
void PeerSession::OnEndpointEvent(const UdpProtocol::Event& ev, int player) {
  RollbackEvent e;
  switch (ev.type) {
    case UdpProtocol::Event::Connected:
      e.code = kEventConnectedToPeer;
      e.u.connected.player = player;
      Raise(e);
      break;
    case UdpProtocol::Event::Synchronizing:
      e.code = kEventSynchronizingWithPeer;
      e.u.synchronizing.player = player;
      e.u.synchronizing.count = ev.u.synchronizing.count;
      e.u.synchronizing.total = ev.u.synchronizing.total;
      Raise(e);
      break;
    case UdpProtocol::Event::Synchronized:
      e.code = kEventSynchronizedWithPeer;
      e.u.synchronized.player = player;
      Raise(e);
      CheckAllSynchronised();
      break;
    case UdpProtocol::Event::NetworkInterrupted:
      e.code = kEventConnectionInterrupted;
      e.u.interrupted.player = player;
      e.u.interrupted.disconnect_timeout = ev.u.network_interrupted.disconnect_timeout;
      Raise(e);
      break;
    case UdpProtocol::Event::NetworkResumed:
      e.code = kEventConnectionResumed;
      e.u.resumed.player = player;
      Raise(e);
      break;
    default:
      break;
  }
}

// Checks a peer's input step by step before it may enter the queue. An input that fails a check is
// dropped and the status stays as it was, so the same frame can still be accepted later.
void PeerSession::OnPlayerEndpointEvent(const UdpProtocol::Event& ev, int queue) {
  OnEndpointEvent(ev, queue);
  if (ev.type == UdpProtocol::Event::Input) {
    // The dropped player's last frame marks the agreed cut; inputs arriving after it must not move
    // that mark.
    if (_local_connect_status[queue].disconnected) return;
    GameInput input = ev.u.input;
    // Example: with (0, 41) accepted last, (0, 42) follows on and (0, 43) is refused as a gap.
    // (50, 50) passes this check as the start of a new generation.
    const int current_generation = _local_connect_status[queue].generation;
    const int current_frame = _local_connect_status[queue].last_frame;
    // What a peer promises and the queue relies on: within a generation
    // each frame follows the last, a generation's frames start at its own
    // number (a generation is numbered by its first frame), and no frame
    // runs ahead of the queue.
    if ((current_generation == input.generation && input.frame != current_frame + 1) ||
        input.size != input_size_ || input.generation < current_generation ||
        input.frame < input.generation) {
      ROLLBACK_LOG("dropping input (%d, %d) of queue %d out of order.\n", input.generation, input.frame, queue);
      return;
    }
    if (input.generation < sync_.Generation()) {
      ROLLBACK_LOG("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
      return;
    }
    // After a gap, or a new generation's first input where the queue holds
    // no frame right before it.
    if (!sync_.Queue(queue).Accepts(input.generation, input.frame)) {
      ROLLBACK_LOG("dropping input (%d, %d) of queue %d that does not fit the queue.\n", input.generation, input.frame,
                   queue);
      return;
    }
    sync_.SubmitRemoteInput(queue, input);
    ROLLBACK_LOG("setting remote connect status for queue %d to %d\n", queue, input.frame);
    // Updated only after the input has gone into the queue, because PollPlayers reads this frame
    // as confirmed and the sequence check above continues from it.
    _local_connect_status[queue].generation = input.generation;
    _local_connect_status[queue].last_frame = input.frame;
  } else if (ev.type == UdpProtocol::Event::Disconnected) {
    DropPlayer(queue);
  }
}

// A spectator feeds no input into the game, so losing one needs no re-run. Its slot is kept, which
// leaves the handles of the others valid.
void PeerSession::OnSpectatorEndpointEvent(const UdpProtocol::Event& ev, int spectator) {
  OnEndpointEvent(ev, 1000 + spectator);
  if (ev.type == UdpProtocol::Event::Disconnected) {
    spectators_[spectator]->BeginShutdown();
    RollbackEvent e;
    e.code = kEventDisconnectedFromPeer;
    e.u.disconnected.player = 1000 + spectator;
    Raise(e);
  }
}

// Gives a player slot a fresh start, with empty queue, cleared status and new endpoint, so that
// nothing of the previous occupant is mistaken for the next one. It clears the join frame too, so
// a caller that wants one must set it afterwards.
void PeerSession::RestartEndpoint(int player) {
  if (!initialised_) return;
  sync_.Queue(player).Init(player, input_size_);
  _local_connect_status[player] = ConnectStatus();
  join_frames_[player] = 0;
  endpoints_[player] = std::make_unique<UdpProtocol>();
  // The other endpoints also remember what their peers said about this slot; an old report of a
  // disconnect would make PollPlayers drop the newcomer.
  for (auto& e : endpoints_) e->ResetPeerStatus(player);
  InitEndpoint(*endpoints_[player], player, relay_address_, relay_port_);
}

// Acts on what the relay sends. Player numbers and frames are checked against the session's ranges
// before they are used as an index or stored, and a message that does not fit the present state is
// dropped.
void PeerSession::OnRelayEvent(const RelayEvent& ev) {
  RollbackEvent e;
  switch (ev.type) {
    case RelayEvent::kConnected: {
      const int players = ev.f[0];
      const int local = ev.f[1];
      const int start_frame = ev.f[2];
      // A start frame of -1 means a new game, while 0 or more means joining one in progress. A
      // second answer is refused, as it would rebuild a session already in use.
      if (initialised_ || players < 1 || players > UDP_MSG_MAX_PLAYERS || local < 0 || local >= players ||
          start_frame < -1 || start_frame >= kNoFrame) {
        ROLLBACK_LOG("dropping relay answer: %d players, local player %d, start frame %d.\n", players, local, start_frame);
        return;
      }
      DelayedInit(players, local, static_cast<uint32_t>(ev.f[3]));
      // Late join: the game is already running, so there is no start to ask for, but its state has
      // to arrive before play begins.
      if (start_frame >= 0) {
        started_ = true;
        have_game_state_ = false;
        sync_.SetFrameCount(start_frame);
        join_frames_[local] = start_frame;
        join_frame_set_.insert(start_frame);
        for (int i = 0; i < players; ++i) {
          if (!((static_cast<uint32_t>(ev.f[3]) >> i) & 1u)) continue;
          // Players already in the game are treated as having delivered everything before the
          // start. For a start at frame 100 the last frame is 99, so the first input expected from
          // them is 100.
          _local_connect_status[i].last_frame = start_frame - 1;
          sync_.SetStartFrame(i, start_frame - 1);
          endpoints_[i]->SetStartFrame(start_frame);
          join_frames_[i] = start_frame;
        }
        next_checksum_frame_ = start_frame + 1;
      }
      e.code = kEventConnectedToRelay;
      e.u.relay_connected.local_player = local;
      e.u.relay_connected.num_players = players;
      e.u.relay_connected.start_frame = start_frame;
      Raise(e);
      return;
    }
    case RelayEvent::kConnectionRejected: e.code = kEventConnectionRejected; Raise(e); return;
    case RelayEvent::kGameFull: e.code = kEventGameFull; Raise(e); return;
    case RelayEvent::kHighLatency: e.code = kEventHighLatency; Raise(e); return;
    case RelayEvent::kEndGame:
      e.code = kEventGameEnded;
      std::strncpy(e.u.ended.text, ev.text.c_str(), sizeof e.u.ended.text - 1);
      Raise(e);
      return;
    case RelayEvent::kNotSupportedProtocolVersion:
      e.code = kEventVersionUnsupported;
      e.u.version.value = ev.byte;
      std::strncpy(e.u.version.text, ev.text.c_str(), sizeof e.u.version.text - 1);
      Raise(e);
      return;
    case RelayEvent::kChatMsg:
      RaiseChatEvent(callbacks_, ev.f[0], ev.f[1], ev.text.c_str());
      return;
    case RelayEvent::kPlayerPrefs:
      // The announced length is capped at the number of bytes that actually came.
      RaisePrefsEvent(callbacks_, ev.f[0], ev.data.data(), std::min<int>(ev.f[1], static_cast<int>(ev.data.size())));
      return;
    // The relay's go-ahead. The mask names those who take part, and the others are dropped first
    // so that the check that follows does not wait for them.
    case RelayEvent::kStartGame:
      if (!synchronizing_ || !initialised_) return;
      started_ = true;
      DropEndpoints(static_cast<uint32_t>(ev.f[0]));
      CheckAllSynchronised();
      return;
    case RelayEvent::kDropPlayer: {
      const int p = ev.f[0];
      if (!synchronizing_ || !initialised_ || p < 0 || p >= num_players_ || p == local_player_) return;
      // The slot is made ready for a new player before the relay hears that the old one is gone.
      RestartEndpoint(p);
      relay_->SendPlayerDropped(p);
      return;
    }
    case RelayEvent::kJoinPlayer: {
      const int p = ev.f[0];
      const int frame = ev.f[1];
      // The frame comes from the relay: one at or before the current frame,
      // more than kMaxJoinLead ahead of it, or past the session's frame range
      // is refused before anything counts from it.
      if (!initialised_ || p < 0 || p >= num_players_ || p == local_player_ || endpoints_[p]->IsConnected() ||
          endpoints_[p]->IsRunning() || frame <= sync_.FrameCount() ||
          int64_t{frame} - sync_.FrameCount() > kMaxJoinLead || frame >= kNoFrame) {
        ROLLBACK_LOG("dropping join of player %d at frame %d.\n", p, frame);
        return;
      }
      // Holds the game until the newcomer's handshake is done; CheckAllSynchronised then lets it
      // go on.
      synchronizing_ = true;
      RestartEndpoint(p);
      // These values must follow RestartEndpoint, which resets them. For a join at frame 200 the
      // last frame becomes 199, so the newcomer does not hold back confirmation of earlier frames,
      // and its first input is expected at 200.
      _local_connect_status[p].last_frame = frame - 1;
      join_frames_[p] = frame;
      join_frame_set_.insert(frame);
      sync_.SetStartFrame(p, frame - 1);
      endpoints_[p]->SetStartFrame(frame);
      return;
    }
    case RelayEvent::kStateRequest: {
      // A negative frame asks for the latest confirmed one. If none is confirmed yet the result is
      // still negative, and the request is not stored.
      int frame = ev.f[0] < 0 ? sync_.ConfirmedFrame() : ev.f[0];
      // A request waits until its frame is saved; one further ahead than a
      // join could be would wait that long, and a relay naming ever new
      // frames would grow the set without end.
      if (int64_t{frame} - sync_.FrameCount() > kMaxJoinLead) {
        ROLLBACK_LOG("dropping state request of frame %d.\n", frame);
        return;
      }
      if (frame >= 0) state_requests_.insert(frame);
      return;
    }
    case RelayEvent::kGameState: {
      const int frame = ev.f[1];
      const int generation = ev.f[2];
      // Only the state this session waits for (a late join), not empty, and
      // of a frame it can resume from.
      if (!initialised_ || have_game_state_ || ev.data.empty() || frame < sync_.FrameCount() - 1 ||
          frame > sync_.FrameCount() || generation < 0) {
        ROLLBACK_LOG("ignoring game state of frame %d.\n", frame);
        return;
      }
      // A non-zero byte marks a compressed state, which the callbacks have to unpack first.
      if (ev.byte != 0) {
        uint8_t* out = nullptr;
        int32_t out_size = 0;
        if (!callbacks_->DecompressState(ev.data.data(), static_cast<int32_t>(ev.data.size()), &out, &out_size) ||
            out == nullptr || out_size <= 0) {
          // A failed attempt may still have handed out a buffer, which must be given back.
          if (out != nullptr) callbacks_->ReleaseBuffer(out);
          ROLLBACK_LOG("received game state of frame %d could not be decompressed.\n", frame);
          return;
        }
        sync_.StoreState(generation, frame, out, out_size);
        callbacks_->ReleaseBuffer(out);
      } else {
        sync_.StoreState(generation, frame, ev.data.data(), static_cast<int>(ev.data.size()));
      }
      // The state has to be stored before this point, because RollbackTo resumes from it. Setting
      // the flag also ends the wait in CheckAllSynchronised.
      have_game_state_ = true;
      sync_.SetGenerationNumber(generation);
      sync_.RollbackTo(frame);
      for (int i = 0; i < num_players_; ++i) {
        if (sync_.Queue(i).LastAddedFrame() == generation) sync_.SetGeneration(i, frame, generation);
      }
      return;
    }
    default:
      return;
  }
}

// Spectators are matched by address alone. Players share the relay's address, so their endpoints
// also look at the datagram's content. The first endpoint that accepts it gets it, and a datagram
// nobody accepts is dropped.
void PeerSession::OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) {
  for (int i = 0; i < num_spectators_; ++i) {
    if (spectators_[i]->FromPeerAddress(source)) {
      spectators_[i]->ReceiveDatagram(bytes, length);
      return;
    }
  }
  for (auto& e : endpoints_) {
    if (e->Accepts(source, bytes, length)) {
      e->ReceiveDatagram(bytes, length);
      return;
    }
  }
  ROLLBACK_LOG("dropping datagram from %s:%d of no endpoint.\n", AddressText(source).c_str(), ntohs(source.sin_port));
}

void PeerSession::OnRelayDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) {
  if (!relay_->Accepts(source)) {
    ROLLBACK_LOG("dropping relay datagram from %s:%d.\n", AddressText(source).c_str(), ntohs(source.sin_port));
    return;
  }
  relay_->Receive(bytes, length);
}

// Works out rates from the difference to the previous sample. The first call only takes a
// baseline, and calls less than 500 ms after the last sample change nothing, so the caller should
// keep the info it already has.
void PeerSession::GetInfo(SessionInfo* info) {
  if (num_players_ == 0) return;
  const uint32_t now = Rollback_Milliseconds();
  const uint32_t counters[4] = {transport_.bytes_sent, transport_.bytes_received, transport_.packets_sent,
                                transport_.packets_received};
  if (!info_sampled_) {
    info_sampled_ = true;
    info_time_ = now;
    std::memcpy(info_counters_, counters, sizeof counters);
    return;
  }
  // Unsigned subtraction stays right when the clock wraps around, and the same holds for the
  // counters below.
  const uint32_t elapsed = now - info_time_;
  if (elapsed < 500) return;
  // Bits per millisecond equal kilobits per second: 12500 bytes in 1000 ms give 100. The product
  // is formed in 64 bits because eight times a large byte count would not fit in 32.
  info->kbps_a = static_cast<int32_t>(static_cast<uint64_t>(counters[0] - info_counters_[0]) * 8 / elapsed);
  info->kbps_b = static_cast<int32_t>(static_cast<uint64_t>(counters[1] - info_counters_[1]) * 8 / elapsed);
  info->packets_a = static_cast<int32_t>(static_cast<uint64_t>(counters[2] - info_counters_[2]) * 1000 / elapsed);
  info->packets_b = static_cast<int32_t>(static_cast<uint64_t>(counters[3] - info_counters_[3]) * 1000 / elapsed);
  info->fps = fps_;
  info->frames_resimulated = sync_.FramesResimulated();
  info->input_delay = LocalInputDelay();
  info->frames_to_wait = total_frames_to_wait_;
  info->inputs_rejected = sync_.InputsRejected();
  info->relay_ping = static_cast<int32_t>(relay_->AveragePing());
  info->local_player = local_player_;
  info->remote_count = num_players_ - 1;
  info_players_.clear();
  for (int i = 0; i < num_players_; ++i) {
    if (!endpoints_[i]->HasTransport()) continue;
    info_players_.push_back(SessionPlayerInfo{i, endpoints_[i]->LocalFrameAdvantage(), endpoints_[i]->RoundTripTime(),
                                              endpoints_[i]->RemoteFrameRate(), endpoints_[i]->RemoteInputDelay()});
  }
  // The list belongs to the session and is refilled by a later call, so the caller must not hold
  // on to the pointer.
  info->players = info_players_.data();
  info_time_ = now;
  std::memcpy(info_counters_, counters, sizeof counters);
}

// ---- spectator ----

SpectatorSession::SpectatorSession(SessionCallbacks* callbacks, uint16_t local_port, int num_players, int input_size,
                                   const std::string& host_address, uint16_t host_port, uint32_t local_address)
    : callbacks_(callbacks), input_size_(input_size), num_players_(num_players) {
  transport_.Open(local_port, &loop_, this, local_address);
  uint32_t address = 0;
  if (!ParseAddress(host_address, &address)) {
    ROLLBACK_LOG("Failed to parse host address %s\n", host_address.c_str());
    address = 0;
  }
  // A spectator has no players of its own to report on, hence no status or join table.
  host_.Setup(&transport_, &loop_, 0, address, host_port, nullptr, nullptr, 0);
  host_.StartSync();
}

// Passes the host's events on to the game, with the host always shown as player 0.
void SpectatorSession::HandleEvents() {
  UdpProtocol::Event ev;
  while (host_.PopEvent(&ev)) {
    RollbackEvent e;
    switch (ev.type) {
      case UdpProtocol::Event::Connected:
        e.code = kEventConnectedToPeer;
        e.u.connected.player = 0;
        callbacks_->ReportEvent(e);
        break;
      case UdpProtocol::Event::Synchronizing:
        e.code = kEventSynchronizingWithPeer;
        e.u.synchronizing.player = 0;
        e.u.synchronizing.count = ev.u.synchronizing.count;
        e.u.synchronizing.total = ev.u.synchronizing.total;
        callbacks_->ReportEvent(e);
        break;
      case UdpProtocol::Event::Synchronized:
        // No start request is needed here: play begins as soon as the handshake with the host is
        // done. The flag makes sure both events are raised only the first time.
        if (synchronizing_) {
          e.code = kEventSynchronizedWithPeer;
          e.u.synchronized.player = 0;
          callbacks_->ReportEvent(e);
          RollbackEvent running;
          running.code = kEventRunning;
          callbacks_->ReportEvent(running);
          synchronizing_ = false;
        }
        break;
      case UdpProtocol::Event::Input:
        // This session queues no inputs of its own towards the host, so it confirms what it
        // received with a separate message.
        host_.SendAck();
        // The ring holds 64 frames, so frame 70 goes into slot 6 and replaces frame 6. A negative
        // frame would give a negative index and is left out.
        if (ev.u.input.frame >= 0) inputs_[ev.u.input.frame % 64] = ev.u.input;
        break;
      case UdpProtocol::Event::Disconnected:
        e.code = kEventDisconnectedFromPeer;
        e.u.disconnected.player = 0;
        callbacks_->ReportEvent(e);
        break;
      case UdpProtocol::Event::NetworkInterrupted:
        e.code = kEventConnectionInterrupted;
        e.u.interrupted.player = 0;
        e.u.interrupted.disconnect_timeout = ev.u.network_interrupted.disconnect_timeout;
        callbacks_->ReportEvent(e);
        break;
      case UdpProtocol::Event::NetworkResumed:
        e.code = kEventConnectionResumed;
        e.u.resumed.player = 0;
        callbacks_->ReportEvent(e);
        break;
      default:
        break;
    }
  }
}

int SpectatorSession::Poll() {
  loop_.RunOnce();
  HandleEvents();
  return kRollbackOk;
}

// Delivers the host's inputs strictly frame by frame. next_input_frame_ moves only on success, so
// after any error the next call asks for the same frame again.
int SpectatorSession::GetFrameInputs(void* values, int size, int* disconnect_flags) {
  if (synchronizing_) return kRollbackNotSynchronized;
  const GameInput& slot = inputs_[next_input_frame_ % 64];
  // An older frame in the slot means the wanted one has not arrived, so the game has to wait. A
  // newer one means it was overwritten: when frame 6 is wanted and the slot holds 70, the
  // spectator has fallen too far behind.
  if (slot.frame < next_input_frame_) return kRollbackPredictionThreshold;
  if (slot.frame > next_input_frame_) return kRollbackInputsDropped;
  const int needed = input_size_ * num_players_;
  if (size < needed) return kRollbackInvalidRequest;
  // The whole buffer is cleared first, so bytes beyond the copied inputs are zero and not left
  // over from an earlier frame.
  std::memset(values, 0, static_cast<size_t>(size));
  std::memcpy(values, slot.bits, static_cast<size_t>(std::min(needed, kGameInputCapacity)));
  if (disconnect_flags != nullptr) *disconnect_flags = 0;
  ++next_input_frame_;
  return kRollbackOk;
}

// GetFrameInputs has already moved the frame counter on, so this only logs the finished frame and
// serves the network.
int SpectatorSession::EndFrame() {
  ROLLBACK_LOG("End of frame (%d)...\n", next_input_frame_ - 1);
  Poll();
  HandleEvents();
  return kRollbackOk;
}

void SpectatorSession::OnPeerDatagram(const sockaddr_in& source, const uint8_t* bytes, int length) {
  if (host_.Accepts(source, bytes, length)) host_.ReceiveDatagram(bytes, length);
}

int Rollback_OpenPeerSession(RollbackSessionHolder* holder, SessionCallbacks* callbacks, int input_size,
                             int32_t relay_a, const std::string& relay_address, uint16_t relay_port,
                             uint64_t relay_b, bool manual_start, bool prefs_in_use, const char* user_token,
                             uint32_t local_address) {
  auto session = std::make_unique<PeerSession>(callbacks, input_size, relay_a, relay_address, relay_port, relay_b,
                                               manual_start, prefs_in_use, local_address);
  PeerSession* raw = session.get();
  // The holder takes ownership before the token is set, so the session stays open even when the
  // returned token result is an error.
  holder->session = std::move(session);
  return raw->SetUserToken(user_token);
}

int Rollback_OpenSpectator(RollbackSessionHolder* holder, SessionCallbacks* callbacks, int num_players,
                           int input_size, uint16_t local_port, const std::string& host_address,
                           uint16_t host_port, uint32_t local_address) {
  // The new session is fully built before it takes the place of whatever the holder had.
  holder->session = std::make_unique<SpectatorSession>(callbacks, local_port, num_players, input_size, host_address,
                                                       host_port, local_address);
  return kRollbackOk;
}

}  // namespace rollback
